// Files written whole and one change at a time: images are replaced in one
// step and keep what makes them the user's file (a link, permissions, the
// owner), read-only ones are refused, stray temporary files are never taken
// for images, a second change waits for the first, extraction never destroys
// a file, and opening an empty file writes nothing.
#include "fs/FileSystem.h"
#include "image/ImageLock.h"
#include "names/AtariNames.h"
#include "nodos/NoDosFormat.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/Packing.h"
#include "support/Dos2Disks.h"
#include "support/ErrorBox.h"
#include "support/NoDosDisks.h"
#include "support/ReadOnlyChecks.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace atr;
using namespace atr::test;

namespace {

namespace fs = std::filesystem;

constexpr auto kShortWait = std::chrono::milliseconds(100);

// A MyDOS disk holding these files (name, size), each filled with its size.
DiskImage myDosWith(const std::vector<std::pair<std::string, std::size_t>>& files) {
  DiskImage image = formatDos2Disk(myDosFormat());
  auto fsys = openFileSystem(image);
  for (const auto& [name, size] : files) {
    fsys->addFile("", name, Bytes(size, static_cast<std::uint8_t>(size)), {});
  }
  fsys.reset();
  return image;
}

// name -> size of the files on the image at path.
std::map<std::string, std::uint32_t> filesOn(const std::u16string& path) {
  DiskImage image;
  image.open(path);
  std::map<std::string, std::uint32_t> out;
  for (const FileEntry& e : openFileSystem(image)->list(false)) {
    out[e.path] = e.size;
  }
  return out;
}

// ---- the names of work files ------------------------------------------------

struct NameCase {
  const char* name;
  const char16_t* path;
  bool workFile;
};

class WorkFileNames : public testing::TestWithParam<NameCase> {};

TEST_P(WorkFileNames, TellTemporaryAndLockFilesFromOthers) {
  EXPECT_EQ(platform::isWorkFile(GetParam().path), GetParam().workFile);
}

INSTANTIATE_TEST_SUITE_P(
    SafeWriting, WorkFileNames,
    testing::Values(NameCase{"Temporary", u"disk.atr~zorva0123abcd.tmp", true},
                    NameCase{"TemporaryInAFolder", u"/x/y.z/disk.atr~zorvaffffffff.tmp", true},
                    NameCase{"TemporaryWindowsPath", u"C:\\x\\GAME~zorva00000000.tmp", true},
                    NameCase{"LockFile", u"C:\\x\\d.atr~zorva.lock", true},
                    NameCase{"OldFixedName", u"disk.atr.tmp", false},
                    NameCase{"SevenDigits", u"disk.atr~zorva0123abc.tmp", false},
                    NameCase{"UpperCaseDigits", u"disk.atr~zorva0123ABCD.tmp", false},
                    NameCase{"NoImageName", u"~zorva0123abcd.tmp", false},
                    NameCase{"LockWithoutName", u"/x/~zorva.lock", false},
                    NameCase{"MarkInTheFolderOnly", u"/x~zorva.lock/disk.atr", false},
                    NameCase{"AnImage", u"disk.atr", false}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

TEST(SafeWriting, AStrayTemporaryFileIsNoImage) {
  TempDir dir;
  myDosWith({{"A.TXT", 10}}).save(dir.host("disk.atr"));
  // What a program killed just before its replacement leaves: a whole image.
  fs::copy_file(dir.file("disk.atr"), dir.file("disk.atr~zorva0123abcd.tmp"));
  EXPECT_TRUE(looksLikeImage(dir.host("disk.atr")));
  EXPECT_FALSE(looksLikeImage(dir.host("disk.atr~zorva0123abcd.tmp")));
  int result = -1;
  EXPECT_EQ(openArchiveCore(dir.host("disk.atr~zorva0123abcd.tmp"), result, openFileSystem,
                            Settings{}, u""),
            nullptr);
  EXPECT_EQ(result, 14);
}

// ---- what makes an image the user's file ------------------------------------

TEST(SafeWriting, ALinkStaysALinkAndTheFileItNamesChanges) {
  TempDir dir;
  fs::create_directory(dir.file("real"));
  myDosWith({{"A.TXT", 10}}).save(dir.host("real/disk.atr"));
  fs::create_symlink("real/disk.atr", dir.file("link.atr"));
  myDosWith({{"B.TXT", 20}}).save(dir.host("link.atr"));
  EXPECT_TRUE(fs::is_symlink(dir.file("link.atr")));
  EXPECT_EQ(fs::read_symlink(dir.file("link.atr")), "real/disk.atr");
  EXPECT_EQ(filesOn(dir.host("real/disk.atr")),
            (std::map<std::string, std::uint32_t>{{"B.TXT", 20}}));
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});

  // A link to a file that is not there yet: the file is made where it points.
  fs::create_symlink("real/new.atr", dir.file("dangling.atr"));
  myDosWith({{"C.TXT", 30}}).save(dir.host("dangling.atr"));
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling.atr")));
  EXPECT_EQ(filesOn(dir.host("real/new.atr")),
            (std::map<std::string, std::uint32_t>{{"C.TXT", 30}}));
}

TEST(SafeWriting, PermissionsAndOwnerAreKept) {
  TempDir dir;
  myDosWith({}).save(dir.host("disk.atr"));
  ::chmod(dir.file("disk.atr").c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.file("disk.atr").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ::stat(dir.file("disk.atr").c_str(), &before);
  myDosWith({{"A.TXT", 10}}).save(dir.host("disk.atr"));
  struct stat after {};
  ::stat(dir.file("disk.atr").c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(filesOn(dir.host("disk.atr")).size(), 1u);
}

TEST(SafeWriting, AnImageNoOneMayWriteIsRefused) {
  // Without any write permission the image is read-only for root as well.
  TempDir dir;
  myDosWith({{"A.TXT", 10}}).save(dir.host("disk.atr"));
  ::chmod(dir.file("disk.atr").c_str(), 0444);
  const Bytes before = dir.read("disk.atr");
  EXPECT_EQ(failureOf([&] { myDosWith({}).save(dir.host("disk.atr")); }),
            "image file is read-only");

  TempDir src;
  src.write("b.dat", Bytes(5, 1));
  EXPECT_EQ(withErrorBox([&] {
              return packCore(dir.host("disk.atr"), u"", src.host(""), {u"b.dat"}, 0, Settings{},
                              u"");
            }),
            std::make_pair(19, std::string("ZORVA error: Cannot pack files: image file is "
                                           "read-only\n")));
  EXPECT_EQ(withErrorBox([&] { return deleteCore(dir.host("disk.atr"), {u"A.TXT"}); }),
            std::make_pair(19, std::string("ZORVA error: Cannot delete files: image file is "
                                           "read-only\n")));
  EXPECT_EQ(dir.read("disk.atr"), before);
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});
}

// ---- one change at a time ---------------------------------------------------

TEST(ChangeLock, ASecondChangeWaitsAndGivesUp) {
  TempDir dir;
  dir.write("disk.atr", Bytes(100, 1));
  platform::ChangeLock first;
  ASSERT_EQ(first.acquire(dir.host("disk.atr"), false, kShortWait),
            platform::ChangeLock::Status::Locked);
  platform::ChangeLock second;
  EXPECT_EQ(second.acquire(dir.host("disk.atr"), false, kShortWait),
            platform::ChangeLock::Status::Busy);
  EXPECT_EQ(failureOf([&] { lockImageForChange(dir.host("disk.atr"), false, kShortWait); }),
            "the image is being changed by another program");
  // Readers are not held up.
  EXPECT_EQ(platform::readWholeFile(dir.host("disk.atr")), Bytes(100, 1));
  first = platform::ChangeLock();
  EXPECT_EQ(second.acquire(dir.host("disk.atr"), false, kShortWait),
            platform::ChangeLock::Status::Locked);
}

TEST(ChangeLock, AWaitingChangeTakesTheFileThatReplacedTheOldOne) {
  TempDir dir;
  myDosWith({}).save(dir.host("disk.atr"));
  auto first = std::make_unique<platform::ChangeLock>();
  ASSERT_EQ(first->acquire(dir.host("disk.atr"), false, kShortWait),
            platform::ChangeLock::Status::Locked);
  platform::ChangeLock second;
  auto waited = std::async(std::launch::async, [&] {
    return second.acquire(dir.host("disk.atr"), false, std::chrono::seconds(20));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  myDosWith({{"A.TXT", 10}}).save(dir.host("disk.atr")); // a new file in the old one's place
  first.reset();
  ASSERT_EQ(waited.get(), platform::ChangeLock::Status::Locked);
  // The second change holds the image as it is now: a third one waits.
  platform::ChangeLock third;
  EXPECT_EQ(third.acquire(dir.host("disk.atr"), false, kShortWait),
            platform::ChangeLock::Status::Busy);
}

TEST(ChangeLock, AMissingImageIsHeldAsAnEmptyFileUntilTheChangeEnds) {
  TempDir dir;
  {
    platform::ChangeLock lock;
    ASSERT_EQ(lock.acquire(dir.host("new.atr"), true, kShortWait),
              platform::ChangeLock::Status::Locked);
    EXPECT_EQ(fs::file_size(dir.file("new.atr")), 0u);
  }
  EXPECT_FALSE(fs::exists(dir.file("new.atr"))) << "a change that wrote nothing leaves nothing";
  {
    platform::ChangeLock lock;
    ASSERT_EQ(lock.acquire(dir.host("new.atr"), true, kShortWait),
              platform::ChangeLock::Status::Locked);
    myDosWith({}).save(dir.host("new.atr"));
  }
  EXPECT_EQ(fs::file_size(dir.file("new.atr")), 16u + 92160u);
  platform::ChangeLock none;
  EXPECT_EQ(none.acquire(dir.host("missing.atr"), false, kShortWait),
            platform::ChangeLock::Status::Locked);
  EXPECT_FALSE(fs::exists(dir.file("missing.atr")));
}

TEST(ChangeLock, PacksAtOnceLoseNoChange) {
  // Threads of one program take turns as programs do.
  TempDir dir;
  TempDir src;
  myDosWith({}).save(dir.host("disk.atr"));
  constexpr int kWriters = 4;
  constexpr int kRounds = 6;
  for (int w = 0; w < kWriters; ++w) {
    for (int r = 0; r < kRounds; ++r) {
      src.write("W" + std::to_string(w) + "R" + std::to_string(r), Bytes(50, 1));
    }
  }
  std::vector<std::future<std::vector<int>>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::async(std::launch::async, [&, w] {
      std::vector<int> codes;
      for (int r = 0; r < kRounds; ++r) {
        std::u16string item =
            platform::utf8ToUtf16("W" + std::to_string(w) + "R" + std::to_string(r));
        codes.push_back(
            packCore(dir.host("disk.atr"), u"", src.host(""), {item}, 0, Settings{}, u""));
      }
      return codes;
    }));
  }
  for (auto& w : writers) {
    EXPECT_EQ(w.get(), std::vector<int>(kRounds, 0));
  }
  EXPECT_EQ(filesOn(dir.host("disk.atr")).size(), std::size_t{kWriters * kRounds});
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});
}

