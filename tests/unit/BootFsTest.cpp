// Images without a file system as pseudo files: which images get them, boot
// programs, whole images, tape files and Turbo 2000 blocks, NoDOS programs
// with their menu and intro, descriptions and failures.
#include "fs/BootFs.h"
#include "fs/Dos2Fs.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"
#include "support/MediaBuilders.h"
#include "support/ReadOnlyChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace atr;
using namespace atr::test;

namespace {

DiskImage loaded(const Bytes& file) {
  DiskImage image;
  image.load(file);
  return image;
}

// One line per row: name, size, sector count, dirIndex and a damage mark.
std::vector<std::string> rowsOf(FileSystem& fs) {
  std::vector<std::string> rows;
  for (const FileEntry& e : fs.list(false)) {
    EXPECT_EQ(e.path, e.name);
    EXPECT_FALSE(e.isDirectory || e.isDeleted || e.isLocked || e.isHidden || e.isArchived);
    EXPECT_EQ(e.firstSector, 0u);
    EXPECT_EQ(e.dirLocator, 0u);
    EXPECT_EQ(e.time.year, 0);
    rows.push_back(e.name + " " + std::to_string(e.size) + " " + std::to_string(e.sectorCount) +
                   " #" + std::to_string(e.dirIndex) + (e.chainDamaged ? " damaged" : ""));
  }
  return rows;
}

Bytes readIndex(FileSystem& fs, std::uint32_t index) {
  FileEntry e;
  e.dirIndex = index;
  return fs.read(e);
}

// A disk of `sectors` zeroed sectors whose boot header names `count` boot
// sectors; its data counts up so that every byte is known.
DiskImage bootDisk(std::uint8_t count, std::uint32_t sectors = 720, std::uint16_t size = 128) {
  DiskImage image = blankImage(sectors, size);
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    image.data[i] = static_cast<std::uint8_t>(i * 3 + 1);
  }
  image.sector(1)[0] = 0;
  image.sector(1)[1] = count;
  return image;
}

DiskImage asAtx(const DiskImage& image) { return loaded(atxFromImage(image)); }

// A tape file of counting bytes whose first `records` records boot.
Bytes bootableTapeFile(std::size_t size, std::uint8_t records) {
  Bytes file = counting(size);
  file[0] = 0;
  file[1] = records;
  return file;
}

// The records of each file in turn.
std::vector<CasChunk> tapeOf(std::initializer_list<Bytes> files) {
  std::vector<CasChunk> chunks;
  for (const Bytes& f : files) {
    auto records = casTapeFile(f);
    chunks.insert(chunks.end(), records.begin(), records.end());
  }
  return chunks;
}

} // namespace

// ---- the factory --------------------------------------------------------------

TEST(BootFs, FactoryHandsTheseImagesOver) {
  struct Case {
    const char* what;
    std::function<DiskImage()> image;
    std::string dosName; // "" = refused with "unknown DOS format"
    bool boot;
  };
  auto dos2WithFile = [] {
    DiskImage d = formatDos2Disk(dos2Format());
    Dos2Fs(d, {Dos2Variant::Dos2, 720}).addFile("", "GAME.XEX", counting(300), {});
    return d;
  };
  const Case cases[] = {
      {"tape", [] { return loaded(casFile(casTapeFile(counting(10)))); }, "Cassette tape", true},
      {"tape with turbo blocks", [] { return loaded(casFile({turboBlock(0xFF, {1})})); },
       "Cassette tape (Turbo 2000)", true},
      {"NoDOS disk whose boot bytes also look like SpartaDOS",
       [] {
         DiskImage d = noDosDisk(3, 720);
         poke(d, 1, 7, {0x80});
         poke(d, 1, 32, {0x20});
         putStream(d, 4, concat({streamPreamble(0x2000), xexProgram(0x2000, {1}), endMark()}));
         return d;
       },
       "NoDOS (one XEX program, no DOS)", true},
      {"ATX of a DOS 2 disk with a file", [=] { return asAtx(dos2WithFile()); }, "Atari DOS 2",
       false},
      {"ATX of an empty DOS 2 disk", [] { return asAtx(formatDos2Disk(dos2Format())); },
       "No file system (boot disk)", true},
      {"ATX of a blank disk", [] { return asAtx(blankImage(720, 128)); },
       "No file system (boot disk)", true},
      {"ATX of a NoDOS disk", [] { return asAtx(noDosDisk(3, 720)); }, "No file system (boot disk)",
       true},
      {"ATR of a DOS 2 disk", dos2WithFile, "Atari DOS 2", false},
      {"ATR without a DOS", [] { return bootDisk(3); }, "", false},
  };
  for (const Case& c : cases) {
    DiskImage image = c.image();
    if (c.dosName.empty()) {
      EXPECT_EQ(failureOf([&] { openFileSystem(image); }), "unknown DOS format") << c.what;
      continue;
    }
    auto fs = openFileSystem(image);
    EXPECT_EQ(fs->dosName(), c.dosName) << c.what;
    EXPECT_EQ(dynamic_cast<BootFs*>(fs.get()) != nullptr, c.boot) << c.what;
  }
}

