#pragma once
// ZX02: the LZ77-style format with interlaced Elias-gamma numbers that the
// NoDOS pack loaders decode on the Atari. The compressor finds the cheapest
// coding of its input; the decoder reads a stream back on the host.
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace atr {

// The offset ceiling the NoDOS builder passes: new offsets stay within what
// the 6502 decoders handle (m at most 255).
inline constexpr int kZx02OffsetLimit = 32640;

// Optimal ZX02 coding of bytes with new offsets of at most offsetLimit
// (clamped to 256 ... 32640). Empty input gives an empty stream. Throws
// std::bad_alloc when memory runs out.
Bytes zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit);

// Asked every few hundred input bytes, with the number of bytes parsed so
// far, whether the compression is still wanted.
using Zx02Poll = std::function<bool(std::size_t parsed)>;

// The same, abandoned (nullopt) as soon as poll answers false.
std::optional<Bytes> zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit,
                                  const Zx02Poll& poll);

// The same on up to `threads` threads, the calling one included (two at the
// most; inputs of a few kilobytes take one). poll is asked on the calling
// thread. The result does not depend on the number of threads.
std::optional<Bytes> zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit,
                                  const Zx02Poll& poll, unsigned threads);

struct Zx02Decoded {
  bool ok = false;
  Bytes bytes; // empty unless ok
};

// Decodes the stream at input, reading at most inputLength bytes and producing
// at most outputLimit bytes. On success sets consumed to the number of input
// bytes up to and including the one holding the end marker's last bit; on any
// failure returns ok = false with no bytes and leaves consumed alone.
Zx02Decoded zx02Decompress(const std::uint8_t* input, std::size_t inputLength,
                           std::size_t outputLimit, std::size_t& consumed);

} // namespace atr
