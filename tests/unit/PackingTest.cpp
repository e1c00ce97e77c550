#include "plugin/Packing.h"
#include "fs/FileSystem.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/Exports.h"
#include "plugin/WcxApi.h"
#include "support/Dos2Disks.h"
#include "support/ErrorBox.h"
#include "support/SpartaDisks.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

using namespace atr;
using namespace atr::test;

namespace {

const std::filesystem::path kTestData = ZORVA_TESTDATA;

std::u16string u(const std::string& s) { return platform::utf8ToUtf16(s); }

// A host folder with source files and a target image beside it.
struct PackFixture {
  TempDir src;
  TempDir dst;
  Settings settings;

  PackFixture() { settings.NewTemplate = "mydos180k"; }

  void file(const std::string& path, std::size_t size, std::uint8_t fill = 0x41) {
    std::filesystem::create_directories(src.file(path).parent_path());
    src.write(path, Bytes(size, fill));
  }
  std::u16string target() const { return dst.host("disk.atr"); }
  int pack(const std::vector<std::string>& items, int flags = 0, const std::string& subPath = "") {
    std::vector<std::u16string> wide;
    for (const auto& i : items) {
      wide.push_back(u(i));
    }
    return packCore(target(), u(subPath), src.host(""), wide, flags, settings, u"");
  }
  int remove(const std::vector<std::string>& items) {
    std::vector<std::u16string> wide;
    for (const auto& i : items) {
      wide.push_back(u(i));
    }
    return deleteCore(target(), wide);
  }
  // path -> size of every live entry (directories -1).
  std::map<std::string, long> listing() {
    DiskImage image;
    image.open(target());
    auto fs = openFileSystem(image);
    std::map<std::string, long> out;
    for (const auto& e : fs->list(false)) {
      out[e.path] = e.isDirectory ? -1 : static_cast<long>(e.size);
    }
    return out;
  }
};

int gCalls = 0;
int stopAtThird(char16_t*, int) { return ++gCalls == 3 ? 0 : 1; }

} // namespace

TEST(Packing, PathHelpers) {
  EXPECT_EQ(normaliseArchivePath("/a/b>c\\\\"), "a\\b\\c");
  EXPECT_EQ(normaliseArchivePath("\\\\x\\\\y\\"), "x\\\\y");
  EXPECT_EQ(normaliseArchivePath("\\\\"), "");
  EXPECT_EQ(joinArchivePath("", "b"), "b");
  EXPECT_EQ(joinArchivePath("a", ""), "a");
  EXPECT_EQ(joinArchivePath("a", "b"), "a\\b");
  EXPECT_EQ(parentPart("a\\b\\c"), "a\\b");
  EXPECT_EQ(parentPart("c"), "");
  EXPECT_EQ(fileNamePart("a\\b\\c"), "c");
  EXPECT_EQ(fileNamePart("c"), "c");
  EXPECT_EQ(joinSource(u"/src", u"d/x"), u"/src/d/x");
  EXPECT_EQ(joinSource(u"/src/", u"x"), u"/src/x");
  EXPECT_EQ(joinSource(u"", u"x"), u"x");
  const char16_t wide[] = u"a.xex\0dir\\\0dir\\b.txt\0";
  EXPECT_EQ(parseFileList(wide), (std::vector<std::u16string>{u"a.xex", u"dir\\", u"dir\\b.txt"}));
  const char narrow[] = "one\0two\0";
  EXPECT_EQ(parseFileList(narrow), (std::vector<std::u16string>{u"one", u"two"}));
  EXPECT_TRUE(parseFileList(static_cast<const char16_t*>(nullptr)).empty());
}

