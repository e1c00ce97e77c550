// The zorva program driven as a user drives it: a table of command lines per
// command, each run in a fresh folder holding the same disks and host files.
// Every command that fails must leave that folder exactly as it was.
#include "fs/FileSystem.h"
#include "image/Gzip.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/Packing.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"
#include "support/MediaBuilders.h"
#include "support/NoDosDisks.h"
#include "support/RunProgram.h"
#include "support/SpartaDisks.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace atr::test {
namespace {

namespace fs = std::filesystem;

const fs::path kZorva = ZORVA_CLI;

// ---- the folder every case starts from -------------------------------------

DateTime date(int y, int mo, int d, int h, int mi, int s) { return {y, mo, d, h, mi, s}; }

Bytes filled(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 7);
  }
  return b;
}

// A disk with README.TXT (100 bytes) and GAMES\PAC.XEX (3000 bytes) on it.
Bytes populated(DiskImage image, bool withDirectory, bool deletedFile = false) {
  auto fsys = openFileSystem(image);
  fsys->addFile("", "README.TXT", filled(100, 1), date(1999, 12, 31, 23, 59, 58));
  if (withDirectory) {
    fsys->makeDirectory("", "GAMES", date(2001, 2, 3, 4, 5, 6));
    fsys->addFile("GAMES", "PAC.XEX", filled(3000, 2), date(2002, 3, 4, 5, 6, 8));
  }
  if (deletedFile) {
    fsys->addFile("", "OLD.TMP", filled(10, 3), date(2003, 1, 1, 0, 0, 0));
    for (const FileEntry& e : fsys->list(false)) {
      if (e.path == "OLD.TMP") {
        fsys->remove(e);
      }
    }
  }
  fsys.reset();
  return image.imageBytes();
}

// The first sector of GAMES\PAC.XEX links to a sector beyond the disk: the
// chain is damaged and the file cannot be read.
Bytes withDamagedChain(Bytes atr) {
  DiskImage image;
  image.load(atr);
  auto fsys = openFileSystem(image);
  for (const FileEntry& e : fsys->list(false)) {
    if (e.path == "GAMES\\PAC.XEX") {
      auto first = image.sector(e.firstSector);
      first[125] |= 3;
      first[126] = 0xFF;
    }
  }
  fsys.reset();
  return image.imageBytes();
}

// A single-density ATR file as a one-pass DiskComm archive of whole sectors.
Bytes uncompressedDcm(const Bytes& atr) {
  Bytes out = {0xFA, 0x81, 1, 0};
  const std::size_t sectors = (atr.size() - 16) / 128;
  for (std::size_t n = 0; n < sectors; ++n) {
    out.push_back(n + 1 < sectors ? 0xC7 : 0x47);
    out.insert(out.end(), atr.begin() + 16 + static_cast<std::ptrdiff_t>(n * 128),
               atr.begin() + 16 + static_cast<std::ptrdiff_t>((n + 1) * 128));
  }
  out.insert(out.end(), {0, 0, 0x45});
  return out;
}

// A tape whose first file has a record with a bad checksum, then a sound file.
Bytes tapeWithABadRecord() {
  std::vector<CasChunk> chunks = casTapeFile(filled(300, 20));
  chunks[1].data.back() ^= 0x01;
  for (const CasChunk& c : casTapeFile(filled(40, 21))) {
    chunks.push_back(c);
  }
  return casFile(chunks);
}

// A NoDOS menu disk whose second program's sector lies beyond the disk.
Bytes noDosWithABadProgram() {
  NoDosLayout l;
  l.programs = {plainProgram("A.XEX", 0x2000, 100), plainProgram("B.XEX", 0x2000, 10),
                plainProgram("C.XEX", 0x2000, 30)};
  BuiltNoDosDisk b = layOutNoDosDisk(l);
  SectorBytes& d = b.disk.data;
  const std::string_view marker = "MENU";
  auto found = std::search(d.begin(), d.end(), marker.begin(), marker.end());
  const std::size_t table = static_cast<std::size_t>(found - d.begin()) - 3;
  d[table + 13 + 1] = 0xFF;
  d[table + 23 + 1] = 0xFF;
  return b.disk.imageBytes();
}

struct Fixture {
  std::map<std::string, Bytes> files;

  Fixture() {
    files["mydos.atr"] = populated(formatDos2Disk(myDosFormat()), true);
    SpartaFormat sparta;
    sparta.volumeName = "SPARTA";
    files["sparta.atr"] = populated(makeSpartaDisk(sparta), true, true);
    files["dos2.atr"] = populated(formatDos2Disk(dos2Format()), false);
    // The same files on a SpartaDOS 1.1 disk, which is read-only here.
    files["sparta11.atr"] = files["sparta.atr"];
    files["sparta11.atr"][16 + 32] = 0x11;
    files["empty.atr"] = {};
    files["damaged.atr"] = withDamagedChain(files["mydos.atr"]);
    files["garbage.atr"] = Bytes(100, 'x');
    files["short.atr"] = atrFile(200, 128);
    files["blank.atr"] = atrFile(720 * 128, 128);
    files["dos2.dcm"] = uncompressedDcm(files["dos2.atr"]);
    files["tape.cas"] = tapeWithABadRecord();
    files["nodos.atr"] = noDosWithABadProgram();
    files["mydos.xfd"] = Bytes(files["mydos.atr"].begin() + 16, files["mydos.atr"].end());
    files["host/a.txt"] = filled(10, 4);
    files["host/readme.txt"] = filled(7, 9);
    files["clash/verylongname1.txt"] = filled(11, 10);
    files["clash/verylongname2.txt"] = filled(12, 11);
    files["host/Mixed.Case.txt"] = filled(20, 5);
    files["host/dir/b.bin"] = filled(300, 6);
    files["host/dir/sub/c.dat"] = filled(5, 7);
    files["uni/\xC3\x9C"
          "ber file.txt"] = filled(9, 14);
    files["cjk/\xE6\x97\xA5\xE6\x9C\xAC/a.txt"] = filled(3, 15); // two folders without
    files["cjk/\xE4\xB8\xAD\xE5\x9B\xBD/b.txt"] = filled(4, 16); // Latin letters
    files["host/big.bin"] = filled(95000, 8); // more than a 720-sector disk holds
    files["xex/game.xex"] =
        zorva_test::XexWriter().segment(0x3000, filled(200, 12)).run(0x3000).bytes();
    files["xex/demo.xex"] =
        zorva_test::XexWriter().segment(0x4000, filled(300, 13)).run(0x4000).bytes();
    files["xex/menu.txt"] = {'G',  'a', 'm', 'e', 's',  '\n', '-', '-', '-',
                             '\n', 'O', 'n', 'e', '\n', 'T',  'w', 'o', '\n'};
    // 160 000 bytes loaded again and again into one area: more than 1040
    // sectors of stream.
    zorva_test::XexWriter huge;
    for (int i = 0; i < 40; ++i) {
      huge.segment(0x3000, filled(4000, static_cast<std::uint8_t>(i)));
    }
    files["xex/huge.xex"] = huge.run(0x3000).bytes();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// Every file below a folder with its bytes.
std::map<std::string, Bytes> snapshot(const fs::path& root) {
  std::map<std::string, Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(e.path(), root).string();
    out[name] = e.is_directory() ? Bytes{'/'} : readFileBytes(e.path());
  }
  return out;
}

struct Workspace {
  TempDir dir;

