// The NoDOS loaders, the menu program and the INIT routines on the simulated
// Atari: disks laid out from the resources boot through the OS, load test
// programs whose segments, INIT routines and run address leave a trace, and
// survive what real disks and drives do to them.
#include "atari/AtariMachine.h"
#include "nodos/LoaderResource.h"
#include "support/NoDosDisks.h"
#include "zx02/Zx02.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using atr::Bytes;
using atr::sim::AtariMachine;
using atr::sim::describe;
using atr::sim::DriveOptions;
using atr::sim::StopReason;
using zorva_test::layNoDosDisk;
using zorva_test::NoDosDisk;
using zorva_test::NoDosLayout;
using zorva_test::NoDosProgram;
using zorva_test::packablePattern;
using zorva_test::XexWriter;
using zorva_test::Zx02Writer;

constexpr std::uint64_t kBudget = 40'000'000;
constexpr std::uint16_t kData = 0x4000;
constexpr std::uint16_t kCode = 0x3000;
constexpr std::uint16_t kRun = 0x3080;
constexpr std::uint16_t kRunLoop = kRun + 11;
constexpr std::uint16_t kLog = 0x9000;
constexpr std::uint16_t kLogCount = 0x90FF;
constexpr std::uint16_t kColdStart = 0xE477;
constexpr std::uint16_t kSavmsc = 0x58;
constexpr std::uint16_t kRamtop = 0x6A;
constexpr std::uint16_t kBasicf = 0x03F8;
constexpr std::uint16_t kIocb0Handler = 0x0340;
constexpr std::uint8_t kSpinner[] = {0x0F, 0x0D, 0x3C, 0x7C};

std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// INIT routine: appends its number and the byte at probe to the log.
Bytes logInit(std::uint8_t id, std::uint16_t probe) {
  return {0xAE,          lo(kLogCount),
          hi(kLogCount),     // LDX count
          0xA9,          id, // LDA #id
          0x9D,          lo(kLog),
          hi(kLog), // STA log,X
          0xE8,     // INX
          0xAD,          lo(probe),
          hi(probe), // LDA probe
          0x9D,          lo(kLog),
          hi(kLog), // STA log,X
          0xE8,     // INX
          0x8E,          lo(kLogCount),
          hi(kLogCount), // STX count
          0x60};         // RTS
}

// Run routine: logs "R" and stays in a loop at kRunLoop.
Bytes runCode() {
  return {0xAE,     lo(kLogCount), hi(kLogCount), 0xA9,          'R',  0x9D,         lo(kLog),
          hi(kLog), 0xEE,          lo(kLogCount), hi(kLogCount), 0x4C, lo(kRunLoop), hi(kRunLoop)};
}

// Fills the loader's area from its page on with $AA (INIT routine).
Bytes clobberInit(int page, int bootSectors) {
  Bytes code{0xA2, 0x00, 0xA9, 0xAA}; // LDX #0, LDA #$AA
  for (int p = 0; p < (bootSectors * 128 + 255) / 256; ++p) {
    code.insert(code.end(), {0x9D, 0x00, static_cast<std::uint8_t>(page + p)}); // STA page,X
  }
  code.insert(code.end(), {0xE8, 0xD0, static_cast<std::uint8_t>(0xFE - code.size() + 4), 0x60});
  return code;
}

Bytes compress(const Bytes& data) { return atr::zx02Compress(data, atr::kZx02OffsetLimit); }

Bytes decode(const Bytes& zx02) {
  std::size_t used = 0;
  auto r = atr::zx02Decompress(zx02.data(), zx02.size(), 0x10000, used);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(used, zx02.size());
  return r.bytes;
}

Bytes memory(AtariMachine& m, std::uint16_t at, std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = m.peek(static_cast<std::uint16_t>(at + i));
  }
  return out;
}

Bytes logOf(AtariMachine& m) { return memory(m, kLog, m.peek(kLogCount)); }

