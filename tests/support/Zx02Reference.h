#pragma once
// Oracles for the production ZX02 compressor: a slow, literal rendering of
// the optimal parse and stream writer, and the compressor as it was before
// (faster than the literal parse, for long inputs). The production compressor
// must match both byte for byte.
#include "platform/Bytes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace atr::test {

// One block of a parse: the position of its last byte and its offset, 0 for
// a literal.
struct Zx02Step {
  std::int32_t index;
  std::int32_t offset;
};

Bytes zx02CompressReference(std::span<const std::uint8_t> bytes, int offsetLimit);

// The stream of a parse, written the literal way.
Bytes zx02WriteSteps(std::span<const std::uint8_t> bytes, const std::vector<Zx02Step>& steps);

// The previous production parse; the offset limit is clamped to 256 ... 32640
// as in production.
Bytes zx02CompressPrevious(std::span<const std::uint8_t> bytes, int offsetLimit);

} // namespace atr::test
