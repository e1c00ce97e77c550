// The emulator harness end to end, in atari800 with AltirraOS and real
// serial timing: a LumoDOS disk runs its AR0 program, which writes a file
// through CIO (BASIC off, and on as the OS leaves it for a cartridge), and
// the disk the emulator wrote reads back; a NoDOS disk made by the builder
// loads its program and reaches its run address. Then the harness itself:
// steps in order with a key press between them, an illegal opcode, and a run
// that never gets to its breakpoint.
#include "atari800/Atari800.h"
#include "atari800/Atari800Case.h"
#include "fs/FileSystem.h"
#include "nodos/NoDosBuilder.h"
#include "platform/AtrError.h"
#include "support/NoDosDisks.h"
#include "support/TempDir.h"
#include "templates/NewImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

namespace emu = atr::atari800;
using atr::Bytes;
using atr::atari800::program;
using zorva_test::XexWriter;

constexpr std::uint8_t kCioOk = 1;
constexpr std::uint32_t kFramesPerMinute = 50 * 60;

// The program's bytes between two of its labels.
Bytes between(const atr::sim::Assembled& p, const std::string& from, const std::string& to) {
  const auto begin = p.bytes.begin() + (p.label(from) - p.origin);
  return Bytes(begin, begin + (p.label(to) - p.label(from)));
}

// Bytes that differ from address to address.
Bytes pattern(std::size_t length) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 13 + i / 256 + 5);
  }
  return b;
}

// A NoDOS disk with one program, made by the builder with its default options.
Bytes noDosDisk(const Bytes& xex) {
  atr::test::TempDir dir;
  dir.write("p.xex", xex);
  const auto built = atr::buildNoDosDisk({dir.host("p.xex")}, u"", dir.host("p.atr"), {});
  EXPECT_TRUE(built.warnings.empty());
  return dir.read("p.atr");
}

struct BasicCase {
  std::string name;
  bool basic;
  std::uint8_t portb; // what the AR0 program finds: a DOS leaves BASIC as the OS set it
};

void PrintTo(const BasicCase& c, std::ostream* os) { *os << "BASIC " << c.name; }

class Atari800LumoDosSmoke : public emu::Case<testing::TestWithParam<BasicCase>> {};

} // namespace

TEST_P(Atari800LumoDosSmoke, Ar0ProgramWritesAFileThatReadsBack) {
  const auto cio = program("cioresult");
  atr::DiskImage image = atr::imageFromTemplate("lumodosrw", u"");
  const Bytes ar0 = XexWriter().segment(cio.origin, cio.bytes).run(cio.label("run")).bytes();
  atr::openFileSystem(image)->addFile("", "START.AR0", ar0, {});

  emu::Options options;
  options.disks = {image.imageBytes()};
  options.basic = GetParam().basic;
  options.steps = {
      {.at = cio.label("stop"),
       .reads = {{cio.origin, static_cast<std::uint32_t>(cio.bytes.size())}, {emu::kPortb, 1}}}};
  const emu::Outcome outcome = emu::run(options);
  ASSERT_TRUE(outcome.finished) << outcome.report();

  const emu::Memory& memory = outcome.last().memory;
  EXPECT_EQ(memory.at(cio.label("openstatus")), kCioOk);
  EXPECT_EQ(memory.at(cio.label("putstatus")), kCioOk);
  EXPECT_EQ(memory.at(cio.label("closestatus")), kCioOk);
  EXPECT_EQ(memory.at(emu::kPortb), GetParam().portb);
  EXPECT_GT(outcome.last().frames(), 0u);
  EXPECT_LT(outcome.last().frames(), kFramesPerMinute);

  ASSERT_EQ(outcome.disks.size(), 1u);
  atr::DiskImage written;
  written.load(outcome.disks[0]);
  auto fs = atr::openFileSystem(written);
  auto result = fs->findRootFile("RESULT.DAT");
  ASSERT_TRUE(result) << "RESULT.DAT is not on the disk the emulator wrote";
  EXPECT_EQ(fs->read(*result), between(cio, "text", "textend"));
  auto start = fs->findRootFile("START.AR0");
  ASSERT_TRUE(start);
  EXPECT_EQ(fs->read(*start), ar0);
}