// ---- extraction ---------------------------------------------------------------

// Opens an image through the plugin and extracts its entry `name` to
// destination.
int extractThroughThePlugin(const std::u16string& image, const std::string& name,
                            const std::u16string& destination) {
  int result = -1;
  auto handle = openArchiveCore(image, result, openFileSystem, Settings{}, u"");
  EXPECT_TRUE(handle);
  for (std::size_t i = 0; handle && i < handle->entries.size(); ++i) {
    if (handle->entries[i].path == name) {
      handle->cursor = i + 1; // as after the host's ReadHeader of this entry
      return processCurrentEntry(*handle, wcx::kExtract, destination);
    }
  }
  ADD_FAILURE() << name;
  return -1;
}

TEST(SafeWriting, TheImageIsNeverExtractedOverItself) {
  TempDir dir;
  myDosWith({{"DISK.ATR", 700}, {"OTHER.DAT", 5}}).save(dir.host("DISK.ATR"));
  fs::create_symlink("DISK.ATR", dir.file("link.atr"));
  const Bytes before = dir.read("DISK.ATR");
  EXPECT_EQ(extractThroughThePlugin(dir.host("DISK.ATR"), "DISK.ATR", dir.host("DISK.ATR")), 19);
  EXPECT_EQ(extractThroughThePlugin(dir.host("DISK.ATR"), "DISK.ATR", dir.host("link.atr")), 19);
  EXPECT_EQ(dir.read("DISK.ATR"), before);
  EXPECT_EQ(extractThroughThePlugin(dir.host("DISK.ATR"), "DISK.ATR", dir.host("copy.atr")), 0);
  EXPECT_EQ(dir.read("copy.atr"), Bytes(700, static_cast<std::uint8_t>(700)));
}

