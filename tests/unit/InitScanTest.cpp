// The scan of INIT routines: 6502 fragments assembled by ca65
// (tests/atari/fixtures/initscan.s) loaded as binary load files.
#include "nodos/InitScan.h"

#include "nodos/Xex.h"
#include "support/AtariFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace atr {

std::ostream& operator<<(std::ostream& out, const CodeAccess& a) {
  char text[32];
  std::snprintf(text, sizeof text, "{$%04X -> $%04X}", a.codeAddress, a.targetAddress);
  return out << text;
}

namespace {

using sim::Assembled;

const Assembled& fragments() {
  static const Assembled program = zorva_test::atariFixture("initscan");
  return program;
}

Bytes segment(std::uint16_t start, const Bytes& data) {
  const auto end = static_cast<std::uint16_t>(start + data.size() - 1);
  Bytes b = {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
             static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8)};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes initad(std::uint16_t address) {
  return segment(0x02E2,
                 {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8)});
}

// The assembled bytes from one label up to another, as a segment.
Bytes code(const std::string& from, const std::string& to) {
  const Assembled& a = fragments();
  const std::uint16_t start = a.label(from);
  const auto first = a.bytes.begin() + (start - a.origin);
  return segment(start, Bytes(first, a.bytes.begin() + (a.label(to) - a.origin)));
}

// A fragment loaded whole, then INITAD pointing at it.
Bytes routine(const std::string& name) { return code(name, name + "_end"); }

XexFile xex(std::initializer_list<Bytes> segments) {
  Bytes file = {0xFF, 0xFF};
  for (const Bytes& s : segments) {
    file.insert(file.end(), s.begin(), s.end());
  }
  return parseXex(std::move(file), u"INIT.XEX");
}

std::uint16_t at(const std::string& label, int offset = 0) {
  return static_cast<std::uint16_t>(fragments().label(label) + offset);
}

struct ScanCase {
  const char* name;
  std::function<XexFile()> file;
  std::function<std::vector<CodeAccess>()> expected;
};

class InitScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(InitScan, RecordsTheAbsoluteAccessesInTheOrderMet) {
  EXPECT_EQ(scanInitCode(GetParam().file()), GetParam().expected());
}

using Accesses = std::vector<CodeAccess>;

const ScanCase kScanCases[] = {
    {"JsrIntoTheOsStopsAndTheReturnPathReachesRts",
     [] {
       return xex({routine("osjsr"), initad(at("osjsr"))});
     },
     [] { return Accesses{}; }},
    {"IndexedStoreRecordsItsBaseAddress",
     [] {
       return xex({routine("stack"), initad(at("stack"))});
     },
     [] {
       return Accesses{{at("stack"), 0x0100}};
     }},
    {"LoopBodyIsRecordedOnce",
     [] {
       return xex({routine("loop"), initad(at("loop"))});
     },
     [] {
       return Accesses{{at("loop", 2), 0x4000}, {at("loop", 5), 0x5000}};
     }},
    {"SubroutineComesBeforeItsReturnPath",
     [] {
       return xex({routine("calls"), initad(at("calls"))});
     },
     [] {
       return Accesses{{at("sub"), 0x0601}, {at("calls", 3), 0x0600}};
     }},
    {"IndirectJumpEndsThePath",
     [] {
       return xex({routine("indirect"), initad(at("indirect"))});
     },
     [] { return Accesses{}; }},
    {"BranchFallsThroughFirstThenTakesTheTarget",
     [] {
       return xex({routine("branch"), initad(at("branch"))});
     },
     [] {
       return Accesses{{at("branch", 4), 0x0603}, {at("branch", 8), 0x0604}};
     }},
    {"BranchToItselfEnds",
     [] {
       return xex({routine("self"), initad(at("self"))});
     },
     [] {
       return Accesses{{at("self"), 0x0605}, {at("self", 5), 0x0606}};
     }},
    {"SelfModifyingStoreIsRecordedAndTheLoadedOperandRead",
     [] {
       return xex({routine("selfmod"), initad(at("selfmod"))});
     },
     [] {
       return Accesses{{at("selfmod", 2), at("selfmod", 6)}, {at("selfmod", 5), 0x0600}};
     }},
    {"CodeRunningOffTheLoadedBytesStops",
     [] {
       return xex({code("runoff", "runoff_end"), initad(at("runoff"))});
     },
     [] {
       return Accesses{{at("runoff"), 0x0608}};
     }},
    {"CodeGoesOnThroughLoadedBytes",
     [] {
       return xex({code("runoff", "runoff_all"), initad(at("runoff"))});
     },
     [] {
       return Accesses{{at("runoff"), 0x0608}, {at("runoff", 3), 0x0609}};
     }},
    {"InitSetTwiceWalksTheMemoryLoadedSoFarEachTime",
     [] {
       return xex({routine("twice"), initad(at("twice")), routine("later"), initad(at("twice"))});
     },
     [] {
       return Accesses{{at("twice"), 0x060A}, {at("twice"), 0x060A}, {at("later"), 0x060B}};
     }},
    {"CodeLoadedAfterItsInitIsNotEntered",
     [] {
       return xex({initad(at("stack")), routine("stack")});
     },
     [] { return Accesses{}; }},
    {"NoInitAddressNoWalk", [] { return xex({routine("stack")}); }, [] { return Accesses{}; }},
    {"InitadLowByteAloneStartsNoWalk",
     [] {
       return xex({routine("stack"), segment(0x02E2, {static_cast<std::uint8_t>(at("stack"))}),
                   segment(0x02E3, {static_cast<std::uint8_t>(at("stack") >> 8)})});
     },
     [] { return Accesses{}; }},
    {"SegmentHoldingRunadAndInitadStartsAWalk",
     [] {
       return xex(
           {routine("stack"), segment(0x02E0, {0x00, 0x20, static_cast<std::uint8_t>(at("stack")),
                                               static_cast<std::uint8_t>(at("stack") >> 8)})});
     },
     [] {
       return Accesses{{at("stack"), 0x0100}};
     }},
    {"ZeroPageImmediateAndIndirectOperandsAndJmpAreNotRecorded",
     [] {
       return xex({routine("modes"), initad(at("modes"))});
     },
     [] {
       return Accesses{{at("modes", 8), 0x0600}, {at("modes", 15), 0x060C}};
     }},
    {"UndocumentedOpcodeEndsThePath",
     [] {
       return xex({routine("illegal"), initad(at("illegal"))});
     },
     [] {
       return Accesses{{at("illegal"), 0x060D}};
     }},
    {"InstructionReachingPastFFFFStops",
     [] {
       return xex({segment(0xFFFB, {0x8D, 0x07, 0x06, 0x8D, 0x08}), initad(0xFFFB)});
     },
     [] {
       return Accesses{{0xFFFB, 0x0607}};
     }},
    {"InstructionEndingAtFFFFIsTheLast",
     [] {
       return xex({segment(0xFFFD, {0x8D, 0x09, 0x06}), initad(0xFFFD)});
     },
     [] {
       return Accesses{{0xFFFD, 0x0609}};
     }},
};

