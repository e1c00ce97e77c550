// The NoDOS builder and the NoDOS road of packing: real programs packed with
// PackFiles become disks that boot and run them on the simulated Atari and
// read back through the NoDOS reader; the builder's checks and warnings; the
// host's progress and "stop".
#include "nodos/NoDosBuilder.h"
#include "atari/AtariMachine.h"
#include "fs/FileSystem.h"
#include "nodos/NoDosFormat.h"
#include "nodos/Xex.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/NoDosRoad.h"
#include "plugin/Packing.h"
#include "support/NoDosDisks.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace atr;
using namespace atr::test;
using atr::sim::AtariMachine;
using atr::sim::describe;
using atr::sim::StopReason;
using zorva_test::XexWriter;

namespace {

const std::filesystem::path kTestData = ZORVA_TESTDATA;
constexpr std::uint64_t kBudget = 60'000'000;
constexpr std::uint8_t kKeyCodes[] = {0x1F, 0x1E, 0x1A}; // the keys 1, 2 and 3

std::u16string u(const std::string& s) { return platform::utf8ToUtf16(s); }
std::string narrow(const std::filesystem::path& p) { return p.string(); }

// A file of a real disk in the shared test images.
Bytes extract(const std::string& image, const std::string& path) {
  DiskImage disk;
  disk.open(u(narrow(kTestData / image)));
  auto fs = openFileSystem(disk);
  for (const FileEntry& e : fs->list(false)) {
    if (e.path == path) {
      return fs->read(e);
    }
  }
  ADD_FAILURE() << path << " not found in " << image;
  return {};
}

struct RealProgram {
  const char* image;
  const char* path;
  const char* file; // the name it is packed under
};

// From a DOS 2.0S master disk its AUTORUN.SYS (an INIT routine), two
// one-segment BW-DOS commands, and a SpartaDOS
// disk's game of 20 KB. (ZX02 takes its time over big segments: the packed
// disks here use the smaller ones.)
const RealProgram kAutorun{"dos2/dos20s_master_atrcopy.atr", "AUTORUN.SYS", "autorun.sys"};
const RealProgram kMem{"sparta/bwdos130_a_ed.atr", "DOS\\MEM.COM", "Mem Info.com"};
const RealProgram kChkdsk{"sparta/bwdos130_a_ed.atr", "DOS\\CHKDSK.COM", "chkdsk.com"};
const RealProgram kMario{"sparta/spartados23.atr", "MARIO.EXE", "mario.exe"};

struct Options {
  bool loading = true, flash = true, pack = false, highSpeed = false;
};

Options optionsOf(int bits) {
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
}

std::string describeOptions(const Options& o) {
  return std::string("loading ") + (o.loading ? "on" : "off") + ", flash " +
         (o.flash ? "on" : "off") + ", pack " + (o.pack ? "on" : "off") + ", high speed " +
         (o.highSpeed ? "on" : "off");
}

// A source folder and a target beside it; packs with the nodos template.
struct NoDosPack {
  TempDir src;
  TempDir dst;
  Settings settings;
  std::string box; // what the pack showed