  Workspace() {
    for (const auto& [name, bytes] : fixture().files) {
      fs::create_directories(dir.file(name).parent_path());
      dir.write(name, bytes);
    }
    fs::create_directory(dir.file("folder.atr"));
  }
  fs::path path(const std::string& name) const { return dir.file(name); }
  Bytes read(const std::string& name) const { return dir.read(name); }
  ProgramResult run(const std::vector<std::string>& args, bool errToTerminal = false) const {
    return runProgram(kZorva, args, dir.path(), errToTerminal);
  }
  // The entries of an image as zorva lists them: "PATH SIZE" per line.
  std::string entries(const std::string& image) const {
    ProgramResult r = run({"list", image});
    std::string out;
    std::regex row(R"(^(?:[- 0-9:]{19}  )?[-DLHAX]{5}\s+(\S+)\s+\d+  (.*)$)");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, row)) {
        out += m[2].str() + " " + m[1].str() + "\n";
      }
    }
    return out;
  }
};

// ---- the case tables --------------------------------------------------------

using Check = std::function<void(const Workspace&, const ProgramResult&)>;

struct CliCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string err; // exact standard error ("" = none), or a part when it starts with "~"
  std::string out; // a part of standard output (exact when it starts with "=")
  Check check = nullptr;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<CliCase>& info) { return info.param.name; }

class Cli : public testing::TestWithParam<CliCase> {};

TEST_P(Cli, ExitCodeOutputAndFiles) {
  const CliCase& c = GetParam();
  Workspace w;
  auto before = snapshot(w.dir.path());
  ProgramResult r = w.run(c.args);
  EXPECT_EQ(r.exitCode, c.exitCode);
  if (c.err.starts_with("~")) {
    EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
  } else {
    EXPECT_EQ(r.err, c.err);
  }
  if (c.out.starts_with("=")) {
    EXPECT_EQ(r.out, c.out.substr(1));
  } else {
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
  }
  if (c.exitCode != 0) {
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(snapshot(w.dir.path()), before) << "a failed command changed files";
  }
  if (c.check) {
    c.check(w, r);
  }
}

std::string usage(const std::string& command, const std::string& message) {
  static const std::map<std::string, std::string> lines = {
      {"list", "list IMAGE [PATH] [--deleted] [--json]"},
      {"info", "info IMAGE [--json]"},
      {"extract", "extract IMAGE [PATH...] [-C DIR]"},
      {"add", "add IMAGE FILE|DIR... [--to DIR] [--flat] [--keep-case] [--template KEY]\n"
              "            [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]"},
      {"delete",
       "delete IMAGE PATH... [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]"},
      {"mkdir", "mkdir IMAGE PATH [--keep-case]"},
      {"new", "new IMAGE [--template KEY]"},
      {"templates", "templates [--json]"},
      {"convert", "convert IN OUT"},
      {"nodos", "nodos OUT.atr -x PROGRAM.xex... [--menu MENU.txt] [--picture PICTURE.scr]\n"
                "            [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]"}};
  return "zorva: " + command + ": " + message + "\nusage: zorva " + lines.at(command) + "\n";
}

// ---- the program as a whole -------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Usage, Cli,
    testing::Values(
        CliCase{"NoArgumentsShowTheCommands", {}, 2, "~usage: zorva COMMAND ARGUMENTS...\n", ""},
        CliCase{"HelpListsEveryCommand", {"--help"}, 0, "", "  nodos       build a bootable"},
        CliCase{"HelpOfOneCommand", {"help", "add"}, 0, "", "usage: zorva add IMAGE FILE|DIR..."},
        CliCase{"HelpAfterACommand", {"delete", "--help"}, 0, "", "usage: zorva delete IMAGE"},
        CliCase{"Version",
                {"--version"},
                0,
                "",
                "zorva ",
                [](const Workspace&, const ProgramResult& r) {
                  // The commit and its date when built from a git checkout.
                  EXPECT_TRUE(std::regex_match(
                      r.out,
                      std::regex("zorva [0-9]+\\.[0-9]+\\.[0-9]+"
                                 "( \\([0-9a-zA-Z._+-]+, [0-9]{4}-[0-9]{2}-[0-9]{2}\\))?\n")));
                }},
        CliCase{"VersionCommandSaysTheSame",
                {"version"},
                0,
                "",
                "zorva ",
                [](const Workspace& w, const ProgramResult& r) {
                  EXPECT_EQ(r.out, w.run({"--version"}).out);
                }},
        CliCase{"UnknownCommand",
                {"frobnicate", "x.atr"},
                2,
                "zorva: unknown command: frobnicate\nzorva --help lists the commands\n",
                ""},
        CliCase{"UnknownOptionBeforeACommand",
                {"--fast"},
                2,
                "zorva: unknown option: --fast\nzorva --help lists the commands\n",
                ""},
        CliCase{"HelpOfAnUnknownCommand",
                {"help", "frobnicate"},
                2,
                "zorva: unknown command: frobnicate\nzorva --help lists the commands\n",
                ""},
        // An empty host path names no file: nothing is written for it.
        CliCase{"EmptyNewImage", {"new", ""}, 2, usage("new", "IMAGE is an empty path"), ""},
        CliCase{"EmptyImageToAddTo",
                {"add", "", "host/a.txt"},
                2,
                usage("add", "IMAGE is an empty path"),
                ""},
        CliCase{"EmptyFileToAdd",
                {"add", "mydos.atr", "host/a.txt", ""},
                2,
                usage("add", "FILE|DIR is an empty path"),
                ""},
        CliCase{"EmptyImageToDeleteFrom",
                {"delete", "", "README.TXT"},
                2,
                usage("delete", "IMAGE is an empty path"),
                ""},
        CliCase{"EmptyNoDosDisk",
                {"nodos", "", "-x", "xex/game.xex"},
                2,
                usage("nodos", "OUT.atr is an empty path"),
                ""},
        CliCase{"EmptyNoDosProgram",
                {"nodos", "out.atr", "-x", "xex/game.xex", ""},
                2,
                usage("nodos", "-x is given an empty path"),
                ""},
        CliCase{"EmptyConvertOutput",
                {"convert", "mydos.atr", ""},
                2,
                usage("convert", "OUT is an empty path"),
                ""},
        CliCase{"EmptyPathInTheImageIsTheRoot",
                {"extract", "mydos.atr", "", "-C", "out"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("out/GAMES/PAC.XEX"), filled(3000, 2));
                }}),
    caseName);

