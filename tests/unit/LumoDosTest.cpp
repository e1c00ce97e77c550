// LumoDOS on the simulated Atari: every variant boots from its template disk
// and runs the packed AR0 program; CIO through D: reads, lists, writes,
// appends, renames, deletes (or refuses to on the read-only variants), and
// the disk it leaves behind is checked by Dos2Fs and the consistency checker.
#include "atari/Assembled.h"
#include "atari/AtariMachine.h"
#include "fs/FileSystem.h"
#include "platform/AtrError.h"
#include "support/CioAtari.h"
#include "support/Dos2Disks.h"
#include "support/LumoDosVariants.h"
#include "support/TempDir.h"
#include "templates/NewImage.h"
#include "templates/TemplateCatalog.h"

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
using namespace atr::test::cio;

constexpr std::uint64_t kBootBudget = 60'000'000;
constexpr std::uint16_t kDosvec = 0x0A;
constexpr std::uint16_t kMemlo = 0x02E7;
constexpr std::uint16_t kHatabs = 0x031A;

using Variant = zorva_test::LumoDosVariant;

std::vector<Variant> allVariants() { return zorva_test::allLumoDosVariants(); }

atr::sim::Assembled assembledDos(const std::string& key) {
  return zorva_test::assembledLumoDos(key);
}

atr::sim::Assembled autorunProgram() {
  return atr::sim::loadAssembled(std::string(ZORVA_LUMODOS_FIXTURES) + "/lumo_autorun");
}

atr::DiskImage templateDisk(const std::string& key) {
  atr::test::TempDir dir;
  atr::createFromTemplate(key, dir.host("new.atr"), u"");
  atr::DiskImage image;
  image.open(dir.host("new.atr"));
  return image;
}

