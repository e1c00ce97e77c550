#include "fuzz/HarnessSupport.h"

#include "fs/FileSystem.h"

#include <algorithm>

namespace atr::fuzz {

namespace {

constexpr std::uint16_t kSizes[4] = {128, 256, 512, 128};

Bytes blankAtr(std::uint16_t sectorSize, std::uint32_t count) {
  std::uint32_t length = sectorSize == 256 ? 384 + (count - 3) * 256 : count * sectorSize;
  Bytes file(16 + length, 0);
  std::uint32_t paragraphs = length / 16;
  file[0] = 0x96;
  file[1] = 0x02;
  file[2] = static_cast<std::uint8_t>(paragraphs);
  file[3] = static_cast<std::uint8_t>(paragraphs >> 8);
  file[4] = static_cast<std::uint8_t>(sectorSize);
  file[5] = static_cast<std::uint8_t>(sectorSize >> 8);
  file[6] = static_cast<std::uint8_t>(paragraphs >> 16);
  return file;
}

} // namespace

DiskImage imageFromPatches(std::span<const std::uint8_t> input) {
  DiskImage image;
  std::uint8_t geometry = input.empty() ? 0 : input[0];
  image.load(blankAtr(kSizes[geometry & 3], kSectorCounts[(geometry >> 2) & 7]));
  std::size_t at = 1;
  while (at + 5 <= input.size()) {
    std::uint32_t n = input[at] | (input[at + 1] << 8);
    std::size_t offset = input[at + 2] | (input[at + 3] << 8);
    std::size_t length = input[at + 4];
    at += 5;
    length = std::min(length, input.size() - at);
    if (n >= 1 && n <= image.sectorCount) {
      auto sector = image.sector(n);
      if (offset < sector.size()) {
        std::size_t count = std::min(length, sector.size() - offset);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), count,
                    sector.begin() + static_cast<std::ptrdiff_t>(offset));
      }
    }
    at += length;
  }
  return image;
}

Bytes patchesFromImage(const DiskImage& image) {
  std::uint8_t sizeBits = image.sectorSize == 256 ? 1 : image.sectorSize == 512 ? 2 : 0;
  // The largest known count that fits, or the smallest one.
  std::uint8_t countIndex = 4;
  for (std::uint8_t i = 0; i < 8; ++i) {
    if (kSectorCounts[i] <= image.sectorCount && kSectorCounts[i] > kSectorCounts[countIndex]) {
      countIndex = i;
    }
  }
  Bytes out{static_cast<std::uint8_t>(sizeBits | (countIndex << 2))};
  std::uint32_t count = std::min(image.sectorCount, kSectorCounts[countIndex]);
  for (std::uint32_t n = 1; n <= count; ++n) {
    auto sector = image.sector(n);
    std::size_t i = 0;
    while (i < sector.size()) {
      if (sector[i] == 0) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < sector.size() && end - i < 255 && sector[end] != 0) {
        ++end;
      }
      // Short zero gaps stay inside one record.
      while (end < sector.size() && end - i < 255) {
        std::size_t next = end;
        while (next < sector.size() && sector[next] == 0 && next - end < 4) {
          ++next;
        }
        if (next >= sector.size() || sector[next] == 0 || next - i >= 255) {
          break;
        }
        end = next;
        while (end < sector.size() && end - i < 255 && sector[end] != 0) {
          ++end;
        }
      }
      out.push_back(static_cast<std::uint8_t>(n));
      out.push_back(static_cast<std::uint8_t>(n >> 8));
      out.push_back(static_cast<std::uint8_t>(i));
      out.push_back(static_cast<std::uint8_t>(i >> 8));
      out.push_back(static_cast<std::uint8_t>(end - i));
      out.insert(out.end(), sector.begin() + static_cast<std::ptrdiff_t>(i),
                 sector.begin() + static_cast<std::ptrdiff_t>(end));
      i = end;
    }
  }
  return out;
}

void exerciseFileSystem(DiskImage& image) {
  try {
    auto fs = openFileSystem(image);
    (void)fs->dosName();
    (void)fs->volumeName();
    (void)fs->freeSectors();
    for (const FileEntry& entry : fs->list(true)) {
      try {
        if (!entry.isDirectory) {
          Bytes data = fs->read(entry);
          (void)data;
        }
      } catch (const AtrError&) {
      }
    }
  } catch (const AtrError&) {
  }
}

} // namespace atr::fuzz