// ---- list and info ---------------------------------------------------------

const char* kMyDosListing = "=image:   mydos.atr\n"
                            "DOS:     MyDOS\n"
                            "disk:    ATR, 720 sectors of 128 bytes\n"
                            "free:    675 sectors, 84375 bytes\n"
                            "\n"
                            "attr      bytes  sect.  name\n"
                            "-----       100      1  README.TXT\n"
                            "D----     <DIR>      8  GAMES\n"
                            "-----      3000     24  GAMES/PAC.XEX\n"
                            "2 files, 3100 bytes, 1 directory\n";

INSTANTIATE_TEST_SUITE_P(
    List, Cli,
    testing::Values(
        CliCase{"MyDosWithoutDates", {"list", "mydos.atr"}, 0, "", kMyDosListing},
        CliCase{"SpartaDosWithDatesAndVolume", {"list", "sparta.atr"}, 0, "", "volume:  SPARTA\n"},
        CliCase{"SpartaDosEntryLine",
                {"list", "sparta.atr"},
                0,
                "",
                "2002-03-04 05:06:08  -----      3000     25  GAMES/PAC.XEX\n"},
        CliCase{"OnePathAnyCaseEitherSeparator",
                {"list", "mydos.atr", "games\\pac.xex"},
                0,
                "",
                "sect.  name\n-----      3000     24  GAMES/PAC.XEX\n1 file, 3000 bytes, 0 "
                "directories\n"},
        CliCase{"DirectoryPathWithItsContents",
                {"list", "mydos.atr", "/Games/"},
                0,
                "",
                "D----     <DIR>      8  GAMES\n-----      3000     24  GAMES/PAC.XEX\n1 file"},
        CliCase{"DeletedEntriesOnlyOnRequest",
                {"list", "sparta.atr", "--deleted"},
                0,
                "",
                "2003-01-01 00:00:00  ----X        10      2  OLD.TMP\n"},
        CliCase{"Json",
                {"list", "sparta.atr", "GAMES/PAC.XEX", "--json"},
                0,
                "",
                "  \"freeBytes\": 87680,\n"
                "  \"entries\": [\n"
                "    {\n"
                "      \"path\": \"GAMES/PAC.XEX\",\n"
                "      \"name\": \"PAC.XEX\",\n"
                "      \"directory\": false,\n"
                "      \"size\": 3000,\n"
                "      \"sectors\": 25,\n"
                "      \"date\": \"2002-03-04T05:06:08\",\n"},
        CliCase{"PathNotThere",
                {"list", "mydos.atr", "NOPE"},
                1,
                "zorva: mydos.atr: not found: NOPE\n",
                ""},
        CliCase{"MissingImage",
                {"list", "missing.atr"},
                1,
                "zorva: missing.atr: cannot open image file\n",
                ""},
        CliCase{"FolderAsImage",
                {"list", "folder.atr"},
                1,
                "zorva: folder.atr: cannot open image file\n",
                ""},
        CliCase{
            "NotAnImage", {"list", "garbage.atr"}, 1, "zorva: garbage.atr: not an ATR image\n", ""},
        CliCase{
            "TruncatedImage", {"list", "short.atr"}, 1, "zorva: short.atr: image too small\n", ""},
        CliCase{"NoDos", {"list", "blank.atr"}, 1, "zorva: blank.atr: unknown DOS format\n", ""},
        CliCase{"ImageMissingFromTheCommand", {"list"}, 2, usage("list", "IMAGE is missing"), ""},
        CliCase{"TooManyArguments",
                {"list", "mydos.atr", "A", "B"},
                2,
                usage("list", "unexpected argument: B"),
                ""},
        CliCase{"UnknownOption",
                {"list", "mydos.atr", "--all"},
                2,
                usage("list", "unknown option: --all"),
                ""},
        CliCase{"FlagGivenAValue",
                {"list", "mydos.atr", "--json=yes"},
                2,
                usage("list", "--json takes no value"),
                ""},
        CliCase{"InfoCountsFilesAndFreeSpace",
                {"info", "mydos.atr"},
                0,
                "",
                "=image:   mydos.atr\nDOS:     MyDOS\ndisk:    ATR, 720 sectors of 128 bytes\n"
                "free:    675 sectors, 84375 bytes\nfiles:   2 files, 3100 bytes, 1 directory\n"},
        CliCase{"InfoOfADosWithVolumeName",
                {"info", "sparta.atr"},
                0,
                "",
                "=image:   sparta.atr\nDOS:     SpartaDOS 2.x/3.x file system\nvolume:  SPARTA\n"
                "disk:    ATR, 720 sectors of 128 bytes\nfree:    685 sectors, 87680 bytes\n"
                "files:   2 files, 3100 bytes, 1 directory\n"},
        CliCase{"InfoAsJson",
                {"info", "dos2.atr", "--json"},
                0,
                "",
                "  \"freeBytes\": 88250,\n  \"files\": 1,\n  \"directories\": 0,\n  \"bytes\": "
                "100\n}\n"},
        CliCase{"InfoOfNothing", {"info"}, 2, usage("info", "IMAGE is missing"), ""}),
    caseName);

// ---- extract ----------------------------------------------------------------

// The local calendar time of a host file's last write.
DateTime modified(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  return date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

Check extracted(std::map<std::string, Bytes> expected) {
  return [expected](const Workspace& w, const ProgramResult&) {
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(w.read(name), bytes) << name;
    }
  };
}