// The trace program: a data segment (packed with a pack loader), INIT 1
// that sees its byte $100, a $FFFF pair, a segment changing that byte, INIT 2
// that sees the change, and the run routine.
struct TraceProgram {
  NoDosProgram program;
  Bytes data = packablePattern(700, 1);
  Bytes expectedLog;
};

TraceProgram traceProgram(bool packed, std::optional<Bytes> extraInit = std::nullopt) {
  TraceProgram t;
  XexWriter x;
  if (packed) {
    x.packed(kData, compress(t.data));
  } else {
    x.segment(kData, t.data);
  }
  x.segment(kCode, logInit(1, kData + 0x100)).init(kCode);
  if (extraInit) {
    x.segment(kCode + 0x100, *extraInit).init(kCode + 0x100);
  }
  const Bytes changed{0xEE};
  x.pair().segment(kData + 0x100, changed);
  x.segment(kCode + 0x20, logInit(2, kData + 0x100)).init(kCode + 0x20);
  x.segment(kRun, runCode());
  t.program = {x.bytes(), kRun, "TRACE.XEX"};
  t.data[0x100] = 0xEE;
  t.expectedLog = {1, packablePattern(700, 1)[0x100], 2, 0xEE, 'R'};
  return t;
}

struct Booted {
  AtariMachine machine;
  NoDosDisk disk;
  atr::sim::RunResult result;
};

// A drive with a high-speed index when one is given, else a stock drive.
DriveOptions drive(std::optional<std::uint8_t> highSpeedIndex) {
  DriveOptions options;
  options.highSpeedIndex = highSpeedIndex;
  return options;
}

void boot(Booted& b, DriveOptions options = {}, atr::sim::DriveFaults faults = {}) {
  b.machine.attachAtr(1, b.disk.atr, options);
  b.machine.drive(1).faults = faults;
  b.machine.powerOn();
}

// How often the loader pages were read: sector 1 is read by the OS at boot
// and again with the others when the loader reloads itself.
int loaderReads(AtariMachine& m) { return m.drive(1).sectorReads[1]; }

// --- every loader runs a program ----------------------------------------------------

struct RunCase {
  std::string name;
  int loader;
  bool loadingDisplay;
  bool flash;
  std::optional<std::uint8_t> highSpeedIndex;
};

const RunCase kRunCases[] = {
    {"Loader274WithoutFlash", 274, false, false, std::nullopt},
    {"Loader275PackedSegment", 275, false, true, std::nullopt},
    {"Loader245LoadingText", 245, true, true, std::nullopt},
    {"Loader246SpinnerAndFlashPatchedOut", 246, false, false, std::nullopt},
    {"Loader248HighSpeedDriveLoadingText", 248, true, true, 8},
    {"Loader249StockDrive", 249, false, true, std::nullopt},
};

void expectTrace(const RunCase& c) {
  const bool packed = c.loader == 275 || c.loader == 246 || c.loader == 249;
  const TraceProgram t = traceProgram(packed);
  Booted b;
  NoDosLayout layout;
  layout.loaderId = c.loader;
  layout.loadingDisplay = c.loadingDisplay;
  layout.flash = c.flash;
  b.disk = layNoDosDisk(layout, std::span(&t.program, 1));
  boot(b, drive(c.highSpeedIndex));
  AtariMachine& m = b.machine;
  auto r = m.runUntilPc(kRunLoop, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);

  EXPECT_EQ(logOf(m), t.expectedLog);
  EXPECT_EQ(memory(m, kData, t.data.size()), t.data);
  EXPECT_EQ(m.peek(kBasicf), 1) << "the BASIC-off routine ran";
  EXPECT_EQ(loaderReads(m), 1) << "no INIT touched the loader: its pages are never read again";
  EXPECT_EQ(m.colbkWrites().empty(), !c.flash);
  if (c.loadingDisplay) {
    const std::uint32_t last = b.disk.streams.back().last;
    const char spin = "/-\\|"[last & 3];
    EXPECT_EQ(m.screenLine(12), std::string("               Loading ") + spin);
    EXPECT_EQ(m.screenLine(14), "         [" + std::string(20, '.') + "]");
  } else {
    EXPECT_EQ(m.screenText(), std::string(23, '\n')) << "screen left alone";
  }
  EXPECT_EQ(m.serialLog().empty(), !c.highSpeedIndex);
}