TEST(SafeWriting, AFailedExtractionKeepsTheFileItWouldReplace) {
  TempDir dir;
  DiskImage image = formatDos2Disk(myDosFormat(1440, 256));
  openFileSystem(image)->addFile("", "BIG.DAT", Bytes(120000, 7), {});
  image.save(dir.host("disk.atr"));
  dir.write("BIG.DAT", Bytes(1000, 'x'));
  {
    FileSizeLimit limit(60000); // the disk fills up half way
    EXPECT_EQ(extractThroughThePlugin(dir.host("disk.atr"), "BIG.DAT", dir.host("BIG.DAT")), 19);
  }
  EXPECT_EQ(dir.read("BIG.DAT"), Bytes(1000, 'x'));
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});
  // A read-only file is not replaced either.
  ::chmod(dir.file("BIG.DAT").c_str(), 0444);
  EXPECT_EQ(extractThroughThePlugin(dir.host("disk.atr"), "BIG.DAT", dir.host("BIG.DAT")), 19);
  EXPECT_EQ(dir.read("BIG.DAT"), Bytes(1000, 'x'));
  ::chmod(dir.file("BIG.DAT").c_str(), 0644);
  EXPECT_EQ(extractThroughThePlugin(dir.host("disk.atr"), "BIG.DAT", dir.host("BIG.DAT")), 0);
  EXPECT_EQ(dir.read("BIG.DAT"), Bytes(120000, 7));
}