INSTANTIATE_TEST_SUITE_P(
    Extract, Cli,
    testing::Values(
        CliCase{"EverythingWithTheDatesOfTheDisk",
                {"extract", "sparta.atr"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("README.TXT"), filled(100, 1));
                  EXPECT_EQ(w.read("GAMES/PAC.XEX"), filled(3000, 2));
                  EXPECT_EQ(modified(w.path("README.TXT")), date(1999, 12, 31, 23, 59, 58));
                  EXPECT_EQ(modified(w.path("GAMES/PAC.XEX")), date(2002, 3, 4, 5, 6, 8));
                  EXPECT_FALSE(fs::exists(w.path("OLD.TMP")));
                }},
        CliCase{"UndatedFilesGetTheDateOfTheImage",
                {"extract", "mydos.atr", "-C", "out"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("out/GAMES/PAC.XEX"), filled(3000, 2));
                  EXPECT_EQ(modified(w.path("out/README.TXT")), modified(w.path("mydos.atr")));
                }},
        CliCase{"OneFileKeepsItsDirectory",
                {"extract", "mydos.atr", "games/pac.xex", "-C", "a/b"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("a/b/GAMES/PAC.XEX"), filled(3000, 2));
                  EXPECT_FALSE(fs::exists(w.path("a/b/README.TXT")));
                }},
        CliCase{
            "SeveralPaths",
            {"extract", "mydos.atr", "README.TXT", "GAMES", "-C", "o"},
            0,
            "",
            "=",
            extracted({{"o/README.TXT", filled(100, 1)}, {"o/GAMES/PAC.XEX", filled(3000, 2)}})},
        CliCase{"PathNotThere",
                {"extract", "mydos.atr", "README.TXT", "NOPE.COM", "-C", "o"},
                1,
                "zorva: mydos.atr: not found: NOPE.COM\n",
                ""},
        CliCase{"MissingImage",
                {"extract", "missing.atr"},
                1,
                "zorva: missing.atr: cannot open image file\n",
                ""},
        CliCase{"FolderWithoutName",
                {"extract", "mydos.atr", "-C"},
                2,
                usage("extract", "-C needs a value"),
                ""},
        CliCase{"ImageMissingFromTheCommand",
                {"extract"},
                2,
                usage("extract", "IMAGE is missing"),
                ""}),
    caseName);

// ---- damaged files -------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Damaged, Cli,
    testing::Values(
        CliCase{"ListMarksATapeFileWithABadChecksum",
                {"list", "tape.cas"},
                0,
                "",
                "-----       300      3  TAPE1.BIN  (damaged)\n"
                "-----        40      1  TAPE2.BIN\n"},
        CliCase{"JsonSaysWhichFileIsDamaged",
                {"list", "tape.cas", "--json"},
                0,
                "",
                "\"path\": \"TAPE1.BIN\",\n      \"name\": \"TAPE1.BIN\",\n      \"directory\": "
                "false,\n"
                "      \"size\": 300,\n      \"sectors\": 3,\n      \"date\": null,\n"
                "      \"locked\": false,\n      \"hidden\": false,\n      \"archived\": false,\n"
                "      \"deleted\": false,\n      \"damaged\": true\n"},
        CliCase{"ListShowsWhatIsIntactOnADamagedNoDosDisk",
                {"list", "nodos.atr"},
                0,
                "",
                "MENU.XEX\n-----       112      1  A.XEX\n"
                "-----         0      0  B.XEX  (damaged)\n-----        42      1  C.XEX\n"},
        CliCase{"TheIntactProgramsExtract",
                {"extract", "nodos.atr", "MENU.XEX", "a.xex", "C.XEX", "-C", "o"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("o/A.XEX").size(), 112u);
                  EXPECT_EQ(w.read("o/C.XEX").size(), 42u);
                  EXPECT_FALSE(w.read("o/MENU.XEX").empty());
                }},
        CliCase{"TheSoundTapeFileExtracts",
                {"extract", "tape.cas", "TAPE2.BIN"},
                0,
                "",
                "=",
                extracted({{"TAPE2.BIN", filled(40, 21)}})}),
    caseName);

