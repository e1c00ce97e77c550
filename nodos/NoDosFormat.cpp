#include "nodos/NoDosFormat.h"

#include "image/LittleEndian.h"
#include "platform/AtrError.h"
#include "zx02/Zx02.h"

#include <algorithm>

namespace atr {

namespace {

constexpr std::uint32_t kEndOfAddressSpace = 0x10000;

[[noreturn]] void damaged() { throw AtrError("damaged NoDOS disk"); }

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return at <= bytes.size() && text.size() <= bytes.size() - at &&
         std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool isMarkerPair(std::span<const std::uint8_t> bytes, std::size_t at) {
  return bytes[at] == 0xFF && bytes[at + 1] == 0xFF;
}

// The bytes of the sectors from first to the disk's last, as one span. The
// image keeps sectors back to back, except the 256-byte slots of the first
// three sectors of some double-density images, which are copied into `copy`.
std::span<const std::uint8_t> gatherSectors(const DiskImage& image, std::uint32_t first,
                                            Bytes& copy) {
  if (first == 0 || first > image.sectorCount) {
    return {};
  }
  if (image.sectorSize == 256 && image.fullBootSectors && first <= 3) {
    for (std::uint32_t n = first; n <= image.sectorCount; ++n) {
      auto sector = image.sector(n);
      copy.insert(copy.end(), sector.begin(), sector.end());
    }
    return copy;
  }
  auto begin = image.sector(first);
  auto last = image.sector(image.sectorCount);
  return {begin.data(), static_cast<std::size_t>(last.data() + last.size() - begin.data())};
}

struct SegmentHeader {
  std::uint32_t start;
  std::uint32_t end;
};

SegmentHeader headerAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  return {le::u16(bytes, at), le::u16(bytes, at + 2)};
}

void appendWord(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Walks the preamble's segments from `at` to the program's first $FF $FF;
// false when the stream ends before it.
bool skipPreamble(std::span<const std::uint8_t> stream, std::size_t& at) {
  while (stream.size() - at >= 4) {
    if (isMarkerPair(stream, at)) {
      return true;
    }
    auto [start, end] = headerAt(stream, at);
    if (start == 0 || end < start || end - start + 1 > stream.size() - at - 4) {
      damaged();
    }
    at += 4 + (end - start + 1);
  }
  return false;
}

} // namespace

bool isNoDosDisk(const DiskImage& image) {
  if (image.kind != ImageKind::Atr || image.sectorCount < kNoDosMinSectors) {
    return false;
  }
  auto boot = image.sector(1);
  if (boot[0] != 0 || boot[1] < kNoDosMinBootSectors || boot[1] > kNoDosMaxBootSectors) {
    return false;
  }
  return startsWith(image.sector(boot[1]), kNoDosSectorSize - kNoDosMarker.size(), kNoDosMarker);
}

std::uint8_t noDosCheckByte(std::span<const std::uint8_t> bootArea) {
  std::uint8_t x = kNoDosBootXor;
  for (std::size_t i = 0; i < bootArea.size(); ++i) {
    if (i + kNoDosCheckByteFromEnd != bootArea.size()) {
      x ^= bootArea[i];
    }
  }
  return x;
}

std::uint8_t noDosBootSectors(const DiskImage& image) { return image.sector(1)[1]; }

bool hasNoDosPicture(const DiskImage& image) {
  std::uint32_t last = noDosBootSectors(image) + kNoDosPictureSectors;
  return last <= image.sectorCount &&
         startsWith(image.sector(last), kNoDosScreenMarkerAt, kNoDosScreenMarker);
}

std::uint32_t noDosFirstStreamSector(const DiskImage& image) {
  return noDosBootSectors(image) + 1u + (hasNoDosPicture(image) ? kNoDosPictureSectors : 0u);
}

NoDosStream readNoDosStream(const DiskImage& image, std::uint32_t firstSector) {
  Bytes copy;
  auto stream = gatherSectors(image, firstSector, copy);
  if (stream.size() < 6 || !isMarkerPair(stream, 0)) {
    damaged();
  }
  NoDosStream out;
  out.firstSector = firstSector;
  std::size_t at = 2;
  if (skipPreamble(stream, at)) {
    while (stream.size() - at >= 4) {
      if (isMarkerPair(stream, at)) {
        out.xex.insert(out.xex.end(), {0xFF, 0xFF});
        at += 2;
        continue;
      }
      auto [start, end] = headerAt(stream, at);
      at += 4;
      if (start == 0 && end == 0) {
        break; // the end mark
      }
      if (start == 0) {
        std::size_t consumed = 0;
        auto decoded = zx02Decompress(stream.data() + at, stream.size() - at,
                                      kEndOfAddressSpace - end, consumed);
        if (!decoded.ok || decoded.bytes.empty()) {
          throw AtrError("damaged NoDOS disk (ZX02 data)");
        }
        if (decoded.bytes.size() + 4 > kNoDosMaxFileSize - out.xex.size()) {
          damaged();
        }
        appendWord(out.xex, end);
        appendWord(out.xex, end + static_cast<std::uint32_t>(decoded.bytes.size()) - 1);
        out.xex.insert(out.xex.end(), decoded.bytes.begin(), decoded.bytes.end());
        out.compressed = true;
        at += consumed;
        continue;
      }
      if (end < start) {
        damaged();
      }
      std::size_t length = end - start + 1;
      if (length > stream.size() - at || length + 4 > kNoDosMaxFileSize - out.xex.size()) {
        damaged();
      }
      auto from = stream.begin() + static_cast<std::ptrdiff_t>(at - 4);
      out.xex.insert(out.xex.end(), from, from + static_cast<std::ptrdiff_t>(length + 4));
      at += length;
    }
  }
  out.lastSector = firstSector + static_cast<std::uint32_t>((at - 1) / kNoDosSectorSize);
  return out;
}

std::optional<NoDosMenu> findNoDosMenu(std::span<const std::uint8_t> xex) {
  std::size_t at = 2;
  while (at <= xex.size() && xex.size() - at >= 4) {
    if (isMarkerPair(xex, at)) {
      at += 2;
      continue;
    }
    auto [start, end] = headerAt(xex, at);
    if (end < start) {
      return std::nullopt; // not a rebuilt stream
    }
    std::size_t length = end - start + 1;
    std::size_t data = at + 4;
    if (start == kNoDosMenuAddress && length > kMenuTableSize - 1 &&
        xex.size() - data >= kMenuTableSize && startsWith(xex, data + kMenuMarkerAt, "MENU")) {
      std::uint8_t count = xex[data + kMenuCountAt];
      if (count >= 1 && count <= kMenuMaxPrograms) {
        NoDosMenu menu;
        menu.table.assign(xex.begin() + static_cast<std::ptrdiff_t>(data),
                          xex.begin() + static_cast<std::ptrdiff_t>(data + kMenuTableSize));
        menu.programStart = isMarkerPair(xex, at - 2) ? at - 2 : at;
        return menu;
      }
    }
    at = data + length;
  }
  return std::nullopt;
}

std::optional<std::size_t> findNoDosIntroEnd(std::span<const std::uint8_t> xex,
                                             std::size_t menuStart) {
  menuStart = std::min(menuStart, xex.size());
  std::size_t at = 2;
  while (at + 8 <= menuStart) {
    if (isMarkerPair(xex, at)) {
      at += 2;
      continue;
    }
    auto [start, end] = headerAt(xex, at);
    if (start == kRunad && end == kInitad + 1 && le::u16(xex, at + 4) == kNoDosMenuAddress) {
      return at;
    }
    if (end < start) {
      return std::nullopt;
    }
    at += 4 + (end - start + 1);
  }
  return std::nullopt;
}

std::uint32_t noDosMenuProgramSector(std::span<const std::uint8_t> table, std::size_t i) {
  return le::u8(table, kMenuSectorLowAt + i) + 256u * le::u8(table, kMenuSectorHighAt + i);
}

std::string noDosMenuProgramName(std::span<const std::uint8_t> table, std::size_t i) {
  std::string name;
  for (std::size_t k = 0; k < kMenuNameLength; ++k) {
    std::uint8_t c = le::u8(table, kMenuNamesAt + kMenuNameLength * i + k);
    if (c == 0) {
      break;
    }
    name.push_back(static_cast<char>(c));
  }
  return name;
}

} // namespace atr