INSTANTIATE_TEST_SUITE_P(NoDos, InitScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Memory from $0300 to $FFFF filled with one instruction over and over, then
// INITAD = $0300 set `walks` times.
XexFile filledMemory(const Bytes& instruction, int walks) {
  Bytes data;
  while (data.size() < 0x10000 - 0x0300) {
    data.push_back(instruction[data.size() % instruction.size()]);
  }
  Bytes file = {0xFF, 0xFF};
  const Bytes filled = segment(0x0300, data);
  file.insert(file.end(), filled.begin(), filled.end());
  for (int i = 0; i < walks; ++i) {
    const Bytes init = initad(0x0300);
    file.insert(file.end(), init.begin(), init.end());
  }
  return parseXex(std::move(file), u"HOSTILE.XEX");
}

TEST(InitScanLimits, RecordsStopAt200000PerFile) {
  // Each walk meets 21589 stores (the last opcode at $FFFF would reach past
  // it); ten walks would give 215890.
  const std::vector<CodeAccess> accesses = scanInitCode(filledMemory({0x8D, 0x00, 0x06}, 10));
  ASSERT_EQ(accesses.size(), kMaxCodeAccesses);
  EXPECT_EQ(accesses.front(), (CodeAccess{0x0300, 0x0600}));
  EXPECT_EQ(accesses[21588], (CodeAccess{0xFFFC, 0x0600}));
  EXPECT_EQ(accesses[21589], (CodeAccess{0x0300, 0x0600}));
}

struct HostileCase {
  const char* name;
  Bytes instruction;
  std::size_t recordsPerWalk;
};

class InitScanHostile : public ::testing::TestWithParam<HostileCase> {};

// Every walk ends, bounded by the visited map and the instruction budget.
TEST_P(InitScanHostile, EveryWalkEnds) {
  const std::vector<CodeAccess> accesses = scanInitCode(filledMemory(GetParam().instruction, 4));
  EXPECT_EQ(accesses.size(), 4 * GetParam().recordsPerWalk);
}

INSTANTIATE_TEST_SUITE_P(
    NoDos, InitScanHostile,
    ::testing::Values(
        // BPL to the $FF after it: every branch leaves an undocumented opcode to try.
        HostileCase{"BranchesIntoUndocumentedOpcodes", {0x10, 0xFF}, 0},
        // JSR to itself: every return address is followed.
        HostileCase{"SubroutineCallsEverywhere", {0x20, 0x00, 0x03}, 0},
        // BNE back to the group before, then an indexed store: 12953 groups fit.
        HostileCase{"BranchesBackIntoVisitedCode", {0xD0, 0xF9, 0x9D, 0x00, 0x03}, 12953}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atr
