#pragma once
// Headerless disk images (XFD): the sectors back to back, nothing else. The
// geometry follows from the file size alone, as emulators read such files:
// up to 1040 sectors of 128 bytes (133120 bytes) the sectors are 128 bytes
// long; beyond that they are 256 bytes, with the three boot sectors in full
// 256-byte slots when the size is a multiple of 256 (184320 for 720
// sectors) and in 128 bytes each otherwise (183936 for 720 sectors).
#include <cstddef>
#include <cstdint>
#include <optional>

namespace atr {

struct XfdGeometry {
  std::uint16_t sectorSize = 128;
  std::uint32_t sectorCount = 0;
};

// The geometry of a headerless image of this many bytes; nullopt when the
// size is not a whole disk of at least three sectors, or is larger than any
// disk image.
std::optional<XfdGeometry> xfdGeometry(std::uint64_t size);

} // namespace atr