INSTANTIATE_TEST_SUITE_P(Basic, Atari800LumoDosSmoke,
                         testing::Values(BasicCase{"off", false, 0xFF},
                                         BasicCase{"on", true, 0xFD}),
                         [](const testing::TestParamInfo<BasicCase>& i) { return i.param.name; });

class Atari800NoDosSmoke : public emu::Case<> {};

TEST_F(Atari800NoDosSmoke, SingleProgramLoadsAndReachesItsRunAddress) {
  const auto loaded = program("loaded");
  constexpr std::uint16_t kDataStart = 0x4000;
  const Bytes data = pattern(2500);
  const Bytes disk = noDosDisk(XexWriter()
                                   .segment(loaded.origin, loaded.bytes)
                                   .segment(kDataStart, data)
                                   .run(loaded.label("run"))
                                   .bytes());

  emu::Options options;
  options.disks = {disk};
  options.steps = {{.at = loaded.label("stop"),
                    .reads = {{kDataStart, static_cast<std::uint32_t>(data.size())},
                              {loaded.label("runs"), 1}}}};
  const emu::Outcome outcome = emu::run(options);
  ASSERT_TRUE(outcome.finished) << outcome.report();
  const emu::Memory& memory = outcome.last().memory;
  EXPECT_EQ(memory.at(loaded.label("runs")), 1) << "the run address is called once";
  EXPECT_EQ(memory.bytes(kDataStart, data.size()), data);
  EXPECT_EQ(outcome.disks[0], disk) << "a NoDOS boot only reads";
}

// --- The harness itself --------------------------------------------------------

class Atari800Harness : public emu::Case<> {};

TEST_F(Atari800Harness, StepsStopInOrderAndAKeyCodeReachesTheProgram) {
  const auto keywait = program("keywait");
  constexpr std::uint8_t kKeyOne = 0x1F;
  emu::Options options;
  options.disks = {noDosDisk(
      XexWriter().segment(keywait.origin, keywait.bytes).run(keywait.label("run")).bytes())};
  options.steps = {
      {.at = keywait.label("wait"), .pokes = {emu::keyPress(kKeyOne)}},
      {.at = keywait.label("stop"), .reads = {{keywait.label("key"), 1}, {emu::kCh, 1}}}};
  const emu::Outcome outcome = emu::run(options);
  ASSERT_TRUE(outcome.finished) << outcome.report();
  ASSERT_EQ(outcome.stops.size(), 2u);
  EXPECT_EQ(outcome.stop(1).memory.at(keywait.label("key")), kKeyOne);
  EXPECT_EQ(outcome.stop(1).memory.at(emu::kCh), 0xFF) << "the program took the key";
  EXPECT_LE(outcome.stop(0).frames(), outcome.stop(1).frames());
}

TEST_F(Atari800Harness, IllegalOpcodeIsAStopOfItsOwnAndTheRunDoesNotFinish) {
  constexpr std::uint16_t kProgram = 0x3000;
  const Bytes halt = {0xEA, 0x02}; // NOP, then an opcode the 6502 does not have
  emu::Options options;
  options.disks = {noDosDisk(XexWriter().segment(kProgram, halt).run(kProgram).bytes())};
  options.steps = {{.at = 0x3100}};
  const emu::Outcome outcome = emu::run(options);
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(outcome.timedOut) << "the script's QUIT is typed at the unexpected stop";
  ASSERT_EQ(outcome.stops.size(), 1u) << outcome.report();
  EXPECT_TRUE(outcome.stops[0].illegalOpcode);
  EXPECT_EQ(outcome.stops[0].registers.pc & 0xFFF0, kProgram);
}

TEST_F(Atari800Harness, RunThatNeverStopsIsEndedAtItsTimeout) {
  emu::Options options; // no disk: the OS never runs the code at $3000
  options.steps = {{.at = 0x3000}};
  options.timeout = std::chrono::milliseconds(700);
  const auto started = std::chrono::steady_clock::now();
  const emu::Outcome outcome = emu::run(options);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_FALSE(outcome.finished);
  EXPECT_TRUE(outcome.stops.empty());
  EXPECT_THROW(outcome.last(), atr::AtrError);
}
