// NoDOS disks made by the builder, booted in atari800 with AltirraOS and
// real serial timing: one program with every combination of the options,
// a menu disk with each of its keys, with and without BASIC; a program that
// loads where BASIC was, one that loads where the loading display draws, a
// drive that announces high speed and then cannot keep up, and BASIC on a
// 400/800. Each program's segments are compared in memory at its run
// address, and its INIT routine leaves a trace.
#include "atari/Assembled.h"
#include "atari800/Atari800.h"
#include "atari800/Atari800Case.h"
#include "nodos/LoaderResource.h"
#include "nodos/NoDosBuilder.h"
#include "platform/AtrError.h"
#include "support/NoDosDisks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

namespace emu = atr::atari800;
using atr::Bytes;
using atr::NoDosOptions;
using atr::atari800::program;
using zorva_test::packablePattern;
using zorva_test::XexWriter;

constexpr std::uint16_t kRamtop = 0x6A;
// The high-speed loaders keep the drive's POKEY divisor in the last byte of
// their resident part; $FF: read with the OS.
constexpr std::uint16_t kDivisor = 0x01FF;
constexpr std::uint8_t kFastDivisor = 0x08; // one the emulated drive takes
constexpr std::uint8_t kDeafDivisor = 0x00; // the emulated drive ignores such frames
constexpr std::uint8_t kPortbBasicOff = 0x02;
constexpr std::uint8_t kKeyCodes[] = {0x1F, 0x1E, 0x1A}; // the keys 1, 2 and 3

struct Segment {
  std::uint16_t start;
  Bytes data;
};

// A program for the cases: the trace program and its data segments, each
// followed by a call of its INIT routine, which keeps the byte at its probe
// address ($4000); memory is expected to hold the segments in their order.
struct Program {
  Bytes xex;
  std::vector<Segment> segments;
  std::size_t inits = 0;
};

Program traceProgram(const std::vector<Segment>& segments) {
  const auto trace = program("nodostrace");
  XexWriter x;
  x.segment(trace.origin, trace.bytes);
  for (const Segment& s : segments) {
    x.pair().segment(s.start, s.data).init(trace.label("init"));
  }
  return {x.run(trace.label("run")).bytes(), segments, segments.size()};
}

// The usual program: data at $4000 that a later segment partly replaces,
// and more at $6000.
Program usualProgram(unsigned seed) {
  return traceProgram({{0x4000, packablePattern(4096, seed)},
                       {0x4000, packablePattern(64, seed + 1)},
                       {0x6000, packablePattern(6144, seed + 2)}});
}

struct Disk {
  Bytes atr;
  std::vector<std::string> warnings;
};

// A NoDOS disk from the builder: one XEX file per program (a menu disk for
// two or more).
Disk build(const std::vector<Bytes>& xexFiles, const NoDosOptions& options) {
  atr::test::TempDir dir;
  std::vector<atr::platform::HostString> paths;
  for (std::size_t i = 0; i < xexFiles.size(); ++i) {
    const std::string name = "p" + std::to_string(i + 1) + ".xex";
    dir.write(name, xexFiles[i]);
    paths.push_back(dir.host(name));
  }
  const auto result = atr::buildNoDosDisk(paths, u"", dir.host("nodos.atr"), options);
  return {dir.read("nodos.atr"), result.warnings};
}

constexpr std::size_t kAtrHeader = 16;

// Where the loader of a disk runs: the load address in its boot header.
std::uint16_t loaderStart(const Bytes& atr) {
  return static_cast<std::uint16_t>(atr.at(kAtrHeader + 2) | atr.at(kAtrHeader + 3) << 8);
}

// The loader of a disk: each has its own number of boot sectors.
atr::LoaderResource loaderOf(const Bytes& atr) {
  for (int id : {274, 275, 245, 246, 248, 249}) {
    atr::LoaderResource r = atr::loadLoaderResource(id);
    if (r.bootSectors() == atr.at(kAtrHeader + 1)) {
      return r;
    }
  }
  throw atr::AtrError("no loader has the boot sectors of this disk");
}

