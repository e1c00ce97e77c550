// The 6502 core on the cases that emulators get wrong: NMOS decimal flags,
// the JMP ($xxFF) page wrap, BRK/RTI, branch and page-crossing cycles, the
// stack wrapping inside page 1, interrupts, undocumented opcodes.
#include "atari/Cpu6502.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using atr::sim::Bus;
using atr::sim::Cpu6502;
using atr::sim::CpuError;
namespace flag = atr::sim::flag;

class FlatMemory final : public Bus {
public:
  std::array<std::uint8_t, 0x10000> bytes{};
  std::uint8_t read(std::uint16_t a) override { return bytes[a]; }
  void write(std::uint16_t a, std::uint8_t v) override { bytes[a] = v; }
};

struct Expect {
  std::optional<std::uint16_t> pc = std::nullopt;
  std::optional<std::uint8_t> a = std::nullopt;
  std::optional<std::uint8_t> s = std::nullopt;
  std::uint8_t flagMask = 0;                // flags checked
  std::uint8_t flags = 0;                   // their expected values
  std::optional<int> cycles = std::nullopt; // of all steps together
  std::vector<std::pair<std::uint16_t, std::uint8_t>> memory = {};
};

struct CpuCase {
  std::string name;
  std::uint16_t origin;
  std::vector<std::uint8_t> code;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> memory;
  std::uint8_t a, x, y, s, p;
  int steps;
  Expect expect;
};

constexpr std::uint8_t NVZC = flag::N | flag::V | flag::Z | flag::C;