TEST(BootFs, SmallAnswers) {
  DiskImage image = loaded(casFile(casTapeFile(counting(10))));
  BootFs fs(image);
  EXPECT_FALSE(fs.hasDirectories());
  EXPECT_FALSE(fs.hasDates());
  EXPECT_TRUE(fs.isReadOnly());
  EXPECT_EQ(fs.volumeName(), "");
  EXPECT_EQ(fs.freeSectors(), 0u);
  EXPECT_EQ(fs.dataBytesPerSector(), 128u);
}

// ---- disks: boot program and whole image -------------------------------------

TEST(BootFs, BootProgramAndWholeImageOfDisks) {
  struct Case {
    const char* what;
    DiskImage image;
    std::vector<std::string> rows;
    std::size_t bootEnd; // BOOT.BIN holds the gathered bytes 6 .. bootEnd
  };
  const std::string image720 = "IMAGE.ATR 92176 721 #1";
  const Case cases[] = {
      {"no boot sectors", asAtx(bootDisk(0)), {image720}, 0},
      {"three boot sectors", asAtx(bootDisk(3)), {"BOOT.BIN 378 3 #0", image720}, 384},
      {"forty boot sectors", asAtx(bootDisk(40)), {"BOOT.BIN 5114 40 #0", image720}, 5120},
      {"255 boot sectors", asAtx(bootDisk(255)), {"BOOT.BIN 32634 255 #0", image720}, 32640},
      {"double density: three short sectors, then full ones",
       asAtx(bootDisk(4, 720, 256)),
       {"BOOT.BIN 506 4 #0", "IMAGE.ATR 183952 1438 #1"},
       512},
      {"enhanced density",
       asAtx(bootDisk(1, 1040)),
       {"BOOT.BIN 122 1 #0", "IMAGE.ATR 133136 1041 #1"},
       128},
  };
  for (const Case& c : cases) {
    DiskImage image = c.image;
    auto fs = openFileSystem(image);
    EXPECT_EQ(rowsOf(*fs), c.rows) << c.what;
    // Both layouts keep the logical sectors back to back.
    const SectorBytes& gathered = image.data;
    Bytes boot = c.bootEnd ? Bytes(gathered.begin() + 6, gathered.begin() + c.bootEnd) : Bytes{};
    EXPECT_EQ(readIndex(*fs, 0), boot) << c.what;
    Bytes whole = readIndex(*fs, 1);
    EXPECT_EQ(whole, image.imageBytes()) << c.what;
    DiskImage again = loaded(whole);
    EXPECT_EQ(again.data, image.data) << c.what;
    EXPECT_EQ(again.kind, ImageKind::Atr) << c.what;
    for (std::uint32_t missing : {2u, 10u, 65536u}) {
      EXPECT_EQ(failureOf([&] { readIndex(*fs, missing); }), "file not found") << c.what;
    }
  }
}

// ---- tapes ------------------------------------------------------------------------

