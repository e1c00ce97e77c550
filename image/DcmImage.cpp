// DCM archives of DiskComm (Disk Communicator 3): a disk in one or more
// passes. A pass starts with the archive type ($FA, or $F9 for a part of a
// multi-file archive) and a pass byte: bit 7 marks the last pass, bits 6-5
// the density (0 single: 720 x 128, 1 double: 720 x 256, 2 enhanced:
// 1040 x 128) and bits 4-0 the pass number. Then come groups of sectors,
// each a 16-bit sector number and one or more sector records; the sector
// numbers only grow, and sectors that no record names stay zero. A record
// is a code byte and its data; bit 7 of the code says that the next record
// is the next sector, otherwise a new group (with its sector number) follows.
// Code $45 ends the pass. The codes of the sector data, all relative to a
// 128- or 256-byte buffer that keeps the previous sector of the pass:
//   $41  the beginning changed: index i, then bytes i, i-1, ..., 0
//   $42  a DOS sector: bytes 123..127, and bytes 0..122 all equal to byte 123
//   $43  run lengths: alternately the end of literal bytes (which follow)
//        and the end and value of a run; an end of 0 after a larger one is 256
//   $44  the end changed: index i, then bytes i to the end of the sector
//   $46  the same as the previous sector
//   $47  the whole sector as it is
// The boot sectors of double-density disks travel as 256-byte sectors of
// which the first 128 bytes count. DiskComm takes up to 9999 sectors in
// single and double density: the disk is as long as its last sector needs,
// at least the standard size.
#include "image/DiskImage.h"

#include <algorithm>
#include <array>
#include <string>

namespace atr {

namespace {

constexpr std::uint8_t kSingleArchive = 0xFA;
constexpr std::uint8_t kMultiArchive = 0xF9;
constexpr std::uint8_t kLastPass = 0x80;
constexpr std::uint8_t kSequential = 0x80;
constexpr std::uint8_t kEndOfPass = 0x45;
constexpr std::uint32_t kHighestSector = 65535;

class Reader {
public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool atEnd() const { return pos_ >= bytes_.size(); }
  std::uint8_t byte() {
    if (atEnd()) {
      throw AtrError("DCM archive is truncated");
    }
    return bytes_[pos_++];
  }
  std::uint32_t word() {
    std::uint32_t low = byte();
    return low | (std::uint32_t{byte()} << 8);
  }
  void copy(std::uint8_t* to, std::size_t count) {
    if (bytes_.size() - pos_ < count) {
      throw AtrError("DCM archive is truncated");
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_), count, to);
    pos_ += count;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

[[noreturn]] void damaged(const std::string& why) { throw AtrError("damaged DCM archive: " + why); }

// One end offset of a run-length record: 0 after a larger offset is 256.
std::uint32_t runEnd(Reader& in, std::uint32_t from, std::uint32_t size) {
  std::uint32_t end = in.byte();
  if (end < from) {
    if (end != 0) {
      damaged("run-length offsets go backwards");
    }
    end = 256;
  }
  if (end > size) {
    damaged("run-length offset beyond the sector");
  }
  return end;
}

// Decodes the data of one sector record into the buffer.
void decodeSector(Reader& in, std::uint8_t code, std::array<std::uint8_t, 256>& buffer,
                  std::uint32_t size) {
  switch (code & 0x7F) {
  case 0x41: {
    std::uint32_t last = in.byte();
    if (last >= size) {
      damaged("change beyond the sector");
    }
    for (std::uint32_t i = last + 1; i-- > 0;) {
      buffer[i] = in.byte();
    }
    break;
  }
  case 0x42:
    in.copy(buffer.data() + 123, 5);
    std::fill_n(buffer.begin(), 123, buffer[123]);
    break;
  case 0x43: {
    std::uint32_t at = 0;
    for (;;) {
      std::uint32_t literalEnd = runEnd(in, at, size);
      in.copy(buffer.data() + at, literalEnd - at);
      if (literalEnd >= size) {
        break;
      }
      at = runEnd(in, literalEnd, size);
      std::fill(buffer.begin() + literalEnd, buffer.begin() + at, in.byte());
      if (at >= size) {
        break;
      }
    }
    break;
  }
  case 0x44: {
    std::uint32_t first = in.byte();
    if (first >= size) {
      damaged("change beyond the sector");
    }
    in.copy(buffer.data() + first, size - first);
    break;
  }
  case 0x46:
    break;
  case 0x47:
    in.copy(buffer.data(), size);
    break;
  default:
    damaged("unknown sector code " + std::to_string(code));
  }
}

} // namespace

void DiskImage::loadDcm(std::span<const std::uint8_t> bytes) {
  Reader in(bytes);
  const std::uint8_t archive = in.byte();
  std::uint8_t pass = in.byte();
  if (archive != kSingleArchive && archive != kMultiArchive) {
    throw AtrError("not an ATR image");
  }
  if ((pass & 0x1F) != 1) {
    throw AtrError("DCM archive does not start with its first pass (a later part of a multi-file "
                   "archive?)");
  }
  const std::uint32_t density = (pass >> 5) & 3;
  if (density == 3) {
    throw AtrError("DCM archive of unknown density");
  }
  const std::uint32_t size = density == 1 ? 256 : 128;
  const std::uint32_t standardCount = density == 2 ? 1040 : 720;

  // Sectors in slots of the full size; the boot sectors are cut below.
  Bytes slots;
  std::uint32_t next = 1; // the lowest sector the archive may still name
  std::array<std::uint8_t, 256> buffer{};
  for (;;) {
    buffer.fill(0);
    bool passEnded = false;
    while (!passEnded) {
      std::uint32_t sector = in.word();
      std::uint8_t code = in.byte();
      if (code == kEndOfPass) {
        break;
      }
      if (sector < next) {
        damaged("sector " + std::to_string(sector) + " out of order");
      }
      for (;;) {
        if (sector > kHighestSector) {
          damaged("sector " + std::to_string(sector) + " out of range");
        }
        decodeSector(in, code, buffer, size);
        std::size_t end = static_cast<std::size_t>(sector) * size;
        if (slots.size() < end) {
          slots.resize(end, 0);
        }
        std::copy_n(buffer.begin(), size, slots.begin() + static_cast<std::ptrdiff_t>(end - size));
        next = ++sector;
        if (!(code & kSequential)) {
          break;
        }
        code = in.byte();
        if (code == kEndOfPass) {
          passEnded = true;
          break;
        }
      }
    }
    if (pass & kLastPass) {
      break;
    }
    if (in.atEnd()) {
      throw AtrError("DCM archive ends before its last pass (join the parts of a multi-file "
                     "archive first)");
    }
    if (in.byte() != archive) {
      damaged("a pass of another archive type");
    }
    std::uint8_t following = in.byte();
    if (((following ^ pass) & 0x60) != 0) {
      damaged("the density changes between passes");
    }
    pass = following;
  }

  const std::uint32_t count =
      std::max(standardCount, static_cast<std::uint32_t>(slots.size() / size));
  slots.resize(static_cast<std::size_t>(count) * size, 0);
  setBuiltHeader(static_cast<std::uint16_t>(size));
  data.clear();
  if (size == 256) {
    for (std::uint32_t n = 0; n < 3; ++n) {
      data.insert(data.end(), slots.begin() + n * 256, slots.begin() + n * 256 + 128);
    }
    data.insert(data.end(), slots.begin() + 3 * 256, slots.end());
  } else {
    data.assign(slots.begin(), slots.end());
  }
  settleGeometry();
  kind = ImageKind::Dcm;
}

} // namespace atr