const std::vector<CpuCase> kCases = {
    // Decimal mode on the NMOS part: Z from the binary sum, N and V from the
    // sum before the high digit is corrected.
    {"DecimalAdcCarryOut",
     0x0200,
     {0x69, 0x46},
     {},
     0x58,
     0,
     0,
     0xFF,
     flag::D | flag::C,
     1,
     {.a = 0x05, .flagMask = NVZC, .flags = flag::N | flag::V | flag::C, .cycles = 2}},
    {"DecimalAdc99Plus1LeavesZClear",
     0x0200,
     {0x69, 0x01},
     {},
     0x99,
     0,
     0,
     0xFF,
     flag::D,
     1,
     {.a = 0x00, .flagMask = NVZC, .flags = flag::N | flag::C}},
    {"DecimalAdcInvalidDigits",
     0x0200,
     {0x69, 0x48},
     {},
     0xE4,
     0,
     0,
     0xFF,
     flag::D,
     1,
     {.a = 0x92, .flagMask = NVZC, .flags = flag::C}},
    {"DecimalSbcBorrow",
     0x0200,
     {0xE9, 0x01},
     {},
     0x00,
     0,
     0,
     0xFF,
     flag::D | flag::C,
     1,
     {.a = 0x99, .flagMask = NVZC, .flags = flag::N}},
    {"DecimalSbcNoBorrow",
     0x0200,
     {0xE9, 0x25},
     {},
     0x50,
     0,
     0,
     0xFF,
     flag::D | flag::C,
     1,
     {.a = 0x25, .flagMask = NVZC, .flags = flag::C}},
    {"BinaryAdcOverflow",
     0x0200,
     {0x69, 0x50},
     {},
     0x50,
     0,
     0,
     0xFF,
     0,
     1,
     {.a = 0xA0, .flagMask = NVZC, .flags = flag::N | flag::V}},
    {"BinarySbcOverflow",
     0x0200,
     {0xE9, 0x01},
     {},
     0x80,
     0,
     0,
     0xFF,
     flag::C,
     1,
     {.a = 0x7F, .flagMask = NVZC, .flags = flag::V | flag::C}},
    // JMP ($02FF) takes its high byte from $0200, not $0300.
    {"JmpIndirectPageWrap",
     0x0400,
     {0x6C, 0xFF, 0x02},
     {{0x02FF, 0x34}, {0x0200, 0x12}, {0x0300, 0x99}},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x1234, .cycles = 5}},
    // BRK pushes BRK+2 and P with B set, sets I; RTI restores P and returns there.
    {"BrkPushesReturnAndStatus",
     0x0200,
     {0x00, 0xEA},
     {{0xFFFE, 0x00}, {0xFFFF, 0x05}},
     0,
     0,
     0,
     0xFF,
     flag::C,
     1,
     {.pc = 0x0500,
      .s = 0xFC,
      .flagMask = flag::I,
      .flags = flag::I,
      .cycles = 7,
      .memory = {{0x01FF, 0x02}, {0x01FE, 0x02}, {0x01FD, flag::C | flag::B | flag::U}}}},
    {"BrkThenRti",
     0x0200,
     {0x00, 0xEA},
     {{0xFFFE, 0x00}, {0xFFFF, 0x05}, {0x0500, 0x40}},
     0,
     0,
     0,
     0xFF,
     flag::C,
     2,
     {.pc = 0x0202, .s = 0xFF, .flagMask = flag::I | flag::C, .flags = flag::C, .cycles = 13}},
    // Branches: 2 cycles not taken, 3 taken, 4 taken into another page.
    {"BranchNotTaken",
     0x02F0,
     {0xD0, 0x20},
     {},
     0,
     0,
     0,
     0xFF,
     flag::Z,
     1,
     {.pc = 0x02F2, .cycles = 2}},
    {"BranchTakenSamePage",
     0x0280,
     {0xD0, 0x20},
     {},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x02A2, .cycles = 3}},
    {"BranchTakenNextPage",
     0x02F0,
     {0xD0, 0x20},
     {},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x0312, .cycles = 4}},
    {"BranchTakenBackAcrossPage",
     0x0300,
     {0x10, 0xFC},
     {},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x02FE, .cycles = 4}},
    // Indexed reads pay for a page crossing; stores and read-modify-write never do.
    {"LdaAbsXCrossing",
     0x0200,
     {0xBD, 0xF0, 0x12},
     {{0x1310, 0x77}},
     0,
     0x20,
     0,
     0xFF,
     0,
     1,
     {.a = 0x77, .cycles = 5}},
    {"LdaAbsXSamePage",
     0x0200,
     {0xBD, 0xF0, 0x12},
     {{0x12F1, 0x66}},
     0,
     0x01,
     0,
     0xFF,
     0,
     1,
     {.a = 0x66, .cycles = 4}},
    {"LdaIndYCrossing",
     0x0200,
     {0xB1, 0x80},
     {{0x80, 0xFF}, {0x81, 0x20}, {0x2100, 0x55}},
     0,
     0,
     0x01,
     0xFF,
     0,
     1,
     {.a = 0x55, .cycles = 6}},
    {"StaAbsXCrossingStaysFive",
     0x0200,
     {0x9D, 0xF0, 0x12},
     {},
     0x42,
     0x20,
     0,
     0xFF,
     0,
     1,
     {.cycles = 5, .memory = {{0x1310, 0x42}}}},
    {"IncAbsXCrossingStaysSeven",
     0x0200,
     {0xFE, 0xC9, 0x88},
     {{0x8949, 0x0F}},
     0,
     0x80,
     0,
     0xFF,
     0,
     1,
     {.cycles = 7, .memory = {{0x8949, 0x10}}}},
    {"ZeroPageIndexWraps",
     0x0200,
     {0xB5, 0xF0},
     {{0x0010, 0x99}, {0x0110, 0x11}},
     0,
     0x20,
     0,
     0xFF,
     0,
     1,
     {.a = 0x99, .cycles = 4}},
    {"IndirectXPointerWraps",
     0x0200,
     {0xA1, 0xFF},
     {{0x00FF, 0x00}, {0x0000, 0x30}, {0x3000, 0xAB}},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.a = 0xAB, .cycles = 6}},
    // The stack stays in page 1 when S wraps.
    {"PhaWrapsBelowZero",
     0x0200,
     {0x48, 0x48},
     {},
     0x5A,
     0,
     0,
     0x00,
     0,
     2,
     {.s = 0xFE, .cycles = 6, .memory = {{0x0100, 0x5A}, {0x01FF, 0x5A}}}},
    {"RtsWrapsAboveFF",
     0x0200,
     {0x60},
     {{0x0100, 0x33}, {0x0101, 0x12}},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x1234, .s = 0x01, .cycles = 6}},
    {"JsrPushesLastByteAcrossWrap",
     0x1234,
     {0x20, 0x00, 0x40},
     {},
     0,
     0,
     0,
     0x00,
     0,
     1,
     {.pc = 0x4000, .s = 0xFE, .cycles = 6, .memory = {{0x0100, 0x12}, {0x01FF, 0x36}}}},
    {"PhpSetsBreakAndUnused",
     0x0200,
     {0x08, 0x68},
     {},
     0,
     0,
     0,
     0xFF,
     flag::N | flag::C,
     2,
     {.a = flag::N | flag::C | flag::B | flag::U, .cycles = 7}},
    {"PlpIgnoresBreak",
     0x0200,
     {0x28},
     {{0x0100, 0xFF}},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.flagMask = 0xFF, .flags = 0xEF, .cycles = 4}},
    // An instruction at $FFFF takes its operand from $0000.
    {"PcWrapsAtTopOfMemory",
     0xFFFF,
     {0xA9},
     {{0x0000, 0x42}},
     0,
     0,
     0,
     0xFF,
     0,
     1,
     {.pc = 0x0001, .a = 0x42, .cycles = 2}},
    {"BitCopiesOperandBits",
     0x0200,
     {0x24, 0x10},
     {{0x0010, 0xC0}},
     0x01,
     0,
     0,
     0xFF,
     0,
     1,
     {.flagMask = flag::N | flag::V | flag::Z, .flags = flag::N | flag::V | flag::Z, .cycles = 3}},
    {"CompareSetsCarryOnEqual",
     0x0200,
     {0xC9, 0x40},
     {},
     0x40,
     0,
     0,
     0xFF,
     0,
     1,
     {.flagMask = NVZC, .flags = flag::Z | flag::C}},
    {"RorThroughCarry",
     0x0200,
     {0x6A},
     {},
     0x01,
     0,
     0,
     0xFF,
     flag::C,
     1,
     {.a = 0x80, .flagMask = NVZC, .flags = flag::N | flag::C, .cycles = 2}},
};

