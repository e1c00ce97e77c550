// The reader of atari800's monitor output: the stops with their registers and
// the bytes of the dumps typed at each, in the form a build with readline
// writes (commands echoed) and the one without (dumps after the prompt), among
// the emulator's other talk.
#include "atari800/MonitorOutput.h"
#include "platform/AtrError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using atr::Bytes;
using atr::atari800::MonitorStop;
using atr::atari800::parseMonitorOutput;

struct Dumped {
  std::uint16_t address;
  Bytes bytes;
};

struct ExpectedStop {
  std::uint16_t pc;
  std::uint8_t a, x, y, s, p;
  std::optional<std::uint16_t> breakpoint;
  bool illegal;
  std::vector<Dumped> dumped;
  std::vector<std::uint16_t> notRead;
};

struct OutputCase {
  std::string name;
  std::string output;
  std::vector<ExpectedStop> stops;
};

// A dump line as the monitor writes it: address, 16 bytes, the characters
// (inverse ones between escape sequences).
std::string dumpLine(const std::string& address, const std::string& bytes) {
  return address + ": " + bytes + "  Z\x1b[7m\xe2\x96\xb6\x1b[0mYi\xe2\x94\x83\n";
}

const std::string kPage6 = "5A FF A5 59 69 02 8D FA 01 A9 01 8D FC 01 A9 00 ";
const Bytes kPage6Bytes = {0x5A, 0xFF, 0xA5, 0x59, 0x69, 0x02, 0x8D, 0xFA,
                           0x01, 0xA9, 0x01, 0x8D, 0xFC, 0x01, 0xA9, 0x00};
const std::string kRtclok = "00 00 27 80 08 00 00 00 00 00 00 00 00 00 06 01 ";

std::vector<OutputCase> outputCases() {
  const std::string startup = "Portable path detected: .\n"
                              "User config file './.atari800.cfg' not found.\n"
                              "Writing config file: ./.atari800.cfg\n";
  return {
      {"EchoedCommands",
       startup + "(breakpoint at 300B)\n" +
           " 87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=300B: 4C 0B 30  JMP $300B\n" + "> M 0680\n" +
           dumpLine("0680", kPage6) +
           dumpLine("0690", "8D FD 01 A9 FF 8D FE 01 A9 FF 8D FF 01 60 4C 6F ") + "> QUIT\n",
       {{0x300B,
         0xFF,
         0x04,
         0x00,
         0x90,
         0xA0,
         0x300B,
         false,
         {{0x0680, kPage6Bytes}, {0x069F, {0x6F}}},
         {0x067F, 0x06A0}}}},
      {"DumpsAfterPrompts",
       "(breakpoint at EF19)\n"
       "216  74 A=02 X=BF Y=FF S=FF P=N-*--I-- PC=EF19: 8E 01 D3  STX $D301\n"
       "> > Breakpoint set at PC=300B\n"
       "> (breakpoint at 300B)\n"
       " 87 111 A=FD X=04 Y=00 S=90 P=-V*-DIZC PC=300B: 4C 0B 30  JMP $300B\n"
       "> " +
           dumpLine("D301", "FD 3C 3C FF FD 3C 3C FF FD 3C 3C FF FD 3C 3C FF") + "> > ",
       {{0xEF19, 0x02, 0xBF, 0xFF, 0xFF, 0xA4, 0xEF19, false, {}, {0xD301}},
        {0x300B, 0xFD, 0x04, 0x00, 0x90, 0x6F, 0x300B, false, {{0xD301, {0xFD, 0x3C}}}, {}}}},
      {"IllegalOpcodeAndTwoStops",
       "(breakpoint at 300B)\r\n"
       " 87 111 A=00 X=00 Y=00 S=FF P=--*---Z- PC=300B: 4C 0B 30  JMP $300B\r\n" +
           dumpLine("0012", kRtclok) + "> C 2FC 1F\nChanged 1 bytes\n> CONT\n" +
           "(CIM encountered)\n"
           "  8  20 A=01 X=02 Y=03 S=F0 P=N-*----C PC=2000: 02        CIM\n" +
           dumpLine("FFF8", "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "),
       {{0x300B, 0, 0, 0, 0xFF, 0x22, 0x300B, false, {{0x0012, {0x00, 0x00, 0x27}}}, {0x0680}},
        {0x2000,
         0x01,
         0x02,
         0x03,
         0xF0,
         0xA1,
         std::nullopt,
         true,
         {{0xFFF8, {1, 2, 3, 4, 5, 6, 7, 8}}, {0x0000, {9, 10, 11, 12, 13, 14, 15, 16}}},
         {0x0012}}}},
      {"NoiseIsPassedOver",
       dumpLine("0600", kPage6) + // before any stop
           "(breakpoint at 300B)\n"
           " 87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=300B: 4C 0B 30  JMP $300B\n"
           "0700: 00 03 00 07 86 07 A2 90 9A E8 BD 45 07 9D 00\n"                    // 15 bytes
           "0710: e8 d0 f7 a9 00 8d e3 02 20 ac 01 20 7d 07 8d 4b  x\n"              // lower case
           "07200: 00 03 00 07 86 07 A2 90 9A E8 BD 45 07 9D 00 01  x\n"             // 5 digits
           "x 87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=4000: 4C 00 40  JMP $4000\n", // not a stop
       {{0x300B, 0xFF, 0x04, 0x00, 0x90, 0xA0, 0x300B, false, {}, {0x0600, 0x0700, 0x0710}}}},
  };
}

class MonitorOutputCases : public testing::TestWithParam<OutputCase> {};

} // namespace

TEST_P(MonitorOutputCases, GiveTheStopsAndTheirDumps) {
  const OutputCase& c = GetParam();
  const std::vector<MonitorStop> stops = parseMonitorOutput(c.output);
  ASSERT_EQ(stops.size(), c.stops.size());
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE("stop " + std::to_string(i + 1));
    const ExpectedStop& e = c.stops[i];
    const auto& r = stops[i].registers;
    EXPECT_EQ(r.pc, e.pc);
    EXPECT_EQ(r.a, e.a);
    EXPECT_EQ(r.x, e.x);
    EXPECT_EQ(r.y, e.y);
    EXPECT_EQ(r.s, e.s);
    EXPECT_EQ(r.p, e.p);
    EXPECT_EQ(stops[i].breakpoint, e.breakpoint);
    EXPECT_EQ(stops[i].illegalOpcode, e.illegal);
    for (const Dumped& d : e.dumped) {
      EXPECT_EQ(stops[i].memory.bytes(d.address, d.bytes.size()), d.bytes);
    }
    for (std::uint16_t address : e.notRead) {
      EXPECT_FALSE(stops[i].memory.has(address)) << address;
      EXPECT_THROW(stops[i].memory.at(address), atr::AtrError);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MonitorOutput, MonitorOutputCases, testing::ValuesIn(outputCases()),
                         [](const testing::TestParamInfo<OutputCase>& i) { return i.param.name; });

TEST(MonitorOutput, FramesAreRtclokMostSignificantFirst) {
  const auto stops =
      parseMonitorOutput("(breakpoint at 300B)\n"
                         " 87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=300B: 4C 0B 30  JMP $300B\n" +
                         dumpLine("0012", "01 04 15 80 08 00 00 00 00 00 00 00 00 00 06 01 "));
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].frames(), 0x010415u);
  EXPECT_EQ(stops[0].memory.word(0x0013), 0x1504);
}