  NoDosPack() { settings.NewTemplate = "nodos"; }
  void options(const Options& o) {
    settings.NoDosLoading = o.loading;
    settings.NoDosFlash = o.flash;
    settings.NoDosPack = o.pack;
    settings.NoDosHs = o.highSpeed;
  }
  void put(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(src.file(name).parent_path());
    src.write(name, bytes);
  }
  void putText(const std::string& name, const std::string& text) {
    put(name, Bytes(text.begin(), text.end()));
  }
  std::u16string target() const { return dst.host("disk.atr"); }
  int pack(const std::vector<std::string>& items, int flags = 0) {
    std::vector<std::u16string> wide;
    for (const auto& i : items) {
      wide.push_back(u(i));
    }
    testing::internal::CaptureStderr();
    int rc = packCore(target(), u"", src.host(""), wide, flags, settings, u"");
    box = testing::internal::GetCapturedStderr();
    return rc;
  }
  Bytes image() const { return dst.read("disk.atr"); }
};

// The programs the NoDOS reader lists (after its BOOT.BIN): name and the
// rebuilt XEX file.
std::vector<std::pair<std::string, Bytes>> readBack(const Bytes& atr) {
  DiskImage disk;
  disk.load(atr);
  auto fs = openFileSystem(disk);
  std::vector<std::pair<std::string, Bytes>> out;
  for (const FileEntry& e : fs->list(false)) {
    if (e.name != "BOOT.BIN") {
      out.emplace_back(e.name, fs->read(e));
    }
  }
  return out;
}

// The text of a row of 960 screen codes (inverse video dropped).
std::string screenRow(std::span<const std::uint8_t> screen, int row) {
  std::string line;
  for (int col = 0; col < 40; ++col) {
    const std::uint8_t code = screen[static_cast<std::size_t>(row * 40 + col)] & 0x7F;
    line.push_back(
        static_cast<char>(code < 0x40 ? code + 0x20 : (code < 0x60 ? code - 0x40 : code)));
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

Bytes memory(AtariMachine& m, std::uint32_t at, std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = m.peek(static_cast<std::uint16_t>(at + i));
  }
  return out;
}

// Boots the disk; a high-speed drive for the high-speed loaders.
void boot(AtariMachine& m, const Bytes& atr, bool highSpeed) {
  atr::sim::DriveOptions drive;
  if (highSpeed) {
    drive.highSpeedIndex = 8;
  }
  m.attachAtr(1, atr, drive);
  m.powerOn();
}

// Runs until the program's start and checks that its segments are in memory
// as the file has them (the last segment to load an address wins).
void expectStarted(AtariMachine& m, const XexFile& xex) {
  auto r = m.runUntilPc(static_cast<std::uint16_t>(xex.runAddress()), kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
  for (std::size_t i = 0; i < xex.segments.size(); ++i) {
    const XexSegment& s = xex.segments[i];
    if (s.start < 0x0400 || s.end >= 0xC000) {
      continue; // OS variables and hardware registers move on their own
    }
    bool overwritten = false;
    for (std::size_t j = i + 1; j < xex.segments.size(); ++j) {
      overwritten |= xex.segments[j].start <= s.end && xex.segments[j].end >= s.start;
    }
    if (!overwritten) {
      const auto data = xex.bytes.begin() + static_cast<std::ptrdiff_t>(s.dataOffset);
      EXPECT_EQ(memory(m, s.start, s.length()), Bytes(data, data + s.length()))
          << "segment at " << s.start;
    }
  }
}

XexFile parsed(const Bytes& bytes) { return parseXex(bytes, u"program"); }

} // namespace

// --- whole disks on the simulated Atari ----------------------------------------------------

TEST(NoDosBuilderAtari, OneRealProgramBootsAndRunsWithEveryCombinationOfOptions) {
  const Bytes chkdsk = extract(kChkdsk.image, kChkdsk.path);
  const XexFile xex = parsed(chkdsk);
  for (int bits = 0; bits < 16; ++bits) {
    const Options o = optionsOf(bits);
    SCOPED_TRACE(describeOptions(o));
    NoDosPack p;
    p.options(o);
    p.put(kChkdsk.file, chkdsk);
    ASSERT_EQ(p.pack({kChkdsk.file}), 0) << p.box;
    EXPECT_EQ(p.box, "");
    const Bytes atr = p.image();
    EXPECT_EQ(atr.size(), 16u + 720u * 128u);
    const auto listed = readBack(atr);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, "PROGRAM.XEX");
    EXPECT_EQ(listed[0].second, chkdsk);

    AtariMachine m;
    boot(m, atr, o.highSpeed);
    expectStarted(m, xex);
  }
}

TEST(NoDosBuilderAtari, ProgramWhereTheLoadingDisplayDrawsLoadsUnchanged) {
  // Data over the spinner and the bar of the "Loading" text at $BC40, then
  // enough sectors for both to move.
  Bytes screen(0x400);
  for (std::size_t i = 0; i < screen.size(); ++i) {
    screen[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  XexWriter x;
  x.segment(0x2000, Bytes{0x4C, 0x00, 0x20})
      .segment(0xBC00, screen)
      .segment(0x4000, Bytes(6000, 0x5A))
      .run(0x2000);
  const Bytes xex = x.bytes();
  for (const Options& o :
       {Options{}, Options{true, true, true, false}, Options{true, true, false, true}}) {
    SCOPED_TRACE(describeOptions(o));
    NoDosPack p;
    p.options(o);
    p.put("p.xex", xex);
    ASSERT_EQ(p.pack({"p.xex"}), 0) << p.box;
    EXPECT_NE(p.box.find("where the loading display draws"), std::string::npos) << p.box;
    AtariMachine m;
    boot(m, p.image(), o.highSpeed);
    expectStarted(m, parsed(xex));
  }
}

TEST(NoDosBuilderAtari, BigRealProgramWithPictureLoadsAtHighSpeed) {
  const Bytes mario = extract(kMario.image, kMario.path);
  NoDosPack p;
  p.options({true, false, false, true});
  p.put(kMario.file, mario);
  p.putText("loading.scr", "\n\n      MARIO IS LOADING\n\n  [                    ] |\n");
  ASSERT_EQ(p.pack({kMario.file, "loading.scr"}), 0) << p.box;
  const Bytes atr = p.image();
  EXPECT_EQ(readBack(atr).at(0).second, mario);
  AtariMachine m;
  boot(m, atr, true);
  auto r = m.runUntil([](AtariMachine& mm) { return mm.screenLine(2) == "      MARIO IS LOADING"; },
                      kBudget);
  ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
  expectStarted(m, parsed(mario));
  EXPECT_EQ(m.screenLine(4).substr(0, 24), "  [....................]") << "full at the end";
}

TEST(NoDosBuilderAtari, MenuOfThreeRealProgramsStartsTheProgramOfTheKeyWithEveryCombination) {
  const RealProgram programs[] = {kAutorun, kChkdsk, kMem};
  std::vector<Bytes> files;
  for (const RealProgram& r : programs) {
    files.push_back(extract(r.image, r.path));
  }
  for (int bits = 0; bits < 16; ++bits) {
    const Options o = optionsOf(bits);
    const int key = bits % 3;
    SCOPED_TRACE(describeOptions(o) + ", key " + std::to_string(key + 1));
    NoDosPack p;
    p.options(o);
    for (std::size_t i = 0; i < files.size(); ++i) {
      p.put(std::string("games/") + programs[i].file, files[i]);
    }
    p.putText("games/menu.txt", "My games\r\n---\r\nThe autorun\r\n   \r\nDOS menu\r\n");
    p.putText("games/picture.scr", "ZORVA TEST PICTURE\n\n\nLoading [          ] |\n");
    ASSERT_EQ(p.pack({"games\\", "games\\autorun.sys", "games\\menu.txt", "games\\chkdsk.com",
                      "games\\Mem Info.com", "games\\picture.scr"},
                     2),
              0)
        << p.box;
    const Bytes atr = p.image();
    const auto listed = readBack(atr);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].first, "MENU.XEX");
    const std::string names[] = {"AUTORUN.SYS", "CHKDSK.COM", "MEMINFO.COM"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(listed[i + 1].first, names[i]);
      EXPECT_EQ(listed[i + 1].second, files[i]) << names[i];
    }

    AtariMachine m;
    boot(m, atr, o.highSpeed);
    auto r = m.runUntil([](AtariMachine& mm) { return mm.screenLine(0) == "ZORVA TEST PICTURE"; },
                        kBudget);
    ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
    r = m.runUntilPc(0x0700, kBudget);
    ASSERT_EQ(r.reason, StopReason::Reached) << describe(r);
    EXPECT_EQ(m.screenLine(3).substr(0, 20),
              o.loading ? "Loading [..........]" : "Loading [          ]")
        << "the bar only with the loading display";
    if (!o.loading) {
      EXPECT_EQ(m.screenLine(3), "Loading [          ] |") << "no spinner either";
    }
    r = m.runUntil([](AtariMachine& mm) { return mm.screenLine(0) == "My games"; }, kBudget);
    ASSERT_EQ(r.reason, StopReason::Reached) << describe(r) << "\n" << m.screenText();
    m.runFor(4 * AtariMachine::kCyclesPerFrame);
    EXPECT_EQ(m.screenLine(1), "");
    EXPECT_EQ(m.screenLine(2), "  1  The autorun");
    EXPECT_EQ(m.screenLine(3), "  2  chkdsk") << "a blank title falls back to the file name";
    EXPECT_EQ(m.screenLine(4), "  3  DOS menu");
    m.pressKey(kKeyCodes[key]);
    expectStarted(m, parsed(files[static_cast<std::size_t>(key)]));
  }
}

// --- the road and its files ----------------------------------------------------------------

TEST(NoDosRoad, ItemsSortIntoProgramsMenuTextAndPicture) {
  // The folder ends in its separator, so that the joined names read alike
  // whichever separator the host puts between folders.
  NoDosItems sorted =
      sortNoDosItems(u"C:\\src\\", {u"a.xex", u"one.SCR", u"dir\\", u"menu.txt", u"b",
                                    u"dir\\PICTURE.scr", u"other.Txt", u"c.com"});
  EXPECT_EQ(sorted.programs,
            (std::vector<std::u16string>{u"C:\\src\\a.xex", u"C:\\src\\b", u"C:\\src\\c.com"}));
  EXPECT_EQ(sorted.menuText, u"C:\\src\\other.Txt");
  EXPECT_EQ(sorted.picture, u"C:\\src\\dir\\PICTURE.scr");
  EXPECT_EQ(sorted.warnings,
            (std::vector<std::string>{
                "there are 2 menu texts (.txt), the last one is used: other.Txt",
                "there are 2 loading pictures (.scr), the last one is used: dir\\PICTURE.scr"}));
  EXPECT_TRUE(sortNoDosItems(u"C:\\src\\", {u"a.xex", u"menu.txt", u"p.scr"}).warnings.empty());
}

TEST(NoDosRoad, PackingIntoANoDosDiskKeepsTheProgramsItHolds) {
  NoDosPack p;
  const Bytes chkdsk = extract(kChkdsk.image, kChkdsk.path);
  const Bytes autorun = extract(kAutorun.image, kAutorun.path);
  p.put("a.com", chkdsk);
  p.put("b.sys", chkdsk);
  ASSERT_EQ(p.pack({"a.com", "b.sys"}), 0) << p.box;
  EXPECT_EQ(readBack(p.image()).size(), 3u);
  p.settings.NewTemplate = "mydos455"; // an existing disk: the template plays no part
  // B.SYS packed again takes the place of the one on the disk; A.COM stays.
  p.put("b.sys", autorun);
  ASSERT_EQ(p.pack({"b.sys"}, 1), 0) << p.box;
  const auto listed = readBack(p.image());
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first, "MENU.XEX");
  EXPECT_EQ(listed[1], std::make_pair(std::string("A.COM"), chkdsk));
  EXPECT_EQ(listed[2], std::make_pair(std::string("B.SYS"), autorun));
  EXPECT_FALSE(std::filesystem::exists(p.src.file("b.sys"))) << "moved";
  EXPECT_TRUE(std::filesystem::exists(p.src.file("a.com")));
  EXPECT_EQ(workFilesIn(p.dst.path()), std::vector<std::string>{});
}