TEST(BootFs, TapeFiles) {
  Bytes bootFile = counting(300);
  bootFile[0] = 0;
  bootFile[1] = 2; // two records boot
  const Bytes second = counting(50, 100);
  std::vector<CasChunk> chunks = casTapeFile(bootFile);
  for (const CasChunk& c : casTapeFile(second)) {
    chunks.push_back(c);
  }
  chunks.push_back(casRecord(0xFE, {}));
  DiskImage image = loaded(casFile(chunks));
  auto fs = openFileSystem(image);
  EXPECT_EQ(fs->dosName(), "Cassette tape");
  EXPECT_EQ(rowsOf(*fs), (std::vector<std::string>{"BOOT.BIN 250 2 #0", "TAPE1.BIN 300 3 #10",
                                                   "TAPE2.BIN 50 1 #11", "TAPE3.BIN 0 0 #12"}));
  EXPECT_EQ(readIndex(*fs, 0), Bytes(bootFile.begin() + 6, bootFile.begin() + 256));
  EXPECT_EQ(readIndex(*fs, 10), bootFile);
  EXPECT_EQ(readIndex(*fs, 11), second);
  EXPECT_EQ(readIndex(*fs, 12), Bytes{});
  for (std::uint32_t missing : {1u, 2u, 13u, 65536u}) {
    EXPECT_EQ(failureOf([&] { readIndex(*fs, missing); }), "file not found") << missing;
  }
}

TEST(BootFs, TapeBootProgram) {
  struct Case {
    const char* what;
    Bytes first;
    std::vector<std::string> rows;
  };
  Bytes zeroCount = counting(300);
  zeroCount[1] = 0;
  Bytes longCount = counting(200);
  longCount[1] = 5; // more records than the file holds
  const Case cases[] = {
      {"first file of five bytes", counting(5), {"TAPE1.BIN 5 1 #10"}},
      {"boot count 0", zeroCount, {"TAPE1.BIN 300 3 #10"}},
      {"count beyond the file", longCount, {"BOOT.BIN 194 2 #0", "TAPE1.BIN 200 2 #10"}},
  };
  for (const Case& c : cases) {
    DiskImage image = loaded(casFile(casTapeFile(c.first)));
    auto fs = openFileSystem(image);
    EXPECT_EQ(rowsOf(*fs), c.rows) << c.what;
  }
}

TEST(BootFs, TurboBlocksBecomeFiles) {
  const Bytes code = {1, 2, 3};
  std::vector<CasChunk> chunks = {
      turboHeader(3, "GAME", 0x2000, 3, 0x2010),
      turboBlock(0xFF, code), // 1, 2
      turboHeader(3, "GAME", 0x3000, 1, 0x3000),
      turboBlock(0xFF, {7}),    // 3, 4
      turboBlock(0xFF, {9, 9}), // 5
      turboHeader(3, "ARCADE.COM", 0x2000, 1, 0),
      turboBlock(0xFF, {1}), // 6, 7
      turboHeader(3, "BIG ONE", 0xFFFF, 2, 0),
      turboBlock(0xFF, {5, 6}), // 8, 9
      turboHeader(3, "EDGE", 0xFFFE, 2, 0),
      turboBlock(0xFF, {5, 6}), // 10, 11
      turboHeader(4, "A:B*C?", 0, 0, 0),
      turboBlock(0xFF, {8}), // 12, 13
      turboHeader(3, "", 0x2000, 1, 0),
      turboBlock(0xFF, {1}), // 14, 15
      turboHeader(0, " X\x01\x80%\\/", 0, 0, 0),
      turboBlock(0xFF, {}), // 16, 17
      turboHeader(3, "BAD", 0x2000, 1, 0, false),
      turboBlock(0xFF, {1}), // 18, 19
      turboHeader(3, "BAD", 0x2000, 1, 0),
      turboBlock(0xFF, {1}, false), // 20, 21
      turboHeader(3, "LONE", 0, 0, 0),
      turboBlock(0x00, {1, 2, 3, 4, 5}), // 22, 23
      turboHeader(3, "EMPTY", 0x2000, 0, 0),
      turboBlock(0xFF, {}), // 24, 25
      turboHeader(3, "game", 0x2000, 1, 0),
      turboBlock(0xFF, {1}), // 26, 27
      turboHeader(3, "TAPE1.BIN", 0, 1, 0),
      turboBlock(0xFF, {1}),           // 28, 29
      turboHeader(3, "LAST", 0, 1, 0), // 30
  };
  DiskImage image = loaded(casFile(chunks));
  auto fs = openFileSystem(image);
  EXPECT_EQ(fs->dosName(), "Cassette tape (Turbo 2000)");
  const std::uint32_t b = 0x80000000u;
  auto row = [&](const char* name, std::size_t size, std::uint32_t index, bool damaged = false) {
    return std::string(name) + " " + std::to_string(size) + " " +
           std::to_string((size + 127) / 128) + " #" + std::to_string(b + index) +
           (damaged ? " damaged" : "");
  };
  // The first tape block also gives the small sector image's first bytes,
  // but a tape without standard files has no BOOT.BIN.
  EXPECT_EQ(rowsOf(*fs), (std::vector<std::string>{
                             row("GAME.XEX", 15, 0),
                             row("GAME~2.XEX", 13, 1),
                             row("BLOCK05.BIN", 2, 2),
                             row("ARCADE.COM", 13, 3),
                             row("BIG ONE.BIN", 2, 4),
                             row("EDGE.XEX", 14, 5),
                             row("A%3AB%2AC%3F.BIN", 1, 6),
                             row("TURBO14.XEX", 13, 7),
                             row("%20X%01%80%25%5C%2F.BIN", 0, 8),
                             row("BAD.XEX", 13, 9, true),
                             row("BAD~2.XEX", 13, 10, true),
                             row("BLOCK22.BIN", 17, 11),
                             row("BLOCK23.BIN", 5, 12),
                             row("EMPTY.BIN", 0, 13),
                             row("game~3.XEX", 13, 14),
                             row("TAPE1.BIN", 13, 15),
                             row("BLOCK30.BIN", 17, 16),
                         }));
  EXPECT_EQ(readIndex(*fs, b), (Bytes{0xFF, 0xFF, 0x00, 0x20, 0x02, 0x20, 1, 2, 3, 0xE0, 0x02, 0xE1,
                                      0x02, 0x10, 0x20}));
  EXPECT_EQ(readIndex(*fs, b + 2), (Bytes{9, 9}));
  EXPECT_EQ(readIndex(*fs, b + 4), (Bytes{5, 6}));
  EXPECT_EQ(readIndex(*fs, b + 5),
            (Bytes{0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 5, 6, 0xE0, 0x02, 0xE1, 0x02, 0, 0}));
  EXPECT_EQ(readIndex(*fs, b + 11).size(), 17u);
  EXPECT_EQ(failureOf([&] { readIndex(*fs, b + 17); }), "file not found");
}

