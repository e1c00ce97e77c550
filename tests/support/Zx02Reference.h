#pragma once
// A slow, literal rendering of the optimal ZX02 parse and stream writer, kept
// as the reference the production compressor must match byte for byte.
#include "platform/Bytes.h"

#include <cstdint>
#include <span>

namespace atr::test {

Bytes zx02CompressReference(std::span<const std::uint8_t> bytes, int offsetLimit);

} // namespace atr::test
