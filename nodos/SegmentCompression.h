#pragma once
// ZX02 compression of the program segments of a NoDOS disk, on all logical
// processors.
#include "nodos/Xex.h"

#include <span>
#include <vector>

namespace atr {

// Per file, per segment: the ZX02 stream, or empty when the segment is not
// compressed (15 bytes or fewer, or ending at $C000 or above).
using CompressedSegments = std::vector<std::vector<Bytes>>;

// Throws AtrError "ZX02: not enough memory" when any compression failed.
CompressedSegments compressSegments(std::span<const XexFile> files);

// The same on at most `threads` threads, the calling one included.
CompressedSegments compressSegments(std::span<const XexFile> files, unsigned threads);

} // namespace atr