TEST(NoDosAtari, EveryLoaderRunsAProgramWhoseSegmentsInitsAndRunAddressLeaveTheirTrace) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    expectTrace(c);
  }
}

// --- BASIC off -------------------------------------------------------------------------

// 8 KB of ROM at $A000, as BASIC or a cartridge: it lets the disk boot
// first and keeps RAMTOP at $A0.
Bytes basicRom() {
  Bytes rom(0x2000, 0);
  rom[0] = 0x4C; // $A000: JMP $A000
  rom[1] = 0x00;
  rom[2] = 0xA0;
  rom[3] = 0x60;      // $A003: RTS, the initialisation
  rom[0x1FFA] = 0x00; // run address $A000
  rom[0x1FFB] = 0xA0;
  rom[0x1FFD] = 0x05; // boot the disk, then run the cartridge
  rom[0x1FFE] = 0x03;
  rom[0x1FFF] = 0xA0;
  return rom;
}

enum class AtA000 { Ram, BuiltInBasic, Cartridge };

struct BasicOffCase {
  std::string name;
  AtA000 rom;
  atr::sim::OsVersion os;
};

const BasicOffCase kBasicOffCases[] = {
    {"NoBasic", AtA000::Ram, atr::sim::OsVersion::Atari},
    {"BuiltInBasicOnAtariOs", AtA000::BuiltInBasic, atr::sim::OsVersion::Atari},
    {"BuiltInBasicOnAltirraOs", AtA000::BuiltInBasic, atr::sim::OsVersion::Altirra},
    {"CartridgeStaysOnAtariOs", AtA000::Cartridge, atr::sim::OsVersion::Atari},
    {"CartridgeStaysOnAltirraOs", AtA000::Cartridge, atr::sim::OsVersion::Altirra},
};

constexpr std::uint16_t kUnderBasic = 0xA000;