TEST(Packing, NewImageThenFilesIntoRootAndSubPath) {
  PackFixture f;
  f.file("readme.txt", 300);
  f.file("GAMES/pac.xex", 1000);
  f.file("New folder/deep/x.bin", 10);
  ASSERT_EQ(f.pack({"readme.txt"}), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"README.TXT", 300}}));
  // Without flag 2 the item lands in SubPath itself; SubPath is created.
  ASSERT_EQ(f.pack({"GAMES\\pac.xex"}, 0, "sub/inner"), 0);
  // With flag 2 the item's folders are recreated below SubPath, found
  // without regard to case.
  ASSERT_EQ(f.pack({"GAMES\\pac.xex"}, 2, "SUB"), 0);
  ASSERT_EQ(f.pack({"New folder\\", "New folder\\deep\\", "New folder\\deep\\x.bin"}, 2), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"README.TXT", 300},
                                                      {"SUB", -1},
                                                      {"SUB\\INNER", -1},
                                                      {"SUB\\INNER\\PAC.XEX", 1000},
                                                      {"SUB\\GAMES", -1},
                                                      {"SUB\\GAMES\\PAC.XEX", 1000},
                                                      {"NEWFOLDE", -1},
                                                      {"NEWFOLDE\\DEEP", -1},
                                                      {"NEWFOLDE\\DEEP\\X.BIN", 10}}));
  // Packing the same name again replaces the file.
  f.file("readme.txt", 5);
  ASSERT_EQ(f.pack({"readme.txt"}), 0);
  EXPECT_EQ(f.listing().at("README.TXT"), 5);
  DiskImage image;
  image.open(f.target());
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
}

TEST(Packing, KeepCaseAndFlatDisks) {
  PackFixture f;
  f.settings.KeepCase = true;
  f.file("dir/Mixed.Txt", 3);
  ASSERT_EQ(f.pack({"dir\\Mixed.Txt"}, 2), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"dir", -1}, {"dir\\Mixed.Txt", 3}}));

  // Atari DOS 2 has no directories: SubPath and folders are ignored.
  PackFixture flat;
  DiskImage dos2 = atr::test::formatDos2Disk(atr::test::dos2Format());
  dos2.save(flat.target());
  flat.file("a/b/c.com", 7);
  ASSERT_EQ(flat.pack({"a\\", "a\\b\\", "a\\b\\c.com"}, 2, "SUB"), 0);
  EXPECT_EQ(flat.listing(), (std::map<std::string, long>{{"C.COM", 7}}));
}

TEST(Packing, MovingRemovesSourcesOnlyAfterSuccess) {
  PackFixture f;
  f.file("d/one.dat", 10);
  f.file("d/keep/two.dat", 10);
  f.file("three.dat", 10);
  // Directory d/keep still holds a file that was not packed: it stays.
  ASSERT_EQ(f.pack({"d\\", "d\\one.dat", "d\\keep\\", "three.dat"}, 1 | 2), 0);
  EXPECT_FALSE(std::filesystem::exists(f.src.file("d/one.dat")));
  EXPECT_FALSE(std::filesystem::exists(f.src.file("three.dat")));
  EXPECT_TRUE(std::filesystem::exists(f.src.file("d/keep/two.dat")));
  EXPECT_TRUE(std::filesystem::exists(f.src.file("d")));

  // A failed pack moves nothing.
  f.file("four.dat", 10);
  EXPECT_EQ(f.pack({"four.dat", "missing.dat"}, 1), 18);
  EXPECT_TRUE(std::filesystem::exists(f.src.file("four.dat")));
}

TEST(Packing, FailuresLeaveTheImageAsItWas) {
  PackFixture f;
  f.file("a.dat", 100);
  f.file("b.dat", 100);
  f.file("c.dat", 100);
  ASSERT_EQ(f.pack({"a.dat"}), 0);
  Bytes before = f.dst.read("disk.atr");

  EXPECT_EQ(f.pack({"b.dat", "missing.dat"}), 18); // unreadable source
  std::filesystem::resize_file(f.src.file("c.dat"), 16u * 1024u * 1024u);
  EXPECT_EQ(f.pack({"b.dat", "c.dat"}), 18); // 16 MiB is too big
  EXPECT_EQ(f.dst.read("disk.atr"), before);

  // Cancelled at the third file.
  f.file("c.dat", 100);
  gCalls = 0;
  setProgressCallbackW(&stopAtThird);
  EXPECT_EQ(f.pack({"b.dat", "c.dat", "a.dat"}), 21);
  setProgressCallbackW(nullptr);
  EXPECT_EQ(gCalls, 3);
  EXPECT_EQ(f.dst.read("disk.atr"), before);

  // The disk fills up while the new image is written: nothing is lost.
  {
    FileSizeLimit limit(50000);
    EXPECT_EQ(withErrorBox([&] { return f.pack({"b.dat"}); }),
              std::make_pair(19, std::string("ZORVA error: Cannot pack files: cannot write image "
                                             "file: File too large\n")));
  }
  EXPECT_EQ(f.dst.read("disk.atr"), before);
  EXPECT_EQ(workFilesIn(f.dst.path()), std::vector<std::string>{});
}