TEST(BootFs, BlockNumbersHaveAtLeastTwoDigits) {
  std::vector<CasChunk> chunks(100, turboBlock(0xFF, {1}));
  DiskImage image = loaded(casFile(chunks));
  auto rows = openFileSystem(image)->list(false);
  ASSERT_EQ(rows.size(), 100u);
  EXPECT_EQ(rows[0].name, "BLOCK01.BIN");
  EXPECT_EQ(rows[8].name, "BLOCK09.BIN");
  EXPECT_EQ(rows[9].name, "BLOCK10.BIN");
  EXPECT_EQ(rows[99].name, "BLOCK100.BIN");
}

TEST(BootFs, ManyClashingNamesStayUnique) {
  std::vector<CasChunk> chunks;
  for (int i = 0; i < 3000; ++i) {
    chunks.push_back(turboHeader(3, "GAME", 0x2000, 1, 0));
    chunks.push_back(turboBlock(0xFF, {1}));
  }
  DiskImage image = loaded(casFile(chunks));
  auto rows = openFileSystem(image)->list(false);
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(rows[1].name, "GAME~2.XEX");
  EXPECT_EQ(rows[2999].name, "GAME~3000.XEX");
}

// A record or block whose checksum failed marks its file damaged; the bytes
// read back as they are on the tape. BOOT.BIN shares the first file's
// records only as far as the boot program reaches.
TEST(BootFs, TapeChecksumsMarkDamagedFiles) {
  struct Case {
    const char* what;
    std::size_t spoiltRecord; // of the first file's four records
    bool bootDamaged;
  };
  const Case cases[] = {
      {"boot record", 0, true},
      {"second boot record", 1, true},
      {"record after the boot program", 2, false},
      {"end-of-file record", 3, false},
  };
  const Bytes bootFile = bootableTapeFile(300, 2);
  for (const Case& c : cases) {
    std::vector<CasChunk> chunks = tapeOf({bootFile, counting(50, 100)});
    chunks[c.spoiltRecord].data.back() ^= 0x01;
    chunks.push_back(turboHeader(3, "GAME", 0x2000, 1, 0x2000));
    chunks.push_back(turboBlock(0xFF, {7}, false));
    chunks.push_back(turboBlock(0xFF, {8}));
    DiskImage image = loaded(casFile(chunks));
    auto fs = openFileSystem(image);
    const std::string boot = c.bootDamaged ? " damaged" : "";
    EXPECT_EQ(rowsOf(*fs),
              (std::vector<std::string>{"BOOT.BIN 250 2 #0" + boot, "TAPE1.BIN 300 3 #10 damaged",
                                        "TAPE2.BIN 50 1 #11", "GAME.XEX 13 1 #2147483648 damaged",
                                        "BLOCK03.BIN 1 1 #2147483649"}))
        << c.what;
    // The bytes as read, the spoilt record's among them.
    EXPECT_EQ(readIndex(*fs, 10), bootFile) << c.what;
    EXPECT_EQ(readIndex(*fs, 0x80000000u).at(6), 7) << c.what;
  }
}