TEST(NoDosRoad, WarningsComeInOneBoxAfterTheDiskWasMade) {
  NoDosPack p;
  XexWriter x;
  // INIT: LDX #0 / STA $0100,X / RTS; data over the loading screen.
  const Bytes init{0xA2, 0x00, 0x9D, 0x00, 0x01, 0x60};
  x.segment(0x3000, init).init(0x3000).segment(0xBC00, Bytes(256, 1));
  p.put("x.xex", x.bytes());
  p.putText("p.scr", "picture");
  ASSERT_EQ(p.pack({"x.xex", "p.scr"}), 0);
  EXPECT_EQ(p.box,
            "ZORVA warning: NoDOS: the disk was made, but\n"
            "\n- an INIT routine uses the stack page $0100-$01FF (1 accesses, e.g. $0100 by the "
            "code at $3002): the loader keeps its variables at the top of it"
            "\n- the program loads data to $BC00-$BCFF, where the loading screen is ($BC40-$BFFF "
            "with 48 KB or more): the picture changes while the program is loaded\n");
  EXPECT_TRUE(isNoDosDisk([&] {
    DiskImage d;
    d.load(p.image());
    return d;
  }()));
}

TEST(NoDosRoad, TheLaterOfTwoPicturesIsShown) {
  NoDosPack p;
  p.put("x.xex", extract(kAutorun.image, kAutorun.path));
  p.putText("first.scr", "FIRST");
  p.putText("deep/second.scr", "SECOND");
  ASSERT_EQ(p.pack({"first.scr", "x.xex", "deep\\second.scr"}), 0) << p.box;
  EXPECT_EQ(p.box, "ZORVA warning: NoDOS: the disk was made, but\n\n- there are 2 loading pictures "
                   "(.scr), the last one is used: deep\\second.scr\n");
  const Bytes atr = p.image();
  const std::size_t picture = 16 + 3 * 128; // sector B + 1 of loader 245
  EXPECT_EQ(screenRow(std::span(atr).subspan(picture, 960), 0), "SECOND");
  EXPECT_EQ(readBack(atr).size(), 1u) << "the earlier picture is no program either";
}