TEST(Packing, ReadOnlyAndForeignTargets) {
  struct Case {
    const char* image;
    const char* existing; // a file on the disk that an empty file is packed over
    const char* deleted;
    const char* why; // the reason both error boxes give
  };
  for (const auto& [image, existing, deleted, why] :
       {Case{"dos4/dos4_master.atr", "QDOS.SYS", "QDOS.SYS", "Atari DOS 4 disks are read-only"},
        Case{"dosxe/dosxe_master.atr", "DOSXE.SYS", "DOSXE.SYS",
             "Atari DOS XE disks are read-only"},
        // A real disk whose bitmap marks sectors of its live files free.
        Case{"sparta/spartados23.atr", "MARIO.EXE", "LASTV8", "damaged sector map"}}) {
    if (!std::filesystem::exists(kTestData / image)) {
      GTEST_SKIP() << "no shared test images";
    }
    PackFixture f;
    std::filesystem::copy_file(kTestData / image, f.dst.file("disk.atr"));
    // The file may be written: the DOS on it is what refuses.
    std::filesystem::permissions(f.dst.file("disk.atr"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    Bytes before = f.dst.read("disk.atr");
    f.file("a.dat", 10);
    f.file(existing, 0);
    const std::string packBox = std::string("ZORVA error: Cannot pack files: ") + why + "\n";
    EXPECT_EQ(withErrorBox([&] { return f.pack({"a.dat"}); }), std::make_pair(19, packBox))
        << image;
    EXPECT_EQ(withErrorBox([&] { return f.pack({existing}); }), std::make_pair(19, packBox))
        << image;
    EXPECT_EQ(withErrorBox([&] { return f.remove({deleted}); }),
              std::make_pair(19, std::string("ZORVA error: Cannot delete files: ") + why + "\n"))
        << image;
    EXPECT_EQ(f.dst.read("disk.atr"), before) << image;
  }
  PackFixture text;
  text.dst.write("disk.atr", Bytes(100, 'x'));
  text.file("a.dat", 10);
  EXPECT_EQ(text.pack({"a.dat"}), 19);
  EXPECT_EQ(text.dst.read("disk.atr"), Bytes(100, 'x'));
}

TEST(Packing, CleanSpartaDosDiskTakesTheChangesADamagedOneRefuses) {
  PackFixture f;
  {
    DiskImage disk = makeSpartaDisk();
    auto fs = openFileSystem(disk);
    fs->addFile("", "MARIO.EXE", Bytes(3000, 0x4D), {});
    fs->addFile("", "LASTV8", Bytes(500, 0x4C), {});
    fs.reset();
    disk.save(f.target());
  }
  f.file("a.dat", 10);
  f.file("MARIO.EXE", 0);
  EXPECT_EQ(f.pack({"a.dat"}), 0);
  EXPECT_EQ(f.pack({"MARIO.EXE"}), 0);
  EXPECT_EQ(f.remove({"LASTV8"}), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"A.DAT", 10}, {"MARIO.EXE", 0}}));
}

TEST(Packing, NoDosTargetIsNotCreatedWhenTheBuildFails) {
  PackFixture f;
  f.settings.NewTemplate = "nodos";
  f.file("game.xex", 10);
  EXPECT_EQ(f.pack({"game.xex"}), 19);
  EXPECT_FALSE(std::filesystem::exists(f.dst.file("disk.atr")));
}

TEST(Packing, DeletingFilesAndTrees) {
  PackFixture f;
  f.file("top.dat", 10);
  f.file("SUB/a.dat", 10);
  f.file("SUB/IN/b.dat", 10);
  ASSERT_EQ(f.pack({"top.dat", "SUB\\", "SUB\\a.dat", "SUB\\IN\\", "SUB\\IN\\b.dat"}, 2), 0);
  ASSERT_EQ(f.listing().size(), 5u);
  EXPECT_EQ(f.remove({"sub", "nothing.here"}), 0); // a directory without \*.* stays
  EXPECT_EQ(f.listing().size(), 5u);
  EXPECT_EQ(f.remove({"top.dat"}), 0);
  EXPECT_EQ(f.remove({"Sub\\*.*"}), 0);
  EXPECT_TRUE(f.listing().empty());
  DiskImage image;
  image.open(f.target());
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  EXPECT_EQ(f.remove({"x"}), 0);
  TempDir none;
  EXPECT_EQ(deleteCore(none.host("missing.atr"), {u"x"}), 19);
}

