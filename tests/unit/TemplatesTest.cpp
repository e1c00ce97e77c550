#include "fs/FileSystem.h"
#include "names/AtariNames.h"
#include "settings/Settings.h"
#include "support/Dos2Disks.h"
#include "support/TempDir.h"
#include "templates/NewImage.h"
#include "templates/TemplateCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

using namespace atr;
using namespace atr::test;

namespace {

const std::filesystem::path kTestData = ZORVA_TESTDATA;

std::string createError(std::string_view key, const TempDir& dir, const std::string& file,
                        const std::u16string& userDir = u"") {
  try {
    createFromTemplate(key, dir.host(file), userDir);
  } catch (const AtrError& e) {
    return e.what();
  }
  return "";
}

// A user template folder holding one real disk under a catalog key.
struct UserTemplate {
  TempDir dir;
  bool present = false;
  UserTemplate(const std::string& key, const char* testImage) {
    auto source = kTestData / testImage;
    if (std::filesystem::exists(source)) {
      std::filesystem::create_directory(dir.file("templates"));
      std::filesystem::copy_file(source, dir.file("templates/" + key + ".atr"));
      present = true;
    }
  }
  std::u16string folder() const { return dir.host(""); }
};

bool allFreeSectorsZero(DiskImage& image, FileSystem& fs) {
  // Every sector no file, directory or system area uses reads as zeros: the
  // free count equals the number of zeroed sectors at least.
  std::uint32_t zero = 0;
  for (std::uint32_t n = 4; n <= image.sectorCount; ++n) {
    auto s = image.sector(n);
    zero += std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0; }) ? 1 : 0;
  }
  return zero >= fs.freeSectors();
}

} // namespace

TEST(Templates, CatalogRows) {
  auto catalog = templateCatalog();
  ASSERT_EQ(catalog.size(), 69u);
  EXPECT_EQ(catalog[0].key, "nodos");
  EXPECT_EQ(catalog[0].resourceId, 0);
  std::set<std::string> keys;
  std::set<int> ids;
  for (const auto& row : catalog) {
    EXPECT_TRUE(keys.insert(row.key).second) << row.key;
    EXPECT_EQ(row.key, [&] {
      std::string lower = row.key;
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return lower;
    }());
    if (row.resourceId != 0) {
      EXPECT_TRUE(ids.insert(row.resourceId).second) << row.key;
      EXPECT_TRUE(row.resourceId >= 201 && row.resourceId <= 273) << row.key;
      EXPECT_TRUE(row.resourceId < 245 || row.resourceId > 249) << row.key;
    }
  }
  EXPECT_EQ(catalog[4].key, "mydos455");
  EXPECT_EQ(catalog[4].resourceId, 204);
  EXPECT_EQ(catalog[4].keepFiles, "DOS.SYS;DUP.SYS");
  EXPECT_EQ(catalog[13].keepFiles, "DOS;DOS\\XBW130.DOS");
  EXPECT_EQ(catalog[32].keepFiles, "*");
  EXPECT_EQ(catalog[31].resourceId, 268);
  EXPECT_EQ(catalog[68].key, "lumodos2rw8_720khs");
  EXPECT_EQ(catalog[68].resourceId, 273);
  EXPECT_EQ(catalog[6].description, "MyDOS blank (no DOS), 1440 x 128 (180K)");
}

TEST(Templates, LookupIgnoresCase) {
  EXPECT_EQ(findTemplate("MYDOS455")->resourceId, 204);
  EXPECT_EQ(findTemplate("SpArTa32G")->key, "sparta32g");
  EXPECT_FALSE(findTemplate("nosuchkey"));
  EXPECT_FALSE(findTemplate(""));
}

TEST(Templates, SettingsKeepOnlyKnownKeys) {
  TempDir dir;
  struct Case {
    const char* stored;
    const char* read;
  };
  for (const Case& c : {Case{"nosuchkey", "mydos455"}, Case{"MYDOS455", "MYDOS455"},
                        Case{"nodos", "nodos"}, Case{"", "mydos455"}}) {
    std::string ini = std::string("[ZORVA]\nNewTemplate=") + c.stored + "\n";
    dir.write("zorva.ini", Bytes(ini.begin(), ini.end()));
    EXPECT_EQ(loadSettingsFrom(dir.host("zorva.ini")).NewTemplate, c.read) << c.stored;
  }
}