void expectBasicOff(const BasicOffCase& c) {
  // The trace program, and 4 KB where BASIC was unless a cartridge is in.
  const bool cartridge = c.rom == AtA000::Cartridge;
  TraceProgram t = traceProgram(false);
  const Bytes high = packablePattern(4096, 8);
  if (!cartridge) {
    t.program.xex.insert(t.program.xex.end(), {0xFF, 0xFF, 0x00, 0xA0, 0xFF, 0xAF});
    t.program.xex.insert(t.program.xex.end(), high.begin(), high.end());
  }
  Booted b;
  NoDosLayout layout;
  layout.loaderId = 245;
  b.disk = layNoDosDisk(layout, std::span(&t.program, 1));
  b.machine.setOsVersion(c.os);
  if (c.rom != AtA000::Ram) {
    b.machine.insertCartridge(basicRom(), cartridge ? atr::sim::CartridgeSlot::External
                                                    : atr::sim::CartridgeSlot::BuiltInBasic);
  }
  boot(b);
  AtariMachine& m = b.machine;
  const std::uint16_t screenAtBoot = m.peekWord(kSavmsc);
  EXPECT_EQ(m.peek(kRamtop), c.rom == AtA000::Ram ? 0xC0 : 0xA0);
  auto r = m.runUntilPc(kRunLoop, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(logOf(m), t.expectedLog);
  EXPECT_EQ(m.peek(kBasicf), 1);
  ASSERT_FALSE(m.portbWrites().empty());
  EXPECT_EQ(m.portbWrites().back() & 0x03, 0x03) << "BASIC off, OS ROM kept";
  if (cartridge) {
    const Bytes rom = basicRom();
    EXPECT_EQ(memory(m, kUnderBasic, rom.size()), rom) << "the cartridge is still there";
    EXPECT_EQ(m.peek(kRamtop), 0xA0) << "the cartridge keeps its memory";
    EXPECT_EQ(m.peekWord(kSavmsc), screenAtBoot) << "the screen stays below it";
  } else {
    EXPECT_EQ(memory(m, kUnderBasic, high.size()), high) << "RAM where BASIC was";
    EXPECT_EQ(m.peek(kRamtop), 0xC0);
    EXPECT_EQ(m.peekWord(kSavmsc), 0xC000 - 960) << "the screen below $C000";
    EXPECT_EQ(m.peekWord(kSavmsc) != screenAtBoot, c.rom == AtA000::BuiltInBasic);
  }
  EXPECT_EQ(m.peek(kIocb0Handler), 0) << "the screen editor open on IOCB 0";
  // The loading display comes after the BASIC-off routine: on the new screen.
  EXPECT_EQ(m.screenLine(12).substr(0, 23), "               Loading ");
}

TEST(NoDosAtari, BasicOffRoutineSwitchesBasicOffAndMovesTheScreenUpToTheFreedMemory) {
  for (const BasicOffCase& c : kBasicOffCases) {
    SCOPED_TRACE(c.name);
    expectBasicOff(c);
  }
}

// --- ZX02 segments decode as the host decoder does ------------------------------------

struct PackedSegment {
  std::uint16_t address;
  Bytes zx02;
};

struct Zx02Case {
  std::string name;
  std::vector<PackedSegment> segments;
};

Bytes bytesOf(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) {
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::vector<Zx02Case> zx02Cases() {
  const Bytes noise = packablePattern(300, 7);
  std::vector<Zx02Case> cases;
  cases.push_back(
      {"LiteralOf256AndCopyOf256",
       {{kData, Zx02Writer().literal(std::span(noise).first(256)).newOffset(256, 256).finish()}}});
  cases.push_back({"CopiesOfOneAndLastOffsetOf256",
                   {{kData, Zx02Writer()
                                .literal(bytesOf({1, 2, 3}))
                                .newOffset(2, 1)
                                .literal(bytesOf({4, 5}))
                                .lastOffset(256)
                                .newOffset(1, 200)
                                .finish()}}});
  cases.push_back({"BackReferencesToTheSegmentStart",
                   {{kData, Zx02Writer()
                                .literal(std::span(noise).first(200))
                                .newOffset(200, 100)
                                .newOffset(300, 256)
                                .finish()}}});
  // The second segment lies right after the first and starts with a copy
  // from the last offset: 1, not the 7 the first one ended with.
  const Bytes first = Zx02Writer().literal(std::span(noise).first(21)).newOffset(7, 9).finish();
  cases.push_back({"SegmentsBackToBack",
                   {{kData, first},
                    {static_cast<std::uint16_t>(kData + 30),
                     Zx02Writer().literal(bytesOf({0x5A})).lastOffset(40).finish()}}});
  cases.push_back(
      {"CompressorOutputOverSeveralSectors", {{kData, compress(packablePattern(3000, 3))}}});
  Bytes twice = packablePattern(2500, 9);
  twice.insert(twice.end(), twice.begin(), twice.end());
  cases.push_back({"FarOffsets", {{0x6000, compress(twice)}}});
  return cases;
}

void expectDecoded(const Zx02Case& c) {
  XexWriter x;
  for (const PackedSegment& s : c.segments) {
    x.packed(s.address, s.zx02);
  }
  // An INIT right after the packed segments: the loader's pages must be as on
  // disk again (no reload), and the stream goes on after the ZX02 data.
  x.segment(kCode, logInit(1, kData)).init(kCode).segment(kRun, runCode());
  const NoDosProgram p{x.bytes(), kRun, "PACKED.XEX"};
  for (int loader : {275, 246, 249}) {
    SCOPED_TRACE("loader " + std::to_string(loader));
    Booted b;
    NoDosLayout layout;
    layout.loaderId = loader;
    b.disk = layNoDosDisk(layout, std::span(&p, 1));
    boot(b, drive(loader == 249 ? std::optional<std::uint8_t>(8) : std::nullopt));
    AtariMachine& m = b.machine;
    auto r = m.runUntilPc(kRunLoop, kBudget);
    ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
    for (const PackedSegment& s : c.segments) {
      const Bytes expected = decode(s.zx02);
      EXPECT_EQ(memory(m, s.address, expected.size()), expected) << "segment at " << s.address;
    }
    EXPECT_EQ(logOf(m), bytesOf({1, m.peek(kData), 'R'}));
    EXPECT_EQ(loaderReads(m), 1);
  }
}

TEST(NoDosAtari, PackedSegmentsDecodeLikeTheHostDecoder) {
  // The hand-written streams mean what the cases say.
  ASSERT_EQ(decode(Zx02Writer().literal(bytesOf({1, 2, 3})).newOffset(2, 1).finish()),
            bytesOf({1, 2, 3, 2}));
  ASSERT_EQ(decode(Zx02Writer().literal(bytesOf({9})).lastOffset(3).finish()),
            bytesOf({9, 9, 9, 9}));
  for (const Zx02Case& c : zx02Cases()) {
    SCOPED_TRACE(c.name);
    expectDecoded(c);
  }
}

// --- the menu ---------------------------------------------------------------------------

struct MenuCase {
  std::string name;
  int loader;
  int programs;
  std::vector<std::uint8_t> keys; // key codes; all but the last are ignored
  int expected;
};

const MenuCase kMenuCases[] = {
    {"KeyOneStartsTheFirstProgram", 274, 10, {0x1F}, 1},
    {"KeySevenStartsTheSeventh", 245, 10, {0x33}, 7},
    {"KeyZeroStartsTheTenth", 249, 10, {0x32}, 10},
    {"KeysAboveTheCountAreIgnored", 246, 3, {0x1D, 0x32, 0x1E | 0x40}, 2},
    {"ControlDigitCounts", 275, 4, {0x0C, 0x18 | 0x80}, 4},
};

void expectMenu(const MenuCase& c) {
  std::vector<NoDosProgram> programs;
  for (int k = 1; k <= c.programs; ++k) {
    // LDA #k / STA $5000 / JMP * at kRun.
    const Bytes code{
        0xA9, static_cast<std::uint8_t>(k), 0x8D, 0x00, 0x50, 0x4C, lo(kRun + 5), hi(kRun + 5)};
    XexWriter x;
    x.segment(kData, packablePattern(200 + 100 * k, k)).segment(kRun, code);
    programs.push_back({x.bytes(), kRun, "PROG" + std::to_string(k) + ".XEX"});
  }
  Booted b;
  NoDosLayout layout;
  layout.loaderId = c.loader;
  b.disk = layNoDosDisk(layout, programs);
  boot(b, drive(c.loader == 249 ? std::optional<std::uint8_t>(8) : std::nullopt));
  AtariMachine& m = b.machine;
  auto shown = [](AtariMachine& mm) { return mm.screenLine(0) == "            NODOS TEST MENU"; };
  // Checked before every instruction: one screen byte, the "N" of the title.
  auto r =
      m.runUntil([](AtariMachine& mm) { return mm.peek(mm.peekWord(0x58) + 12) == 0x2E; }, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
  r = m.runFor(4 * AtariMachine::kCyclesPerFrame); // the menu waits for a key
  EXPECT_EQ(m.screenLine(2), "  1  PROG1.XEX");
  EXPECT_EQ(m.screenLine(1 + c.programs), "  " + std::to_string(c.programs % 10) + "  PROG" +
                                              std::to_string(c.programs) + ".XEX");
  EXPECT_EQ(memory(m, 0x02C4, 5), bytesOf({0x28, 0xCA, 0x94, 0x46, 0x00}));
  EXPECT_EQ(m.peek(0x02F4), 0xE0);
  for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) {
    m.pressKey(c.keys[i]);
    m.runFor(10 * AtariMachine::kCyclesPerFrame);
    EXPECT_TRUE(shown(m)) << "key code " << int(c.keys[i]) << " left the menu";
    EXPECT_EQ(m.peek(0x5000), 0);
  }
  m.pressKey(c.keys.back());
  r = m.runUntilPc(kRun + 5, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
  EXPECT_EQ(m.peek(0x5000), c.expected);
  const Bytes expected = packablePattern(200 + 100 * c.expected, c.expected);
  EXPECT_EQ(memory(m, kData, expected.size()), expected);
  EXPECT_NE(m.screenLine(0), "            NODOS TEST MENU") << "menu screen cleared";
}

TEST(NoDosAtari, MenuShowsItsScreenAndStartsTheProgramOfTheKey) {
  for (const MenuCase& c : kMenuCases) {
    SCOPED_TRACE(c.name);
    expectMenu(c);
  }
}

// --- high speed, faults and damaged loader pages ------------------------------------------

struct SpeedRun {
  std::uint64_t cycles;
  std::string log;
  int garbledReads;
  std::vector<atr::sim::Pokey::CommandTiming> timings;
};

SpeedRun loadAt(int loader, std::optional<std::uint8_t> highSpeedIndex,
                atr::sim::DriveFaults faults = {}) {
  NoDosProgram p;
  XexWriter x;
  x.segment(kData, packablePattern(5000, 4)).segment(kRun, runCode());
  p = {x.bytes(), kRun, "BIG.XEX"};
  Booted b;
  NoDosLayout layout;
  layout.loaderId = loader;
  layout.loadingDisplay = false;
  b.disk = layNoDosDisk(layout, std::span(&p, 1));
  boot(b, drive(highSpeedIndex), faults);
  AtariMachine& m = b.machine;
  auto r = m.runUntilPc(kRunLoop, kBudget);
  EXPECT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(memory(m, kData, 5000), packablePattern(5000, 4));
  std::string log;
  for (const auto& line : m.serialLog()) {
    log += line + "\n";
  }
  const auto garbled = faults.garbledAtHighSpeed;
  return {r.cycles, log, garbled ? m.drive(1).sectorReads[*garbled] : 0, m.commandTimings()};
}

constexpr int kHighSpeedLoaders[] = {248, 249};

TEST(NoDosAtari, DriveThatAnswers3FIsReadAtItsDivisor) {
  for (int loader : kHighSpeedLoaders) {
    SCOPED_TRACE("loader " + std::to_string(loader));
    const SpeedRun stock = loadAt(loader, std::nullopt);
    const SpeedRun fast = loadAt(loader, 8);
    EXPECT_TRUE(stock.log.empty()) << "the stock drive NAKs $3F: the OS reads everything";
    EXPECT_NE(fast.log.find("computer sends $52 at 30 cycles/bit (command)"), std::string::npos)
        << fast.log.substr(0, 2000);
    EXPECT_NE(fast.log.find("drive sends $43 at 30 cycles/bit"), std::string::npos);
    EXPECT_LT(fast.cycles * 5, stock.cycles * 2) << "more than 2.5 times faster";
    // Every command frame keeps the waits on the command line; the loader's
    // own waits, where no vertical blank stretches them, stay within what the
    // computer may take on the slower PAL clock (1.77 MHz): at most 1600 us
    // before the frame and 950 us after it.
    EXPECT_EQ(fast.log.find("command frame ignored"), std::string::npos)
        << fast.log.substr(0, 2000);
    ASSERT_FALSE(fast.timings.empty());
    auto shortest = fast.timings.front();
    for (const auto& t : fast.timings) {
      EXPECT_GE(t.lead, atr::sim::serial::kCommandLead);
      EXPECT_GE(t.trail, atr::sim::serial::kCommandTrail);
      shortest.lead = std::min(shortest.lead, t.lead);
      shortest.trail = std::min(shortest.trail, t.trail);
    }
    EXPECT_LE(shortest.lead, 2837u);
    EXPECT_LE(shortest.trail, 1684u);
  }
}

TEST(NoDosAtari, SectorGarbledAtHighSpeedIsTriedTwiceThenReadByTheOs) {
  for (int loader : kHighSpeedLoaders) {
    SCOPED_TRACE("loader " + std::to_string(loader));
    const SpeedRun r = loadAt(loader, 8, {.garbledAtHighSpeed = 20});
    EXPECT_EQ(r.garbledReads, 3);
    EXPECT_NE(r.log.find("drive sends $43 at 30 cycles/bit"), std::string::npos);
  }
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(NoDosAtari, DriveThatIgnoresHighSpeedFramesCostsTwoTriesOnlyOnce) {
  // It answers $3F, then never takes a frame at its divisor: after the two
  // tries of the first sector the OS reads everything.
  for (int loader : kHighSpeedLoaders) {
    SCOPED_TRACE("loader " + std::to_string(loader));
    const SpeedRun stock = loadAt(loader, std::nullopt);
    const SpeedRun slow = loadAt(loader, 8, {.ignoresHighSpeedFrames = true});
    EXPECT_EQ(count(slow.log, "command frame not understood by any drive"), 2u) << slow.log;
    EXPECT_EQ(count(slow.log, "computer sends $52 at 30 cycles/bit (command)"), 2u);
    EXPECT_LT(slow.cycles, stock.cycles + 10 * AtariMachine::kCyclesPerFrame);
  }
}

struct FaultCase {
  std::string name;
  int loader;
  std::optional<std::uint8_t> highSpeedIndex;
};

const FaultCase kFaultCases[] = {
    {"Loader274", 274, std::nullopt},
    {"Loader246", 246, std::nullopt},
    {"Loader249HighSpeed", 249, 8},
};

void expectRestart(const FaultCase& c) {
  const TraceProgram t = traceProgram(false);
  Booted b;
  NoDosLayout layout;
  layout.loaderId = c.loader;
  b.disk = layNoDosDisk(layout, std::span(&t.program, 1));
  const std::uint16_t bad = static_cast<std::uint16_t>(b.disk.streams[0].first + 3);
  DriveOptions options = drive(c.highSpeedIndex);
  options.failingSectors = {bad};
  boot(b, options);
  auto r = b.machine.runUntilPc(kColdStart, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(b.machine.peek(kLogCount), 0) << "the program never ran";
  EXPECT_EQ(b.machine.drive(1).sectorReads[bad + 1], 0);
}

void expectReload(const FaultCase& c) {
  const int bootSectors = atr::loadLoaderResource(c.loader).bootSectors();
  const int page = 0x20;
  const TraceProgram t = traceProgram(false, clobberInit(page, bootSectors));
  Booted b;
  NoDosLayout layout;
  layout.loaderId = c.loader;
  layout.page = page;
  b.disk = layNoDosDisk(layout, std::span(&t.program, 1));
  boot(b, drive(c.highSpeedIndex));
  AtariMachine& m = b.machine;
  auto r = m.runUntilPc(kRunLoop, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(logOf(m), t.expectedLog);
  EXPECT_EQ(memory(m, kData, t.data.size()), t.data);
  EXPECT_EQ(loaderReads(m), 2);
  EXPECT_EQ(memory(m, page * 256, 6),
            Bytes(b.disk.loader.bootCode.begin(), b.disk.loader.bootCode.begin() + 6));
}

TEST(NoDosAtari, FailingSectorRestartsThroughTheResetVector) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    expectRestart(c);
  }
}

TEST(NoDosAtari, InitOverwritingTheLoaderPagesMakesItReadThemAgain) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    expectReload(c);
  }
}

// --- spinner and progress bar ---------------------------------------------------------------

int cells(AtariMachine& m, int row, int from, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    n += m.peek(static_cast<std::uint16_t>(m.peekWord(0x58) + row * 40 + from + i)) == 0x0E;
  }
  return n;
}

void expectBar(std::size_t programBytes) {
  XexWriter x;
  x.segment(kData, packablePattern(programBytes, 5)).segment(kRun, runCode());
  const NoDosProgram p{x.bytes(), kRun, "BAR.XEX"};
  Booted b;
  NoDosLayout layout;
  layout.loaderId = 245;
  b.disk = layNoDosDisk(layout, std::span(&p, 1));
  const std::uint32_t last = b.disk.streams[0].last;
  boot(b);
  AtariMachine& m = b.machine;
  const std::uint16_t sector = b.disk.loader.sectorVariable;
  auto r = m.runUntil([&](AtariMachine& mm) { return mm.peekWord(sector) == last; }, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(cells(m, 14, 10, 20), 19) << "one cell left for the last sector";
  r = m.runUntilPc(kRunLoop, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(m.screenLine(14), "         [" + std::string(20, '.') + "]");
  EXPECT_EQ(m.peek(static_cast<std::uint16_t>(m.peekWord(0x58) + 503)), kSpinner[last & 3]);
}

TEST(NoDosAtari, LastBarCellIsDrawnWithTheLastSector) {
  // Short streams draw part of the bar in advance, long ones step through it.
  for (std::size_t bytes : {600, 9000}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    expectBar(bytes);
  }
}

TEST(NoDosAtari, PictureIsShownWithSpinnerAndBarInIt) {
  // A picture with a title on row 2 and, on row 20, a bar of 10 cells and
  // the spinner mark.
  Bytes picture(960, 0);
  const std::string title = "A LOADING PICTURE";
  for (std::size_t i = 0; i < title.size(); ++i) {
    picture[2 * 40 + 5 + i] = static_cast<std::uint8_t>(title[i] - 0x20);
  }
  picture[20 * 40 + 4] = '[' - 0x20;
  picture[20 * 40 + 15] = ']' - 0x20;
  picture[20 * 40 + 20] = 0x7C; // "|"
  XexWriter x;
  x.segment(kData, packablePattern(4000, 6)).segment(kRun, runCode());
  const NoDosProgram p{x.bytes(), kRun, "PIC.XEX"};
  for (bool display : {true, false}) {
    SCOPED_TRACE(display ? "loading display" : "no loading display");
    Booted b;
    NoDosLayout layout;
    layout.loaderId = display ? 246 : 274;
    layout.loadingDisplay = display;
    layout.picture = picture;
    layout.spinnerPosition = 20 * 40 + 20;
    layout.barPosition = 20 * 40 + 5;
    layout.barLength = 10;
    b.disk = layNoDosDisk(layout, std::span(&p, 1));
    EXPECT_EQ(b.disk.streams[0].first, static_cast<std::uint32_t>(b.disk.loader.bootSectors() + 9));
    boot(b);
    AtariMachine& m = b.machine;
    auto r = m.runUntilPc(kRunLoop, kBudget);
    ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
    EXPECT_EQ(memory(m, kData, 4000), packablePattern(4000, 6));
    EXPECT_EQ(m.screenLine(2), "     A LOADING PICTURE");
    const std::uint8_t mark = m.peek(static_cast<std::uint16_t>(m.peekWord(0x58) + 20 * 40 + 20));
    if (display) {
      EXPECT_EQ(cells(m, 20, 5, 10), 10);
      EXPECT_EQ(mark, kSpinner[b.disk.streams[0].last & 3]);
    } else {
      EXPECT_EQ(m.screenLine(20), "    [          ]    |");
    }
  }
}

} // namespace