void addSegment(Bytes& xex, std::uint16_t start, std::span<const std::uint8_t> bytes) {
  const auto end = static_cast<std::uint16_t>(start + bytes.size() - 1);
  for (std::uint16_t v : {start, end}) {
    xex.push_back(static_cast<std::uint8_t>(v));
    xex.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  xex.insert(xex.end(), bytes.begin(), bytes.end());
}

Bytes word(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// The autorun program as a binary load file: its code, then INITAD and RUNAD.
Bytes autorunXex(const atr::sim::Assembled& program, const std::string& init = "init",
                 const std::string& run = "run") {
  Bytes xex{0xFF, 0xFF};
  addSegment(xex, program.origin, program.bytes);
  addSegment(xex, 0x02E2, word(program.label(init)));
  addSegment(xex, 0x02E0, word(program.label(run)));
  return xex;
}

Bytes pattern(std::size_t length, int seed) { return zorva_test::filePattern(length, seed); }

std::string fileName(int i) { return "FILE" + std::to_string(i) + ".DAT"; }

using Atari = atr::test::CioAtari;

// --- Every variant ----------------------------------------------------------

class LumoDosVariant : public ::testing::TestWithParam<Variant> {
protected:
  // The template disk with the autorun program and files FILE1..FILEn+1.
  atr::DiskImage packedDisk() {
    const Variant& v = GetParam();
    atr::DiskImage image = templateDisk(v.key);
    auto fs = atr::openFileSystem(image);
    fs->addFile("", "START.AR0", autorunXex(program_), {});
    for (int i = 1; i <= std::max(v.files + 1, 5); ++i) {
      fs->addFile("", fileName(i), contents(i), {});
    }
    return image;
  }
  // Sizes around sector boundaries: empty, one sector exactly, a few sectors.
  Bytes contents(int i) const {
    static const std::size_t sizes[] = {0, 125, 126, 253, 1000, 2000, 3001, 509, 4000, 77};
    return pattern(sizes[static_cast<std::size_t>(i) % 10], i);
  }

  // The listing as Atari DOS 2 shows it, made from what Dos2Fs lists.
  static std::vector<std::string> expectedListing(atr::DiskImage& disk) {
    return zorva_test::lumoListing(disk);
  }

  // The program ran once, MEMLO lies above the DOS, D: is in the handler
  // table, and the program's own listing is on the screen.
  void checkBoot(Atari& atari) {
    const auto dos = assembledDos(GetParam().key);
    AtariMachine& m = atari.machine;
    EXPECT_EQ(m.peek(program_.label("initcalls")), 1) << "INITAD is called once";
    EXPECT_EQ(m.peek(program_.label("runcalls")), 1) << "RUNAD is called once";
    EXPECT_EQ(m.peek(program_.label("openstatus")), kOk);
    EXPECT_EQ(m.peek(program_.label("getstatus")), kEndOfFile);
    EXPECT_EQ(m.peekWord(kMemlo), dos.label("memend"));
    bool installed = false;
    for (std::uint16_t at = kHatabs; at < kHatabs + 36; at += 3) {
      installed = installed || (m.peek(at) == 'D' && m.peekWord(at + 1) == dos.label("handler"));
    }
    EXPECT_TRUE(installed) << "D: is in the handler table";
    EXPECT_NE(m.screenText().find("START   AR0"), std::string::npos) << m.screenText();
    EXPECT_NE(m.screenText().find("FREE SECTORS"), std::string::npos) << m.screenText();
  }

  // Files open on IOCBs 1..n (with eight, IOCB 0 too, once the screen editor
  // is closed), read in turns of 100 bytes so that each keeps its own buffer;
  // one more is 161.
  void checkReading(Atari& atari) {
    const Variant& v = GetParam();
    std::vector<int> iocbs;
    for (int i = 1; i <= std::min(v.files, 7); ++i) {
      iocbs.push_back(i);
    }
    if (v.files == 8) {
      ASSERT_EQ(atari.close(0), kOk);
      iocbs.push_back(0);
    }
    for (std::size_t i = 0; i < iocbs.size(); ++i) {
      ASSERT_EQ(atari.open(iocbs[i], "D:" + fileName(static_cast<int>(i) + 1), 4), kOk) << i;
    }
    if (v.files < 8) {
      EXPECT_EQ(atari.open(v.files + 1, "D1:" + fileName(v.files + 1), 4), kTooManyFiles);
    } else if (v.writable) {
      EXPECT_EQ(atari.xio(kDelete, "D:" + fileName(9), 1), kTooManyFiles)
          << "a delete needs a buffer of its own";
    }
    std::vector<Bytes> got(iocbs.size());
    std::vector<bool> ended(iocbs.size(), false);
    while (std::find(ended.begin(), ended.end(), false) != ended.end()) {
      for (std::size_t i = 0; i < iocbs.size(); ++i) {
        if (!ended[i]) {
          std::uint8_t status = 0;
          Bytes part = atari.get(iocbs[i], 100, status);
          got[i].insert(got[i].end(), part.begin(), part.end());
          ended[i] = status == kEndOfFile;
          ASSERT_TRUE(status == kOk || status == kEndOfFile) << int(status);
        }
      }
    }
    for (std::size_t i = 0; i < iocbs.size(); ++i) {
      EXPECT_EQ(got[i], contents(static_cast<int>(i) + 1)) << fileName(static_cast<int>(i) + 1);
      EXPECT_EQ(atari.close(iocbs[i]), kOk);
    }
    // Closed again, the buffers serve new files; a missing one is 170.
    EXPECT_EQ(atari.open(1, "D:" + fileName(v.files + 1), 4), kOk);
    EXPECT_EQ(atari.readToEnd(1), contents(v.files + 1));
    EXPECT_EQ(atari.close(1), kOk);
    EXPECT_EQ(atari.open(1, "D:NOSUCH.DAT", 4), kNotFound);
    EXPECT_EQ(atari.open(1, "D:", 4), kBadName);
    EXPECT_EQ(atari.open(1, "D:F*.DAT", 4), kOk) << "wildcards open the first match";
    EXPECT_EQ(atari.readToEnd(1), contents(1));
    atari.close(1);
  }

  atr::sim::Assembled program_ = autorunProgram();
};

// One boot per variant serves all the reading checks: the autorun, the
// listing, then as many files at once as the variant has buffers.
TEST_P(LumoDosVariant, BootsRunsTheAr0ProgramListsAndReads) {
  atr::DiskImage disk = packedDisk();
  const std::vector<std::string> expected = expectedListing(disk);
  Atari atari(std::move(disk));
  atari.boot();
  {
    SCOPED_TRACE("boot");
    checkBoot(atari);
  }
  {
    SCOPED_TRACE("listing");
    EXPECT_EQ(atari.listing(), expected);
    EXPECT_EQ(atari.listing("D1:"), expected) << "no name lists every file";
    const auto only = atari.listing("D:FILE1.*");
    ASSERT_EQ(only.size(), 2u);
    EXPECT_EQ(only[0], expected[1]);
    EXPECT_EQ(only[1], expected.back());
  }
  SCOPED_TRACE("reading");
  checkReading(atari);
}

TEST_P(LumoDosVariant, WritesAppendsRenamesAndDeletesOrRefuses) {
  const Variant& v = GetParam();
  Atari atari(packedDisk());
  atari.boot();
  const Bytes fresh = pattern(2500, 90);
  const Bytes more = pattern(700, 91);
  if (!v.writable) {
    const atr::SectorBytes before = atari.machine.disk(1).data;
    EXPECT_EQ(atari.open(1, "D:NEW.DAT", 8), kNotImplemented);
    EXPECT_EQ(atari.open(1, "D:" + fileName(1), 9), kNotImplemented);
    EXPECT_EQ(atari.xio(kDelete, "D:" + fileName(1)), kNotImplemented);
    EXPECT_EQ(atari.xio(kRename, "D:" + fileName(1) + ",X.DAT"), kNotImplemented);
    EXPECT_EQ(atari.machine.disk(1).data, before) << "a read-only variant changes nothing";
    return;
  }
  EXPECT_EQ(atari.writeFile("D:NEW.DAT", fresh), kOk);
  EXPECT_EQ(atari.writeFile("D:" + fileName(1), more, 9), kOk) << "append";
  EXPECT_EQ(atari.writeFile("D:EMPTY.DAT", {}), kOk);
  EXPECT_EQ(atari.writeFile("D:" + fileName(2), more), kOk) << "replace";
  EXPECT_EQ(atari.xio(kRename, "D:" + fileName(3) + ",RENAMED.DAT"), kOk);
  EXPECT_EQ(atari.xio(kDelete, "D:" + fileName(4)), kOk);
  EXPECT_EQ(atari.xio(kDelete, "D:" + fileName(4)), kNotFound);
  EXPECT_EQ(atari.xio(kLock, "D:START.AR0"), kOk);
  EXPECT_EQ(atari.open(1, "D:START.AR0", 8), kLocked);
  EXPECT_EQ(atari.xio(kDelete, "D:START.AR0"), kLocked);
  EXPECT_EQ(atari.xio(kStatus, "D:START.AR0"), kLocked);
  EXPECT_EQ(atari.xio(kStatus, "D:" + fileName(4)), kNotFound);
  EXPECT_EQ(atari.xio(kStatus, "D:NEW.DAT"), kOk);
  EXPECT_EQ(atari.open(1, "D:W*.DAT", 8), kBadName) << "no wildcards in a new name";

  atr::DiskImage& disk = atari.machine.disk(1);
  EXPECT_EQ(atr::test::dos2Inconsistencies(disk), std::vector<std::string>{});
  auto fs = atr::openFileSystem(disk);
  EXPECT_EQ(fs->dosName(), v.dosName);
  auto find = [&](const std::string& name) -> const atr::FileEntry* {
    static std::vector<atr::FileEntry> rows;
    rows = fs->list(false);
    auto it = std::find_if(rows.begin(), rows.end(), [&](auto& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
  };
  ASSERT_TRUE(find("NEW.DAT"));
  EXPECT_EQ(fs->read(*find("NEW.DAT")), fresh);
  Bytes appended = contents(1);
  appended.insert(appended.end(), more.begin(), more.end());
  EXPECT_EQ(fs->read(*find(fileName(1))), appended);
  EXPECT_EQ(fs->read(*find(fileName(2))), more);
  ASSERT_TRUE(find("EMPTY.DAT"));
  EXPECT_EQ(find("EMPTY.DAT")->sectorCount, 1u) << "an empty file takes one sector";
  ASSERT_TRUE(find("RENAMED.DAT"));
  EXPECT_EQ(fs->read(*find("RENAMED.DAT")), contents(3));
  EXPECT_FALSE(find(fileName(3)));
  EXPECT_FALSE(find(fileName(4)));
  EXPECT_TRUE(find("START.AR0")->isLocked);

  // Unlocked again, it goes; and what the Atari wrote reads back there too.
  EXPECT_EQ(atari.xio(kUnlock, "D:START.AR0"), kOk);
  EXPECT_EQ(atari.xio(kDelete, "D:*.AR0"), kOk);
  EXPECT_EQ(atari.open(1, "D:NEW.DAT", 4), kOk);
  EXPECT_EQ(atari.readToEnd(1), fresh);
  atari.close(1);
  EXPECT_EQ(atr::test::dos2Inconsistencies(disk), std::vector<std::string>{});
  EXPECT_FALSE(find("START.AR0"));
}

std::string variantName(const ::testing::TestParamInfo<Variant>& info) { return info.param.key; }

INSTANTIATE_TEST_SUITE_P(AllTemplates, LumoDosVariant, ::testing::ValuesIn(allVariants()),
                         variantName);

// --- The template disks -----------------------------------------------------

TEST(LumoDosTemplates, EachRowIsAnEmptyConsistentDiskWithTheDosInItsFirstSectors) {
  for (const Variant& v : allVariants()) {
    SCOPED_TRACE(v.key);
    ASSERT_TRUE(atr::findTemplate(v.key));
    atr::DiskImage image = templateDisk(v.key);
    EXPECT_EQ(image.sectorCount, v.sectors);
    EXPECT_EQ(image.sectorSize, v.sectorSize);
    auto fs = atr::openFileSystem(image);
    EXPECT_EQ(fs->dosName(), v.dosName);
    EXPECT_TRUE(fs->list(true).empty()) << "no file, not even a deleted one";
    EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
    // The DOS lies in sectors 1, 2, 3, ... which are in use and hold its bytes.
    const auto dos = assembledDos(v.key);
    const auto free = atr::test::dos2FreeSectors(image);
    std::size_t at = 0;
    for (std::uint32_t s = 1; at < dos.bytes.size(); ++s) {
      EXPECT_FALSE(free[s]) << "sector " << s;
      auto bytes = image.sector(s);
      const std::size_t n = std::min(bytes.size(), dos.bytes.size() - at);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n),
                             dos.bytes.begin() + static_cast<std::ptrdiff_t>(at)));
      at += n;
    }
    EXPECT_LE(dos.bytes.size(), 3072u) << "the DOS detection reads 3072 bytes";
    // Apart from the DOS only the VTOC and the directory are in use (and the
    // sectors DOS 2 and 2.5 leave out of their maps: 720, 1024-1040).
    std::uint32_t dosSectors = 0;
    for (std::size_t done = 0; done < dos.bytes.size(); done += image.sectorLength(++dosSectors)) {
    }
    std::uint32_t system = 9;
    if (v.sectorSize == 256) {
      system = 8 + (v.sectors == 2880 ? 2 : 1);
    } else if (v.sectors == 1040) {
      system += 1 + 17;
    } else {
      system += 1;
    }
    std::uint32_t used = 0;
    for (std::uint32_t s = 1; s < free.size(); ++s) {
      used += free[s] ? 0 : 1;
    }
    EXPECT_EQ(used, dosSectors + system);
    EXPECT_EQ(fs->freeSectors(), v.sectors - used);
  }
}

} // namespace