TEST(Templates, RefusalsLeaveTheFileAlone) {
  TempDir dir;
  dir.write("x.atr", Bytes{});
  EXPECT_EQ(createError("nosuchkey", dir, "x.atr"), "unknown template: nosuchkey");
  EXPECT_EQ(createError("NoDos", dir, "x.atr"),
            "a NoDOS disk is made from one XEX file: use -x in the command line, or pack one XEX "
            "file in the plugin");
  // Vendor DOS disks are not built in; without the user's own copy there is
  // nothing to make the disk from.
  EXPECT_EQ(createError("dos25", dir, "x.atr"), "template resource missing: dos25");
  EXPECT_EQ(dir.read("x.atr"), Bytes{});
}

// The built-in empty MyDOS disks, also standing in for MyDOS 4.55 (which is
// not shipped): the layout real MyDOS writes for the geometry, VTOC sectors
// counting down from 360.
struct BlankCase {
  const char* name;
  const char* key;
  std::uint32_t sectors;
  std::uint16_t size;
  std::uint8_t vtocCode;
  std::uint32_t freeSectors; // all but boot, VTOC and root directory
};

class BuiltInBlank : public testing::TestWithParam<BlankCase> {};

TEST_P(BuiltInBlank, IsAnEmptyMyDosDiskThatFillsToTheLastSector) {
  const BlankCase& c = GetParam();
  TempDir dir;
  createFromTemplate(c.key, dir.host("new.atr"), u"");
  DiskImage image;
  image.open(dir.host("new.atr"));
  EXPECT_EQ(image.sectorCount, c.sectors);
  EXPECT_EQ(image.sectorSize, c.size);
  EXPECT_EQ(image.sector(360)[0], c.vtocCode);
  auto fs = openFileSystem(image);
  EXPECT_EQ(fs->dosName(), "MyDOS");
  EXPECT_TRUE(fs->list(true).empty());
  EXPECT_EQ(fs->freeSectors(), c.freeSectors);
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  // The disk takes a file that fills every free sector.
  Bytes big(std::size_t{fs->freeSectors()} * fs->dataBytesPerSector(), 0x5A);
  fs->addFile("", "BIG.DAT", big, DateTime{});
  EXPECT_EQ(fs->freeSectors(), 0u);
  EXPECT_EQ(fs->read(fs->list(false).at(0)), big);
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Templates, BuiltInBlank,
    testing::Values(BlankCase{"MyDos455Sd", "mydos455", 720, 128, 2, 720 - 3 - 1 - 8},
                    BlankCase{"MyDos455Ed", "mydos455ed", 1040, 128, 3, 1040 - 3 - 2 - 8},
                    BlankCase{"Blank180k", "mydos180k", 1440, 128, 3, 1440 - 3 - 2 - 8},
                    BlankCase{"Blank360k", "mydos360k", 1440, 256, 3, 1440 - 3 - 1 - 8},
                    BlankCase{"Blank720kUpperCaseKey", "MYDOS720K", 2880, 256, 4,
                              2880 - 3 - 2 - 8}),
    [](const testing::TestParamInfo<BlankCase>& info) { return info.param.name; });

TEST(Templates, EmptyEdDiskHasTheVtocOfRealMyDos) {
  // A 1040-sector disk formatted by MyDOS 4.50: VTOC code 3, 1027 usable
  // sectors, the bitmap running on from sector 360 into sector 359.
  auto real = kTestData / "mydos/mydos450t_ed.atr";
  if (!std::filesystem::exists(real)) {
    GTEST_SKIP() << "no shared test images";
  }
  DiskImage theirs;
  theirs.load(readFileBytes(real));
  TempDir dir;
  createFromTemplate("mydos455ed", dir.host("new.atr"), u"");
  DiskImage ours;
  ours.open(dir.host("new.atr"));
  auto head = [](DiskImage& image) {
    auto vtoc = image.sector(360);
    return Bytes(vtoc.begin(), vtoc.begin() + 3);
  };
  EXPECT_EQ(head(ours), head(theirs));
  // From the bitmap byte of sector 1040 (VTOC byte 140) on, both are alike.
  auto tail = [](DiskImage& image) {
    auto second = image.sector(359);
    return Bytes(second.begin() + 12, second.end());
  };
  EXPECT_EQ(tail(ours), tail(theirs));
}