struct SeparatorCase {
  const char* name;
  char separator;
};

class PackingSeparators : public ::testing::TestWithParam<SeparatorCase> {};

// Double Commander on Linux sends "/" where Total Commander sends "\\"; the
// Linux build takes both in items, SubPath and the whole-directory mark.
TEST_P(PackingSeparators, PackMoveAndDeleteTrees) {
  auto p = [](std::string s) {
    std::replace(s.begin(), s.end(), '|', GetParam().separator);
    return s;
  };
  PackFixture f;
  f.file("top.dat", 10);
  f.file("SUB/a.dat", 20);
  f.file("SUB/IN/b.dat", 30);
  ASSERT_EQ(f.pack({"top.dat", p("SUB|"), p("SUB|a.dat"), p("SUB|IN|"), p("SUB|IN|b.dat")},
                   wcx::kPackSavePaths | wcx::kPackMoveFiles, p("DEST|INNER|")),
            0);
  // Moved: the files are gone and so are the folders they emptied.
  EXPECT_FALSE(std::filesystem::exists(f.src.file("top.dat")));
  EXPECT_FALSE(std::filesystem::exists(f.src.file("SUB")));
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"DEST", -1},
                                                      {"DEST\\INNER", -1},
                                                      {"DEST\\INNER\\TOP.DAT", 10},
                                                      {"DEST\\INNER\\SUB", -1},
                                                      {"DEST\\INNER\\SUB\\A.DAT", 20},
                                                      {"DEST\\INNER\\SUB\\IN", -1},
                                                      {"DEST\\INNER\\SUB\\IN\\B.DAT", 30}}));
  EXPECT_EQ(f.remove({p("DEST|INNER|SUB|IN|*.*"), p("DEST|INNER|TOP.DAT")}), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"DEST", -1},
                                                      {"DEST\\INNER", -1},
                                                      {"DEST\\INNER\\SUB", -1},
                                                      {"DEST\\INNER\\SUB\\A.DAT", 20}}));
}

const SeparatorCase kSeparators[] = {{"Backslashes", '\\'}, {"Slashes", '/'}};

INSTANTIATE_TEST_SUITE_P(Packing, PackingSeparators, ::testing::ValuesIn(kSeparators),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Packing, ExportsConvertTheirArguments) {
  // Through the exports the settings come from zorva.ini next to the module,
  // which the tests leave alone: the defaults hold.
  PackFixture f;
  f.file("a.dat", 10);
  DiskImage disk = atr::test::formatDos2Disk(atr::test::myDosFormat());
  disk.save(f.target());
  std::u16string target = f.target();
  std::u16string src = f.src.host("");
  std::u16string list = u"a.dat";
  list.push_back(0);
  list.push_back(0);
  EXPECT_EQ(PackFilesW(target.data(), nullptr, src.data(), list.data(), 0), 0);
  std::string narrowTarget = platform::utf16ToUtf8(target);
  std::string deleteList("A.DAT\0", 7);
  EXPECT_EQ(DeleteFiles(narrowTarget.data(), deleteList.data()), 0);
  EXPECT_TRUE(f.listing().empty());
}