// A damaged file that still reads is written as read; the command names it
// and fails, after writing everything else.
TEST(CliDamaged, ExtractWritesADamagedTapeFileAndFails) {
  for (const std::vector<std::string>& paths :
       {std::vector<std::string>{}, std::vector<std::string>{"tape1.bin"}}) {
    Workspace w;
    std::vector<std::string> args = {"extract", "tape.cas"};
    args.insert(args.end(), paths.begin(), paths.end());
    args.insert(args.end(), {"-C", "o"});
    ProgramResult r = w.run(args);
    EXPECT_EQ(r.exitCode, 1);
    // The boot program lies in the spoilt record too.
    EXPECT_EQ(r.err, std::string(paths.empty() ? "zorva: tape.cas: damaged file: BOOT.BIN\n" : "") +
                         "zorva: tape.cas: damaged file: TAPE1.BIN\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(w.read("o/TAPE1.BIN"), filled(300, 20));
    EXPECT_EQ(fs::exists(w.path("o/TAPE2.BIN")), paths.empty());
  }
}

// A damaged file that cannot be read at all is named and left out; the intact
// files around it are written, and the command fails.
TEST(CliDamaged, ExtractWritesTheIntactFilesAroundOneThatCannotBeRead) {
  const struct {
    const char* image;
    const char* err;
    std::vector<std::pair<const char*, std::size_t>> written;
    std::vector<const char*> left;
  } cases[] = {
      {"nodos.atr",
       "zorva: nodos.atr: damaged file: B.XEX (not written: damaged NoDOS disk (menu): B.XEX)\n",
       {{"o/A.XEX", 112}, {"o/C.XEX", 42}},
       {"o/B.XEX"}},
      {"damaged.atr",
       "zorva: damaged.atr: damaged file: GAMES/PAC.XEX (not written: damaged sector chain in "
       "GAMES\\PAC.XEX)\n",
       {{"o/README.TXT", 100}},
       {"o/GAMES/PAC.XEX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Workspace w;
    ProgramResult r = w.run({"extract", c.image, "-C", "o"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.err);
    for (const auto& [file, size] : c.written) {
      EXPECT_EQ(w.read(file).size(), size) << file;
    }
    for (const char* file : c.left) {
      EXPECT_FALSE(fs::exists(w.path(file))) << file;
    }
  }
}

// ---- add ---------------------------------------------------------------------

Check entriesAre(const std::string& image, const std::string& expected) {
  return [=](const Workspace& w, const ProgramResult&) { EXPECT_EQ(w.entries(image), expected); };
}

INSTANTIATE_TEST_SUITE_P(
    Add, Cli,
    testing::Values(
        CliCase{"FileIntoTheRoot",
                {"add", "mydos.atr", "host/a.txt"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\nA.TXT "
                                        "10\n")},
        CliCase{"FolderWithEverythingInIt",
                {"add", "sparta.atr", "host/dir", "--to", "games/new"},
                0,
                "",
                "=",
                entriesAre("sparta.atr", "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\n"
                                         "GAMES/NEW <DIR>\nGAMES/NEW/DIR <DIR>\n"
                                         "GAMES/NEW/DIR/B.BIN 300\nGAMES/NEW/DIR/SUB <DIR>\n"
                                         "GAMES/NEW/DIR/SUB/C.DAT 5\n")},
        CliCase{"ContentsOfAFolder",
                {"add", "mydos.atr", "host/dir/.", "--flat", "--to", "X"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\nX "
                                        "<DIR>\nX/B.BIN 300\nX/C.DAT 5\n")},
        CliCase{"KeepCase",
                {"add", "mydos.atr", "host/Mixed.Case.txt", "--keep-case"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\n"
                                        "MixedCas.txt 20\n")},
        CliCase{"ReplacesAFileOfTheSameName",
                {"add", "mydos.atr", "host/readme.txt"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 7\nGAMES <DIR>\nGAMES/PAC.XEX 3000\n")},
        CliCase{"DosWithoutDirectoriesTakesEverythingIntoTheRoot",
                {"add", "dos2.atr", "host/dir", "--to", "IGNORED"},
                0,
                "",
                "=",
                entriesAre("dos2.atr", "README.TXT 100\nB.BIN 300\nC.DAT 5\n")},
        CliCase{"EmptyFileBecomesANewImage",
                {"add", "empty.atr", "host/a.txt", "--template", "mydos180k"},
                0,
                "",
                "=",
                entriesAre("empty.atr", "A.TXT 10\n")},
        CliCase{"NewImageFromATemplate",
                {"add", "new.atr", "host/dir", "--template", "mydos360k"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.entries("new.atr"),
                            "DIR <DIR>\nDIR/B.BIN 300\nDIR/SUB <DIR>\nDIR/SUB/C.DAT 5\n");
                  DiskImage image;
                  image.open(w.dir.host("new.atr"));
                  EXPECT_EQ(image.sectorSize, 256);
                  EXPECT_EQ(dos2Inconsistencies(image), std::vector<std::string>{});
                }},
        CliCase{"NewImageWithoutItsTemplate",
                {"add", "new.atr", "host/a.txt", "--template", "dos25"},
                1,
                "zorva: new.atr: template resource missing: dos25\n",
                ""},
        CliCase{"UnknownTemplate",
                {"add", "new.atr", "host/a.txt", "--template", "dos99"},
                1,
                "zorva: new.atr: unknown template: dos99\n",
                ""},
        CliCase{"NoDosTemplateWithoutProgram",
                {"add", "new.atr", "host/a.txt", "--template", "nodos"},
                1,
                "zorva: new.atr: a NoDOS disk is made from XEX files\n",
                ""},
        CliCase{"NoDosTemplateInAnyCaseBuildsANoDosDisk",
                {"add", "new.atr", "xex/game.xex", "xex/menu.txt", "xex/demo.xex", "--template",
                 "NoDOS"},
                0,
                "",
                "=",
                entriesAre("new.atr", "BOOT.BIN 378\nMENU.XEX 1390\nGAME.XEX 212\nDEMO.XEX 312\n")},
        CliCase{"DiskFull",
                {"add", "mydos.atr", "host/a.txt", "host/big.bin"},
                1,
                "zorva: mydos.atr: disk full\n",
                ""},
        CliCase{"ReadOnlyDos",
                {"add", "sparta11.atr", "host/a.txt"},
                1,
                "zorva: sparta11.atr: SpartaDOS 1.1 disks are read-only\n",
                ""},
        CliCase{"SourceMissing",
                {"add", "mydos.atr", "host/a.txt", "host/nothing.txt"},
                1,
                "zorva: cannot open host/nothing.txt\n",
                ""},
        CliCase{"NotAnImage",
                {"add", "garbage.atr", "host/a.txt"},
                1,
                "zorva: garbage.atr: not an ATR image\n",
                ""},
        CliCase{"TwoFilesMeetOnOneAtariName",
                {"add", "mydos.atr", "clash/verylongname1.txt", "clash/verylongname2.txt"},
                1,
                "zorva: mydos.atr: two files get the same Atari name: clash/verylongname1.txt and "
                "clash/verylongname2.txt\n",
                ""},
        CliCase{"NamesBeyondAsciiGetTheirPlainLetters",
                {"add", "mydos.atr", "uni"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\nUNI "
                                        "<DIR>\nUNI/UBERFILE.TXT 9\n")},
        CliCase{
            "TwoFoldersMeetOnOneAtariName",
            {"add", "mydos.atr", "cjk"},
            1,
            "zorva: mydos.atr: two folders get the same Atari name: cjk/\xE4\xB8\xAD\xE5\x9B\xBD "
            "and cjk/\xE6\x97\xA5\xE6\x9C\xAC\n",
            ""},
        CliCase{"TheImageIntoItself",
                {"add", "mydos.atr", "host/a.txt", "./mydos.atr"},
                1,
                "zorva: mydos.atr: the image cannot be packed into itself: ./mydos.atr\n",
                ""},
        CliCase{"IntoAFolderAboveTheRoot",
                {"add", "mydos.atr", "host/a.txt", "--to", "GAMES/../.."},
                1,
                "zorva: mydos.atr: invalid folder in the image: GAMES/../..\n",
                ""},
        CliCase{"IntoAFile",
                {"add", "mydos.atr", "host/a.txt", "--to", "readme.txt"},
                1,
                "zorva: mydos.atr: not a directory: readme.txt\n",
                ""},
        CliCase{
            "NothingToAdd", {"add", "mydos.atr"}, 2, usage("add", "FILE|DIR... is missing"), ""},
        CliCase{"TemplateWithoutKey",
                {"add", "new.atr", "host/a.txt", "--template"},
                2,
                usage("add", "--template needs a value"),
                ""},
        CliCase{"OptionsEndAtDoubleDash",
                {"add", "mydos.atr", "--", "--to"},
                1,
                "zorva: cannot open --to\n",
                ""}),
    caseName);

// ---- delete, mkdir, new -----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    Change, Cli,
    testing::Values(
        CliCase{"DeleteAFile",
                {"delete", "mydos.atr", "games/pac.xex"},
                0,
                "",
                "=",
                entriesAre("mydos.atr", "README.TXT 100\nGAMES <DIR>\n")},
        CliCase{"DeleteADirectoryWithItsFiles",
                {"delete", "sparta.atr", "GAMES", "readme.txt"},
                0,
                "",
                "=",
                entriesAre("sparta.atr", "")},
        CliCase{"DeleteStopsAtAMissingPath",
                {"delete", "mydos.atr", "README.TXT", "NOPE"},
                1,
                "zorva: mydos.atr: not found: NOPE\n",
                ""},
        CliCase{"DeleteTheRoot",
                {"delete", "mydos.atr", "/"},
                1,
                "zorva: mydos.atr: not a file or directory: /\n",
                ""},
        CliCase{"DeleteOnAReadOnlyDos",
                {"delete", "sparta11.atr", "README.TXT"},
                1,
                "zorva: sparta11.atr: SpartaDOS 1.1 disks are read-only\n",
                ""},
        CliCase{"DeleteWithoutPath",
                {"delete", "mydos.atr"},
                2,
                usage("delete", "PATH... is missing"),
                ""},
        CliCase{"MakeNestedDirectories",
                {"mkdir", "mydos.atr", "games/a/b"},
                0,
                "",
                "=",
                entriesAre("mydos.atr",
                           "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\nGAMES/A <DIR>\n"
                           "GAMES/A/B <DIR>\n")},
        CliCase{"MakeAnExistingDirectoryChangesNothing",
                {"mkdir", "mydos.atr", "Games"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("mydos.atr"), fixture().files.at("mydos.atr"));
                }},
        CliCase{"MakeADirectoryWithoutSubdirectories",
                {"mkdir", "dos2.atr", "SUB"},
                1,
                "zorva: dos2.atr: this DOS has no subdirectories\n",
                ""},
        CliCase{"MakeADirectoryOnAReadOnlyDos",
                {"mkdir", "sparta11.atr", "SUB"},
                1,
                "zorva: sparta11.atr: SpartaDOS 1.1 disks are read-only\n",
                ""},
        CliCase{"MakeNoDirectory",
                {"mkdir", "mydos.atr", "/"},
                1,
                "zorva: not a directory name: /\n",
                ""},
        CliCase{
            "MakeWithoutPath", {"mkdir", "mydos.atr"}, 2, usage("mkdir", "PATH is missing"), ""},
        CliCase{"NewImage",
                {"new", "n.atr", "--template", "MYDOS180K"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.run({"info", "n.atr"}).out,
                            "image:   n.atr\nDOS:     MyDOS\ndisk:    ATR, 1440 sectors of 128 "
                            "bytes\nfree:    1427 sectors, 178375 bytes\nfiles:   0 files, 0 "
                            "bytes, 0 directories\n");
                }},
        CliCase{"NewImageIntoAnEmptyFile",
                {"new", "empty.atr", "--template", "mydos720k"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("empty.atr").size(), 16u + 2877u * 256u + 3u * 128u);
                }},
        CliCase{"NewImageOverAnImage",
                {"new", "mydos.atr", "--template", "mydos180k"},
                1,
                "zorva: mydos.atr: the file exists already\n",
                ""},
        CliCase{"NewImageFromTheDefaultTemplate",
                {"new", "n.atr"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_NE(
                      w.run({"info", "n.atr"}).out.find("disk:    ATR, 720 sectors of 128 bytes\n"),
                      std::string::npos);
                }},
        CliCase{"NewImageWithoutName", {"new"}, 2, usage("new", "IMAGE is missing"), ""},
        CliCase{"TemplatesSayWhichAreBuiltIn",
                {"templates"},
                0,
                "",
                "mydos180k           built in   MyDOS blank (no DOS), 1440 x 128 (180K)\n"},
        CliCase{"TemplatesWithoutDisk",
                {"templates"},
                0,
                "",
                "dos25               missing    Atari DOS 2.5, SD 720 sectors\n"},
        CliCase{"TemplatesAsJson",
                {"templates", "--json"},
                0,
                "",
                "{\n    \"key\": \"mydos360k\",\n    \"disk\": \"built in\",\n"},
        CliCase{"TemplatesTakeNoOperand",
                {"templates", "x"},
                2,
                usage("templates", "unexpected argument: x"),
                ""}),
    caseName);

// ---- nodos -------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    NoDos, Cli,
    testing::Values(
        CliCase{"OneProgramBootsDirectly",
                {"nodos", "out.atr", "-x", "xex/game.xex"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.entries("out.atr"), "BOOT.BIN 378\nPROGRAM.XEX 212\n");
                  EXPECT_EQ(w.run({"extract", "out.atr", "PROGRAM.XEX", "-C", "back"}).exitCode, 0);
                  EXPECT_EQ(w.read("back/PROGRAM.XEX"), w.read("xex/game.xex"));
                  EXPECT_EQ(w.read("out.atr").size(), 16u + 720u * 128u);
                  EXPECT_EQ(workFilesIn(w.dir.path()), std::vector<std::string>{});
                }},
        CliCase{
            "MenuWithItsText",
            {"nodos", "out.atr", "-x", "xex/game.xex", "xex/demo.xex", "--menu", "xex/menu.txt"},
            0,
            "",
            "=",
            [](const Workspace& w, const ProgramResult&) {
              EXPECT_EQ(w.entries("out.atr"),
                        "BOOT.BIN 378\nMENU.XEX 1390\nGAME.XEX 212\nDEMO.XEX 312\n");
            }},
        CliCase{"EveryOption",
                {"nodos", "out.atr", "-x", "xex/game.xex", "-x", "xex/demo.xex", "--pack",
                 "--high-speed", "--no-loading", "--no-flash", "--big"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("out.atr").size(), 16u + 720u * 128u);
                }},
        CliCase{"SeveralMenuTextsSayWhichCounts",
                {"nodos", "out.atr", "-x", "xex/game.xex", "xex/demo.xex", "--menu", "host/a.txt",
                 "--menu", "xex/menu.txt"},
                0,
                "zorva: warning: there are 2 menu texts (--menu), the last one is used: "
                "xex/menu.txt\n",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.entries("out.atr"),
                            "BOOT.BIN 378\nMENU.XEX 1390\nGAME.XEX 212\nDEMO.XEX 312\n");
                }},
        CliCase{"SeveralPicturesSayWhichCounts",
                {"nodos", "out.atr", "-x", "xex/game.xex", "--picture", "host/a.txt",
                 "--picture=host/readme.txt", "--picture", "host/readme.txt"},
                0,
                "zorva: warning: there are 3 loading pictures (--picture), the last one is used: "
                "host/readme.txt\n",
                "="},
        CliCase{"TooBigForEnhancedDensity",
                {"nodos", "out.atr", "-x", "xex/huge.xex"},
                1,
                "~ sectors, the disk has 1040 (enhanced density, --big makes a larger image)\n",
                ""},
        CliCase{"BigGrowsPastEnhancedDensity",
                {"nodos", "out.atr", "-x", "xex/huge.xex", "--big"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_GT(w.read("out.atr").size(), 16u + 1040u * 128u);
                  EXPECT_EQ(w.entries("out.atr"), "BOOT.BIN 378\nPROGRAM.XEX 160168\n");
                  EXPECT_EQ(w.run({"extract", "out.atr", "PROGRAM.XEX", "-C", "back"}).exitCode, 0);
                  EXPECT_EQ(w.read("back/PROGRAM.XEX"), w.read("xex/huge.xex"));
                }},
        CliCase{
            "NotAProgram", {"nodos", "out.atr", "-x", "host/a.txt"}, 1, "~zorva: out.atr: ", ""},
        CliCase{"ProgramMissing",
                {"nodos", "out.atr", "-x", "xex/none.xex"},
                1,
                "~zorva: out.atr: ",
                ""},
        CliCase{"OutputIsTheMenuText",
                {"nodos", "xex/menu.txt", "-x", "xex/game.xex", "xex/demo.xex", "--menu",
                 "xex/menu.txt"},
                1,
                "zorva: xex/menu.txt: the disk cannot be written over one of its inputs: "
                "xex/menu.txt\n",
                ""},
        CliCase{"OutputIsAProgram",
                {"nodos", "xex/./demo.xex", "-x", "xex/game.xex", "xex/demo.xex"},
                1,
                "zorva: xex/./demo.xex: the disk cannot be written over one of its inputs: "
                "xex/demo.xex\n",
                ""},
        CliCase{"ExistingDiskStaysAsItIs",
                {"nodos", "mydos.atr", "-x", "xex/game.xex", "-x", "host/a.txt"},
                1,
                "~zorva: mydos.atr: ",
                ""},
        CliCase{"WithoutPrograms",
                {"nodos", "out.atr", "--pack"},
                2,
                usage("nodos", "-x PROGRAM.xex is missing"),
                ""},
        CliCase{"ProgramOptionWithoutProgram",
                {"nodos", "out.atr", "-x", "--pack"},
                2,
                usage("nodos", "-x needs a value"),
                ""},
        CliCase{
            "WithoutOutput", {"nodos", "-x", "a.xex"}, 2, usage("nodos", "OUT.atr is missing"), ""},
        CliCase{"UnknownOption",
                {"nodos", "out.atr", "-x", "a.xex", "--turbo"},
                2,
                usage("nodos", "unknown option: --turbo"),
                ""}),
    caseName);