TEST(NoDosRoad, TheWarningBoxSaysWhichOfSeveralMenuTextsIsUsed) {
  NoDosPack p;
  p.put("a.xex", extract(kAutorun.image, kAutorun.path));
  p.putText("menu.txt", "First\n---\nOne\n");
  p.putText("other.txt", "Second\n---\nTwo\n");
  ASSERT_EQ(p.pack({"menu.txt", "a.xex", "other.txt"}), 0) << p.box;
  EXPECT_EQ(p.box, "ZORVA warning: NoDOS: the disk was made, but\n\n- there are 2 menu texts "
                   "(.txt), the last one is used: other.txt\n");
  const auto listed = readBack(p.image());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(screenRow(std::span(listed[0].second).last(960), 0), "Second");
}

struct RefusedRoad {
  std::string name;
  std::vector<std::string> items;
  bool existingDisk; // the target holds a NoDOS disk (else it is missing)
  std::string message;
};

void PrintTo(const RefusedRoad& c, std::ostream* os) { *os << c.name; }

class NoDosRoadRefusal : public testing::TestWithParam<RefusedRoad> {};

TEST_P(NoDosRoadRefusal, ShowsWhyAndLeavesTheTarget) {
  const RefusedRoad& c = GetParam();
  NoDosPack p;
  p.put("ok.xex", extract(kAutorun.image, kAutorun.path));
  p.put("boulder", extract("sparta/spartados23.atr", "BOULDER2"));
  p.putText("menu.txt", "x");
  p.putText("pic.scr", "y");
  if (c.existingDisk) {
    ASSERT_EQ(p.pack({"ok.xex"}), 0);
  }
  const std::optional<Bytes> before =
      c.existingDisk ? std::optional<Bytes>(p.image()) : std::nullopt;
  EXPECT_EQ(p.pack(c.items, 1), 19);
  EXPECT_EQ(p.box, "ZORVA error: Cannot pack files: " + c.message + "\n");
  if (before) {
    EXPECT_EQ(p.image(), *before);
  } else {
    EXPECT_FALSE(std::filesystem::exists(p.dst.file("disk.atr")));
  }
  EXPECT_EQ(workFilesIn(p.dst.path()), std::vector<std::string>{});
  for (const std::string& item : c.items) {
    EXPECT_TRUE(std::filesystem::exists(p.src.file(item))) << item << " kept";
  }
}

INSTANTIATE_TEST_SUITE_P(NoDosRoad, NoDosRoadRefusal,
                         testing::Values(RefusedRoad{"OnlyMenuTextAndPicture",
                                                     {"menu.txt", "pic.scr"},
                                                     false,
                                                     "a NoDOS disk is made from XEX files"},
                                         RefusedRoad{
                                             "DamagedRealProgramKeepsTheDisk",
                                             {"ok.xex", "boulder"},
                                             true,
                                             "XEX is truncated or damaged (segment $4006-$91D3) "
                                             "(boulder)"}),
                         [](const testing::TestParamInfo<RefusedRoad>& i) { return i.param.name; });

// --- progress and stop -----------------------------------------------------------------------

namespace {

struct ProgressLog {
  std::vector<int> sizes;
  std::function<bool(int size)> answer = [](int) { return true; };
};
ProgressLog* gLog = nullptr;

int logProgress(char16_t*, int size) {
  gLog->sizes.push_back(size);
  return gLog->answer(size) ? 1 : 0;
}

// Segments that take the compressor a while: 6502-like bytes with repeats.
Bytes slowToPack(std::size_t size, unsigned seed) {
  Bytes out(size);
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = (x >> 28) < 5 && i >= 200 ? out[i - 100 - (x >> 24) % 100]
                                       : static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

} // namespace

TEST(NoDosRoad, StopFromTheHostEndsTheBuildWith21AndNothingWritten) {
  XexWriter x;
  x.segment(0x2000, slowToPack(30000, 1)).segment(0x9000, slowToPack(8000, 2));
  struct StopCase {
    const char* name;
    bool pack;
    std::function<bool(int)> answer;
  };
  const StopCase cases[] = {
      {"AtTheFirstCall", false, [](int) { return false; }},
      {"WhileSegmentsAreCompressed", true, [](int size) { return size <= 0; }},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    NoDosPack p;
    p.options({true, true, c.pack, false});
    p.put("big.xex", x.bytes());
    ProgressLog log;
    log.answer = c.answer;
    gLog = &log;
    setProgressCallbackW(logProgress);
    EXPECT_EQ(p.pack({"big.xex"}, 1), 21);
    setProgressCallbackW(nullptr);
    gLog = nullptr;
    EXPECT_EQ(p.box, "");
    EXPECT_FALSE(std::filesystem::exists(p.dst.file("disk.atr")));
    EXPECT_EQ(workFilesIn(p.dst.path()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(p.src.file("big.xex")));
    ASSERT_FALSE(log.sizes.empty());
    EXPECT_EQ(log.sizes.front(), 0);
    if (c.pack) {
      EXPECT_GT(log.sizes.back(), 0);
      EXPECT_LT(log.sizes.back(), 38000) << "stopped before the compression was through";
    }
  }
}

TEST(NoDosRoad, HostHearsOfTheBytesWhileTheBuildRuns) {
  XexWriter x;
  x.segment(0x2000, slowToPack(6000, 3)).segment(0x9000, slowToPack(2000, 4));
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "packed" : "raw");
    NoDosPack p;
    p.options({true, true, pack, false});
    p.put("big.xex", x.bytes());
    ProgressLog log;
    gLog = &log;
    setProgressCallbackW(logProgress);
    EXPECT_EQ(p.pack({"big.xex"}), 0);
    setProgressCallbackW(nullptr);
    gLog = nullptr;
    long total = 0;
    for (int size : log.sizes) {
      EXPECT_GE(size, 0);
      total += size;
    }
    // Raw: the file as it is read; packed: the segment bytes as they are compressed.
    EXPECT_EQ(total, pack ? 8000 : static_cast<long>(x.bytes().size()));
    if (pack) {
      EXPECT_GE(log.sizes.size(), 4u) << "reports while the segments are compressed";
    }
  }
}

