#include "nodos/InitScan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>

namespace atr {
namespace {

constexpr std::uint32_t kMemorySize = 0x10000;
constexpr std::uint32_t kInitad = 0x02E2;

// How the scan treats an opcode. Only the documented NMOS 6502 opcodes are
// known; every other one ends the path.
enum class Kind : std::uint8_t {
  Illegal,
  Plain,    // implied, accumulator, immediate, zero page and (zp) forms
  Branch,   // relative
  Absolute, // absolute, absolute,X, absolute,Y: an access to record
  Jump,     // JMP absolute
  Call,     // JSR
  Stop,     // BRK, RTI, RTS, JMP (indirect)
};

struct Opcode {
  Kind kind = Kind::Illegal;
  std::uint8_t length = 1;
};

using OpcodeTable = std::array<Opcode, 256>;

constexpr void set(OpcodeTable& table, std::initializer_list<std::uint8_t> codes, Kind kind,
                   std::uint8_t length) {
  for (std::uint8_t code : codes) {
    table[code] = {kind, length};
  }
}

constexpr OpcodeTable makeOpcodeTable() {
  OpcodeTable t{};
  // implied and accumulator
  set(t, {0x08, 0x0A, 0x18, 0x28, 0x2A, 0x38, 0x48, 0x4A, 0x58, 0x68, 0x6A, 0x78, 0x88,
          0x8A, 0x98, 0x9A, 0xA8, 0xAA, 0xB8, 0xBA, 0xC8, 0xCA, 0xD8, 0xE8, 0xEA, 0xF8},
      Kind::Plain, 1);
  set(t, {0x00, 0x40, 0x60}, Kind::Stop, 1);
  // immediate
  set(t, {0x09, 0x29, 0x49, 0x69, 0xA0, 0xA2, 0xA9, 0xC0, 0xC9, 0xE0, 0xE9}, Kind::Plain, 2);
  // zero page
  set(t, {0x05, 0x06, 0x24, 0x25, 0x26, 0x45, 0x46, 0x65, 0x66, 0x84, 0x85,
          0x86, 0xA4, 0xA5, 0xA6, 0xC4, 0xC5, 0xC6, 0xE4, 0xE5, 0xE6},
      Kind::Plain, 2);
  // zero page,X and zero page,Y
  set(t,
      {0x15, 0x16, 0x35, 0x36, 0x55, 0x56, 0x75, 0x76, 0x94, 0x95, 0xB4, 0xB5, 0xD5, 0xD6, 0xF5,
       0xF6, 0x96, 0xB6},
      Kind::Plain, 2);
  // (zp,X) and (zp),Y
  set(t,
      {0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1, 0x11, 0x31, 0x51, 0x71, 0x91, 0xB1, 0xD1,
       0xF1},
      Kind::Plain, 2);
  set(t, {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0}, Kind::Branch, 2);
  // absolute
  set(t, {0x0D, 0x0E, 0x2C, 0x2D, 0x2E, 0x4D, 0x4E, 0x6D, 0x6E, 0x8C, 0x8D,
          0x8E, 0xAC, 0xAD, 0xAE, 0xCC, 0xCD, 0xCE, 0xEC, 0xED, 0xEE},
      Kind::Absolute, 3);
  // absolute,X and absolute,Y
  set(t, {0x1D, 0x1E, 0x3D, 0x3E, 0x5D, 0x5E, 0x7D, 0x7E, 0x9D, 0xBC, 0xBD, 0xDD,
          0xDE, 0xFD, 0xFE, 0x19, 0x39, 0x59, 0x79, 0x99, 0xB9, 0xBE, 0xD9, 0xF9},
      Kind::Absolute, 3);
  set(t, {0x4C}, Kind::Jump, 3);
  set(t, {0x20}, Kind::Call, 3);
  set(t, {0x6C}, Kind::Stop, 3);
  return t;
}

constexpr OpcodeTable kOpcodes = makeOpcodeTable();

// The 64 KB the file has loaded so far, and which of its bytes it loaded.
class Scan {
public:
  Scan() : memory_(kMemorySize), loaded_(kMemorySize), visited_(kMemorySize) {}

  void load(std::span<const std::uint8_t> data, std::uint32_t start) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      memory_[start + i] = data[i];
      loaded_[start + i] = 1;
    }
  }

  // Takes the INIT address the segment just set and clears it, so that only
  // a later segment can start another walk.
  std::uint16_t takeInitAddress() {
    const auto address = static_cast<std::uint16_t>(memory_[kInitad] | (memory_[kInitad + 1] << 8));
    memory_[kInitad] = 0;
    memory_[kInitad + 1] = 0;
    return address;
  }

  // Follows every path from an INIT address until all have stopped or the
  // walk's budget is used up.
  void walk(std::uint16_t entry) {
    std::fill(visited_.begin(), visited_.end(), std::uint8_t{0});
    std::size_t budget = kInitWalkBudget;
    pending_.assign(1, entry);
    while (!pending_.empty() && budget > 0) {
      std::uint32_t pc = pending_.back();
      pending_.pop_back();
      follow(pc, budget);
    }
  }

  std::vector<CodeAccess> takeAccesses() { return std::move(accesses_); }

private:
  void follow(std::uint32_t pc, std::size_t& budget) {
    while (pc < kMemorySize && loaded_[pc] != 0 && visited_[pc] == 0 && budget > 0) {
      const Opcode op = kOpcodes[memory_[pc]];
      --budget;
      if (op.kind == Kind::Illegal || pc + op.length > kMemorySize) {
        return;
      }
      visited_[pc] = 1;
      std::uint16_t operand = 0;
      if (op.length >= 2) {
        operand = memory_[pc + 1];
      }
      if (op.length == 3) {
        operand = static_cast<std::uint16_t>(operand | (memory_[pc + 2] << 8));
      }
      const std::uint32_t next = pc + op.length;
      switch (op.kind) {
      case Kind::Jump:
        pc = operand;
        break;
      case Kind::Call:
        pending_.push_back(next);
        pc = operand;
        break;
      case Kind::Stop:
        return;
      case Kind::Branch: {
        const auto offset = static_cast<std::int8_t>(operand);
        pending_.push_back(static_cast<std::uint16_t>(next + offset));
        pc = next;
        break;
      }
      case Kind::Absolute:
        if (accesses_.size() < kMaxCodeAccesses) {
          accesses_.push_back({static_cast<std::uint16_t>(pc), operand});
        }
        pc = next;
        break;
      default:
        pc = next;
        break;
      }
    }
  }

  std::vector<std::uint8_t> memory_;
  std::vector<std::uint8_t> loaded_;
  std::vector<std::uint8_t> visited_;
  std::vector<std::uint32_t> pending_;
  std::vector<CodeAccess> accesses_;
};

} // namespace

std::vector<CodeAccess> scanInitCode(const XexFile& xex) {
  Scan scan;
  const std::span<const std::uint8_t> bytes = xex.bytes;
  for (const XexSegment& segment : xex.segments) {
    // parseXex never yields anything else; a record made by other means is
    // taken only as far as it is consistent.
    if (segment.end < segment.start || segment.end >= kMemorySize ||
        segment.dataOffset > bytes.size() || segment.length() > bytes.size() - segment.dataOffset) {
      continue;
    }
    scan.load(bytes.subspan(segment.dataOffset, segment.length()), segment.start);
    if (segment.start <= kInitad && segment.end > kInitad) {
      scan.walk(scan.takeInitAddress());
    }
  }
  return scan.takeAccesses();
}

} // namespace atr