// A stop at the loader's resume point after its boot, where the divisor
// that the drive announced (none: the emulated drive NAKs $3F) is replaced.
emu::Step forceDivisor(const Disk& disk, std::uint8_t divisor) {
  return {.at = static_cast<std::uint16_t>(loaderStart(disk.atr) + loaderOf(disk.atr).resumeOffset),
          .pokes = {{kDivisor, {divisor}}}};
}

// The last step: at the trace program's loop, with its counters, the
// program's memory, RAMTOP, PORTB and the divisor.
emu::Step atRun(const Program& p) {
  const auto trace = program("nodostrace");
  emu::Step step{.at = trace.label("stop")};
  step.reads.push_back(
      {trace.label("runs"), static_cast<std::uint32_t>(trace.end() - trace.label("runs"))});
  for (const Segment& s : p.segments) {
    step.reads.push_back({s.start, static_cast<std::uint32_t>(s.data.size())});
  }
  step.reads.insert(step.reads.end(), {{kRamtop, 1}, {emu::kPortb, 1}, {kDivisor, 1}});
  return step;
}

// The program loaded exactly: its segments in memory as the last one left
// each byte, its INIT called after each with the segment before it loaded,
// and its run address once.
void expectLoaded(const emu::Outcome& outcome, const Program& p) {
  ASSERT_TRUE(outcome.finished) << outcome.report();
  const auto trace = program("nodostrace");
  const emu::Memory& memory = outcome.last().memory;
  EXPECT_EQ(memory.at(trace.label("runs")), 1) << "the run address is called once";
  ASSERT_EQ(memory.at(trace.label("inits")), p.inits);
  Bytes image(0x10000);
  std::vector<bool> loaded(0x10000, false);
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const Segment& s = p.segments[i];
    std::copy(s.data.begin(), s.data.end(), image.begin() + s.start);
    std::fill(loaded.begin() + s.start, loaded.begin() + s.start + s.data.size(), true);
    EXPECT_EQ(memory.at(static_cast<std::uint16_t>(trace.label("seen") + i)), image[0x4000])
        << "INIT " << i + 1 << " sees the segments before it";
  }
  for (const Segment& s : p.segments) {
    const Bytes expected(image.begin() + s.start, image.begin() + s.start + s.data.size());
    const Bytes actual = memory.bytes(s.start, s.data.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      wrong += expected[i] != actual[i];
    }
    EXPECT_EQ(wrong, 0u) << "bytes changed in the segment at $" << std::hex << s.start;
  }
}

// --- one program, every combination of options --------------------------------------------

struct OptionCase {
  std::string name;
  NoDosOptions options;
};

std::vector<OptionCase> optionCases() {
  std::vector<OptionCase> cases;
  for (int bits = 0; bits < 16; ++bits) {
    NoDosOptions o;
    o.loadingDisplay = (bits & 1) != 0;
    o.flash = (bits & 2) != 0;
    o.pack = (bits & 4) != 0;
    o.highSpeed = (bits & 8) != 0;
    cases.push_back({std::string(o.loadingDisplay ? "Display" : "NoDisplay") +
                         (o.flash ? "Flash" : "NoFlash") + (o.pack ? "Packed" : "Plain") +
                         (o.highSpeed ? "HighSpeed" : "StandardSpeed"),
                     o});
  }
  return cases;
}

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class Atari800NoDosOptions : public emu::Case<testing::TestWithParam<OptionCase>> {};