// ---- an empty file --------------------------------------------------------------

class EmptyFileTemplates : public testing::TestWithParam<const char*> {};

TEST_P(EmptyFileTemplates, OpeningWritesNothingAndPackingTakesTheTemplatesRoad) {
  TempDir dir;
  dir.write("empty.atr", {});
  Settings settings;
  settings.NewTemplate = GetParam();
  int result = -1;
  auto handle = openArchiveCore(dir.host("empty.atr"), result, openFileSystem, settings, u"");
  ASSERT_TRUE(handle);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(handle->entries.empty());
  handle.reset();
  EXPECT_EQ(dir.read("empty.atr"), Bytes{}) << "opening wrote into the file";

  TempDir src;
  src.write("game.xex", zorva_test::XexWriter().segment(0x3000, Bytes(100, 1)).run(0x3000).bytes());
  ASSERT_EQ(packCore(dir.host("empty.atr"), u"", src.host(""), {u"game.xex"}, 0, settings, u""), 0);
  DiskImage image;
  image.open(dir.host("empty.atr"));
  const bool noDos = toUpperAscii(GetParam()) == "NODOS";
  EXPECT_EQ(isNoDosDisk(image), noDos);
  EXPECT_EQ(openFileSystem(image)->dosName().starts_with("NoDOS"), noDos);
}

INSTANTIATE_TEST_SUITE_P(SafeWriting, EmptyFileTemplates,
                         testing::Values("mydos455", "mydos180k", "nodos", "NoDOS", "NODOS"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

} // namespace