namespace {

// A disk of one variant holding the given files (and no autorun program).
atr::DiskImage diskWith(const std::string& key,
                        const std::vector<std::pair<std::string, Bytes>>& files) {
  atr::DiskImage image = templateDisk(key);
  auto fs = atr::openFileSystem(image);
  for (const auto& [name, data] : files) {
    fs->addFile("", name, data, {});
  }
  return image;
}

int countOf(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

// --- High speed ---------------------------------------------------------------

struct SpeedCase {
  const char* name;
  const char* key;
  std::optional<std::uint8_t> highSpeedIndex;
  std::vector<std::uint16_t> failingSectors;
  std::uint8_t status; // of reading the whole file
  int fastFrames;      // command frames sent at the high speed (0: none)
  bool ignoresHighSpeedFrames = false;
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class LumoDosSpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(LumoDosSpeed, ReadsAtTheDrivesSpeedOrThroughTheOs) {
  const SpeedCase& c = GetParam();
  const Bytes data = pattern(600, 7);
  atr::DiskImage disk = diskWith(c.key, {{"DATA.DAT", data}});
  std::uint32_t second = 0;
  {
    auto fs = atr::openFileSystem(disk);
    second = fs->list(false).at(0).firstSector + 1; // first fit: the chain is contiguous
  }
  DriveOptions options;
  options.highSpeedIndex = c.highSpeedIndex;
  for (std::uint16_t s : c.failingSectors) {
    options.failingSectors.push_back(static_cast<std::uint16_t>(s == 0 ? second : s));
  }
  Atari atari(std::move(disk), options);
  atari.machine.drive(1).faults.ignoresHighSpeedFrames = c.ignoresHighSpeedFrames;
  atari.boot();
  ASSERT_EQ(atari.open(1, "D:DATA.DAT", 4), kOk);
  std::uint8_t status = 0;
  Bytes got = atari.get(1, 4000, status);
  EXPECT_EQ(status, c.status);
  if (c.status == kEndOfFile) {
    EXPECT_EQ(got, data);
  }
  std::string log;
  for (const auto& line : atari.machine.serialLog()) {
    log += line + "\n";
  }
  const std::string fast =
      "computer sends $31 at " +
      std::to_string(atr::sim::serial::bitForDivisor(c.highSpeedIndex.value_or(0))) +
      " cycles/bit (command)";
  if (c.fastFrames >= 0) {
    EXPECT_EQ(countOf(atari.machine.serialLog(), fast), c.fastFrames) << log;
  } else {
    EXPECT_GT(countOf(atari.machine.serialLog(), fast), 0) << log;
  }
  atari.close(1);
}

// Fast frames: the directory sector read by the autorun's search at boot and
// by the open, then the file's 5 sectors of 128 bytes or 3 of 256. With a
// failing second sector the high-speed routine tries it twice, then the OS
// reads it (at the standard speed) and reports the error. At divisor 0 a
// byte takes 140 cycles, less than a vertical blank and the loop together:
// a sector that the blank cuts into is tried again, or read by the OS. A
// drive that answers $3F but ignores fast command frames costs its two
// tries once, at the boot's directory read: then the OS reads that drive.
const SpeedCase kSpeedCases[] = {
    {"DriveWithHighSpeed", "lumodosrw8hs", 10, {}, kEndOfFile, 2 + 5},
    {"DoubleDensityHighSpeed", "lumodos2rw8_360khs", 6, {}, kEndOfFile, 2 + 3},
    {"EnhancedDensityHighSpeed", "lumodosrw8edhs", 2, {}, kEndOfFile, 2 + 5},
    {"FastestDivisor", "lumodos2rw8_720khs", 0, {}, kEndOfFile, -1},
    {"DriveThatNaksTheQuery", "lumodosrw8hs", std::nullopt, {}, kEndOfFile, 0},
    {"FailingSectorAtHighSpeed", "lumodosrw8hs", 10, {0}, kDeviceError, 2 + 1 + 2},
    {"FailingSectorAtStandardSpeed", "lumodosrw8", std::nullopt, {0}, kDeviceError, 0},
    {"DriveThatIgnoresFastCommands", "lumodosrw8hs", 10, {}, kEndOfFile, 2, true},
    {"DoubleDensityDriveThatIgnoresFastCommands", "lumodos2rw8_180khs", 6, {}, kEndOfFile, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Drives, LumoDosSpeed, ::testing::ValuesIn(kSpeedCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// --- Start, RESET and the cartridge -------------------------------------------

constexpr std::uint16_t kCartInitMark = 0x0680; // counted by the cartridge's init
constexpr std::uint16_t kCartRunMark = 0x0681;  // set when the cartridge runs
constexpr std::uint16_t kCartSawRun = 0x0682;   // the AR0 program's run count then
constexpr std::uint16_t kCartLoop = 0xA020;

// A stand-in for BASIC: its init notes how often the AR0 program had run, its
// run address marks and loops.
Bytes cartridge(std::uint16_t runCountOfProgram) {
  Bytes rom(0x2000, 0);
  const Bytes init{0xEE,
                   0x80,
                   0x06, // INC $0680
                   0xAD,
                   static_cast<std::uint8_t>(runCountOfProgram), // LDA runcalls
                   static_cast<std::uint8_t>(runCountOfProgram >> 8),
                   0x8D,
                   0x82, // STA $0682
                   0x06,
                   0x60};                              // RTS
  const Bytes run{0xEE, 0x81, 0x06, 0x4C, 0x20, 0xA0}; // INC $0681; JMP $A020
  const Bytes loop{0x4C, 0x20, 0xA0};                  // $A020: JMP $A020
  std::copy(init.begin(), init.end(), rom.begin());
  std::copy(run.begin(), run.end(), rom.begin() + 0x10);
  std::copy(loop.begin(), loop.end(), rom.begin() + 0x20);
  rom[0x1FFA] = 0x10; // run address $A010
  rom[0x1FFB] = 0xA0;
  rom[0x1FFC] = 0x00; // a cartridge is present
  rom[0x1FFD] = 0x05; // boot the disk, then run the cartridge
  rom[0x1FFE] = 0x00; // init address $A000
  rom[0x1FFF] = 0xA0;
  return rom;
}

struct StartCase {
  const char* name;
  bool program;   // START.AR0 on the disk
  bool junkFirst; // an AR0 file that is no binary load file comes first
  bool cart;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class LumoDosStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(LumoDosStart, RunsTheFirstAr0FileThenHandsOver) {
  const StartCase& c = GetParam();
  const auto program = autorunProgram();
  std::vector<std::pair<std::string, Bytes>> files;
  if (c.junkFirst) {
    files.push_back({"JUNK.AR0", Bytes(500, 'J')});
  }
  if (c.program) {
    files.push_back({"START.AR0", autorunXex(program)});
  }
  files.push_back({"DATA.DAT", pattern(300, 1)});
  Atari atari(diskWith("lumodosrw", files));
  if (c.cart) {
    atari.machine.insertCartridge(cartridge(program.label("runcalls")));
  }
  atari.machine.powerOn();
  const std::uint16_t end = c.cart ? kCartLoop : atari.machine.peekWord(kDosvec);
  const auto r = atari.machine.runUntilPc(end, kBootBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  const bool ran = c.program && !c.junkFirst;
  EXPECT_EQ(atari.machine.peek(program.label("runcalls")), ran ? 1 : 0);
  if (c.cart) {
    EXPECT_EQ(atari.machine.peek(kCartInitMark), 1);
    EXPECT_EQ(atari.machine.peek(kCartRunMark), 1);
    EXPECT_EQ(atari.machine.peek(kCartSawRun), ran ? 1 : 0) << "the program runs first";
  }
  // Whatever ran, D: is there for the cartridge or the program after it.
  EXPECT_EQ(atari.open(1, "D:DATA.DAT", 4), kOk);
  EXPECT_EQ(atari.readToEnd(1), pattern(300, 1));
}

const StartCase kStartCases[] = {
    {"ProgramThenDosvec", true, false, false},         {"ProgramThenCartridge", true, false, true},
    {"NoProgramCartridge", false, false, true},        {"NoProgramDosvec", false, false, false},
    {"FirstAr0IsNoBinaryLoadFile", true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Boot, LumoDosStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumoDos, ResetReinstallsTheHandlerClosesFilesAndDoesNotRunTheProgramAgain) {
  const std::string key = "lumodosrw3";
  const auto dos = assembledDos(key);
  const auto program = autorunProgram();
  Atari atari(diskWith(key, {{"START.AR0", autorunXex(program)},
                             {"A.DAT", pattern(900, 1)},
                             {"B.DAT", pattern(400, 2)},
                             {"C.DAT", pattern(10, 3)}}));
  atari.boot();
  // A file half written and two being read when RESET comes.
  ASSERT_EQ(atari.open(1, "D:LOST.DAT", 8), kOk);
  ASSERT_EQ(atari.put(1, pattern(600, 9)), kOk);
  ASSERT_EQ(atari.open(2, "D:A.DAT", 4), kOk);
  ASSERT_EQ(atari.open(3, "D:B.DAT", 4), kOk);
  atari.machine.poke(kMemlo, 0); // the OS sets MEMLO anew; the DOS must raise it again
  atari.machine.pressReset();
  atari.runToDosvec();
  EXPECT_EQ(atari.machine.peekWord(kMemlo), dos.label("memend"));
  EXPECT_EQ(atari.machine.peek(program.label("runcalls")), 1) << "the program runs only at boot";
  // Every buffer is free again.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(atari.open(i, std::string("D:") + static_cast<char>('A' + i - 1) + ".DAT", 4), kOk);
  }
  EXPECT_EQ(atari.readToEnd(3), pattern(10, 3));
  for (int i = 1; i <= 3; ++i) {
    atari.close(i);
  }
  // The file never closed is not on the disk, and the disk is consistent.
  const auto lines = atari.listing("D:*.*", 4);
  EXPECT_EQ(countOf(lines, "LOST"), 0);
  EXPECT_EQ(atr::test::dos2Inconsistencies(atari.machine.disk(1)), std::vector<std::string>{});
}

// A program that never returns leaves the boot's DOSINI call unfinished; the
// DOS must still get a warm start (not a new boot) from RESET.
struct NeverReturnsCase {
  const char* name;
  const char* init;
  const char* run;
};

void PrintTo(const NeverReturnsCase& c, std::ostream* os) { *os << c.name; }

class LumoDosResetInProgram : public ::testing::TestWithParam<NeverReturnsCase> {};

TEST_P(LumoDosResetInProgram, WarmStartBringsTheDosBackWithoutRunningTheProgramAgain) {
  const NeverReturnsCase& c = GetParam();
  constexpr std::uint16_t kMarker = 0x5000; // user memory, kept by a warm start only
  const std::string key = "lumodosrw";
  const auto dos = assembledDos(key);
  const auto program = autorunProgram();
  Atari atari(diskWith(
      key, {{"START.AR0", autorunXex(program, c.init, c.run)}, {"A.DAT", pattern(300, 1)}}));
  atari.machine.powerOn();
  const auto r = atari.machine.runUntilPc(program.label("stay"), kBootBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
  atari.machine.poke(kMarker, 0x55);
  atari.machine.poke(kMemlo, 0);
  atari.machine.pressReset();
  ASSERT_NO_THROW(atari.runToDosvec()) << "RESET booted the disk and ran the program again";
  EXPECT_EQ(atari.machine.peek(kMarker), 0x55) << "memory survives";
  EXPECT_EQ(atari.machine.peek(program.label("forevercalls")), 1);
  EXPECT_EQ(atari.machine.peekWord(kMemlo), dos.label("memend"));
  EXPECT_EQ(atari.open(1, "D:A.DAT", 4), kOk);
  EXPECT_EQ(atari.readToEnd(1), pattern(300, 1));
}

const NeverReturnsCase kNeverReturnsCases[] = {
    {"RunAddressNeverReturns", "init", "forever"},
    {"InitAddressNeverReturns", "forever", "run"},
};

INSTANTIATE_TEST_SUITE_P(Boot, LumoDosResetInProgram, ::testing::ValuesIn(kNeverReturnsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Writing at the limits -------------------------------------------------------

struct FullCase {
  const char* name;
  const char* key;
};

void PrintTo(const FullCase& c, std::ostream* os) { *os << c.name; }

class LumoDosFull : public ::testing::TestWithParam<FullCase> {};

// A filler file leaves the last 12 free sectors (in the second VTOC sector of
// MyDOS 720K, in sector 1024's map for DOS 2.5); the Atari then writes more.
TEST_P(LumoDosFull, DiskFullKeepsWhatFitAndTheMapsConsistent) {
  atr::DiskImage disk = templateDisk(GetParam().key);
  std::uint32_t per = 0;
  {
    auto fs = atr::openFileSystem(disk);
    per = fs->dataBytesPerSector();
    fs->addFile("", "FILLER.DAT", Bytes((fs->freeSectors() - 12) * per, 0xAA), {});
  }
  Atari atari(std::move(disk));
  atari.boot();
  const Bytes data = pattern(per * 13, 5);
  ASSERT_EQ(atari.open(1, "D:BIG.DAT", 8), kOk);
  EXPECT_EQ(atari.put(1, data), kDiskFull);
  EXPECT_EQ(atari.close(1), kOk);
  atr::DiskImage& image = atari.machine.disk(1);
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  {
    auto fs = atr::openFileSystem(image);
    EXPECT_EQ(fs->freeSectors(), 0u);
    const auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(fs->read(rows[1]), Bytes(data.begin(), data.begin() + 12 * per));
  }
  EXPECT_EQ(atari.open(1, "D:MORE.DAT", 8), kDiskFull);
  EXPECT_EQ(atari.xio(kDelete, "D:BIG.DAT"), kOk);
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  EXPECT_EQ(atr::openFileSystem(image)->freeSectors(), 12u);
}

const FullCase kFullCases[] = {{"SingleDensity", "lumodosrw"},
                               {"EnhancedDensity", "lumodosrw3ed"},
                               {"DoubleDensity720k", "lumodos2rw8_720k"}};

INSTANTIATE_TEST_SUITE_P(Layouts, LumoDosFull, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LumoDos, FullDirectoryRefusesANewFileButReplacesAnOldOne) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 64; ++i) {
    files.push_back({"F" + std::to_string(i) + ".DAT", pattern(10, i)});
  }
  Atari atari(diskWith("lumodosrw8", files));
  atari.boot();
  EXPECT_EQ(atari.writeFile("D:NEW.DAT", pattern(10, 1)), kDirectoryFull);
  EXPECT_EQ(atari.writeFile("D:F63.DAT", pattern(500, 1)), kOk);
  auto fs = atr::openFileSystem(atari.machine.disk(1));
  EXPECT_EQ(fs->read(fs->list(false).at(63)), pattern(500, 1));
  EXPECT_EQ(atr::test::dos2Inconsistencies(atari.machine.disk(1)), std::vector<std::string>{});
}

// --- Channels without a file -----------------------------------------------------

// A failed OPEN leaves its channel pointing at D: (CIO passes the next calls
// on to LumoDOS until a CLOSE): GET and PUT there find no file, fail and
// change nothing in memory; the channel closes, and the DOS goes on working.
class LumoDosFailedOpen : public ::testing::TestWithParam<std::string> {};

TEST_P(LumoDosFailedOpen, IoOnTheChannelFailsAndChangesNothing) {
  constexpr std::uint8_t kNotOpen = 133;
  const auto dos = assembledDos(GetParam());
  const bool writable = dos.labels.contains("owrite");
  Atari atari(diskWith(GetParam(), {{"LOCK.TXT", pattern(50, 1)}}));
  atari.boot();
  AtariMachine& m = atari.machine;
  if (writable) {
    ASSERT_EQ(atari.xio(kLock, "D:LOCK.TXT"), kOk);
  }
  ASSERT_EQ(atari.open(3, "D:LOCK.TXT", 8), writable ? kLocked : kNotImplemented);
  ASSERT_EQ(atari.open(4, "D:NOSUCH.DAT", 4), kNotFound);
  auto snapshot = [&] {
    Bytes b;
    for (std::uint16_t a = 0; a < 0x100; ++a) {
      const bool cio = (a >= 0x12 && a <= 0x14) || (a >= 0x20 && a <= 0x2F); // RTCLOK, ZIOCB
      b.push_back(cio ? 0 : m.peek(a));
    }
    for (std::uint16_t a = dos.origin; a < dos.label("memend"); ++a) {
      b.push_back(m.peek(a));
    }
    return b;
  };
  const Bytes before = snapshot();
  m.pokeBytes(Atari::kDataArea, pattern(300, 2));
  EXPECT_EQ(atari.cio(3, kPutChars, Atari::kDataArea, 300), writable ? kNotOpen : kNotImplemented);
  EXPECT_EQ(atari.cio(3, kPutChars, Atari::kDataArea, 0), writable ? kNotOpen : kNotImplemented);
  std::uint8_t status = 0;
  EXPECT_EQ(atari.get(4, 16, status), Bytes{});
  EXPECT_EQ(status, kNotOpen);
  EXPECT_EQ(atari.cio(4, kGetChars, Atari::kDataArea, 0), kNotOpen);
  EXPECT_TRUE(snapshot() == before) << "memory changed";
  EXPECT_EQ(atari.close(3), kOk);
  EXPECT_EQ(atari.close(4), kOk);
  EXPECT_EQ(snapshot(), before);
  if (writable) {
    EXPECT_EQ(atari.writeFile("D:AFTER.DAT", pattern(300, 3), 8, 3), kOk);
    auto fs = atr::openFileSystem(m.disk(1));
    EXPECT_EQ(fs->read(*fs->findRootFile("AFTER.DAT")), pattern(300, 3));
    EXPECT_EQ(atr::test::dos2Inconsistencies(m.disk(1)), std::vector<std::string>{});
  }
  EXPECT_EQ(atari.open(3, "D:LOCK.TXT", 4), kOk);
  EXPECT_EQ(atari.readToEnd(3), pattern(50, 1));
}

INSTANTIATE_TEST_SUITE_P(Variants, LumoDosFailedOpen,
                         ::testing::Values("lumodosr", "lumodosrw", "lumodos2rw_180k",
                                           "lumodosrw8edhs"),
                         [](const auto& info) { return info.param; });

TEST(LumoDos, WriteProtectedDiskRefusesWritingAndLosesNoBuffer) {
  DriveOptions options;
  options.writeProtected = true;
  Atari atari(diskWith("lumodosrw", {{"A.DAT", pattern(300, 1)}}), options);
  atari.boot();
  const atr::SectorBytes before = atari.machine.disk(1).data;
  EXPECT_EQ(atari.open(1, "D:NEW.DAT", 8), kDeviceError);
  EXPECT_EQ(atari.xio(kDelete, "D:A.DAT"), kDeviceError);
  EXPECT_EQ(atari.machine.disk(1).data, before);
  EXPECT_EQ(atari.open(1, "D:A.DAT", 4), kOk) << "the one buffer is free";
  EXPECT_EQ(atari.readToEnd(1), pattern(300, 1));
}

TEST(LumoDos, SecondDriveAndTwoFilesWrittenAtOnce) {
  const std::string key = "lumodosrw3";
  Atari atari(diskWith(key, {{"A.DAT", pattern(700, 1)}}));
  atari.machine.attachDisk(2, diskWith(key, {{"ON2.DAT", pattern(800, 2)}}));
  atari.boot();
  EXPECT_EQ(atari.open(1, "D2:ON2.DAT", 4), kOk);
  EXPECT_EQ(atari.readToEnd(1), pattern(800, 2));
  atari.close(1);
  EXPECT_EQ(atari.open(1, "D2:A.DAT", 4), kNotFound);
  // Two files written in turns on drive 1; drive 2 waits until they are closed.
  ASSERT_EQ(atari.open(1, "D1:X.DAT", 8), kOk);
  ASSERT_EQ(atari.open(2, "D1:Y.DAT", 8), kOk);
  EXPECT_EQ(atari.open(3, "D2:Z.DAT", 8), kTooManyFiles);
  const Bytes x = pattern(1000, 3);
  const Bytes y = pattern(1300, 4);
  for (std::size_t at = 0; at < 1300; at += 100) {
    if (at < x.size()) {
      ASSERT_EQ(atari.put(1, std::span(x).subspan(at, 100)), kOk);
    }
    ASSERT_EQ(atari.put(2, std::span(y).subspan(at, 100)), kOk);
  }
  EXPECT_EQ(atari.close(2), kOk);
  EXPECT_EQ(atari.close(1), kOk);
  EXPECT_EQ(atari.writeFile("D2:Z.DAT", pattern(50, 5)), kOk);
  EXPECT_EQ(atari.xio(kRename, "D1:*.DAT,*.BAK"), kOk) << "? and * keep the old characters";
  for (int unit : {1, 2}) {
    atr::DiskImage& disk = atari.machine.disk(unit);
    EXPECT_EQ(atr::test::dos2Inconsistencies(disk), std::vector<std::string>{}) << unit;
  }
  auto fs = atr::openFileSystem(atari.machine.disk(1));
  const auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].name, "A.BAK");
  EXPECT_EQ(rows[1].name, "X.BAK");
  EXPECT_EQ(fs->read(rows[1]), x);
  EXPECT_EQ(rows[2].name, "Y.BAK");
  EXPECT_EQ(fs->read(rows[2]), y);
  auto fs2 = atr::openFileSystem(atari.machine.disk(2));
  EXPECT_EQ(fs2->read(fs2->list(false).at(1)), pattern(50, 5));
}

} // namespace

namespace {

TEST(LumoDos, RecordsGoThroughCioAsBytes) {
  constexpr std::uint8_t kGetRecord = 0x05;
  constexpr std::uint8_t kPutRecord = 0x09;
  Atari atari(diskWith("lumodos2rw3_180k", {}));
  atari.boot();
  const Bytes line{'H', 'E', 'L', 'L', 'O', kEol};
  atari.machine.pokeBytes(Atari::kDataArea, line);
  ASSERT_EQ(atari.open(1, "D:TEXT.TXT", 8), kOk);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(atari.cio(1, kPutRecord, Atari::kDataArea, 40), kOk);
  }
  ASSERT_EQ(atari.close(1), kOk);
  ASSERT_EQ(atari.open(1, "D:TEXT.TXT", 4), kOk);
  for (int i = 0; i < 300; ++i) {
    atari.machine.pokeBytes(Atari::kDataArea, Bytes(6, 0));
    ASSERT_EQ(atari.cio(1, kGetRecord, Atari::kDataArea, 40), kOk) << i;
    ASSERT_EQ(atari.transferred(1), 6);
    EXPECT_EQ(atari.machine.peek(Atari::kDataArea + 4), 'O');
  }
  EXPECT_EQ(atari.cio(1, kGetRecord, Atari::kDataArea, 40), kEndOfFile);
  atari.close(1);
  auto fs = atr::openFileSystem(atari.machine.disk(1));
  EXPECT_EQ(fs->list(false).at(0).size, 1800u);
}

} // namespace

namespace {

// Dos2Fs updates the boot sector of a standard DOS 2 disk when DOS.SYS is
// written; LumoDOS's boot sector must not look like one, or packing a file of
// that name would change the DOS.
TEST(LumoDos, PackingADosSysFileLeavesTheBootSectorsAlone) {
  for (const char* key : {"lumodosrw", "lumodosrwed", "lumodos2rw_360k"}) {
    SCOPED_TRACE(key);
    atr::DiskImage image = templateDisk(key);
    const Bytes boot(image.sector(1).begin(), image.sector(1).end());
    atr::openFileSystem(image)->addFile("", "DOS.SYS", pattern(1000, 3), {});
    EXPECT_EQ(Bytes(image.sector(1).begin(), image.sector(1).end()), boot);
    Atari atari(std::move(image));
    atari.boot();
    EXPECT_EQ(atari.open(1, "D:DOS.SYS", 4), kOk);
    EXPECT_EQ(atari.readToEnd(1), pattern(1000, 3));
  }
}

} // namespace

namespace {

// --- Burst I/O ------------------------------------------------------------------

// GET or PUT CHARACTERS in parts of the given lengths on IOCB 1. A file is read
// from the start, or written as a new one (appended to when it exists): CIO's
// count, status and buffer address come back as for bytes moved one at a
// time, and nothing around the caller's buffer changes. A length of 0 is a GET
// of one byte into A. A part that still wants a whole sector or more when a
// sector is due gets it straight into its buffer: when that is the file's last
// sector, the part ends early and the rest of that sector may follow the file's
// last byte there, inside the part's length.
struct BurstCase {
  const char* name;
  const char* key;
  bool write;
  std::size_t fileSize; // the file read, or the one appended to
  std::vector<std::uint16_t> parts;
  std::uint16_t buffer = Atari::kDataArea;
};

void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }

class LumoDosBurst : public ::testing::TestWithParam<BurstCase> {};

TEST_P(LumoDosBurst, MovesWhatCioWouldOneByteAtATime) {
  const BurstCase& c = GetParam();
  constexpr std::uint16_t kIcbal = 0x0340 + 16 + 4;
  constexpr std::uint8_t kGuard = 0xEE;
  const Bytes old = pattern(c.fileSize, 11);
  std::vector<std::pair<std::string, Bytes>> files;
  if (c.fileSize > 0) {
    files.push_back({"DATA.DAT", old});
  }
  Atari atari(diskWith(c.key, files));
  atari.boot();
  atr::sim::AtariMachine& m = atari.machine;
  const std::uint8_t aux1 = !c.write ? 4 : (c.fileSize > 0 ? 9 : 8);
  ASSERT_EQ(atari.open(1, "D:DATA.DAT", aux1), kOk);
  Bytes written;
  std::size_t at = 0;
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i));
    const std::uint16_t length = c.parts[i];
    if (c.write) {
      const Bytes part = pattern(length, static_cast<int>(i) + 20);
      m.pokeBytes(c.buffer, part);
      ASSERT_EQ(atari.cio(1, kPutChars, c.buffer, length), kOk);
      EXPECT_EQ(atari.transferred(1), length);
      written.insert(written.end(), part.begin(), part.end());
    } else if (length == 0) {
      ASSERT_EQ(atari.cio(1, kGetChars, c.buffer, 0), kOk);
      EXPECT_EQ(m.cpu().r.a, old.at(at++));
    } else {
      m.pokeBytes(static_cast<std::uint16_t>(c.buffer - 4), Bytes(length + 8u, kGuard));
      const std::size_t n = std::min<std::size_t>(length, old.size() - at);
      EXPECT_EQ(atari.cio(1, kGetChars, c.buffer, length), n == length ? kOk : kEndOfFile);
      ASSERT_EQ(atari.transferred(1), n);
      // Where the file's last sector starts, in the part; it came straight
      // when the part began before it (an empty buffer, then) and still
      // wanted a whole sector there.
      const std::size_t sector = m.disk(1).sectorSize;
      const std::size_t last = old.empty() ? 0 : (old.size() - 1) / (sector - 3) * (sector - 3);
      const bool straight = at <= last && length >= last - at + sector;
      const std::size_t free = straight ? std::min<std::size_t>(length, last - at + sector) : n;
      for (std::uint16_t k = 0; k < length + 8u; ++k) {
        const auto address = static_cast<std::uint16_t>(c.buffer - 4 + k);
        const bool moved = k >= 4 && k < 4 + n;
        if (!moved && k >= 4 + n && k < 4 + free) {
          continue; // the rest of the last sector may be there
        }
        ASSERT_EQ(m.peek(address), moved ? old[at + k - 4] : kGuard) << "at " << address;
      }
      at += n;
    }
    EXPECT_EQ(m.peekWord(kIcbal), c.buffer) << "the buffer address comes back";
  }
  ASSERT_EQ(atari.close(1), kOk);
  if (c.write) {
    atr::DiskImage& disk = m.disk(1);
    EXPECT_EQ(atr::test::dos2Inconsistencies(disk), std::vector<std::string>{});
    auto fs = atr::openFileSystem(disk);
    Bytes expected = old;
    expected.insert(expected.end(), written.begin(), written.end());
    EXPECT_EQ(fs->read(fs->list(false).at(0)), expected);
  }
}

// Sectors hold 125 data bytes (single and enhanced density) or 253 (double).
// The high-speed variants burst reads only.
const BurstCase kBurstCases[] = {
    {"ReadSingleBytesAndOneIntoA", "lumodosr", false, 130, {1, 0, 1, 200}},
    {"ReadExactlyOneSector", "lumodosrw", false, 250, {125, 125, 1}},
    {"ReadAcrossSectorBoundaries", "lumodosrw", false, 1000, {100, 300, 7, 593, 10}},
    {"ReadPartlyAtTheEnd", "lumodos2rw3_180k", false, 1000, {999, 5}},
    {"ReadMoreThanAPage", "lumodosr8ed", false, 5000, {4000, 999, 1, 1}},
    {"ReadIntoABufferAcrossAPage", "lumodos2r_180k", false, 700, {600, 200}, 0x40F0},
    {"ReadHighSpeedVariant", "lumodosrw8hs", false, 400, {399, 2}},
    {"ReadEnhancedDensityHighSpeed", "lumodosrw8edhs", false, 400, {130, 300}},
    {"WriteSingleBytes", "lumodosrw", true, 0, {1, 1, 1, 200}},
    {"WriteExactlyOneSector", "lumodosrw", true, 0, {125, 125, 125}},
    {"WriteAcrossSectorBoundaries", "lumodos2rw3_180k", true, 0, {100, 600, 7, 300}},
    {"WriteMoreThanAPage", "lumodosrw8", true, 0, {3000, 1}},
    {"WriteFromABufferAcrossAPage", "lumodosrw3ed", true, 0, {700}, 0x40F0},
    {"AppendAcrossSectorBoundaries", "lumodosrw", true, 200, {130, 125, 1}},
    {"WriteHighSpeedVariant", "lumodosrw8hs", true, 0, {300}},
    {"AppendEnhancedDensityHighSpeed", "lumodosrw8edhs", true, 200, {130, 125, 1}},
    {"ReadPastTheEndWholeSectorsStraight", "lumodosrw", false, 300, {1000, 5}},
    {"ReadPastTheEndDoubleDensity", "lumodos2r_180k", false, 600, {2, 1000}},
    {"ReadPastTheEndHighSpeedVariant", "lumodosrw8edhs", false, 260, {130, 1000}},
};

INSTANTIATE_TEST_SUITE_P(Parts, LumoDosBurst, ::testing::ValuesIn(kBurstCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A sector that holds fewer bytes than it could, in the middle of a file (as
// other DOSes leave them): it still comes straight into the buffer, and the
// next one follows its last byte.
TEST(LumoDos, ShortSectorInTheMiddleReadsStraightIntoTheBuffer) {
  for (const char* key : {"lumodosrw", "lumodos2r_180k", "lumodosrw8edhs"}) {
    SCOPED_TRACE(key);
    atr::DiskImage disk = diskWith(key, {{"DATA.DAT", pattern(1200, 4)}});
    Bytes expected;
    {
      auto fs = atr::openFileSystem(disk);
      const auto row = fs->list(false).at(0);
      auto second = disk.sector(row.firstSector + 1); // first fit: the chain is contiguous
      second[second.size() - 1] = 60;
      expected = fs->read(fs->list(false).at(0));
      ASSERT_LT(expected.size(), 1200u);
    }
    Atari atari(std::move(disk));
    atari.boot();
    ASSERT_EQ(atari.open(1, "D:DATA.DAT", 4), kOk);
    std::uint8_t status = 0;
    EXPECT_EQ(atari.get(1, static_cast<std::uint16_t>(expected.size()), status), expected);
    EXPECT_EQ(status, kOk);
    EXPECT_EQ(atari.get(1, 10, status), Bytes{});
    EXPECT_EQ(status, kEndOfFile);
    ASSERT_EQ(atari.open(1, "D:DATA.DAT", 4), kOk);
    EXPECT_EQ(atari.get(1, 3000, status), expected);
    EXPECT_EQ(status, kEndOfFile);
  }
}

// CIO's record rules, whatever the handler does: PUT RECORD ends at the first
// EOL or adds one; GET RECORD cuts a record longer than the buffer (137) and
// drops its rest.
TEST(LumoDos, RecordsLongerThanTheBufferAreCutAndRecordsWithoutEolGetOne) {
  constexpr std::uint8_t kGetRecord = 0x05;
  constexpr std::uint8_t kPutRecord = 0x09;
  constexpr std::uint8_t kTruncated = 137;
  constexpr std::uint16_t kData = Atari::kDataArea;
  auto text = [](std::string_view s) {
    Bytes b(s.begin(), s.end());
    std::replace(b.begin(), b.end(), std::uint8_t{'|'}, kEol);
    return b;
  };
  Atari atari(diskWith("lumodosrw", {}));
  atari.boot();
  atr::sim::AtariMachine& m = atari.machine;
  ASSERT_EQ(atari.open(1, "D:TEXT.TXT", 8), kOk);
  struct Put {
    const char* bytes;
    std::uint16_t length;
    std::uint16_t moved;
  };
  for (const Put& p :
       {Put{"HELLO", 5, 5}, Put{"AB|CD", 5, 3}, Put{"LONGRECORD|", 11, 11}, Put{"X|", 2, 2}}) {
    m.pokeBytes(kData, text(p.bytes));
    EXPECT_EQ(atari.cio(1, kPutRecord, kData, p.length), kOk) << p.bytes;
    EXPECT_EQ(atari.transferred(1), p.moved) << p.bytes;
  }
  ASSERT_EQ(atari.close(1), kOk);
  auto fs = atr::openFileSystem(m.disk(1));
  EXPECT_EQ(fs->read(fs->list(false).at(0)), text("HELLO|AB|LONGRECORD|X|"));

  ASSERT_EQ(atari.open(1, "D:TEXT.TXT", 4), kOk);
  struct Get {
    std::uint16_t length;
    std::uint8_t status;
    const char* bytes;
  };
  for (const Get& g : {Get{3, kTruncated, "HEL"}, Get{10, kOk, "AB|"}, Get{0, kTruncated, ""},
                       Get{10, kOk, "X|"}, Get{10, kEndOfFile, ""}}) {
    EXPECT_EQ(atari.cio(1, kGetRecord, kData, g.length), g.status) << g.bytes;
    const Bytes expected = text(g.bytes);
    ASSERT_EQ(atari.transferred(1), expected.size()) << g.bytes;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(m.peek(static_cast<std::uint16_t>(kData + i)), expected[i]) << g.bytes;
    }
  }
  atari.close(1);
}

} // namespace

namespace {

// Atari BASIC's PRINT calls the PUT BYTE routine at ICPTL itself, not through
// CIO: the zero-page IOCB still holds CIO's last call. putByteDirect does so
// for IOCB 1 with the byte 'Z' (a JSR to a routine that pushes ICPTH/ICPTL,
// loads the byte and X = $10, and goes there by RTS; then RTS): the status.
std::uint8_t putByteDirect(AtariMachine& m) {
  constexpr std::uint16_t kStub = 0x0600;
  m.pokeBytes(kStub, Bytes{0x20, 0x10, 0x06, 0x60});
  m.pokeBytes(kStub + 0x10,
              Bytes{0xAD, 0x57, 0x03, 0x48, 0xAD, 0x56, 0x03, 0x48, 0xA9, 'Z', 0xA2, 0x10, 0x60});
  m.call(kStub);
  const auto r = m.runFor(10'000'000);
  if (r.reason != StopReason::Returned) {
    throw atr::AtrError("the PUT BYTE routine did not return: " + describe(r));
  }
  return m.cpu().r.y;
}

// After PUT CHARACTERS the handler must store just the byte it is given.
TEST(LumoDos, PutByteCalledWithoutCioStoresOnlyItsByte) {
  Atari atari(diskWith("lumodosrw", {}));
  atari.boot();
  atr::sim::AtariMachine& m = atari.machine;
  ASSERT_EQ(atari.open(1, "D:DIRECT.DAT", 8), kOk);
  const Bytes first{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  ASSERT_EQ(atari.put(1, first), kOk);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(putByteDirect(m), kOk);
  }
  ASSERT_EQ(atari.close(1), kOk);
  auto fs = atr::openFileSystem(m.disk(1));
  EXPECT_EQ(fs->read(fs->list(false).at(0)),
            Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'Z', 'Z', 'Z'}));
}

// CIO would have refused a channel open for reading: LumoDOS refuses it too
// (135), and the file's bytes in the buffer stay as they are.
TEST(LumoDos, PutByteOnAFileOpenForReadingIsRefused) {
  constexpr std::uint8_t kReadOnly = 135;
  Atari atari(diskWith("lumodosrw", {{"DATA.DAT", pattern(300, 1)}}));
  atari.boot();
  ASSERT_EQ(atari.open(1, "D:DATA.DAT", 4), kOk);
  const Bytes all = pattern(300, 1);
  std::uint8_t status = 0;
  ASSERT_EQ(atari.get(1, 10, status), Bytes(all.begin(), all.begin() + 10));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(putByteDirect(atari.machine), kReadOnly);
  }
  EXPECT_EQ(atari.readToEnd(1), Bytes(all.begin() + 10, all.end()));
}

} // namespace
