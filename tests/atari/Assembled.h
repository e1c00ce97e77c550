#pragma once
// A 6502 program assembled at build time: its raw bytes and its labels, read
// from the .bin and .lbl files that zorva_assemble_6502 writes.
#include "platform/Bytes.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace atr::sim {

struct Assembled {
  Bytes bytes;
  std::uint16_t origin = 0;
  std::map<std::string, std::uint16_t, std::less<>> labels;

  // The address of a label; throws when the program has no such label.
  std::uint16_t label(std::string_view name) const;
  std::uint16_t end() const { return static_cast<std::uint16_t>(origin + bytes.size()); }
};

// Reads <base>.bin and <base>.lbl; the origin is the linker's __MAIN_START__.
Assembled loadAssembled(const std::string& base);

} // namespace atr::sim
