// Packing into and deleting from a NoDOS disk through the plugin: the disk is
// built again from the programs on it (byte for byte as they were packed),
// its menu text and its picture, with the change made; what cannot be read
// back whole is refused and the disk stays as it was.
#include "fs/FileSystem.h"
#include "nodos/MenuText.h"
#include "nodos/NoDosBuilder.h"
#include "nodos/NoDosContents.h"
#include "nodos/NoDosFormat.h"
#include "platform/Text.h"
#include "plugin/Packing.h"
#include "support/ErrorBox.h"
#include "support/MediaBuilders.h"
#include "support/NoDosDisks.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace atr;
using namespace atr::test;

namespace {

Bytes program(std::uint16_t start, std::size_t length, std::uint8_t seed) {
  Bytes code(length);
  for (std::size_t i = 0; i < length; ++i) {
    code[i] = static_cast<std::uint8_t>(seed + i * 3);
  }
  return zorva_test::XexWriter().segment(start, code).run(start).bytes();
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Host files to pack, a NoDOS disk beside them and the plugin's settings.
struct NoDosFixture {
  TempDir src;
  TempDir dst;
  Settings settings;

  NoDosFixture() {
    src.write("a.xex", program(0x3000, 300, 1));
    src.write("b.xex", program(0x4000, 200, 2));
    src.write("c.xex", program(0x5000, 100, 3));
    src.write("new_a.xex", program(0x3000, 50, 4));
    src.write("menu.txt", text("My games\n---\nFirst one\nSecond one\n"));
    src.write("other.txt", text("  Other games\n\nbelow\n---\nOne\n"));
    src.write("three.txt", text("Games\n---\n1\n2\n3\n"));
    src.write("picture.scr", text("LOADING\n\n[        ] |\n"));
    std::filesystem::create_directory(src.file("new"));
    src.write("new/a.xex", src.read("new_a.xex"));
  }
  std::u16string disk() const { return dst.host("disk.atr"); }
  // The disk built from these host files as the builder makes it.
  void build(const std::vector<std::string>& programs, const std::string& menu = "",
             const std::string& picture = "") {
    std::vector<std::u16string> paths;
    for (const auto& p : programs) {
      paths.push_back(src.host(p));
    }
    NoDosOptions options;
    options.picturePath = picture.empty() ? u"" : src.host(picture);
    buildNoDosDisk(paths, menu.empty() ? u"" : src.host(menu), disk(), options);
  }
  int pack(const std::vector<std::u16string>& items) {
    return packCore(disk(), u"", src.host(""), items, 0, settings, u"");
  }
  int remove(const std::vector<std::u16string>& items) {
    return deleteCore(disk(), items, settings);
  }
  NoDosDiskContents contents() const {
    DiskImage image;
    image.open(disk());
    return readNoDosDisk(image);
  }
  // "NAME bytes-as-packed" of every program, the titles, and the rest.
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const NoDosDiskProgram& p : contents().programs) {
      out.push_back(p.name + " " + textOf(p.title));
    }
    return out;
  }
  Bytes programBytes(std::size_t i) const { return contents().programs.at(i).xex; }
  // The pseudo files as the listing shows them.
  std::vector<std::string> listing() const {
    DiskImage image;
    image.open(disk());
    std::vector<std::string> names;
    for (const FileEntry& e : openFileSystem(image)->list(false)) {
      names.push_back(e.path);
    }
    return names;
  }
};

TEST(NoDosChanges, APackedProgramJoinsThoseOnTheDisk) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex"}, "menu.txt");
  ASSERT_EQ(f.pack({u"c.xex"}), 0);
  EXPECT_EQ(f.listing(),
            (std::vector<std::string>{"BOOT.BIN", "MENU.XEX", "A.XEX", "B.XEX", "C.XEX"}));
  EXPECT_EQ(f.programs(),
            (std::vector<std::string>{"A.XEX First one", "B.XEX Second one", "C.XEX c"}));
  EXPECT_EQ(f.programBytes(0), f.src.read("a.xex"));
  EXPECT_EQ(f.programBytes(1), f.src.read("b.xex"));
  EXPECT_EQ(f.programBytes(2), f.src.read("c.xex"));
  EXPECT_EQ(f.contents().intro, (std::vector<Bytes>{text("My games")}));
  EXPECT_EQ(workFilesIn(f.dst.path()), std::vector<std::string>{});
}