TEST(Packing, NewImagesWorkWithTheDefaultSettings) {
  // No zorva.ini and no user templates: the default template makes an empty
  // 720-sector MyDOS disk, both for packing into a missing file and for an
  // empty file that is opened.
  PackFixture f;
  f.file("a.dat", 10);
  std::u16string src = f.src.host("");
  std::u16string list = u"a.dat";
  list.push_back(0);
  list.push_back(0);
  std::u16string target = f.target();
  ASSERT_EQ(PackFilesW(target.data(), nullptr, src.data(), list.data(), 0), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"A.DAT", 10}}));
  auto expectMyDos720 = [](const std::u16string& path) {
    DiskImage image;
    image.open(path);
    EXPECT_EQ(image.sectorCount, 720u);
    EXPECT_EQ(image.sectorSize, 128u);
    EXPECT_EQ(openFileSystem(image)->dosName(), "MyDOS");
    EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  };
  expectMyDos720(target);

  // An empty file that is opened shows the empty disk that packing into it
  // would make, and stays as it is.
  f.dst.write("empty.atr", Bytes{});
  std::u16string empty = f.dst.host("empty.atr");
  wcx::OpenArchiveDataW open{};
  open.ArcName = empty.data();
  wcx::Handle handle = OpenArchiveW(&open);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(open.OpenResult, 0);
  wcx::HeaderDataExW header{};
  EXPECT_EQ(ReadHeaderExW(handle, &header), 10); // no files yet
  CloseArchive(handle);
  EXPECT_EQ(f.dst.read("empty.atr"), Bytes{});
  ASSERT_EQ(PackFilesW(empty.data(), nullptr, src.data(), list.data(), 0), 0);
  expectMyDos720(empty);
}

namespace {

// Every file below a folder with its bytes: what a refused pack must leave
// exactly as it was (the image, the sources, and no leftover files).
std::map<std::string, Bytes> folderContents(const std::filesystem::path& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      out[std::filesystem::relative(e.path(), root).string()] = readFileBytes(e.path());
    }
  }
  return out;
}

// Runs a pack and returns its code together with the error box it showed.
std::pair<int, std::string> packShowing(const std::u16string& target, const std::string& subPath,
                                        const std::u16string& srcPath,
                                        const std::vector<std::string>& items, int flags,
                                        const Settings& settings) {
  std::vector<std::u16string> wide;
  for (const auto& i : items) {
    wide.push_back(u(i));
  }
  return withErrorBox(
      [&] { return packCore(target, u(subPath), srcPath, wide, flags, settings, u""); });
}

struct RefusedPack {
  std::string name;
  bool emptyTarget; // a zero-length target instead of a disk holding DOS.SYS
  std::vector<std::string> items;
  int flags;
  std::string subPath;
  std::string message; // the text after "Cannot pack files: "
};

void PrintTo(const RefusedPack& c, std::ostream* os) { *os << c.name; }

// Folder names of no Latin letters: both become NONAME on the Atari.
const std::string kJapan = "\xE6\x97\xA5\xE6\x9C\xAC";
const std::string kChina = "\xE4\xB8\xAD\xE5\x9B\xBD";

class PackingRefusal : public testing::TestWithParam<RefusedPack> {};

} // namespace

