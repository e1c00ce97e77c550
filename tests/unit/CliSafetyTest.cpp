// zorva run as programs run in a build: several at once on one image, killed
// half way, on images they may not write, on a full disk. Whatever happens,
// every change a program reports done is on the disk, the image is always
// there and whole, and no other file is lost.
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "support/Dos2Disks.h"
#include "support/NoDosDisks.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace atr;
using namespace atr::test;

namespace {

namespace fs = std::filesystem;

const fs::path kZorva = ZORVA_CLI;

// A folder with an empty MyDOS disk (disk.atr) holding README.TXT, and host
// files to add.
struct Folder {
  TempDir dir;

  Folder() {
    DiskImage image = formatDos2Disk(myDosFormat());
    openFileSystem(image)->addFile("", "README.TXT", Bytes(100, 1), {});
    image.save(dir.host("disk.atr"));
    dir.write("a.txt", Bytes(10, 'a'));
    dir.write("b.txt", Bytes(20, 'b'));
  }
  ProgramResult zorva(const std::vector<std::string>& args) const {
    return runProgram(kZorva, args, dir.path());
  }
  // A shell script run in the folder, with $Z the zorva program.
  ProgramResult shell(const std::string& script) const {
    return runProgram("/bin/sh", {"-c", "Z='" + kZorva.string() + "'\n" + script}, dir.path());
  }
  // name -> size of the files on an image of the folder.
  std::map<std::string, std::uint32_t> files(const std::string& image = "disk.atr") const {
    DiskImage disk;
    disk.open(dir.host(image));
    std::map<std::string, std::uint32_t> out;
    for (const FileEntry& e : openFileSystem(disk)->list(false)) {
      out[e.path] = e.size;
    }
    return out;
  }
};

// The script's lines "key=value" as a map.
std::map<std::string, std::string> reported(const std::string& out) {
  std::map<std::string, std::string> values;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    if (auto eq = line.find('='); eq != std::string::npos) {
      values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return values;
}

// Starts `zorva add disk.atr a.txt` that stops just before its new image
// takes the old one's place, and waits until it is there.
const char* kHeldAdd = "ZORVA_TEST_HOLD_BEFORE_REPLACE=\"$PWD/hold\" \"$Z\" add disk.atr a.txt "
                       ">held.out 2>&1 &\n"
                       "held=$!\n"
                       "i=0; while [ ! -f hold ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); "
                       "done\n"
                       "[ -f hold ] && echo holding=yes\n";

TEST(CliSafety, ManyProgramsAddingToOneImageLoseNothing) {
  Folder f;
  constexpr int kPrograms = 4;
  constexpr int kRounds = 15;
  for (int p = 0; p < kPrograms; ++p) {
    for (int r = 0; r < kRounds; ++r) {
      f.dir.write("p" + std::to_string(p) + "r" + std::to_string(r) + ".dat",
                  Bytes(static_cast<std::size_t>(50 + p * 10 + r), 1));
    }
  }
  std::atomic<bool> done = false;
  std::atomic<int> missing = 0;
  std::thread watcher([&] {
    while (!done) {
      struct stat st {};
      if (::stat(f.dir.file("disk.atr").c_str(), &st) != 0 || st.st_size != 16 + 92160) {
        ++missing;
      }
    }
  });
  std::map<std::string, std::uint32_t> expected = f.files();
  for (int r = 0; r < kRounds; ++r) {
    std::vector<std::future<ProgramResult>> runs;
    for (int p = 0; p < kPrograms; ++p) {
      runs.push_back(std::async(std::launch::async, [&, p] {
        return f.zorva(
            {"add", "disk.atr", "p" + std::to_string(p) + "r" + std::to_string(r) + ".dat"});
      }));
    }
    for (int p = 0; p < kPrograms; ++p) {
      ProgramResult result = runs[static_cast<std::size_t>(p)].get();
      EXPECT_EQ(result.exitCode, 0) << result.err;
      if (result.exitCode == 0) {
        expected["P" + std::to_string(p) + "R" + std::to_string(r) + ".DAT"] =
            static_cast<std::uint32_t>(50 + p * 10 + r);
      }
    }
  }
  done = true;
  watcher.join();
  EXPECT_EQ(missing, 0) << "the image was missing or not whole";
  EXPECT_EQ(f.files(), expected);
  EXPECT_EQ(workFilesIn(f.dir.path()), std::vector<std::string>{});
}

TEST(CliSafety, AProgramKilledAtTheReplacementLeavesTheOldImageWhole) {
  Folder f;
  const Bytes before = f.dir.read("disk.atr");
  ProgramResult r = f.shell(std::string(kHeldAdd) + "kill -9 $held; wait $held\n"
                                                    "echo killed=$?\n");
  auto values = reported(r.out);
  ASSERT_EQ(values["holding"], "yes") << r.out << r.err;
  EXPECT_EQ(values["killed"], "137");
  EXPECT_EQ(f.dir.read("disk.atr"), before);
  // The new image was written whole beside it; its name says what it is.
  auto strays = workFilesIn(f.dir.path());
  ASSERT_EQ(strays.size(), 1u);
  EXPECT_EQ(fs::file_size(f.dir.file(strays[0])), before.size());
  EXPECT_FALSE(looksLikeImage(f.dir.host(strays[0])));
  // The lock died with the program: the next change goes ahead.
  ProgramResult next = f.zorva({"add", "disk.atr", "b.txt"});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(f.files(), (std::map<std::string, std::uint32_t>{{"README.TXT", 100}, {"B.TXT", 20}}));
}

TEST(CliSafety, ASecondChangeWaitsThenGivesUpWhileReadersGoOn) {
  Folder f;
  ProgramResult r =
      f.shell(std::string(kHeldAdd) + "\"$Z\" list disk.atr >list.out 2>&1; echo list=$?\n"
                                      "\"$Z\" add disk.atr b.txt 2>second.err; echo second=$?\n"
                                      "rm -f hold; wait $held; echo first=$?\n");
  auto values = reported(r.out);
  ASSERT_EQ(values["holding"], "yes") << r.out << r.err;
  EXPECT_EQ(values["list"], "0");
  EXPECT_NE(f.dir.read("list.out").size(), 0u);
  EXPECT_EQ(values["second"], "1");
  const Bytes err = f.dir.read("second.err");
  EXPECT_EQ(std::string(err.begin(), err.end()),
            "zorva: disk.atr: the image is being changed by another program\n");
  EXPECT_EQ(values["first"], "0");
  EXPECT_EQ(f.files(), (std::map<std::string, std::uint32_t>{{"README.TXT", 100}, {"A.TXT", 10}}));
}

TEST(CliSafety, AnImageThatMayNotBeWrittenIsRefused) {
  Folder f;
  ::chmod(f.dir.file("disk.atr").c_str(), 0444);
  const auto before = f.dir.read("disk.atr");
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"add", "disk.atr", "a.txt"},
                                             {"delete", "disk.atr", "README.TXT"},
                                             {"mkdir", "disk.atr", "SUB"},
                                             {"convert", "disk.atr", "disk.atr"}}) {
    ProgramResult r = f.zorva(args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.err, "zorva: disk.atr: image file is read-only\n") << args[0];
  }
  EXPECT_EQ(f.dir.read("disk.atr"), before);
  EXPECT_EQ(workFilesIn(f.dir.path()), std::vector<std::string>{});
}