// Each of more than 65526 standard files, and the Turbo blocks after them,
// reads its own bytes.
TEST(BootFs, TapesWithVeryManyFiles) {
  constexpr std::size_t kEmpty = 65530;
  std::vector<CasChunk> chunks(kEmpty, casRecord(0xFE, {}));
  for (std::uint8_t i = 1; i <= 3; ++i) {
    for (const CasChunk& c : casTapeFile(counting(10 * i, i))) {
      chunks.push_back(c);
    }
  }
  chunks.push_back(turboBlock(0xFF, {0xAB, 0xCD}));
  DiskImage image = loaded(casFile(chunks));
  auto fs = openFileSystem(image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), kEmpty + 4);
  for (std::size_t i = 0; i < 3; ++i) {
    const FileEntry& row = rows[kEmpty + i];
    EXPECT_EQ(row.name, "TAPE" + std::to_string(kEmpty + i + 1) + ".BIN");
    EXPECT_EQ(fs->read(row), counting(10 * (i + 1), static_cast<std::uint8_t>(i + 1))) << row.name;
  }
  EXPECT_EQ(rows.back().name, "BLOCK01.BIN");
  EXPECT_EQ(fs->read(rows.back()), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(fs->read(rows[65526]), Bytes{}) << rows[65526].name;
}

// Names from tape headers never reach the host as something it cannot
// write or would take for another file.
TEST(BootFs, TapeNamesAreHostSafeAndUnique) {
  std::vector<CasChunk> chunks = tapeOf({bootableTapeFile(200, 1), counting(5)});
  const char* names[] = {"..",       ".",         "CON.XEX",   "con",        "TRAIL.",
                         "BOOT.BIN", "TAPE1.BIN", "tape2.bin", "BOOT~2.BIN", "COM10"};
  for (const char* name : names) {
    chunks.push_back(turboHeader(3, name, 0x2000, 1, 0));
    chunks.push_back(turboBlock(0xFF, {1}));
  }
  DiskImage image = loaded(casFile(chunks));
  std::vector<std::string> listed;
  for (const FileEntry& e : openFileSystem(image)->list(false)) {
    listed.push_back(e.name);
  }
  EXPECT_EQ(listed,
            (std::vector<std::string>{"BOOT.BIN", "TAPE1.BIN", "TAPE2.BIN", ".%2E", "%2E.XEX",
                                      "%43ON.XEX", "%63on.XEX", "TRAIL%2E.XEX", "BOOT~2.BIN",
                                      "TAPE1~2.BIN", "tape2~2.bin", "BOOT~2~2.BIN", "COM10.XEX"}));
}

// ---- NoDOS disks --------------------------------------------------------------

namespace {

// Points program i of the menu table on the disk at another sector.
void putMenuSector(BuiltNoDosDisk& b, std::size_t i, std::uint32_t sector) {
  SectorBytes& d = b.disk.data;
  const std::string_view marker = "MENU";
  auto found =
      std::search(d.begin() + static_cast<std::ptrdiff_t>(b.disk.sectorOffset(b.firstStream)),
                  d.end(), marker.begin(), marker.end());
  ASSERT_NE(found, d.end());
  std::size_t table = static_cast<std::size_t>(found - d.begin()) - 3;
  d[table + 13 + i] = static_cast<std::uint8_t>(sector);
  d[table + 23 + i] = static_cast<std::uint8_t>(sector >> 8);
}

std::string rowOf(const std::string& name, std::size_t size, std::uint32_t first,
                  std::uint32_t last, std::uint32_t index) {
  return name + " " + std::to_string(size) + " " + std::to_string(last - first + 1) + " #" +
         std::to_string(index);
}

} // namespace