// ---- beyond the tables ---------------------------------------------------------

TEST(CliProgress, BarOnATerminalOnly) {
  Workspace w;
  for (int i = 0; i < 40; ++i) {
    w.dir.write("host/dir/f" + std::to_string(i), filled(10, 1));
  }
  ProgramResult onTerminal = w.run({"add", "sparta.atr", "host/dir"}, true);
  EXPECT_EQ(onTerminal.exitCode, 0);
  EXPECT_NE(onTerminal.err.find("adding [####"), std::string::npos) << onTerminal.err;
  EXPECT_TRUE(onTerminal.err.ends_with("\r")) << "the bar is cleared at the end";
  ProgramResult toPipe = w.run({"add", "mydos.atr", "host/dir"});
  EXPECT_EQ(toPipe.exitCode, 0);
  EXPECT_EQ(toPipe.err, "");
}

TEST(CliAdd, FilesOf16MiBAreRefused) {
  Workspace w;
  fs::resize_file(w.path("host/a.txt"), 16u * 1024u * 1024u);
  auto before = w.read("mydos.atr");
  ProgramResult r = w.run({"add", "mydos.atr", "host/readme.txt", "host/a.txt"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "zorva: file too large: host/a.txt\n");
  EXPECT_EQ(w.read("mydos.atr"), before);
}

TEST(CliProgress, LinksToFoldersAreNotFollowed) {
  Workspace w;
  fs::create_directory_symlink("..", w.path("host/dir/up"));
  ProgramResult r = w.run({"add", "mydos.atr", "host/dir"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "zorva: not followed, a link to a folder: host/dir/up\n");
  EXPECT_EQ(w.entries("mydos.atr"), "README.TXT 100\nGAMES <DIR>\nGAMES/PAC.XEX 3000\nDIR "
                                    "<DIR>\nDIR/B.BIN 300\nDIR/SUB <DIR>\nDIR/SUB/C.DAT 5\n");
}

// ---- the same disks as the plugin ----------------------------------------------

// The plugin's listing of an image, as "PATH SIZE" lines (directories <DIR>)
// with the separators zorva prints.
std::string pluginEntries(const fs::path& image) {
  int result = -1;
  Settings settings;
  auto handle =
      openArchiveCore(platform::utf8ToUtf16(image.string()), result, openFileSystem, settings, u"");
  EXPECT_EQ(result, 0);
  std::string out;
  for (const FileEntry& e : handle ? handle->entries : std::vector<FileEntry>{}) {
    std::string path = e.path;
    std::replace(path.begin(), path.end(), '\\', '/');
    out += path + " " + (e.isDirectory ? "<DIR>" : std::to_string(e.size)) + "\n";
  }
  return out;
}

// ---- zorva convert, and the formats on the command line ----------------------

Check sameEntries(const std::string& image, const std::string& like) {
  return [=](const Workspace& w, const ProgramResult&) {
    EXPECT_FALSE(w.entries(like).empty());
    EXPECT_EQ(w.entries(image), w.entries(like));
  };
}

INSTANTIATE_TEST_SUITE_P(
    Convert, Cli,
    testing::Values(
        CliCase{"DcmToAtr",
                {"convert", "dos2.dcm", "out.atr"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult& r) {
                  EXPECT_EQ(w.read("out.atr").size(), 16u + 92160u);
                  sameEntries("out.atr", "dos2.atr")(w, r);
                }},
        CliCase{"AtrToXfdDropsTheHeader",
                {"convert", "mydos.atr", "out.XFD"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("out.XFD"), w.read("mydos.xfd"));
                }},
        CliCase{"XfdToCompressedAtr",
                {"convert", "mydos.xfd", "out.atr.gz"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult& r) {
                  Bytes plain = gunzip(w.read("out.atr.gz"), kLargestImageFile);
                  ASSERT_EQ(plain.size(), 16u + 92160u);
                  EXPECT_TRUE(
                      std::equal(plain.begin() + 16, plain.end(), w.read("mydos.xfd").begin()));
                  sameEntries("out.atr.gz", "mydos.atr")(w, r);
                }},
        CliCase{"DcmToCompressedXfd",
                {"convert", "dos2.dcm", "out.xfz"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult& r) {
                  EXPECT_EQ(gunzip(w.read("out.xfz"), kLargestImageFile).size(), 92160u);
                  sameEntries("out.xfz", "dos2.atr")(w, r);
                }},
        CliCase{"OtherEndingIsAUsageError",
                {"convert", "mydos.atr", "out.img"},
                2,
                "~zorva: convert: OUT must end in .atr or .xfd",
                ""},
        CliCase{"UnreadableInput",
                {"convert", "garbage.atr", "out.atr"},
                1,
                "zorva: garbage.atr: not an ATR image\n",
                ""},
        CliCase{"HelpOfConvert", {"convert", "--help"}, 0, "", "usage: zorva convert IN OUT"},
        CliCase{"ListAnXfdDisk",
                {"list", "mydos.xfd"},
                0,
                "",
                "disk:    XFD, 720 sectors",
                sameEntries("mydos.xfd", "mydos.atr")},
        CliCase{"ListADcmArchive",
                {"list", "dos2.dcm"},
                0,
                "",
                "disk:    DCM, 720 sectors",
                sameEntries("dos2.dcm", "dos2.atr")},
        CliCase{"AddingToADcmArchiveFails",
                {"add", "dos2.dcm", "host/a.txt"},
                1,
                "zorva: dos2.dcm: DCM images are read-only\n",
                ""},
        CliCase{"ANewXfdIsHeaderless",
                {"add", "new.xfd", "host/a.txt"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("new.xfd").size(), 92160u);
                  EXPECT_EQ(w.entries("new.xfd"), "A.TXT 10\n");
                }},
        CliCase{"AChangedXfdStaysHeaderless",
                {"add", "mydos.xfd", "host/a.txt"},
                0,
                "",
                "=",
                [](const Workspace& w, const ProgramResult&) {
                  EXPECT_EQ(w.read("mydos.xfd").size(), 92160u);
                  EXPECT_NE(w.entries("mydos.xfd").find("A.TXT 10\n"), std::string::npos);
                }}),
    caseName);

