#pragma once
// Shared by the harnesses: the compact "sector patch" form of a disk image.
//
// Whole images are large and mostly zeros; the fuzzer does far better on a
// small description of what differs from an empty disk:
//   byte 0      geometry: sector size (bits 0-1: 128, 256, 512) and sector
//               count (bits 2-4, an index into kSectorCounts)
//   then records until the input ends:
//     u16 sector, u16 offset, u8 length, length bytes
// Records are applied in order to a zeroed image of that geometry; offsets
// and lengths that run past the sector are clipped.
#include "image/DiskImage.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace atr::fuzz {

inline constexpr std::uint32_t kSectorCounts[8] = {720, 1040, 1440, 368, 9, 2880, 4000, 20000};

// Builds the image described by a patch input (never throws).
DiskImage imageFromPatches(std::span<const std::uint8_t> input);

// The patch form of an image whose geometry is one of the above (or the
// nearest: larger disks are cut to the nearest count).
Bytes patchesFromImage(const DiskImage& image);

// The "NoDOS" form of a disk, so that inputs are the streams themselves:
//   byte 0      bits 0-2: boot sectors B = 2 + value % 6; bit 3: a loading
//               picture area; bits 4-5: sector count (kNoDosSectorCounts);
//               bit 6: the high-speed loader's code in the boot area
//   then        the bytes from the first stream's sector onward (B + 1, or
//               B + 9 after the picture), clipped at the disk's end
// The boot area is a recognisable NoDOS loader of B sectors.
inline constexpr std::uint32_t kNoDosSectorCounts[4] = {9, 48, 720, 1040};
DiskImage noDosImageFromInput(std::span<const std::uint8_t> input);

// The NoDOS form of a NoDOS disk of one of the counts above (stream bytes up
// to the last non-zero one).
Bytes noDosInputFromImage(const DiskImage& image);

// Lists and reads everything a file system shows; AtrError is fine, anything
// else escapes and is reported by the fuzzer.
void exerciseFileSystem(DiskImage& image);

} // namespace atr::fuzz