TEST(BootFs, NoDosSingleProgram) {
  for (bool picture : {false, true}) {
    NoDosLayout l;
    l.picture = picture;
    l.programs = {packedProgram("", 0x2000, 5000)};
    BuiltNoDosDisk built = layOutNoDosDisk(l);
    auto fs = openFileSystem(built.disk);
    EXPECT_EQ(rowsOf(*fs), (std::vector<std::string>{"BOOT.BIN 378 3 #0",
                                                     rowOf("PROGRAM.XEX", l.programs[0].xex.size(),
                                                           built.firstStream, built.menuLast, 2)}))
        << picture;
    EXPECT_EQ(readIndex(*fs, 2), l.programs[0].xex);
    EXPECT_EQ(readIndex(*fs, 0), Bytes(built.disk.data.begin() + 6, built.disk.data.begin() + 384));
    for (std::uint32_t missing : {1u, 3u, 10u, 65536u}) {
      EXPECT_EQ(failureOf([&] { readIndex(*fs, missing); }), "file not found") << missing;
    }
  }
}

TEST(BootFs, NoDosMenuWithIntroAndThreePrograms) {
  NoDosLayout l;
  l.bootSectors = 4;
  l.picture = true;
  l.intro = xexProgram(0x3000, counting(300));
  l.programs = {packedProgram("ALPHA.XEX", 0x2000, 2000), plainProgram("", 0x4000, 700),
                packedProgram("..\\UP:HERE", 0x5000, 100)};
  BuiltNoDosDisk built = layOutNoDosDisk(l);
  auto fs = openFileSystem(built.disk);
  EXPECT_EQ(fs->dosName(), "NoDOS (an intro, a menu and 3 programs, ZX02, loading screen, no DOS)");
  Bytes menu = menuProgramXex(built, l);
  EXPECT_EQ(rowsOf(*fs),
            (std::vector<std::string>{
                "BOOT.BIN 506 4 #0",
                rowOf("INTRO.XEX", l.intro->size(), built.firstStream, built.menuLast, 2),
                rowOf("MENU.XEX", menu.size(), built.firstStream, built.menuLast, 3),
                rowOf("ALPHA.XEX", l.programs[0].xex.size(), built.programFirst[0],
                      built.programLast[0], 4),
                rowOf("PROGRAM2.XEX", l.programs[1].xex.size(), built.programFirst[1],
                      built.programLast[1], 5),
                rowOf("..%5CUP%3AHERE", l.programs[2].xex.size(), built.programFirst[2],
                      built.programLast[2], 6),
            }));
  EXPECT_EQ(readIndex(*fs, 2), *l.intro);
  EXPECT_EQ(readIndex(*fs, 3), menu);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(readIndex(*fs, 4 + i), l.programs[i].xex) << i;
  }
  EXPECT_EQ(failureOf([&] { readIndex(*fs, 7); }), "file not found");
}

TEST(BootFs, NoDosMenuWithoutIntro) {
  NoDosLayout l;
  l.programs = {plainProgram("ONE.XEX", 0x2000, 10), plainProgram("TWO.XEX", 0x2000, 20),
                plainProgram("ABCDEFGH.XEX", 0x2000, 30)};
  BuiltNoDosDisk built = layOutNoDosDisk(l);
  auto fs = openFileSystem(built.disk);
  EXPECT_EQ(fs->dosName(), "NoDOS (a menu and 3 programs, no DOS)");
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].name, "MENU.XEX");
  EXPECT_EQ(readIndex(*fs, 2), menuProgramXex(built, l));
  EXPECT_EQ(rows[4].name, "ABCDEFGH.XEX");
}

// Menu names are made host-safe as tape names are, and unique against
// BOOT.BIN, MENU.XEX and each other without regard to case.
TEST(BootFs, NoDosMenuNamesAreHostSafeAndUnique) {
  NoDosLayout l;
  for (const char* name : {"..", ".", "", "menu.xex", "BOOT.BIN", "TRAIL.", "GAME.XEX", "game.xex",
                           "CON.XEX", "PROGRAM3.XEX"}) {
    l.programs.push_back(plainProgram(name, 0x2000, 10 + l.programs.size()));
  }
  BuiltNoDosDisk built = layOutNoDosDisk(l);
  auto fs = openFileSystem(built.disk);
  std::vector<std::string> listed;
  for (const FileEntry& e : fs->list(false)) {
    listed.push_back(e.name);
    EXPECT_FALSE(e.chainDamaged) << e.name;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"BOOT.BIN", "MENU.XEX", ".%2E", "%2E", "PROGRAM3.XEX",
                                              "menu~2.xex", "BOOT~2.BIN", "TRAIL%2E", "GAME.XEX",
                                              "game~2.xex", "%43ON.XEX", "PROGRAM3~2.XEX"}));
  EXPECT_EQ(readIndex(*fs, 12), l.programs[9].xex);
}

