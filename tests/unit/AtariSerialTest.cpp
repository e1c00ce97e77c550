// The serial bus at byte level: a loader that drives POKEY itself reads a
// sector at the standard speed and at the high speed the drive announces for
// command $3F; a wrong checksum or a wrong divisor fails as it does on hardware,
// and so does a command frame without the waits on the command line around it.
#include "atari/AtariMachine.h"
#include "support/AtariFixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using atr::Bytes;
using atr::sim::AtariMachine;
using atr::sim::describe;
using atr::sim::DriveOptions;
using atr::sim::StopReason;
using zorva_test::atariFixture;
using zorva_test::blankAtr;
using zorva_test::putSectors;

constexpr std::uint64_t kBudget = 5'000'000;
constexpr std::uint16_t kSector = 5;

struct Loader {
  AtariMachine machine;
  atr::sim::Assembled program = atariFixture("pokeyread");

  explicit Loader(std::optional<std::uint8_t> highSpeedIndex) {
    machine.powerOn();
    Bytes atr = blankAtr(20);
    Bytes pattern(128);
    for (int i = 0; i < 128; ++i) {
      pattern[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    putSectors(atr, kSector, pattern);
    machine.attachAtr(1, atr,
                      DriveOptions{.highSpeedIndex = highSpeedIndex, .writeProtected = false});
    machine.pokeBytes(program.origin, program.bytes);
  }

  // Runs sioread; returns its status.
  std::uint8_t read(std::uint8_t command, std::uint16_t aux, std::uint8_t length,
                    std::uint16_t divisor, std::uint8_t sumfix = 0, std::uint8_t rxDivisor = 0) {
    auto set = [&](const char* label, std::uint8_t v, int offset = 0) {
      machine.poke(static_cast<std::uint16_t>(program.label(label) + offset), v);
    };
    set("command", command);
    set("aux", static_cast<std::uint8_t>(aux));
    set("aux", static_cast<std::uint8_t>(aux >> 8), 1);
    set("length", length);
    set("divisor", static_cast<std::uint8_t>(divisor));
    set("divisor", static_cast<std::uint8_t>(divisor >> 8), 1);
    set("sumfix", sumfix);
    set("rxdivisor", rxDivisor);
    machine.call(program.label("sioread"));
    auto r = machine.runFor(kBudget);
    EXPECT_EQ(r.reason, StopReason::Returned) << describe(r);
    return machine.peek(program.label("status"));
  }

  bool bufferHoldsSector() {
    for (int i = 0; i < 128; ++i) {
      if (machine.peek(static_cast<std::uint16_t>(program.label("buffer") + i)) !=
          static_cast<std::uint8_t>(i * 7 + 3)) {
        return false;
      }
    }
    return true;
  }

  std::string log() const {
    std::string text;
    for (const auto& line : machine.serialLog()) {
      text += line + "\n";
    }
    return text;
  }
};

struct SerialCase {
  std::string name;
  std::optional<std::uint8_t> driveIndex; // the drive's high-speed index, if any
  bool askIndex;                          // take the divisor from command $3F
  int divisorChange;                      // added to the divisor used for the read
  std::uint8_t sumfix;                    // added to the command frame checksum
  std::uint8_t rxDivisor;                 // nonzero: the divisor the answer is heard at
  std::uint8_t status;                    // what the loader reports
};

const SerialCase kSerialCases[] = {
    {"StandardSpeed", std::nullopt, false, 0, 0, 0, 0x01},
    {"HighSpeedFromCommand3F", 10, true, 0, 0, 0, 0x01},
    {"HighSpeedIndex16", 16, true, 0, 0, 0, 0x01},
    {"WrongChecksumIsNaked", std::nullopt, false, 0, 1, 0, 0x8B},
    {"WrongChecksumAtHighSpeed", 10, true, 0, 0xFF, 0, 0x8B},
    {"WrongHighSpeedDivisorTimesOut", 10, true, 3, 0, 0, 0x8A},
    {"HighSpeedOnStockDriveTimesOut", std::nullopt, false, 10 - 0x28, 0, 0, 0x8A},
    {"SlightlyOffStandardStillWorks", std::nullopt, false, 1, 0, 0, 0x01},
    // The command goes out right, the answer is heard at the wrong speed:
    // the ACK arrives garbled and the loader gives up.
    {"AnswerHeardAtWrongSpeedIsGarbled", std::nullopt, false, 0, 0, 0x20, 0x8B},
    {"AnswerHeardSlightlyOffStillWorks", std::nullopt, false, 0, 0, 0x29, 0x01},
};

class SerialTable : public ::testing::TestWithParam<SerialCase> {};

TEST_P(SerialTable, LoaderReadsSectorThroughPokey) {
  const SerialCase& c = GetParam();
  Loader loader(c.driveIndex);
  int divisor = 0x28;
  if (c.askIndex) {
    ASSERT_EQ(loader.read(0x3F, 0, 1, 0x28), 1) << loader.log();
    const std::uint8_t index = loader.machine.peek(loader.program.label("buffer"));
    ASSERT_EQ(index, *c.driveIndex);
    divisor = index;
  }
  divisor += c.divisorChange;
  const std::uint8_t status =
      loader.read('R', kSector, 128, static_cast<std::uint16_t>(divisor), c.sumfix, c.rxDivisor);
  EXPECT_EQ(status, c.status) << loader.log();
  if (c.rxDivisor == 0x20) {
    EXPECT_EQ(loader.log().find("computer reads $41"), std::string::npos) << loader.log();
  }
  if (c.status == 1) {
    EXPECT_TRUE(loader.bufferHoldsSector()) << loader.log();
    const std::string speed = std::to_string(2 * (divisor + 7)) + " cycles/bit";
    EXPECT_NE(loader.log().find("drive sends $41 at " +
                                (c.askIndex ? speed : std::string("93 cycles/bit"))),
              std::string::npos)
        << loader.log();
  }
}

INSTANTIATE_TEST_SUITE_P(AtariSerial, SerialTable, ::testing::ValuesIn(kSerialCases),
                         [](const auto& info) { return info.param.name; });

TEST(AtariSerial, StockDriveNaksHighSpeedQuery) {
  Loader loader(std::nullopt);
  EXPECT_EQ(loader.read(0x3F, 0, 1, 0x28), 0x8B) << loader.log();
}

TEST(AtariSerial, CommandLineReleasedEarlyGetsNoAnswer) {
  Loader loader(std::nullopt);
  auto& m = loader.machine;
  // Skip the wait for the last byte to leave the shift register: patch the
  // branch that polls IRQST bit 3 into two NOPs.
  const std::uint16_t shift = loader.program.label("shift");
  ASSERT_EQ(m.peek(shift + 5), 0xD0); // BNE shift
  m.poke(shift + 5, 0xEA);
  m.poke(shift + 6, 0xEA);
  EXPECT_EQ(loader.read('R', kSector, 128, 0x28), 0x8A) << loader.log();
  EXPECT_NE(loader.log().find("no drive answers"), std::string::npos) << loader.log();
}

struct CommandLineCase {
  std::string name;
  std::uint8_t lead;  // 7-cycle steps from the command line to the first byte
  std::uint8_t trail; // 7-cycle steps from the last stop bit to the release
  bool answered;
};

const CommandLineCase kCommandLineCases[] = {
    {"WaitsOfAboutEightHundredMicrosecondsAreAnswered", 200, 200, true},
    {"FirstByteRightAfterTheCommandLineIsIgnored", 0, 200, false},
    {"FirstByteAfterSixHundredMicrosecondsIsIgnored", 150, 200, false},
    {"CommandLineReleasedRightAfterTheLastBitIsIgnored", 200, 0, false},
    {"CommandLineReleasedAfterFiveHundredMicrosecondsIsIgnored", 200, 150, false},
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, DriveTakesOnlyFramesWithTheWaitsAroundThem) {
  const CommandLineCase& c = GetParam();
  for (std::uint8_t index : {std::uint8_t{0x28}, std::uint8_t{8}}) {
    SCOPED_TRACE("divisor " + std::to_string(index));
    Loader loader(index == 0x28 ? std::nullopt : std::optional<std::uint8_t>(index));
    loader.machine.poke(loader.program.label("lead"), c.lead);
    loader.machine.poke(loader.program.label("trail"), c.trail);
    EXPECT_EQ(loader.read('R', kSector, 128, index), c.answered ? 1 : 0x8A) << loader.log();
    EXPECT_EQ(loader.log().find("command frame ignored") == std::string::npos, c.answered)
        << loader.log();
    ASSERT_EQ(loader.machine.commandTimings().size(), 1u);
    const auto timing = loader.machine.commandTimings().front();
    EXPECT_EQ(timing.lead >= atr::sim::serial::kCommandLead, c.lead >= 200) << timing.lead;
    EXPECT_EQ(timing.trail >= atr::sim::serial::kCommandTrail, c.trail >= 200) << timing.trail;
  }
}

INSTANTIATE_TEST_SUITE_P(AtariSerial, CommandLineTable, ::testing::ValuesIn(kCommandLineCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