// --- the builder's checks and warnings ------------------------------------------------------

namespace {

// What one build is given; files are written into dir by the case.
struct BuildInputs {
  TempDir dir;
  std::vector<std::string> programs;
  std::string menuText;
  NoDosOptions options;

  void put(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir.file(name).parent_path());
    dir.write(name, bytes);
  }
  void program(const std::string& name, const Bytes& bytes) {
    put(name, bytes);
    programs.push_back(name);
  }
  void text(const std::string& name, const std::string& t) { put(name, Bytes(t.begin(), t.end())); }
  void picture(const std::string& name, const std::string& t) {
    text(name, t);
    options.picturePath = dir.host(name);
  }
};

Bytes program(std::uint16_t start, std::size_t size) {
  XexWriter x;
  x.segment(start, Bytes(size, 0x60));
  return x.bytes();
}

// INIT at $3000 made of the given instructions and an RTS.
Bytes initProgram(Bytes code) {
  code.push_back(0x60);
  XexWriter x;
  x.segment(0x3000, code).init(0x3000);
  return x.bytes();
}

// STA to the first byte of every page from $0500 to $9F00 but page 6 and
// page $30 (the code's own).
Bytes storesIntoEveryPage() {
  Bytes code;
  for (int page = 5; page < 0xA0; ++page) {
    if (page != 6 && page != 0x30 && page != 0x31) {
      code.insert(code.end(), {0x8D, 0x00, static_cast<std::uint8_t>(page)});
    }
  }
  return code;
}

struct BuildCase {
  std::string name;
  std::function<void(BuildInputs&)> setup;
  std::string error;     // "{dir}" stands for the folder; empty: the build succeeds
  std::string errorTail; // the error ends so, after a number (disk sizes)
  std::vector<std::string> warnings;
};

void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

// The builder names no option unless its caller has one.
const std::string kTooBigTail = " sectors, the disk has 1040 (enhanced density)";

// Segments of 4000 bytes loaded again and again to $2000: a stream of many
// sectors from a program that fits in memory.
Bytes reloading(int segments) {
  XexWriter x;
  for (int i = 0; i < segments; ++i) {
    x.segment(0x2000, Bytes(4000, static_cast<std::uint8_t>(i)));
  }
  return x.bytes();
}

// More than the 16 MB a program of a NoDOS disk may have when it is read
// back: segments over the same area again and again.
Bytes programOver16MB() {
  XexWriter x;
  const Bytes data(0xE000, 0x60);
  while (x.bytes().size() <= kNoDosMaxFileSize) {
    x.segment(0x2000, data);
  }
  return x.bytes();
}

// What the NoDOS reader lists of a disk, every file read: a disk that the
// builder wrote must come back whole.
void expectListsAndExtracts(const Bytes& atr, const std::vector<std::string>& programs) {
  DiskImage disk;
  disk.load(atr);
  auto fs = openFileSystem(disk);
  std::vector<FileEntry> entries;
  ASSERT_NO_THROW(entries = fs->list(false));
  std::size_t listed = 0;
  for (const FileEntry& e : entries) {
    EXPECT_NO_THROW(fs->read(e)) << e.name;
    listed += e.name != "BOOT.BIN" && e.name != "MENU.XEX" ? 1 : 0;
  }
  EXPECT_EQ(listed, programs.size());
}

