#pragma once
// What atari800's monitor writes to standard output, read back: every entry
// into the monitor (a breakpoint, an illegal opcode) with the registers it
// shows on entry, and the bytes of the memory dumps (`M`) typed there. Every
// other line (the emulator's start-up talk, prompts, echoed commands,
// "Changed n bytes") is passed over. The monitor's lines look so:
//
//   (breakpoint at 300B)
//    87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=300B: 4C 0B 30  JMP $300B
//   > M 0680
//   0680: 5A FF A5 59 69 02 8D FA 01 A9 01 8D FC 01 A9 00  Z...
//
// A build without readline does not echo the commands and writes the dump
// after the prompt ("> 0680: 5A ..."); both forms are read.
#include "atari/Cpu6502.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atr::atari800 {

// The 6502's registers; the monitor does not show the B flag, it reads as 0.
using Registers = sim::Registers;

// The bytes of the 64 KB address space that the dumps of one stop showed.
class Memory {
public:
  Memory();
  void set(std::uint16_t address, std::uint8_t value);
  bool has(std::uint16_t address) const { return known_[address]; }
  // Throws AtrError when the address was not dumped at this stop.
  std::uint8_t at(std::uint16_t address) const;
  std::uint16_t word(std::uint16_t address) const; // little-endian
  Bytes bytes(std::uint16_t start, std::size_t length) const;

private:
  Bytes bytes_;
  std::vector<bool> known_;
};

struct MonitorStop {
  Registers registers;
  std::optional<std::uint16_t> breakpoint; // "(breakpoint at XXXX)" before the registers
  bool illegalOpcode = false;              // "(CIM encountered)" before the registers
  Memory memory;

  // RTCLOK ($12-$14, most significant first): frames since power-on, when
  // the stop dumped it.
  std::uint32_t frames() const;
};

// Every monitor entry in the output, in order, with the dumps that followed it.
std::vector<MonitorStop> parseMonitorOutput(std::string_view output);

// One line of the registers as the monitor shows them, for messages.
std::string describe(const Registers& r);

} // namespace atr::atari800