// The description reads the loader variant from the boot area.
TEST(BootFs, NoDosDescriptions) {
  struct Case {
    std::uint8_t bootSectors;
    bool highSpeed;
    bool picture;
    bool intro;
    std::size_t programs;
    const char* description;
  };
  const Case cases[] = {
      {2, false, false, false, 1, "NoDOS (one XEX program, no DOS)"},
      {3, false, false, false, 1, "NoDOS (one XEX program, no DOS)"},
      {4, false, false, false, 1, "NoDOS (one XEX program, ZX02, no DOS)"},
      {5, true, false, false, 1, "NoDOS (one XEX program, high-speed SIO, no DOS)"},
      {7, true, true, false, 1,
       "NoDOS (one XEX program, ZX02, high-speed SIO, loading screen, no DOS)"},
      {3, false, true, false, 2, "NoDOS (a menu and 2 programs, loading screen, no DOS)"},
      {7, true, true, true, 5,
       "NoDOS (an intro, a menu and 5 programs, ZX02, high-speed SIO, loading screen, no DOS)"},
      {6, false, false, true, 1, "NoDOS (an intro, a menu and 1 program, ZX02, no DOS)"},
  };
  for (const Case& c : cases) {
    NoDosLayout l;
    l.bootSectors = c.bootSectors;
    l.highSpeed = c.highSpeed;
    l.picture = c.picture;
    if (c.intro) {
      l.intro = xexProgram(0x3000, {1});
    }
    for (std::size_t i = 0; i < c.programs; ++i) {
      l.programs.push_back(plainProgram("", 0x2000, 10));
    }
    BuiltNoDosDisk built = layOutNoDosDisk(l);
    EXPECT_EQ(openFileSystem(built.disk)->dosName(), c.description);
  }
}