std::vector<BuildCase> buildCases() {
  return {
      {"ElevenPrograms",
       [](BuildInputs& in) {
         for (int i = 0; i < 11; ++i) {
           in.program("p" + std::to_string(i) + ".xex", program(0x2000, 10));
         }
       },
       "a NoDOS menu has up to 10 programs (keys 1-9 and 0), not 11",
       "",
       {}},
      {"MissingProgram",
       [](BuildInputs& in) { in.programs.push_back("missing.xex"); },
       "cannot open {dir}/missing.xex",
       "",
       {}},
      {"NotABinaryLoadFile",
       [](BuildInputs& in) { in.program("notes.xex", Bytes(40, 'a')); },
       "{dir}/notes.xex is not a binary load file (XEX)",
       "",
       {}},
      {"ProgramWithoutSegments",
       [](BuildInputs& in) { in.program("e.xex", Bytes(6, 0xFF)); },
       "{dir}/e.xex is not a binary load file (XEX): it has no segments",
       "",
       {}},
      {"ProgramOfOnlyAMarker",
       [](BuildInputs& in) { in.program("e.xex", Bytes(2, 0xFF)); },
       "{dir}/e.xex is not a binary load file (XEX)",
       "",
       {}},
      {"ProgramTooBigToBeReadBack",
       [](BuildInputs& in) {
         in.options.big = true;
         in.program("big.xex", programOver16MB());
       },
       "XEX is too big: 16802966 bytes, a program on a NoDOS disk has at most 16777216 (big.xex)",
       "",
       {}},
      {"DamagedProgramOfAMenuIsNamed",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         Bytes b = program(0x3000, 10);
         b.push_back(0x40);
         in.program("sub/b.xex", b);
       },
       "XEX is truncated (segment header) (b.xex)",
       "",
       {}},
      {"PaddedProgram",
       [](BuildInputs& in) {
         Bytes a = program(0x2000, 10);
         a.resize(128, 0);
         in.program("a.xex", a);
       },
       "XEX is padded with 112 zero bytes after its last segment",
       "",
       {}},
      {"PaddedProgramOfAMenuIsNamed",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         Bytes b = program(0x3000, 10);
         b.resize(256, 0);
         in.program("b.xex", b);
       },
       "XEX is padded with 240 zero bytes after its last segment (b.xex)",
       "",
       {}},
      {"EmptyPicture",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.picture("p.scr", "");
       },
       "the picture p.scr is empty",
       "",
       {}},
      {"PictureOfTenMillionBlankLines",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.picture("p.scr", std::string(10'000'000, '\n'));
       },
       "the picture p.scr has more than 24 lines (or is not 960 bytes)",
       "",
       {}},
      {"PictureLineTooLong",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.picture("p.scr", "\n" + std::string(41, 'x'));
       },
       "line 2 of the picture p.scr is longer than 40 characters",
       "",
       {}},
      {"SegmentInTheStackPage",
       [](BuildInputs& in) { in.program("s.xex", program(0x0180, 0x11)); },
       "XEX segment $0180-$0190 overlaps the stack page ($0100-$01FF) the NoDOS loader uses",
       "",
       {}},
      {"SegmentInTheStackPageNamesTheFileOfAMenu",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.program("sub/b.xex", program(0x01F0, 0x20));
       },
       "XEX segment $01F0-$020F overlaps the stack page ($0100-$01FF) the NoDOS loader uses "
       "(b.xex)",
       "",
       {}},
      {"MoreTitlesThanPrograms",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.program("b.xex", program(0x2000, 10));
         in.text("m.txt", "Games\n---\nA\nB\nC\n");
         in.menuText = "m.txt";
       },
       "the menu text has 3 titles after ---, but there are 2 programs",
       "",
       {}},
      {"MoreTitlesThanTheOneProgram",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.text("m.txt", "Games\n---\nA\nB\n");
         in.menuText = "m.txt";
       },
       "the menu text has 2 titles after ---, but there is 1 program",
       "",
       {}},
      {"MenuOfTwentyFiveLines",
       [](BuildInputs& in) {
         std::string text;
         for (int i = 0; i < 14; ++i) {
           text += "intro line\n";
         }
         in.text("m.txt", text);
         in.menuText = "m.txt";
         for (int i = 0; i < 10; ++i) {
           in.program("p" + std::to_string(i) + ".xex", program(0x2000, 10));
         }
       },
       "the menu has 25 lines, the screen 24 (the intro text, an empty line and one line for "
       "each program)",
       "",
       {}},
      {"NoPageForTheOnePageLoader",
       [](BuildInputs& in) {
         in.options.loadingDisplay = false;
         XexWriter x;
         x.segment(0x0500, Bytes(0x100, 0)).segment(0x0700, Bytes(0xA000 - 0x0700, 0));
         in.program("full.xex", x.bytes());
       },
       "no page is free for the NoDOS loader",
       "",
       {}},
      {"NoTwoPagesForTheTwoPageLoader",
       [](BuildInputs& in) {
         XexWriter x;
         x.segment(0x0500, Bytes(0x100, 0))
             .segment(0x0700, Bytes(0x2000 - 0x0700, 0))
             .segment(0x2100, Bytes(0x5000 - 0x2100, 0))
             .segment(0x5100, Bytes(0xA000 - 0x5100, 0));
         in.program("gaps.xex", x.bytes());
       },
       "no two pages are free for the NoDOS loader",
       "",
       {}},
      {"SingleProgramTooBigForTheDisk",
       [](BuildInputs& in) { in.program("huge.xex", reloading(35)); },
       "XEX is too big: 140142 bytes need ",
       kTooBigTail,
       {}},
      {"TooBigNamesTheOptionOfItsCaller",
       [](BuildInputs& in) {
         in.options.bigOption = "--big";
         in.program("huge.xex", reloading(35));
       },
       "XEX is too big: 140142 bytes need ",
       " sectors, the disk has 1040 (enhanced density, --big makes a larger image)",
       {}},
      {"MenuTooBigForTheDisk",
       [](BuildInputs& in) {
         for (int p = 0; p < 2; ++p) {
           in.program("p" + std::to_string(p) + ".xex", reloading(18));
         }
       },
       "the programs are too big: they need ",
       kTooBigTail,
       {}},
      {"InitReachesIntoTheLoaderArea",
       [](BuildInputs& in) {
         in.options.loadingDisplay = false;
         in.program("init.xex", initProgram(storesIntoEveryPage()));
       },
       "",
       "",
       {"an INIT routine uses the area of the NoDOS loader $0500-$05FF (1 accesses, e.g. $0500 "
        "by the code at $3000): what it leaves there is lost when the loader is read back from "
        "the disk"}},
      {"InitAvoidedByThePageChoice",
       [](BuildInputs& in) {
         // Stores into $0500-$05FF only: the loader goes to page 7.
         in.options.loadingDisplay = false;
         in.program("init.xex", initProgram({0x8D, 0x00, 0x05, 0x8D, 0xFF, 0x05}));
       },
       "",
       "",
       {}},
      {"InitUsesTheStackPageAndTheLoaderArea",
       [](BuildInputs& in) {
         in.options.loadingDisplay = false;
         Bytes code = storesIntoEveryPage();
         code.insert(code.begin(), {0xA2, 0x00, 0x9D, 0xF0, 0x01}); // LDX #0 / STA $01F0,X
         in.program("init.xex", initProgram(code));
       },
       "",
       "",
       {"an INIT routine uses the area of the NoDOS loader $0500-$05FF (1 accesses, e.g. $0500 "
        "by the code at $3005): what it leaves there is lost when the loader is read back from "
        "the disk",
        "an INIT routine uses the stack page $0100-$01FF (1 accesses, e.g. $01F0 by the code at "
        "$3002): the loader keeps its variables at the top of it"}},
      {"ProgramLoadsOverTheLoadingPicture",
       [](BuildInputs& in) {
         XexWriter x;
         x.segment(0x2000, Bytes(16, 0x60))
             .segment(0xBC00, Bytes(0x80, 0))
             .segment(0xBF00, Bytes(4, 0));
         in.program("p.xex", x.bytes());
         in.picture("p.scr", "LOADING");
       },
       "",
       "",
       {"the program loads data to $BC00-$BC7F, where the loading screen is ($BC40-$BFFF with 48 "
        "KB or more): the picture changes while the program is loaded"}},
      {"InitWritingToThePictureAreaIsNoConflict",
       [](BuildInputs& in) {
         in.program("p.xex", initProgram({0x8D, 0x40, 0xBC})); // STA $BC40
         in.picture("p.scr", "LOADING");
       },
       "",
       "",
       {}},
      {"MenuProgramOverThePictureAreaIsNoConflict",
       [](BuildInputs& in) {
         in.program("a.xex", program(0xBC00, 0x100));
         in.program("b.xex", program(0x2000, 10));
         in.picture("p.scr", "LOADING");
       },
       "",
       "",
       {}},
      {"ProgramLoadsWhereTheLoadingTextDrawsItsSpinnerAndBar",
       [](BuildInputs& in) {
         XexWriter x;
         x.segment(0x2000, Bytes(16, 0x60)).segment(0xBC00, Bytes(0x400, 0x55));
         in.program("p.xex", x.bytes());
       },
       "",
       "",
       {"the program loads data to $BC00-$BFFF, where the loading display draws its spinner and "
        "bar ($BE37 and $BE7A-$BE8D with 48 KB or more): the disk is made without the display, so "
        "that it does not change these bytes"}},
      {"MenuProgramUnderTheLoadingBarIsNamed",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.program("sub/b.xex", program(0xBE8D, 1));
       },
       "",
       "",
       {"the program loads data to $BE8D-$BE8D (b.xex), where the loading display draws its "
        "spinner and bar ($BE37 and $BE7A-$BE8D with 48 KB or more): the disk is made without the "
        "display, so that it does not change these bytes"}},
      {"ProgramAroundTheDisplayCellsIsNoConflict",
       [](BuildInputs& in) {
         XexWriter x;
         x.segment(0xBC00, Bytes(0xBE37 - 0xBC00, 0))
             .segment(0xBE38, Bytes(0xBE7A - 0xBE38, 0))
             .segment(0xBE8E, Bytes(0xC000 - 0xBE8E, 0));
         in.program("p.xex", x.bytes());
       },
       "",
       "",
       {}},
      {"ProgramUnderTheDisplayWithTheDisplayOffIsNoConflict",
       [](BuildInputs& in) {
         in.options.loadingDisplay = false;
         in.program("p.xex", program(0xBC00, 0x400));
       },
       "",
       "",
       {}},
      {"ProgramLoadsWhereThePictureHasItsSpinnerAndBar",
       [](BuildInputs& in) {
         in.program("p.xex", program(0xBC00, 0x100));
         in.picture("p.scr", "TITLE\n\n\nLoading [          ] |\n");
       },
       "",
       "",
       {"the program loads data to $BC00-$BCFF, where the loading screen is ($BC40-$BFFF with 48 "
        "KB or more): the picture changes while the program is loaded",
        "the program loads data to $BC00-$BCFF, where the loading display draws its spinner and "
        "bar ($BCCD and $BCC1-$BCCA with 48 KB or more): the disk is made without the display, so "
        "that it does not change these bytes"}},
      {"CharactersTheAtariDoesNotHave",
       [](BuildInputs& in) {
         in.program("a.xex", program(0x2000, 10));
         in.text("m.txt", "Spiele\n---\nNa\xC3\xB1"
                          "d\xC3\xBA\n");
         in.menuText = "m.txt";
         in.picture("p.scr", "\xC3\xB1");
       },
       "",
       "",
       {"the picture has characters the Atari does not have, they are shown as '?'",
        "the menu text has characters the Atari does not have, they are shown as '?'"}},
  };
}