TEST(CliSafety, AnotherUsersImageIsRefusedInAFolderAnyoneMayWrite) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run zorva as another user";
  }
  Folder f;
  fs::permissions(f.dir.path(), fs::perms::all);
  const auto before = f.dir.read("disk.atr"); // root's, 0644
  auto asNobody = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    kZorva.string()};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("/usr/bin/setpriv", all, f.dir.path());
  };
  ProgramResult r = asNobody({"add", "disk.atr", "a.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zorva: disk.atr: image file is read-only\n");
  EXPECT_EQ(f.dir.read("disk.atr"), before);
  struct stat st {};
  ::stat(f.dir.file("disk.atr").c_str(), &st);
  EXPECT_EQ(st.st_uid, 0u) << "the image changed hands";
  // The same user's own image is changed as usual.
  ASSERT_EQ(::chown(f.dir.file("disk.atr").c_str(), 65534, 65534), 0);
  r = asNobody({"add", "disk.atr", "a.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(f.files().count("A.TXT"), 1u);
}

TEST(CliSafety, AFailedExtractionKeepsTheFilesItWouldReplace) {
  Folder f;
  f.dir.write("big.dat", Bytes(95000, 7));
  ASSERT_EQ(f.zorva({"add", "big.atr", "big.dat", "--template", "mydos360k"}).exitCode, 0);
  fs::create_directory(f.dir.file("out"));
  f.dir.write("out/BIG.DAT", Bytes(3000, 'x'));
  // The disk fills up half way through the file.
  ProgramResult r = f.shell("trap '' XFSZ; ulimit -f 40; exec \"$Z\" extract big.atr -C out");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zorva: cannot write out/BIG.DAT: File too large\n");
  EXPECT_EQ(f.dir.read("out/BIG.DAT"), Bytes(3000, 'x'));
  EXPECT_EQ(workFilesIn(f.dir.path()), std::vector<std::string>{});
  r = f.zorva({"extract", "big.atr", "-C", "out"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(f.dir.read("out/BIG.DAT"), Bytes(95000, 7));
}

TEST(CliSafety, TheImageIsNeverExtractedOverItself) {
  Folder f;
  DiskImage image = formatDos2Disk(myDosFormat());
  openFileSystem(image)->addFile("", "SELF.ATR", Bytes(500, 9), {});
  image.save(f.dir.host("SELF.ATR"));
  fs::create_symlink("SELF.ATR", f.dir.file("other.atr"));
  const Bytes before = f.dir.read("SELF.ATR");
  ProgramResult r = f.zorva({"extract", "SELF.ATR"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zorva: the image cannot be extracted over itself: ./SELF.ATR\n");
  r = f.zorva({"extract", "other.atr"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(f.dir.read("SELF.ATR"), before);
  r = f.zorva({"extract", "SELF.ATR", "-C", "out"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(f.dir.read("out/SELF.ATR"), Bytes(500, 9));
}

TEST(CliSafety, NoDosLeavesFilesOfOthersAlone) {
  Folder f;
  f.dir.write("game.xex",
              zorva_test::XexWriter().segment(0x3000, Bytes(99, 1)).run(0x3000).bytes());
  f.dir.write("out.atr.tmp", Bytes(7, 'u'));
  f.dir.write("out.atr.tmp.tmp", Bytes(8, 'v'));
  for (int i = 0; i < 2; ++i) { // a new disk, then one in the place of the old
    ProgramResult r = f.zorva({"nodos", "out.atr", "-x", "game.xex"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
  EXPECT_EQ(f.dir.read("out.atr.tmp"), Bytes(7, 'u'));
  EXPECT_EQ(f.dir.read("out.atr.tmp.tmp"), Bytes(8, 'v'));
  EXPECT_EQ(workFilesIn(f.dir.path()), std::vector<std::string>{});
}

TEST(CliSafety, NoDosDisksGrowAndShrinkInPlace) {
  Folder f;
  auto xex = [](std::uint16_t start, std::uint8_t fill) {
    return zorva_test::XexWriter().segment(start, Bytes(150, fill)).run(start).bytes();
  };
  f.dir.write("one.xex", xex(0x3000, 1));
  f.dir.write("two.xex", xex(0x4000, 2));
  f.dir.write("three.xex", xex(0x5000, 3));
  f.dir.write("menu.txt",
              {'G', 'a', 'm', 'e', 's', '\n', '-', '-', '-', '\n', 'O', 'n', 'e', '\n'});
  ASSERT_EQ(f.zorva({"nodos", "n.atr", "-x", "one.xex", "two.xex", "--menu", "menu.txt"}).exitCode,
            0);
  ProgramResult r = f.zorva({"add", "n.atr", "three.xex", "--pack"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = f.zorva({"info", "n.atr"});
  EXPECT_NE(r.out.find("NoDOS (a menu and 3 programs, ZX02, no DOS)"), std::string::npos) << r.out;
  r = f.zorva({"delete", "n.atr", "two.xex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = f.zorva({"extract", "n.atr", "-C", "back"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(f.dir.read("back/ONE.XEX"), f.dir.read("one.xex"));
  EXPECT_EQ(f.dir.read("back/THREE.XEX"), f.dir.read("three.xex"));
  EXPECT_FALSE(fs::exists(f.dir.file("back/TWO.XEX")));
  const Bytes before = f.dir.read("n.atr");
  r = f.zorva({"delete", "n.atr", "ONE.XEX", "THREE.XEX"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zorva: n.atr: a NoDOS disk keeps at least one program\n");
  EXPECT_EQ(f.dir.read("n.atr"), before);
}

} // namespace