// One bad spot fails only the program it lies in: the boot program, the
// menu and the other programs stay listed and readable, and the damaged
// program fails by its name.
TEST(BootFs, DamagedNoDosDisks) {
  struct Case {
    const char* what;
    std::function<void(BuiltNoDosDisk&)> damage;
    std::string description;
    std::size_t rows;                 // BOOT.BIN included
    std::vector<std::string> damaged; // the rows that fail, by name
    const char* failure;
  };
  const std::string menuOfThree = "NoDOS (an intro, a menu and 3 programs, ZX02, no DOS)";
  const Case cases[] = {
      {"first stream without $FF $FF",
       [](BuiltNoDosDisk& b) { b.disk.sector(b.firstStream)[0] = 0; },
       "NoDOS (one XEX program, ZX02, no DOS)",
       2,
       {"PROGRAM.XEX"},
       "damaged NoDOS disk"},
      {"program starting inside the menu stream",
       [](BuiltNoDosDisk& b) { putMenuSector(b, 1, b.menuLast); },
       menuOfThree,
       6,
       {"B.XEX"},
       "damaged NoDOS disk (menu)"},
      {"program beyond the disk",
       [](BuiltNoDosDisk& b) { putMenuSector(b, 0, 721); },
       menuOfThree,
       6,
       {"A.XEX"},
       "damaged NoDOS disk (menu)"},
      {"program stream without $FF $FF",
       [](BuiltNoDosDisk& b) { b.disk.sector(b.programFirst[2])[1] = 0; },
       menuOfThree,
       6,
       {"C.XEX"},
       "damaged NoDOS disk"},
      {"program whose ZX02 data is spoilt",
       [](BuiltNoDosDisk& b) {
         auto s = b.disk.sector(b.programFirst[0]);
         std::fill(s.begin() + 12, s.begin() + 40, 0xFF);
       },
       menuOfThree,
       6,
       {"A.XEX"},
       "damaged NoDOS disk (ZX02 data)"},
      {"file cut before the last two programs",
       [](BuiltNoDosDisk& b) {
         Bytes file = b.disk.imageBytes();
         file.resize(16 + (b.programFirst[1] - 1) * 128);
         b.disk.load(file);
       },
       menuOfThree,
       6,
       {"B.XEX", "C.XEX"},
       "damaged NoDOS disk"},
  };
  for (const Case& c : cases) {
    NoDosLayout l;
    l.bootSectors = 4;
    l.intro = xexProgram(0x3000, {1});
    l.programs = {packedProgram("A.XEX", 0x2000, 500), plainProgram("B.XEX", 0x2000, 10),
                  plainProgram("C.XEX", 0x2000, 10)};
    BuiltNoDosDisk built = layOutNoDosDisk(l);
    c.damage(built);
    auto fs = openFileSystem(built.disk);
    EXPECT_EQ(fs->dosName(), c.description) << c.what;
    auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), c.rows) << c.what;
    EXPECT_EQ(rows[0].name, "BOOT.BIN") << c.what;
    std::vector<std::string> damaged;
    for (const FileEntry& row : rows) {
      if (row.chainDamaged) {
        damaged.push_back(row.name);
        EXPECT_EQ(row.size, 0u) << c.what;
        EXPECT_EQ(failureOf([&] { fs->read(row); }), std::string(c.failure) + ": " + row.name)
            << c.what;
        continue;
      }
      Bytes bytes = fs->read(row);
      EXPECT_EQ(bytes.size(), row.size) << c.what << " " << row.name;
      // (MENU.XEX holds the menu table, which some cases change.)
      const std::map<std::string, Bytes> expected = {
          {"INTRO.XEX", *l.intro},
          {"A.XEX", l.programs[0].xex},
          {"B.XEX", l.programs[1].xex},
          {"C.XEX", l.programs[2].xex},
      };
      if (auto it = expected.find(row.name); it != expected.end()) {
        EXPECT_EQ(bytes, it->second) << c.what << " " << row.name;
      }
    }
    EXPECT_EQ(damaged, c.damaged) << c.what;
  }
}

TEST(BootFs, NoDosEdgesOfTheLayout) {
  // The last program ends in the disk's last sector.
  NoDosLayout l;
  l.programs = {plainProgram("A.XEX", 0x2000, 10), plainProgram("B.XEX", 0x2000, 10)};
  l.sectors = 15;
  BuiltNoDosDisk built = layOutNoDosDisk(l);
  ASSERT_EQ(built.programLast[1], 15u);
  auto fs = openFileSystem(built.disk);
  EXPECT_EQ(readIndex(*fs, 4), l.programs[1].xex);

  // A segment at $0700 without the menu's letters: a single program.
  NoDosLayout single;
  Bytes notMenu = concat({{0xFF, 0xFF}, segment(0x0700, Bytes(400, 'x'))});
  single.programs = {{"", notMenu, notMenu}};
  BuiltNoDosDisk one = layOutNoDosDisk(single);
  auto fsOne = openFileSystem(one.disk);
  auto rows = fsOne->list(false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "PROGRAM.XEX");
  EXPECT_EQ(readIndex(*fsOne, 2), notMenu);
}

TEST(BootFs, EverythingIsReadOnly) {
  NoDosLayout l;
  l.programs = {plainProgram("", 0x2000, 10)};
  BuiltNoDosDisk noDos = layOutNoDosDisk(l);
  DiskImage tape = loaded(casFile({turboBlock(0xFF, {1})}));
  DiskImage plainTape = loaded(casFile(casTapeFile(counting(10))));
  DiskImage atx = asAtx(bootDisk(3));
  const std::pair<DiskImage*, std::string> cases[] = {
      {&noDos.disk, "NoDOS disks are read-only"},
      {&tape, "cassette tapes are read-only"},
      {&plainTape, "cassette tapes are read-only"},
      {&atx, "disks without a file system are read-only"},
  };
  for (const auto& [image, refusal] : cases) {
    SectorBytes before = image->data;
    auto fs = openFileSystem(*image);
    auto rows = fs->list(false);
    ASSERT_FALSE(rows.empty());
    for (const std::string& message : writeRefusals(*fs, rows.back())) {
      EXPECT_EQ(message, refusal);
    }
    EXPECT_EQ(image->data, before);
  }
}
