#pragma once
#include <cstdint>
#include <vector>

namespace atr {

// File contents, sector data and whole image files travel as Bytes.
using Bytes = std::vector<std::uint8_t>;

} // namespace atr