TEST(Formats, ThePluginRecognisesImagesByContent) {
  Workspace w;
  w.dir.write("mydos.atz", gzip(w.read("mydos.atr")));
  w.dir.write("mydos.xfz", gzip(w.read("mydos.xfd")));
  w.dir.write("blank.xfd", Bytes(92160, 0)); // the right size, but no DOS on it
  w.dir.write("text.gz", gzip(Bytes(5000, 'x')));
  for (const char* yes : {"mydos.xfd", "dos2.dcm", "mydos.atz", "mydos.xfz", "mydos.atr"}) {
    EXPECT_TRUE(looksLikeImage(w.dir.host(yes))) << yes;
  }
  for (const char* no : {"blank.xfd", "text.gz", "garbage.atr", "host/big.bin", "folder.atr"}) {
    EXPECT_FALSE(looksLikeImage(w.dir.host(no))) << no;
  }
}

TEST(Formats, ThePluginKeepsEachFormWhenItPacks) {
  Workspace w;
  w.dir.write("mydos.atz", gzip(w.read("mydos.atr")));
  const std::vector<std::u16string> items = {u"host\\a.txt"};
  for (const char* image : {"mydos.xfd", "mydos.atz", "new.xfd", "new.atz"}) {
    SCOPED_TRACE(image);
    ASSERT_EQ(packCore(w.dir.host(image), u"", w.dir.host(""), items, 0, Settings{}, u""), 0);
    Bytes file = w.read(image);
    const bool compressed = std::string(image).ends_with(".atz");
    Bytes plain = compressed ? gunzip(file, kLargestImageFile) : file;
    EXPECT_EQ(plain.size(), compressed ? 92176u : 92160u);
    EXPECT_NE(w.entries(image).find("A.TXT 10\n"), std::string::npos);
  }
  // An archive of DiskComm is never written.
  const Bytes before = w.read("dos2.dcm");
  EXPECT_EQ(packCore(w.dir.host("dos2.dcm"), u"", w.dir.host(""), items, 0, Settings{}, u""), 19);
  EXPECT_EQ(w.read("dos2.dcm"), before);
}