TEST(Templates, UserDiskKeepsOnlyTheDosFiles) {
  UserTemplate user("dos25", "dos2/dos20s_master_atrcopy.atr");
  if (!user.present) {
    GTEST_SKIP() << "no shared test images";
  }
  TempDir out;
  createFromTemplate("DOS25", out.host("new.atr"), user.folder());
  DiskImage image;
  image.open(out.host("new.atr"));
  auto fs = openFileSystem(image);
  std::vector<std::string> names;
  for (const auto& e : fs->list(true)) {
    names.push_back(e.path);
    EXPECT_FALSE(e.isDeleted);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"DOS.SYS", "DUP.SYS"}));
  EXPECT_TRUE(allFreeSectorsZero(image, *fs));
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
}

TEST(Templates, UserDiskWithDirectoriesIsClearedDeepestFirst) {
  UserTemplate user("mydos455", "mydos/mydos_subdirs_xedisk.atr");
  if (!user.present) {
    GTEST_SKIP() << "no shared test images";
  }
  TempDir out;
  createFromTemplate("mydos455", out.host("new.atr"), user.folder());
  DiskImage image;
  image.open(out.host("new.atr"));
  auto fs = openFileSystem(image);
  for (const auto& e : fs->list(true)) {
    EXPECT_TRUE(e.path == "DOS.SYS" || e.path == "DUP.SYS") << e.path;
    EXPECT_FALSE(e.isDeleted);
  }
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
}

TEST(Templates, StarRowsAreWrittenAsStored) {
  UserTemplate user("dosxe", "dosxe/dosxe_master.atr");
  if (!user.present) {
    GTEST_SKIP() << "no shared test images";
  }
  TempDir out;
  createFromTemplate("dosxe", out.host("xe.atr"), user.folder());
  Bytes stored = readFileBytes(kTestData / "dosxe/dosxe_master.atr");
  Bytes written = out.read("xe.atr");
  DiskImage expected;
  expected.load(stored);
  EXPECT_EQ(written, expected.imageBytes());
}

TEST(Templates, SpartaDisksGetAFreshByte39) {
  UserTemplate user("sparta32g", "sparta/bwdos130_a_ed.atr");
  if (!user.present) {
    GTEST_SKIP() << "no shared test images";
  }
  TempDir out;
  createFromTemplate("sparta32g", out.host("a.atr"), user.folder());
  DiskImage a;
  a.open(out.host("a.atr"));
  auto fs = openFileSystem(a);
  ASSERT_NE(fs->dosName().find("Sparta"), std::string::npos);
  EXPECT_TRUE(fs->list(true).empty()); // X32G.DOS is not on this disk: nothing stays
  // Apart from byte 39 of the boot sector, creation is repeatable.
  createFromTemplate("sparta32g", out.host("b.atr"), user.folder());
  Bytes fa = out.read("a.atr");
  Bytes fb = out.read("b.atr");
  ASSERT_EQ(fa.size(), fb.size());
  fa[16 + 39] = fb[16 + 39] = 0;
  EXPECT_EQ(fa, fb);
}

// A template whose bitmap marks sectors of its files free would give a new
// disk whose free space is wrong: nothing is made from it.
TEST(Templates, SpartaDiskWithADamagedBitmapMakesNoDisk) {
  UserTemplate user("sparta32g", "sparta/spartados23.atr");
  if (!user.present) {
    GTEST_SKIP() << "no shared test images";
  }
  TempDir out;
  EXPECT_EQ(createError("sparta32g", out, "a.atr", user.folder()), "damaged sector map");
  EXPECT_FALSE(std::filesystem::exists(out.file("a.atr")));
}
