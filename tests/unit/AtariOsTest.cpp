// The simulated Atari's operating system: the disk boot, SIO and DSKINV, CIO
// with the screen editor, the keyboard and program-installed handlers, and
// binary load files with INITAD and RUNAD.
#include "atari/AtariMachine.h"
#include "support/AtariFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using atr::Bytes;
using atr::sim::AtariMachine;
using atr::sim::describe;
using atr::sim::StopReason;
using zorva_test::atariFixture;
using zorva_test::blankAtr;
using zorva_test::putSectors;

constexpr std::uint64_t kBudget = 20'000'000;

Bytes text(std::string_view s, bool eol = true) {
  Bytes b(s.begin(), s.end());
  if (eol) {
    b.push_back(0x9B);
  }
  return b;
}

Bytes bootDisk(const atr::sim::Assembled& boot, bool failBoot = false) {
  Bytes code = boot.bytes;
  if (failBoot) {
    code.at(boot.label("failboot") - boot.origin) = 1;
  }
  Bytes atr = blankAtr(20);
  putSectors(atr, 1, code);
  putSectors(atr, 4, text("SECTOR FOUR SAYS HI"));
  return atr;
}

std::uint32_t rtclock(const AtariMachine& m) {
  return (m.peek(0x12) << 16) | (m.peek(0x13) << 8) | m.peek(0x14);
}

TEST(AtariOs, BootDiskPrintsThroughCioAndReadsWithSio) {
  auto boot = atariFixture("bootdisk");
  ASSERT_LE(boot.bytes.size(), 256u) << "the boot code must fit its two boot sectors";
  AtariMachine m;
  m.attachAtr(1, bootDisk(boot));
  m.powerOn();
  auto r = m.runUntilPc(boot.label("done"), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);

  EXPECT_EQ(m.screenLine(0), "  HELLO FROM THE BOOT SECTORS");
  EXPECT_EQ(m.screenLine(1), "  SECTOR FOUR SAYS HI");
  EXPECT_EQ(m.peek(boot.label("printstatus")), 1);
  EXPECT_EQ(m.peek(boot.label("readstatus")), 1);
  EXPECT_EQ(m.peek(boot.label("missingstatus")), 0x8B) << "a sector beyond the disk is NAKed";
  EXPECT_EQ(m.peek(boot.label("nodrivestatus")), 0x8A) << "no drive 2: timeout";
  EXPECT_EQ(m.peek(boot.label("initcalls")), 1) << "DOSINI called once";
  EXPECT_EQ(m.peekWord(0x0A), boot.label("main")) << "DOSVEC";
  EXPECT_EQ(m.peek(0x09) & 1, 1) << "BOOT? records the disk boot";
  EXPECT_EQ(m.peekWord(0x0242), 0x0700) << "BOOTAD";
  EXPECT_EQ(m.colbkWrites(), std::vector<std::uint8_t>{0x34});
  // RTCLOK counts the frames that passed, whether the CPU ran or SIO waited.
  const std::uint64_t frames = m.cycles() / AtariMachine::kCyclesPerFrame;
  EXPECT_NEAR(static_cast<double>(rtclock(m)), static_cast<double>(frames), 1.0);
}