// The host tree of the fixture as the file manager hands it to the plugin.
const std::vector<std::u16string> kHostItems = {
    u"host\\",           u"host\\Mixed.Case.txt",  u"host\\a.txt",
    u"host\\big.bin",    u"host\\dir\\",           u"host\\dir\\b.bin",
    u"host\\dir\\sub\\", u"host\\dir\\sub\\c.dat", u"host\\readme.txt"};

TEST(CliAndPlugin, WhatZorvaAddsThePluginListsAndExtracts) {
  Workspace w;
  ProgramResult r = w.run({"add", "new.atr", "host", "--template", "mydos360k"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(pluginEntries(w.path("new.atr")), w.entries("new.atr"));
  int result = -1;
  auto handle = openArchiveCore(w.dir.host("new.atr"), result, openFileSystem, Settings{}, u"");
  ASSERT_TRUE(handle);
  for (std::size_t i = 0; i < handle->entries.size(); ++i) {
    const FileEntry& e = handle->entries[i];
    handle->cursor = i + 1; // as after the host's ReadHeader of this entry
    std::string flat = e.path;
    std::replace(flat.begin(), flat.end(), '\\', '_');
    ASSERT_EQ(processCurrentEntry(*handle, 2, w.dir.host("x_" + flat)), 0) << e.path;
  }
  EXPECT_EQ(w.read("x_HOST_DIR_SUB_C.DAT"), w.read("host/dir/sub/c.dat"));
  EXPECT_EQ(w.read("x_HOST_BIG.BIN"), w.read("host/big.bin"));
}

TEST(CliAndPlugin, WhatThePluginPacksZorvaListsAndExtracts) {
  Workspace w;
  auto items = kHostItems; // all but big.bin, which does not fit
  std::erase(items, u"host\\big.bin");
  ASSERT_EQ(packCore(w.dir.host("sparta.atr"), u"GAMES", w.dir.host(""), items, 2, Settings{}, u""),
            0);
  std::string entries = w.entries("sparta.atr");
  EXPECT_EQ(pluginEntries(w.path("sparta.atr")), entries);
  EXPECT_NE(entries.find("GAMES/HOST/DIR/SUB/C.DAT 5\n"), std::string::npos) << entries;
  ProgramResult r = w.run({"extract", "sparta.atr", "games/host", "-C", "out"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(w.read("out/GAMES/HOST/DIR/SUB/C.DAT"), w.read("host/dir/sub/c.dat"));
  EXPECT_EQ(w.read("out/GAMES/HOST/MIXEDCAS.TXT"), w.read("host/Mixed.Case.txt"));
  EXPECT_EQ(modified(w.path("out/GAMES/HOST/A.TXT")), modified(w.path("host/a.txt")));
}

TEST(CliAndPlugin, TheSameFilesMakeTheSameDisk) {
  // MyDOS keeps no dates: packing the same tree through the plugin and
  // through zorva must give the same bytes.
  Workspace w;
  Settings settings;
  settings.NewTemplate = "mydos720k";
  ASSERT_EQ(packCore(w.dir.host("plugin.atr"), u"", w.dir.host(""), kHostItems, 2, settings, u""),
            0);
  ProgramResult r = w.run({"add", "zorva.atr", "host", "--template", "mydos720k"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(w.read("zorva.atr"), w.read("plugin.atr"));
}

} // namespace
} // namespace atr::test