TEST(NoDosChanges, AProgramOfTheSameNameTakesTheOldOnesPlace) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex"}, "menu.txt");
  ASSERT_EQ(f.pack({u"new\\a.xex"}), 0);
  EXPECT_EQ(f.programs(), (std::vector<std::string>{"A.XEX First one", "B.XEX Second one"}));
  EXPECT_EQ(f.programBytes(0), f.src.read("new_a.xex"));
  EXPECT_EQ(f.programBytes(1), f.src.read("b.xex"));
}

TEST(NoDosChanges, ANewMenuTextOrPictureTakesThePlaceOfTheDisksOwn) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex"}, "menu.txt", "picture.scr");
  DiskImage before;
  before.open(f.disk());
  const auto picture = readNoDosDisk(before).picture;
  ASSERT_EQ(picture.size(), 960u);

  // A program alone: text and picture stay.
  ASSERT_EQ(f.pack({u"c.xex"}), 0);
  EXPECT_EQ(f.contents().picture, picture);
  EXPECT_EQ(f.contents().intro, (std::vector<Bytes>{text("My games")}));

  // A menu text alone: its intro and titles, the picture stays.
  ASSERT_EQ(f.pack({u"other.txt"}), 0);
  EXPECT_EQ(f.contents().intro,
            (std::vector<Bytes>{text("  Other games"), text(""), text("below")}));
  // Programs without a title there are named after their names on the disk.
  EXPECT_EQ(f.programs(), (std::vector<std::string>{"A.XEX One", "B.XEX B", "C.XEX C"}));
  EXPECT_EQ(f.contents().picture, picture);

  // Another picture: the text that the disk now has stays.
  f.src.write("picture.scr", text("PLEASE WAIT\n"));
  ASSERT_EQ(f.pack({u"picture.scr"}), 0);
  EXPECT_NE(f.contents().picture, picture);
  EXPECT_EQ(f.contents().picture[0], atasciiToScreenCode('P'));
  EXPECT_EQ(f.contents().intro.size(), 3u);
}

TEST(NoDosChanges, ADiskOfOneProgramGetsAMenu) {
  NoDosFixture f;
  f.build({"a.xex"});
  ASSERT_EQ(f.listing(), (std::vector<std::string>{"BOOT.BIN", "PROGRAM.XEX"}));
  ASSERT_EQ(f.pack({u"b.xex"}), 0);
  EXPECT_EQ(f.listing(),
            (std::vector<std::string>{"BOOT.BIN", "MENU.XEX", "PROGRAM.XEX", "B.XEX"}));
  EXPECT_EQ(f.programBytes(0), f.src.read("a.xex"));
  EXPECT_EQ(f.programBytes(1), f.src.read("b.xex"));
}

TEST(NoDosChanges, TheSettingsChooseTheLoader) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex"}, "menu.txt");
  f.settings.NoDosPack = true;
  f.settings.NoDosHs = true;
  ASSERT_EQ(f.pack({u"c.xex"}), 0);
  DiskImage image;
  image.open(f.disk());
  EXPECT_EQ(openFileSystem(image)->dosName(),
            "NoDOS (a menu and 3 programs, ZX02, high-speed SIO, no DOS)");
  EXPECT_EQ(f.programBytes(2), f.src.read("c.xex"));
}

TEST(NoDosChanges, DeletedProgramsLeaveTheMenu) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex", "c.xex"}, "menu.txt");
  ASSERT_EQ(f.remove({u"b.xex"}), 0);
  EXPECT_EQ(f.programs(), (std::vector<std::string>{"A.XEX First one", "C.XEX c"}));
  EXPECT_EQ(f.programBytes(1), f.src.read("c.xex"));
  ASSERT_EQ(f.remove({u"A.XEX", u"nothing.xex"}), 0);
  EXPECT_EQ(f.programs(), (std::vector<std::string>{"C.XEX c"}));
  EXPECT_EQ(f.contents().intro, (std::vector<Bytes>{text("My games")}));
}