// Sources and image share one folder, so that an item can be the image.
TEST_P(PackingRefusal, ShowsWhyAndChangesNothing) {
  const RefusedPack& c = GetParam();
  TempDir dir;
  Settings settings;
  settings.NewTemplate = "mydos180k";
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("verylongdir1"));
  std::filesystem::create_directories(dir.file("verylongdir2"));
  std::uint8_t fill = 1;
  std::filesystem::create_directories(dir.file("verylongname"));
  std::filesystem::create_directories(dir.file(kJapan));
  std::filesystem::create_directories(dir.file(kChina));
  for (const std::string& name : std::vector<std::string>{
           "dos.sys", "x.txt", "a/x.txt", "verylongname1.txt", "verylongname2.txt",
           "verylongdir1/a.txt", "verylongdir2/a.txt", "verylongname/x.txt", "verylongnamex",
           kJapan + "/a.txt", kChina + "/b.txt"}) {
    dir.write(name, Bytes(200, fill++));
  }
  std::u16string target = dir.host("disk.atr");
  if (c.emptyTarget) {
    dir.write("disk.atr", {});
  } else {
    ASSERT_EQ(packCore(target, u"", dir.host(""), {u"dos.sys"}, 0, settings, u""), 0);
    std::filesystem::create_hard_link(dir.file("disk.atr"), dir.file("link.atr"));
  }
  auto before = folderContents(dir.path());

  auto [rc, box] = packShowing(target, c.subPath, dir.host(""), c.items, c.flags, settings);
  EXPECT_EQ(rc, 19);
  EXPECT_EQ(box, "ZORVA error: Cannot pack files: " + c.message + "\n");
  EXPECT_EQ(folderContents(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Packing, PackingRefusal,
    testing::Values(
        RefusedPack{"TargetItselfWhenMoving",
                    false,
                    {"x.txt", "disk.atr"},
                    1,
                    "",
                    "the image cannot be packed into itself: disk.atr"},
        RefusedPack{"TargetByAnotherPath",
                    false,
                    {"a\\..\\disk.atr"},
                    0,
                    "",
                    "the image cannot be packed into itself: a\\..\\disk.atr"},
        RefusedPack{"TargetThroughAHardLink",
                    false,
                    {"link.atr"},
                    1,
                    "",
                    "the image cannot be packed into itself: link.atr"},
        RefusedPack{"EmptyTargetItself",
                    true,
                    {"disk.atr"},
                    1,
                    "",
                    "the image cannot be packed into itself: disk.atr"},
        RefusedPack{"TwoItemsOneAtariName",
                    false,
                    {"verylongname1.txt", "verylongname2.txt"},
                    1,
                    "",
                    "two files get the same Atari name: verylongname1.txt and "
                    "verylongname2.txt"},
        RefusedPack{"TwoFoldersOneAtariName",
                    false,
                    {"verylongdir1\\a.txt", "verylongdir2\\a.txt"},
                    1 | 2,
                    "",
                    "two folders get the same Atari name: verylongdir1 and verylongdir2"},
        RefusedPack{"TwoFoldersOneAtariNameWithDifferentFiles",
                    false,
                    {"verylongdir1\\", "verylongdir1\\a.txt", "verylongdir2\\", "x.txt"},
                    2,
                    "",
                    "two folders get the same Atari name: verylongdir1 and verylongdir2"},
        RefusedPack{"FolderBelowTheTargetFolder",
                    false,
                    {"verylongdir1\\a.txt", "verylongdir2\\a.txt"},
                    2,
                    "SUB",
                    "two folders get the same Atari name: verylongdir1 and verylongdir2"},
        RefusedPack{"TwoCjkFoldersDoNotMergeIntoOne",
                    false,
                    {kJapan + "\\", kJapan + "\\a.txt", kChina + "\\", kChina + "\\b.txt"},
                    2,
                    "",
                    "two folders get the same Atari name: " + kJapan + " and " + kChina},
        RefusedPack{"AFileAndAFolderOfOneAtariName",
                    false,
                    {"verylongname\\x.txt", "verylongnamex"},
                    2,
                    "",
                    "a folder and a file get the same Atari name: verylongname and "
                    "verylongnamex"},
        RefusedPack{"ParentFolderInItem",
                    false,
                    {"x.txt", "..\\x.txt"},
                    2,
                    "",
                    "invalid folder in a packed path: ..\\x.txt"},
        RefusedPack{"ParentFolderIntoANewImage",
                    true,
                    {"a\\..\\x.txt"},
                    2,
                    "",
                    "invalid folder in a packed path: a\\..\\x.txt"},
        RefusedPack{"CurrentFolderInItem",
                    false,
                    {"a\\.\\x.txt"},
                    2,
                    "",
                    "invalid folder in a packed path: a\\.\\x.txt"},
        RefusedPack{"EmptyFolderInItem",
                    false,
                    {"a\\\\x.txt"},
                    2,
                    "",
                    "invalid folder in a packed path: a\\\\x.txt"},
        RefusedPack{"ParentFolderAsDirectoryItem",
                    false,
                    {"a\\..\\"},
                    0,
                    "",
                    "invalid folder in a packed path: a\\..\\"},
        RefusedPack{"ParentFolderInSubPath",
                    false,
                    {"x.txt"},
                    0,
                    "sub\\..",
                    "invalid folder in the image: sub\\.."},
        RefusedPack{
            "CurrentFolderAsSubPath", false, {"x.txt"}, 0, ".", "invalid folder in the image: ."},
        RefusedPack{
            "SubPathNamingAFile", false, {"x.txt"}, 0, "DOS.SYS", "not a directory: DOS.SYS"},
        RefusedPack{
            "SubPathBelowAFile", false, {"x.txt"}, 0, "dos.sys\\inner", "not a directory: dos.sys"},
        RefusedPack{
            "ItemFolderNamingAFile", false, {"dos.sys\\x.txt"}, 2, "", "not a directory: dos.sys"}),
    [](const testing::TestParamInfo<RefusedPack>& info) { return info.param.name; });

// Within one pack two host folders that meet on one Atari name are refused;
// a later pack finds the folder it meets and adds to it.
TEST(Packing, NamesThatMeetOnlyInTheirFolderAreKept) {
  PackFixture f;
  f.file("verylongdir1/a.txt", 10);
  f.file("verylongdir2/b.txt", 20);
  f.file("x.txt", 30);
  ASSERT_EQ(f.pack({"verylongdir1\\a.txt", "x.txt"}, 2), 0);
  ASSERT_EQ(f.pack({"verylongdir2\\b.txt"}, 2), 0);
  // The same name as a file packed by an earlier call is replaced.
  f.file("x.txt", 40);
  ASSERT_EQ(f.pack({"x.txt"}), 0);
  EXPECT_EQ(
      f.listing(),
      (std::map<std::string, long>{
          {"VERYLONG", -1}, {"VERYLONG\\A.TXT", 10}, {"VERYLONG\\B.TXT", 20}, {"X.TXT", 40}}));
}

TEST(Packing, NewFoldersWithBytesBeyondAscii) {
  PackFixture f;
  f.file("%C1dir/x.txt", 10);
  f.file("caf\xC3\xA9/y.txt", 20);
  f.file("z.txt", 30);
  ASSERT_EQ(f.pack({"%C1dir\\", "%C1dir\\x.txt", "caf\xC3\xA9\\y.txt"}, 2), 0);
  ASSERT_EQ(f.pack({"z.txt"}, 0, "%C1SUB"), 0);
  // Found again, without regard to case, instead of made twice.
  ASSERT_EQ(f.pack({"z.txt"}, 0, "%c1dir"), 0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{{"%C1DIR", -1},
                                                      {"%C1DIR\\X.TXT", 10},
                                                      {"%C1DIR\\Z.TXT", 30},
                                                      {"CAFE", -1},
                                                      {"CAFE\\Y.TXT", 20},
                                                      {"%C1SUB", -1},
                                                      {"%C1SUB\\Z.TXT", 30}}));
}

