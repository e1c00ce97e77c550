#include "fuzz/HarnessSupport.h"

#include "fs/FileSystem.h"
#include "nodos/NoDosFormat.h"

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

DiskImage noDosImageFromInput(std::span<const std::uint8_t> input) {
  std::uint8_t geometry = input.empty() ? 0 : input[0];
  std::uint32_t b = 2 + (geometry & 7) % 6;
  std::uint32_t count = kNoDosSectorCounts[(geometry >> 4) & 3];
  DiskImage image;
  image.load(blankAtr(128, count));
  Bytes boot(b * kNoDosSectorSize, 0xEA);
  boot[0] = 0;
  boot[1] = static_cast<std::uint8_t>(b);
  if (geometry & 0x40) {
    std::copy(std::begin(kNoDosHighSpeedCode), std::end(kNoDosHighSpeedCode), boot.begin() + 16);
  }
  std::copy(kNoDosMarker.begin(), kNoDosMarker.end(), boot.end() - 5);
  boot[boot.size() - kNoDosCheckByteFromEnd] = noDosCheckByte(boot);
  std::copy(boot.begin(), boot.end(), image.data.begin());
  std::size_t first = b;
  if ((geometry & 8) && b + kNoDosPictureSectors <= count) {
    std::size_t marker = (b + kNoDosPictureSectors - 1) * kNoDosSectorSize + kNoDosScreenMarkerAt;
    std::copy(kNoDosScreenMarker.begin(), kNoDosScreenMarker.end(), image.data.begin() + marker);
    first += kNoDosPictureSectors;
  }
  std::size_t at = first * kNoDosSectorSize;
  if (input.size() > 1 && at < image.data.size()) {
    std::size_t n = std::min(input.size() - 1, image.data.size() - at);
    std::copy_n(input.begin() + 1, n, image.data.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return image;
}

Bytes noDosInputFromImage(const DiskImage& image) {
  std::uint8_t b = noDosBootSectors(image);
  bool picture = hasNoDosPicture(image);
  std::uint8_t countIndex = 0;
  for (std::uint8_t i = 0; i < 4; ++i) {
    if (kNoDosSectorCounts[i] == image.sectorCount) {
      countIndex = i;
    }
  }
  auto boot = std::span(image.data).first(b * kNoDosSectorSize);
  bool highSpeed = std::search(boot.begin(), boot.end(), std::begin(kNoDosHighSpeedCode),
                               std::end(kNoDosHighSpeedCode)) != boot.end();
  Bytes out{static_cast<std::uint8_t>((b - 2) | (picture ? 8 : 0) | (countIndex << 4) |
                                      (highSpeed ? 0x40 : 0))};
  std::size_t from = image.sectorOffset(noDosFirstStreamSector(image));
  std::size_t end = image.data.size();
  while (end > from && image.data[end - 1] == 0) {
    --end;
  }
  out.insert(out.end(), image.data.begin() + static_cast<std::ptrdiff_t>(from),
             image.data.begin() + static_cast<std::ptrdiff_t>(end));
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