struct RefusedChange {
  const char* name;
  std::vector<std::u16string> packed; // packed, or else deleted
  std::vector<std::u16string> deleted;
  std::string box;
};

void PrintTo(const RefusedChange& c, std::ostream* os) { *os << c.name; }

class NoDosRefusals : public testing::TestWithParam<RefusedChange> {};

TEST_P(NoDosRefusals, ShowWhyAndLeaveTheDiskAsItWas) {
  NoDosFixture f;
  f.build({"a.xex", "b.xex"}, "menu.txt");
  const Bytes before = f.dst.read("disk.atr");
  const auto& c = GetParam();
  auto shown =
      withErrorBox([&] { return c.packed.empty() ? f.remove(c.deleted) : f.pack(c.packed); });
  EXPECT_EQ(shown, std::make_pair(19, "ZORVA error: " + c.box + "\n"));
  EXPECT_EQ(f.dst.read("disk.atr"), before);
  EXPECT_EQ(workFilesIn(f.dst.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    NoDosChanges, NoDosRefusals,
    testing::Values(
        RefusedChange{"EveryProgram",
                      {},
                      {u"A.XEX", u"B.XEX"},
                      "Cannot delete files: a NoDOS disk keeps at least one program"},
        RefusedChange{"TheMenu",
                      {},
                      {u"MENU.XEX"},
                      "Cannot delete files: only programs can be deleted from a NoDOS disk: "
                      "MENU.XEX"},
        RefusedChange{"TheLoader",
                      {},
                      {u"A.XEX", u"BOOT.BIN"},
                      "Cannot delete files: only programs can be deleted from a NoDOS disk: "
                      "BOOT.BIN"},
        RefusedChange{"AnEleventhProgram",
                      {u"c.xex", u"new_a.xex", u"new\\a.xex", u"c.xex", u"c.xex", u"c.xex",
                       u"c.xex", u"c.xex", u"c.xex", u"c.xex"},
                      {},
                      "Cannot pack files: a NoDOS menu has up to 10 programs (keys 1-9 and 0), "
                      "not 11"},
        RefusedChange{"TooManyTitles",
                      {u"three.txt"},
                      {},
                      "Cannot pack files: the menu text has 3 titles after ---, but there are 2 "
                      "programs"}),
    [](const testing::TestParamInfo<RefusedChange>& info) { return std::string(info.param.name); });

TEST(NoDosChanges, ADiskThatCannotBeReadBackWholeIsRefused) {
  struct Case {
    const char* name;
    Bytes disk;
    std::string why;
  };
  std::vector<Case> cases;
  {
    NoDosFixture f;
    f.build({"a.xex", "b.xex"}, "menu.txt");
    DiskImage image;
    image.open(f.disk());
    // Program 2's first sector beyond the disk.
    auto first = noDosFirstStreamSector(image);
    Bytes atr = image.imageBytes();
    for (std::uint32_t n = first; n < first + 20; ++n) {
      auto s = image.sector(n);
      for (std::size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] == 'M' && s[i + 1] == 'E' && s[i + 2] == 'N' && s[i + 3] == 'U') {
          const std::size_t table = 16 + (n - 1) * 128 + i - kMenuMarkerAt;
          atr[table + kMenuSectorHighAt + 1] = 0x7F;
          n = first + 20;
          break;
        }
      }
    }
    cases.push_back({"MenuPointsBeyondTheDisk", atr, "damaged NoDOS disk (menu)"});
  }
  NoDosLayout withIntro;
  withIntro.intro = xexProgram(0x3000, counting(100));
  withIntro.programs = {plainProgram("GAME.XEX", 0x4000, 300)};
  cases.push_back({"AnIntroWouldBeLost", layOutNoDosDisk(withIntro).disk.imageBytes(),
                   "the intro program (INTRO.XEX) would be lost"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NoDosFixture f;
    f.dst.write("disk.atr", c.disk);
    const std::string why = "the NoDOS disk cannot be read back whole: " + c.why + "\n";
    EXPECT_EQ(withErrorBox([&] { return f.pack({u"c.xex"}); }),
              std::make_pair(19, "ZORVA error: Cannot pack files: " + why));
    EXPECT_EQ(f.dst.read("disk.atr"), c.disk);
  }
}

} // namespace
