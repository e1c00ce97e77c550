#pragma once
#include <cstdint>
#include <span>

namespace atr::rcdata {

// The native build's table of the resources listed in rcdata.list (the Windows
// build finds them in the DLL instead). Empty span when the number is unknown.
std::span<const std::uint8_t> find(int id);

} // namespace atr::rcdata