TEST_P(Atari800NoDosOptions, ProgramLoadsExactly) {
  const NoDosOptions& options = GetParam().options;
  const Program p = usualProgram(1);
  const Disk disk = build({p.xex}, options);
  EXPECT_TRUE(disk.warnings.empty());
  emu::Options run;
  run.disks = {disk.atr};
  if (options.highSpeed) {
    run.steps.push_back(forceDivisor(disk, kFastDivisor));
  }
  run.steps.push_back(atRun(p));
  const emu::Outcome outcome = emu::run(run);
  expectLoaded(outcome, p);
  if (options.highSpeed) {
    EXPECT_EQ(outcome.last().memory.at(kDivisor), kFastDivisor) << "read at high speed throughout";
  }
  EXPECT_EQ(outcome.last().memory.at(emu::kPortb) & kPortbBasicOff, kPortbBasicOff);
}

INSTANTIATE_TEST_SUITE_P(NoDos, Atari800NoDosOptions, testing::ValuesIn(optionCases()),
                         [](const testing::TestParamInfo<OptionCase>& i) { return i.param.name; });

// --- a menu of three programs -------------------------------------------------------------

struct MenuCase {
  std::string name;
  int key; // 1 to 3
  bool basic;
};

void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class Atari800NoDosMenu : public emu::Case<testing::TestWithParam<MenuCase>> {};

TEST_P(Atari800NoDosMenu, KeyStartsItsProgram) {
  // Each program also loads into the memory BASIC leaves.
  std::vector<Program> programs;
  std::vector<Bytes> files;
  for (unsigned k = 1; k <= 3; ++k) {
    programs.push_back(traceProgram({{0x4000, packablePattern(1500 + 700 * k, 10 * k)},
                                     {0xA000, packablePattern(1024, 10 * k + 1)}}));
    files.push_back(programs.back().xex);
  }
  const Disk disk = build(files, {});
  EXPECT_TRUE(disk.warnings.empty());
  const auto menu = atr::sim::loadAssembled(std::string(ZORVA_NODOS_PROGRAMS) + "/nodos_menu");
  emu::Options run;
  run.disks = {disk.atr};
  run.basic = GetParam().basic;
  const Program& chosen = programs[static_cast<std::size_t>(GetParam().key - 1)];
  run.steps = {
      {.at = menu.label("keywait"), .pokes = {emu::keyPress(kKeyCodes[GetParam().key - 1])}},
      atRun(chosen)};
  const emu::Outcome outcome = emu::run(run);
  expectLoaded(outcome, chosen);
  EXPECT_EQ(outcome.last().memory.at(emu::kPortb) & kPortbBasicOff, kPortbBasicOff);
  EXPECT_EQ(outcome.last().memory.at(kRamtop), 0xC0);
}

INSTANTIATE_TEST_SUITE_P(NoDos, Atari800NoDosMenu,
                         testing::Values(MenuCase{"Key1", 1, false}, MenuCase{"Key2", 2, false},
                                         MenuCase{"Key3", 3, false},
                                         MenuCase{"Key1WithBasic", 1, true},
                                         MenuCase{"Key2WithBasic", 2, true},
                                         MenuCase{"Key3WithBasic", 3, true}),
                         [](const testing::TestParamInfo<MenuCase>& i) { return i.param.name; });

// --- faults found in the emulator ---------------------------------------------------------

class Atari800NoDosFaults : public emu::Case<> {};

// AltirraOS has no JMP at $FCD8, where programs used to look for an XL/XE OS.
TEST_F(Atari800NoDosFaults, BasicIsSwitchedOffForAProgramThatLoadsWhereItWas) {
  const Program p =
      traceProgram({{0x4000, packablePattern(300, 3)}, {0xA000, packablePattern(0x2000, 4)}});
  NoDosOptions options;
  options.loadingDisplay = false; // the screen moves to $BC40, under the program's data
  emu::Options run;
  run.disks = {build({p.xex}, options).atr};
  run.basic = true;
  run.steps = {atRun(p)};
  run.timeout = std::chrono::seconds(4);
  const emu::Outcome outcome = emu::run(run);
  expectLoaded(outcome, p);
  EXPECT_EQ(outcome.last().memory.at(emu::kPortb) & kPortbBasicOff, kPortbBasicOff);
  EXPECT_EQ(outcome.last().memory.at(kRamtop), 0xC0);
}