class CpuTable : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuTable, Executes) {
  const CpuCase& c = GetParam();
  FlatMemory memory;
  for (auto [address, value] : c.memory) {
    memory.bytes[address] = value;
  }
  std::copy(c.code.begin(), c.code.end(), memory.bytes.begin() + c.origin);
  Cpu6502 cpu(memory);
  cpu.r = {c.origin, c.a, c.x, c.y, c.s, static_cast<std::uint8_t>(c.p | flag::U)};
  int cycles = 0;
  for (int i = 0; i < c.steps; ++i) {
    cycles += cpu.step();
  }
  const Expect& e = c.expect;
  if (e.pc) {
    EXPECT_EQ(cpu.r.pc, *e.pc);
  }
  if (e.a) {
    EXPECT_EQ(cpu.r.a, *e.a);
  }
  if (e.s) {
    EXPECT_EQ(cpu.r.s, *e.s);
  }
  EXPECT_EQ(cpu.r.p & e.flagMask, e.flags) << "P=" << int(cpu.r.p);
  if (e.cycles) {
    EXPECT_EQ(cycles, *e.cycles);
    EXPECT_EQ(cpu.cycles, static_cast<std::uint64_t>(*e.cycles));
  }
  for (auto [address, value] : e.memory) {
    EXPECT_EQ(memory.bytes[address], value) << "at " << address;
  }
}

INSTANTIATE_TEST_SUITE_P(AtariCpu, CpuTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(AtariCpu, UndocumentedOpcodeStopsWithItsAddress) {
  FlatMemory memory;
  memory.bytes[0x0345] = 0x02;
  Cpu6502 cpu(memory);
  cpu.r.pc = 0x0345;
  try {
    cpu.step();
    FAIL() << "no error";
  } catch (const CpuError& e) {
    EXPECT_EQ(e.address, 0x0345);
    EXPECT_NE(std::string(e.what()).find("$0345"), std::string::npos) << e.what();
    EXPECT_EQ(cpu.r.pc, 0x0345);
  }
  int documented = 0;
  for (int op = 0; op < 256; ++op) {
    documented += Cpu6502::documented(static_cast<std::uint8_t>(op)) ? 1 : 0;
  }
  EXPECT_EQ(documented, 151);
}

TEST(AtariCpu, InterruptsHonourTheIFlag) {
  FlatMemory memory;
  memory.bytes[0xFFFE] = 0x00;
  memory.bytes[0xFFFF] = 0x06;
  memory.bytes[0xFFFA] = 0x00;
  memory.bytes[0xFFFB] = 0x07;
  memory.bytes[0x0200] = 0xEA;
  Cpu6502 cpu(memory);
  cpu.r = {0x0200, 0, 0, 0, 0xFF, flag::U | flag::I};
  cpu.setIrq(true);
  EXPECT_EQ(cpu.step(), 2); // masked: the NOP runs
  EXPECT_EQ(cpu.r.pc, 0x0201);
  cpu.nmi();
  EXPECT_EQ(cpu.step(), 7); // NMI ignores I
  EXPECT_EQ(cpu.r.pc, 0x0700);
  EXPECT_EQ(memory.bytes[0x01FD] & flag::B, 0); // hardware interrupts push B clear
  cpu.r.p = flag::U;
  cpu.r.pc = 0x0200;
  EXPECT_EQ(cpu.step(), 7);
  EXPECT_EQ(cpu.r.pc, 0x0600);
  EXPECT_TRUE(cpu.r.p & flag::I);
}

} // namespace