// The rule for names beyond ASCII goes by Unicode characters, the same on
// every host: accented letters lose their accents, other letters are dropped.
TEST(Packing, NamesBeyondAsciiGetTheirPlainLetters) {
  PackFixture f;
  f.file("\xC3\x9C"
         "ber file.txt",
         10);
  f.file("\xC3\xA4rger/\xE6\x97\xA5\xE6\x9C\xAC.txt", 20);
  ASSERT_EQ(f.pack({"\xC3\x9C"
                    "ber file.txt",
                    "\xC3\xA4rger\\\xE6\x97\xA5\xE6\x9C\xAC.txt"},
                   2),
            0);
  EXPECT_EQ(f.listing(), (std::map<std::string, long>{
                             {"UBERFILE.TXT", 10}, {"ARGER", -1}, {"ARGER\\NONAME.TXT", 20}}));
}

TEST(Packing, MovingNeverDeletesTheTarget) {
  TempDir dir;
  dir.write("disk.atr", Bytes(10, 1));
  dir.write("x.txt", Bytes(10, 2));
  moveSources(dir.host("disk.atr"), dir.host(""), {u"x.txt", u"disk.atr"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.txt")));
  EXPECT_EQ(dir.read("disk.atr"), Bytes(10, 1));
}

TEST(Packing, NoDosTemplateTakesItsRoadInAnyCase) {
  for (const char* key : {"nodos", "NODOS", "NoDos"}) {
    PackFixture f;
    f.settings.NewTemplate = key;
    f.file("game.xex", 10);
    auto [rc, box] = packShowing(f.target(), "", f.src.host(""), {"game.xex"}, 0, f.settings);
    EXPECT_EQ(rc, 19) << key;
    // The NoDOS builder, not the template, refuses what is no program.
    EXPECT_EQ(box, "ZORVA error: Cannot pack files: " +
                       platform::toNarrow(joinSource(f.src.host(""), u"game.xex")) +
                       " is not a binary load file (XEX)\n")
        << key;
    EXPECT_FALSE(std::filesystem::exists(f.dst.file("disk.atr"))) << key;
  }
}