struct UnderDisplayCase {
  std::string name;
  NoDosOptions options;
};

void PrintTo(const UnderDisplayCase& c, std::ostream* os) { *os << c.name; }

class Atari800NoDosUnderTheDisplay : public emu::Case<testing::TestWithParam<UnderDisplayCase>> {};

// The spinner ($BE37) and the bar ($BE7A-$BE8D) of the "Loading" text lie
// in the screen at $BC40: a program with data there is loaded without them.
TEST_P(Atari800NoDosUnderTheDisplay, ProgramDataStaysAsLoaded) {
  const Program p = traceProgram({{0x4000, packablePattern(300, 5)},
                                  {0xBC00, packablePattern(0x400, 6)},
                                  {0x6000, packablePattern(6000, 7)}});
  const Disk disk = build({p.xex}, GetParam().options);
  EXPECT_EQ(disk.warnings.size(), 1u);
  for (const std::string& w : disk.warnings) {
    EXPECT_NE(w.find("where the loading display draws"), std::string::npos) << w;
  }
  emu::Options run;
  run.disks = {disk.atr};
  run.steps = {atRun(p)};
  expectLoaded(emu::run(run), p);
}

UnderDisplayCase underDisplayCase(const std::string& name, bool pack, bool highSpeed) {
  NoDosOptions o;
  o.pack = pack;
  o.highSpeed = highSpeed;
  return {name, o};
}

INSTANTIATE_TEST_SUITE_P(NoDos, Atari800NoDosUnderTheDisplay,
                         testing::Values(underDisplayCase("Default", false, false),
                                         underDisplayCase("Packed", true, false),
                                         underDisplayCase("HighSpeed", false, true)),
                         [](const testing::TestParamInfo<UnderDisplayCase>& i) {
                           return i.param.name;
                         });

// A drive that answers the high-speed query and then ignores every frame at
// that speed: two failed tries for the first sector, then the OS reads on.
TEST_F(Atari800NoDosFaults, DriveThatCannotKeepUpAtHighSpeedCostsTwoTriesOnce) {
  const Program p = usualProgram(7);
  NoDosOptions options;
  options.highSpeed = true;
  const Disk disk = build({p.xex}, options);
  emu::Options standard;
  standard.disks = {disk.atr};
  standard.steps = {atRun(p)};
  const emu::Outcome stock = emu::run(standard);
  expectLoaded(stock, p);

  emu::Options deaf = standard;
  deaf.steps = {forceDivisor(disk, kDeafDivisor), atRun(p)};
  deaf.timeout = std::chrono::seconds(4);
  const emu::Outcome outcome = emu::run(deaf);
  expectLoaded(outcome, p);
  EXPECT_EQ(outcome.last().memory.at(kDivisor), 0xFF) << "read with the OS from then on";
  // The two tries wait for an ACK that does not come, two frames each.
  EXPECT_LE(outcome.last().frames(), stock.last().frames() + 10)
      << "standard speed: " << stock.last().frames() << " frames";
}

// A 400/800 keeps its BASIC cartridge: PORTB is a joystick port there and
// RAM does not answer at $A000.
TEST_F(Atari800NoDosFaults, BasicCartridgeOfA400Or800StaysAndTheProgramRuns) {
  const Program p = usualProgram(9);
  emu::Options run;
  run.disks = {build({p.xex}, {}).atr};
  run.extraArguments = {"-atari", "-800-rev", "altirra", "-basic", "-basic-rev", "altirra"};
  run.steps = {atRun(p)};
  const emu::Outcome outcome = emu::run(run);
  expectLoaded(outcome, p);
  EXPECT_EQ(outcome.last().memory.at(kRamtop), 0xA0) << "BASIC's 8 KB stay BASIC's";
}

} // namespace