class NoDosBuilderChecks : public testing::TestWithParam<BuildCase> {};

} // namespace

TEST_P(NoDosBuilderChecks, GiveTheirMessageAndWriteNothingOnFailure) {
  const BuildCase& c = GetParam();
  BuildInputs in;
  c.setup(in);
  std::vector<std::u16string> paths;
  for (const std::string& name : in.programs) {
    paths.push_back(in.dir.host(name));
  }
  const std::u16string menu = in.menuText.empty() ? u"" : in.dir.host(in.menuText);
  const std::u16string output = in.dir.host("out.atr");
  if (c.error.empty()) {
    NoDosResult result = buildNoDosDisk(paths, menu, output, in.options);
    EXPECT_EQ(result.warnings, c.warnings);
    ASSERT_TRUE(std::filesystem::exists(in.dir.file("out.atr")));
    expectListsAndExtracts(in.dir.read("out.atr"), in.programs);
    return;
  }
  std::string expected = c.error;
  const std::string dir = narrow(in.dir.path());
  if (auto at = expected.find("{dir}"); at != std::string::npos) {
    expected.replace(at, 5, dir);
  }
  try {
    buildNoDosDisk(paths, menu, output, in.options);
    ADD_FAILURE() << "no error";
  } catch (const AtrError& e) {
    const std::string text = e.what();
    if (c.errorTail.empty()) {
      EXPECT_EQ(text, expected);
    } else {
      // A sector count above 1040 between the two parts.
      ASSERT_EQ(text.compare(0, expected.size(), expected), 0) << text;
      ASSERT_GT(text.size(), expected.size() + c.errorTail.size()) << text;
      EXPECT_EQ(text.substr(text.size() - c.errorTail.size()), c.errorTail);
      const std::string number =
          text.substr(expected.size(), text.size() - expected.size() - c.errorTail.size());
      EXPECT_GT(std::stoul(number), 1040u) << text;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(in.dir.file("out.atr")));
  EXPECT_EQ(workFilesIn(in.dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(NoDosBuilder, NoDosBuilderChecks, testing::ValuesIn(buildCases()),
                         [](const testing::TestParamInfo<BuildCase>& i) { return i.param.name; });

TEST(NoDosBuilder, StreamStartsAfterLoaderAndPictureAndTheDiskGrowsTo1040Sectors) {
  struct LayoutCase {
    const char* name;
    std::size_t programBytes;
    bool picture;
    std::uint32_t firstSector; // loader 274: B = 2
    std::size_t sectors;
  };
  const LayoutCase cases[] = {
      {"SmallProgram", 1000, false, 3, 720},
      {"SmallProgramWithPicture", 1000, true, 11, 720},
      {"ProgramOf800Sectors", 100000, false, 3, 1040},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    BuildInputs in;
    in.options.loadingDisplay = false;
    XexWriter x;
    for (std::size_t done = 0; done < c.programBytes; done += 4000) {
      x.segment(0x2000, Bytes(4000, static_cast<std::uint8_t>(1 + done / 4000)));
    }
    in.program("p.xex", x.bytes());
    if (c.picture) {
      in.picture("p.scr", "PICTURE");
    }
    buildNoDosDisk({in.dir.host("p.xex")}, u"", in.dir.host("out.atr"), in.options);
    const Bytes atr = in.dir.read("out.atr");
    ASSERT_EQ(atr.size(), 16 + c.sectors * 128);
    const std::size_t first = 16 + (c.firstSector - 1) * 128;
    EXPECT_EQ(Bytes(atr.begin() + first, atr.begin() + first + 6),
              (Bytes{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02}));
    const std::size_t marker = 16 + 9 * 128 + 64; // sector B + 8, bytes 64 to 75
    EXPECT_EQ(std::string(atr.begin() + marker, atr.begin() + marker + 12) == "NoDOS screen",
              c.picture);
    EXPECT_EQ(readBack(atr).at(0).second, x.bytes());
  }
}

// --- names, titles and the layout -------------------------------------------------------------

struct NamingCase {
  std::string name;
  std::vector<std::string> files; // packed in this order
  std::string menuText;           // empty: none
  std::vector<std::string> atariNames;
  std::vector<std::string> rows; // the menu screen's first rows
};

void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }

class NoDosNaming : public testing::TestWithParam<NamingCase> {};

TEST_P(NoDosNaming, ProgramsGetAtariNamesAndTitles) {
  const NamingCase& c = GetParam();
  NoDosPack p;
  std::vector<std::string> items;
  for (const std::string& f : c.files) {
    p.put(f, program(0x2000, 20));
    std::string item = f;
    std::replace(item.begin(), item.end(), '/', '\\');
    items.push_back(item);
  }
  if (!c.menuText.empty()) {
    p.putText("menu.txt", c.menuText);
    items.push_back("menu.txt");
  }
  ASSERT_EQ(p.pack(items, 2), 0) << p.box;
  const auto listed = readBack(p.image());
  ASSERT_EQ(listed.size(), c.atariNames.size() + 1);
  ASSERT_EQ(listed[0].first, "MENU.XEX");
  for (std::size_t i = 0; i < c.atariNames.size(); ++i) {
    EXPECT_EQ(listed[i + 1].first, c.atariNames[i]);
  }
  const Bytes& menu = listed[0].second;
  const std::span<const std::uint8_t> screen = std::span(menu).last(960);
  for (std::size_t row = 0; row < c.rows.size(); ++row) {
    EXPECT_EQ(screenRow(screen, static_cast<int>(row)), c.rows[row]) << "row " << row;
  }
}

INSTANTIATE_TEST_SUITE_P(
    NoDosBuilder, NoDosNaming,
    testing::Values(
        NamingCase{"SameNameInTwoFoldersAndTheDiskNameCentred",
                   {"a/game.xex", "b/game.xex"},
                   "",
                   {"GAME.XEX", "GAME2.XEX"},
                   {"                  DISK", "", "  1  game", "  2  game"}},
        NamingCase{
            "OddCharactersAreDropped",
            {"\xC3\x84-1.bin", ".xex", "my_prog.v2.data"},
            "",
            {"1.BIN", "PROGRAM.XEX", "MY_PROGV.DAT"},
            {"                  DISK", "", "  1  A-1", "  2  PROGRAM.XEX", "  3  my_prog.v2"}},
        NamingCase{"NumbersShortenLongNames",
                   {"1/verylongname.x", "2/verylongname.x", "3/verylongname.x", "4/verylongname.x",
                    "5/verylongname.x", "6/verylongname.x", "7/verylongname.x", "8/verylongname.x",
                    "9/verylongname.x", "10/verylongname.x"},
                   "",
                   {"VERYLONG.X", "VERYLON2.X", "VERYLON3.X", "VERYLON4.X", "VERYLON5.X",
                    "VERYLON6.X", "VERYLON7.X", "VERYLON8.X", "VERYLON9.X", "VERYLO10.X"},
                   {}},
        NamingCase{"MenuTextEndingInTheSeparator",
                   {"racer.xex", "chess.xex"},
                   "My games\n---\n",
                   {"RACER.XEX", "CHESS.XEX"},
                   {"My games", "", "  1  racer", "  2  chess"}},
        NamingCase{"OneProgramWithAMenuText",
                   {"racer.xex"},
                   "Racing\n\n---\nFast car\n",
                   {"RACER.XEX"},
                   {"Racing", "", "", "  1  Fast car"}}),
    [](const testing::TestParamInfo<NamingCase>& i) { return i.param.name; });