TEST(AtariOs, BootContinuationWithCarrySetIsRetried) {
  auto boot = atariFixture("bootdisk");
  AtariMachine m;
  m.attachAtr(1, bootDisk(boot, true));
  m.powerOn();
  auto r = m.runUntil([](AtariMachine& mm) { return mm.screenLine(1) == "  BOOT ERROR"; }, kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
  EXPECT_EQ(m.screenLine(0), "  BOOT ERROR");
  EXPECT_EQ(m.peek(boot.label("initcalls")), 0) << "DOSINI is not called after a failed boot";
  EXPECT_EQ(m.peek(0x09) & 1, 0);
}

// RESET warm-starts through DOSINI only once the cold start has finished
// (COLDST zero) and BOOT? records the disk boot; during the boot it reboots.
TEST(AtariOs, ResetColdStartsDuringTheBootAndWarmStartsThroughDosiniAfterIt) {
  constexpr std::uint16_t kColdst = 0x0244;
  constexpr std::uint16_t kMarker = 0x3000; // user memory
  auto boot = atariFixture("bootdisk");
  AtariMachine m;
  m.attachAtr(1, bootDisk(boot));
  m.powerOn();
  // Inside the boot's DOSINI call the cold start has not finished.
  auto r = m.runUntilPc(boot.label("init"), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_NE(m.peek(kColdst), 0);
  EXPECT_EQ(m.peek(0x09) & 1, 0) << "BOOT? is set only when DOSINI returns";
  m.poke(kMarker, 0x55);
  m.pressReset();
  r = m.runUntilPc(boot.label("done"), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(m.peek(kMarker), 0) << "a cold start clears memory";
  EXPECT_EQ(m.peek(boot.label("initcalls")), 1) << "the disk was booted afresh";
  EXPECT_EQ(m.peek(kColdst), 0);
  EXPECT_EQ(m.peek(0x09) & 1, 1);
  // After the boot: a warm start keeps memory and calls DOSINI again.
  m.poke(kMarker, 0x55);
  m.pressReset();
  r = m.runUntilPc(boot.label("done"), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(m.peek(kMarker), 0x55);
  EXPECT_EQ(m.peek(boot.label("initcalls")), 2);
  // Without the disk bit in BOOT? the warm start leaves DOSINI alone.
  m.poke(0x09, 0);
  m.pressReset();
  r = m.runUntilPc(boot.label("done"), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  EXPECT_EQ(m.peek(kMarker), 0x55);
  EXPECT_EQ(m.peek(boot.label("initcalls")), 2);
}

TEST(AtariOs, BinaryLoadFileRunsInitBetweenSegmentsAndRunAtTheEnd) {
  auto prog = atariFixture("xexprog");
  Bytes xex{0xFF, 0xFF};
  auto segment = [&xex](std::uint16_t start, const Bytes& data) {
    const auto end = static_cast<std::uint16_t>(start + data.size() - 1);
    xex.insert(xex.end(), {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
                           static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8)});
    xex.insert(xex.end(), data.begin(), data.end());
  };
  auto word = [](std::uint16_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  };
  segment(prog.origin, prog.bytes);
  segment(0x02E2, word(prog.label("init")));
  xex.insert(xex.end(), {0xFF, 0xFF}); // a repeated header between segments is allowed
  segment(0x3000, text("LOADED AFTER INIT"));
  segment(0x02E0, word(prog.label("run")));

  AtariMachine m;
  m.loadXex(xex);
  auto r = m.runFor(kBudget);
  ASSERT_EQ(r.reason, StopReason::Returned) << describe(r);
  EXPECT_EQ(m.peek(prog.label("seenbyinit")), 0) << "INIT ran before the next segment loaded";
  EXPECT_EQ(m.peek(prog.label("initcalls")), 1);
  EXPECT_EQ(m.peek(prog.label("runcalls")), 1);
  EXPECT_EQ(m.peek(prog.label("runstatus")), 1);
  EXPECT_EQ(m.screenLine(0), "  LOADED AFTER INIT");
}

TEST(AtariOs, MalformedBinaryLoadFilesAreRejected) {
  const std::vector<Bytes> files = {
      {},
      {0x00, 0x20, 0x00, 0x20, 0xEA},             // no $FFFF header
      {0xFF, 0xFF, 0x00},                         // header cut short
      {0xFF, 0xFF, 0x00, 0x20, 0x10, 0x20, 0xEA}, // data cut short
      {0xFF, 0xFF, 0x10, 0x20, 0x00, 0x20, 0xEA}, // ends before it starts
  };
  for (const Bytes& file : files) {
    AtariMachine m;
    EXPECT_THROW(m.loadXex(file), atr::AtrError) << file.size();
  }
}

TEST(AtariOs, ProgramInstalledHandlerKeyboardAndEditorThroughCio) {
  auto prog = atariFixture("handler");
  AtariMachine m;
  m.powerOn();
  m.pokeBytes(prog.origin, prog.bytes);
  m.typeText("Q");
  m.typeText("HI\n");
  m.call(prog.label("main"));
  auto r = m.runFor(kBudget);
  ASSERT_EQ(r.reason, StopReason::Returned) << describe(r);

  auto at = [&](const char* label) { return m.peek(prog.label(label)); };
  EXPECT_EQ(at("nodevstatus"), 0x82) << "no Z: in HATABS";
  EXPECT_EQ(at("openstatus"), 1);
  EXPECT_EQ(at("seenaux1"), 0x0C) << "the handler sees ICAX1 in the zero-page IOCB";
  EXPECT_EQ(at("seenunit"), 2) << "X2: is unit 2";
  EXPECT_EQ(at("putstatus"), 1);
  EXPECT_EQ(at("putcalls"), 4) << "ABC and the EOL, one call each";
  EXPECT_EQ(at("getstatus"), 1);
  EXPECT_EQ(at("getlength"), 4);
  EXPECT_EQ(at("closecalls"), 1);
  const std::uint16_t inbuf = prog.label("inbuf");
  EXPECT_EQ(Bytes({m.peek(inbuf), m.peek(inbuf + 1), m.peek(inbuf + 2), m.peek(inbuf + 3)}),
            text("ABC"));
  EXPECT_EQ(at("keychar"), 'Q');
  EXPECT_EQ(at("keystatus"), 1);
  EXPECT_EQ(at("linestatus"), 1);
  const std::uint16_t line = prog.label("line");
  EXPECT_EQ(Bytes({m.peek(line), m.peek(line + 1), m.peek(line + 2)}), text("HI"));
  EXPECT_EQ(m.screenLine(0), "  ABC");
  EXPECT_EQ(m.screenLine(1), "  HI") << "the editor echoes what is typed";
}

TEST(AtariOs, ScreenEditorHonoursCursorPositionAndScrolls) {
  AtariMachine m;
  m.powerOn();
  // PUT CHARACTERS on IOCB 0 with the text at $2100, from a small routine at $2000.
  const Bytes text1 = text("TOP");
  const std::uint8_t code[] = {0xA2, 0x00, 0xA9, 0x0B, 0x9D, 0x42, 0x03, 0xA9, 0x00, 0x9D,
                               0x44, 0x03, 0xA9, 0x21, 0x9D, 0x45, 0x03, 0xA9, 0x04, 0x9D,
                               0x48, 0x03, 0xA9, 0x00, 0x9D, 0x49, 0x03, 0x4C, 0x56, 0xE4};
  m.pokeBytes(0x2000, code);
  m.pokeBytes(0x2100, text1);
  m.poke(0x54, 5);  // ROWCRS
  m.poke(0x55, 10); // COLCRS
  m.call(0x2000);
  ASSERT_EQ(m.runFor(kBudget).reason, StopReason::Returned);
  EXPECT_EQ(m.screenLine(5), "          TOP");
  EXPECT_EQ(m.peek(0x54), 6);
  EXPECT_EQ(m.peek(0x55), 2);
  // 22 more lines fill the screen and scroll the first one up to row 0.
  for (int i = 0; i < 22; ++i) {
    m.call(0x2000);
    ASSERT_EQ(m.runFor(kBudget).reason, StopReason::Returned);
  }
  EXPECT_EQ(m.screenLine(0), "          TOP") << m.screenText();
  EXPECT_EQ(m.screenLine(22), "  TOP");
  EXPECT_EQ(m.screenLine(23), "");
  EXPECT_EQ(m.peek(0x54), 23);
  m.call(0x2000);
  ASSERT_EQ(m.runFor(kBudget).reason, StopReason::Returned);
  EXPECT_EQ(m.screenLine(0), "  TOP") << "the indented line scrolled off";
  m.poke(0x54, 30); // a cursor off the screen is an error
  m.call(0x2000);
  ASSERT_EQ(m.runFor(kBudget).reason, StopReason::Returned);
  EXPECT_EQ(m.cpu().r.y, 0x8D);
}

TEST(AtariOs, DskinvWritesReadsAndReportsStatus) {
  auto prog = atariFixture("dskio");
  struct Case {
    const char* name;
    bool writeProtected;
    std::uint8_t command;
    std::uint16_t sector;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"write", false, 'W', 6, 1},       {"put", false, 'P', 7, 1},
      {"protected", true, 'W', 6, 0x90}, {"beyond the disk", false, 'W', 21, 0x8B},
      {"read", false, 'R', 9, 1},        {"status", true, 'S', 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AtariMachine m;
    m.powerOn();
    Bytes atr = blankAtr(20);
    putSectors(atr, 9, text("NINE"));
    m.attachAtr(1, atr, {.highSpeedIndex = std::nullopt, .writeProtected = c.writeProtected});
    m.pokeBytes(prog.origin, prog.bytes);
    m.poke(prog.label("command"), c.command);
    m.poke(prog.label("sector"), static_cast<std::uint8_t>(c.sector));
    for (int i = 0; i < 128; ++i) {
      m.poke(static_cast<std::uint16_t>(prog.label("buffer") + i),
             static_cast<std::uint8_t>(i ^ 0x5A));
    }
    m.call(prog.label("dskio"));
    auto r = m.runFor(kBudget);
    ASSERT_EQ(r.reason, StopReason::Returned) << describe(r);
    EXPECT_EQ(m.peek(prog.label("result")), c.status);
    EXPECT_EQ(m.peek(0x0303), c.status) << "DSTATS";
    if (c.status == 1 && (c.command == 'W' || c.command == 'P')) {
      auto s = m.disk(1).sector(c.sector);
      for (int i = 0; i < 128; ++i) {
        ASSERT_EQ(s[i], i ^ 0x5A) << i;
      }
    }
    if (c.command == 'R') {
      EXPECT_EQ(m.peek(prog.label("buffer")), 'N');
      EXPECT_EQ(m.peek(prog.label("buffer") + 4), 0x9B);
    }
    if (c.command == 'S') {
      EXPECT_EQ(m.peek(0x02EA) & 0x08, 0x08) << "DVSTAT shows write protection";
    }
    if (c.writeProtected && c.command == 'W') {
      EXPECT_EQ(m.disk(1).sector(c.sector)[0], 0) << "a protected disk keeps its data";
    }
  }
}

TEST(AtariOs, ExecutionErrorsNameTheAddress) {
  AtariMachine m;
  m.powerOn();
  m.poke(0x2000, 0xEA);
  m.poke(0x2001, 0x02); // undocumented
  m.call(0x2000);
  auto r = m.runFor(kBudget);
  ASSERT_EQ(r.reason, StopReason::Error);
  EXPECT_NE(r.message.find("$2001"), std::string::npos) << r.message;

  m.call(0xE474); // warm start is not provided
  r = m.runFor(kBudget);
  ASSERT_EQ(r.reason, StopReason::Error);
  EXPECT_NE(r.message.find("$E474"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find("OS"), std::string::npos) << r.message;
}

TEST(AtariOs, PortbSwitchesTheOsRomOut) {
  AtariMachine m;
  m.powerOn();
  // LDA #$FE STA PORTB LDA #$A5 STA $E000 LDA $E000 STA $80 LDA #$FF STA PORTB RTS
  const std::uint8_t code[] = {0xA9, 0xFE, 0x8D, 0x01, 0xD3, 0xA9, 0xA5, 0x8D, 0x00, 0xE0, 0xAD,
                               0x00, 0xE0, 0x85, 0x80, 0xA9, 0xFF, 0x8D, 0x01, 0xD3, 0x60};
  m.pokeBytes(0x2000, code);
  const std::uint8_t rom = m.peek(0xE000);
  m.call(0x2000);
  ASSERT_EQ(m.runFor(kBudget).reason, StopReason::Returned);
  EXPECT_EQ(m.peek(0x80), 0xA5) << "RAM under the OS is readable while the ROM is off";
  EXPECT_EQ(m.peek(0xE000), rom) << "and hidden again once it is back";
  EXPECT_EQ(m.ram(0xE000), 0xA5);
  EXPECT_EQ(m.portbWrites(), (std::vector<std::uint8_t>{0xFE, 0xFF}));
}

} // namespace
