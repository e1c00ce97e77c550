#pragma once
// ZX02 compression of the program segments of a NoDOS disk, on all logical
// processors.
#include "nodos/Xex.h"

#include <cstdint>
#include <functional>
#include <optional>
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

// Told on the calling thread, every 50 ms or so while the work goes on and
// once more when it is done, how many of the bytes to compress are done;
// answers false to stop the work.
using CompressionProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The same with progress: nullopt when progress answered stop (every thread
// has stopped by then, within a few hundred bytes of its segment).
std::optional<CompressedSegments> compressSegments(std::span<const XexFile> files, unsigned threads,
                                                   const CompressionProgress& progress);

} // namespace atr
