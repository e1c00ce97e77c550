#pragma once
// Follows the 6502 code of a program's INIT routines through the memory the
// file has loaded by the time each routine runs, and lists the instructions
// with an absolute address operand: the memory the routines may touch while
// the NoDOS loader is still in memory.
#include "nodos/Xex.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace atr {

// One instruction with an absolute (or absolute indexed) operand.
struct CodeAccess {
  std::uint16_t codeAddress = 0;   // where the instruction is
  std::uint16_t targetAddress = 0; // its operand, the base of indexed forms

  friend bool operator==(const CodeAccess&, const CodeAccess&) = default;
};

// Most records kept for one file; further accesses are not recorded.
inline constexpr std::size_t kMaxCodeAccesses = 200'000;
// Instructions one walk from an INIT address may take.
inline constexpr std::size_t kInitWalkBudget = 300'000;

// The accesses of every INIT routine of the file, in the order the
// instructions are met. JMP and JSR are followed, not recorded; zero-page
// and indirect accesses are not recorded.
std::vector<CodeAccess> scanInitCode(const XexFile& xex);

} // namespace atr
