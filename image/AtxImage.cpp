// ATX protected-disk images: a 48-byte "AT8X" header, then records. A track
// record holds the sectors as a real drive read them: a sector list with each
// sector's number within the track, the controller status and the offset of
// its data, possibly several copies of one sector (duplicates) and sectors
// without data. This reader keeps, for every sector, the first copy read
// without error, or else the first copy that has data at all.
#include "image/DiskImage.h"
#include "image/LittleEndian.h"

#include <algorithm>
#include <vector>

namespace atr {

namespace {

// File header.
constexpr std::size_t kDensityAt = 18;
constexpr std::size_t kFirstRecordAt = 28;

// Record header.
constexpr std::uint64_t kRecordHeaderSize = 12;
constexpr std::uint64_t kTrackHeaderSize = 24;
constexpr std::uint16_t kTrackRecord = 0;
constexpr std::size_t kTrackNumberAt = 8;
constexpr std::size_t kSectorCountAt = 10;
constexpr std::size_t kSectorListAt = 20;

// Sector list: an 8-byte chunk header of type 1, then 8 bytes per sector.
constexpr std::uint64_t kListHeaderSize = 8;
constexpr std::uint64_t kEntrySize = 8;
constexpr std::uint8_t kSectorListType = 1;

// Controller status bits of a sector entry. A sector whose data field was
// never found has no data in the file; any other non-zero status still comes
// with the bytes as read (CRC errors, deleted data, weak bits).
constexpr std::uint8_t kStatusMissingData = 0x10;

// How good the copy taken for a sector is.
enum Quality : std::uint8_t { kNone = 0, kWithErrors = 1, kClean = 2 };

struct Density {
  std::uint32_t sectorsPerTrack;
  std::uint32_t sectors;
  std::uint16_t sectorSize;
};

} // namespace

void DiskImage::loadAtx(std::span<const std::uint8_t> bytes) {
  const std::uint64_t fileSize = bytes.size();
  std::uint8_t d = bytes[kDensityAt];
  if (d > 2) {
    throw AtrError("unsupported ATX density");
  }
  const Density density = d == 1   ? Density{26, 1040, 128}
                          : d == 2 ? Density{18, 720, 256}
                                   : Density{18, 720, 128};
  const std::uint64_t s = density.sectorSize;
  SectorBytes buffer(density.sectors * s, 0);
  std::vector<std::uint8_t> quality(density.sectors + 1, kNone);

  // A file that gives no track at all is damaged (cut after its header, or
  // broken at its first record), not a blank disk.
  std::uint64_t pos = le::u32(bytes, kFirstRecordAt);
  bool firstRecordBroken = false;
  std::uint32_t tracksRead = 0;
  while (pos + kRecordHeaderSize <= fileSize) {
    std::uint64_t length = le::u32(bytes, pos);
    if (length < kRecordHeaderSize || pos + length > fileSize) {
      firstRecordBroken = pos == le::u32(bytes, kFirstRecordAt);
      break;
    }
    if (le::u16(bytes, pos + 4) == kTrackRecord && length >= kTrackHeaderSize) {
      // The sector list is part of its track record. (Lists reaching beyond
      // their record would let every small record of a crafted file walk the
      // same huge list again.)
      const std::uint64_t recordEnd = pos + length;
      std::uint64_t list = pos + le::u32(bytes, pos + kSectorListAt);
      std::uint64_t count = le::u16(bytes, pos + kSectorCountAt);
      bool listFits = list + kListHeaderSize <= recordEnd && bytes[list + 4] == kSectorListType &&
                      count <= (recordEnd - list - kListHeaderSize) / kEntrySize;
      std::uint32_t track = bytes[pos + kTrackNumberAt];
      tracksRead += listFits ? 1 : 0;
      for (std::uint64_t i = 0; listFits && i < count; ++i) {
        std::uint64_t entry = list + kListHeaderSize + kEntrySize * i;
        std::uint32_t number = bytes[entry];
        std::uint8_t status = bytes[entry + 1];
        if (number < 1 || number > density.sectorsPerTrack || (status & kStatusMissingData)) {
          continue;
        }
        std::uint32_t n = track * density.sectorsPerTrack + number;
        std::uint8_t q = status == 0 ? kClean : kWithErrors;
        std::uint64_t from = pos + le::u32(bytes, entry + 4);
        if (n > density.sectors || q <= quality[n] || from + s > fileSize) {
          continue;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), s,
                    buffer.begin() + static_cast<std::ptrdiff_t>((n - 1) * s));
        quality[n] = q;
      }
    }
    pos += length;
  }
  if (firstRecordBroken) {
    throw AtrError("damaged ATX image (broken first record)");
  }
  if (tracksRead == 0) {
    throw AtrError("damaged ATX image (no readable track)");
  }

  setBuiltHeader(density.sectorSize);
  if (density.sectorSize == 256) {
    // Double density: the short boot-sector layout of ATR images.
    data.clear();
    data.reserve(3 * 128 + (buffer.size() - 3 * 256));
    for (std::size_t n = 0; n < 3; ++n) {
      auto from = buffer.begin() + static_cast<std::ptrdiff_t>(n * 256);
      data.insert(data.end(), from, from + 128);
    }
    data.insert(data.end(), buffer.begin() + 3 * 256, buffer.end());
  } else {
    data = std::move(buffer);
  }
  settleGeometry();
  kind = ImageKind::Atx;
}

} // namespace atr
