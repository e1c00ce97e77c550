#include "fs/DosXeFs.h"
#include "fs/FileSystem.h"
#include "support/AtrBuilder.h"

#include "support/ReadOnlyChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace atr;
using namespace atr::test;

namespace {

struct Date {
  std::uint8_t hi = 0; // slot byte 45
  std::uint8_t lo = 0; // slot byte 46
};

// A DOS XE disk built cluster by cluster. Clusters are 256 bytes: sectors 2x
// and 2x+1 on 128-byte disks, sector x on 256-byte disks.
class XeDisk {
public:
  XeDisk(std::uint16_t sectorSize, std::uint32_t sectors, std::uint16_t clusters,
         std::uint8_t root = 5)
      : image(blankImage(sectors, sectorSize)) {
    poke(image, 1, 0, {0x58, 3});
    poke(image, 1, 7, {0x30, 0x07});
    poke(image, 1, 24,
         {static_cast<std::uint8_t>(clusters), static_cast<std::uint8_t>(clusters >> 8)});
    poke(image, 1, 29, {root});
    poke(image, 1, 34, {0xD2}); // "R" with bit 7 set
    poke(image, 1, 46,
         {static_cast<std::uint8_t>(sectorSize >> 8), static_cast<std::uint8_t>(sectorSize)});
    word(4, 2, clusters);
  }

  std::span<std::uint8_t> at(std::uint32_t x, std::size_t offset) {
    if (image.sectorSize == 128) {
      return image.sector(2 * x + static_cast<std::uint32_t>(offset / 128)).subspan(offset % 128);
    }
    return image.sector(x).subspan(offset);
  }
  void byte(std::uint32_t x, std::size_t offset, std::uint8_t v) { at(x, offset)[0] = v; }
  void word(std::uint32_t x, std::size_t offset, std::uint16_t v) {
    byte(x, offset, static_cast<std::uint8_t>(v));
    byte(x, offset + 1, static_cast<std::uint8_t>(v >> 8));
  }
  void freeClusters(std::uint16_t count) { word(4, 4, count); }
  void next(std::uint32_t dir, std::uint16_t x) { word(dir, 248, x); }

  void slot(std::uint32_t dir, std::uint32_t index, std::uint8_t flag, std::string_view name11,
            std::uint16_t blocks, std::uint8_t last, const std::vector<std::uint16_t>& maps,
            Date date = {}) {
    const std::size_t base = index * 49;
    byte(dir, base, flag);
    for (std::size_t i = 0; i < 11; ++i) {
      byte(dir, base + 1 + i, static_cast<std::uint8_t>(name11[i]));
    }
    word(dir, base + 12, blocks);
    byte(dir, base + 14, last);
    for (std::size_t m = 0; m < maps.size(); ++m) {
      word(dir, base + 19 + 2 * m, maps[m]);
    }
    byte(dir, base + 45, date.hi);
    byte(dir, base + 46, date.lo);
  }
  void map(std::uint32_t x, const std::vector<std::uint16_t>& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      word(x, 2 * i, data[i]);
    }
  }
  // A map cluster listing the data clusters first .. first+count-1, each filled.
  void mapRun(std::uint32_t x, std::uint16_t first, std::uint16_t count) {
    std::vector<std::uint16_t> data;
    for (std::uint16_t i = 0; i < count; ++i) {
      data.push_back(static_cast<std::uint16_t>(first + i));
      fill(first + i);
    }
    map(x, data);
  }
  void fill(std::uint32_t x) {
    for (std::size_t i = 0; i < 256; ++i) {
      byte(x, i, static_cast<std::uint8_t>(x * 11 + i * 3));
    }
  }
  // The first 250 bytes of each cluster, cut to count bytes.
  Bytes expected(std::uint32_t first, std::uint32_t clusters, std::size_t count) {
    Bytes out;
    for (std::uint32_t x = first; x < first + clusters; ++x) {
      for (std::size_t i = 0; i < 250; ++i) {
        out.push_back(at(x, i)[0]);
      }
    }
    out.resize(count);
    return out;
  }

  DiskImage image;
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AtrError& e) {
    return e.what();
  }
  return "";
}

std::vector<std::string> paths(const std::vector<FileEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    out.push_back(row.path);
  }
  return out;
}

const FileEntry& rowAt(const std::vector<FileEntry>& rows, std::string_view path) {
  for (const auto& row : rows) {
    if (row.path == path) {
      return row;
    }
  }
  throw std::runtime_error("no row " + std::string(path));
}

constexpr Date k1988{177, 52}; // 1988-09-20

} // namespace

// A small tree on both sector sizes, through the detection: rows in pre-order
// with their slots, sizes, sector counts and contents.
TEST(DosXeFs, TreeOnBothSectorSizes) {
  for (std::uint16_t sectorSize : {128, 256}) {
    SCOPED_TRACE(sectorSize);
    const std::uint32_t f = sectorSize == 128 ? 2 : 1; // sectors per cluster
    XeDisk disk(sectorSize, 720, sectorSize == 128 ? 359 : 720);
    disk.freeClusters(100);
    disk.slot(5, 0, 0x40, "BIG     DAT", 129, 17, {20, 21}, k1988);
    disk.mapRun(20, 30, 125);
    disk.mapRun(21, 155, 5);
    disk.slot(5, 1, 0x41, "SUB        ", 0, 0, {10});
    disk.slot(5, 2, 0x80, "OLD     DAT", 0, 10, {22});
    disk.mapRun(22, 160, 1);
    disk.slot(5, 3, 0xC0, "HIDDEN     ", 0, 10, {22});
    disk.slot(5, 4, 0x42, "LOCKED  COM", 0, 0, {23});
    disk.next(5, 6);
    disk.slot(6, 0, 0x40, "LAST    COM", 1, 0, {24});
    disk.mapRun(24, 161, 1);
    disk.slot(6, 2, 0x40, "GHOST      ", 0, 1, {24}); // behind the empty slot 1
    disk.slot(10, 0, 0x40, "INNER   TXT", 0, 100, {25});
    disk.mapRun(25, 162, 1);
    disk.slot(10, 1, 0x43, "SUB2       ", 0, 0, {11});
    disk.slot(11, 0, 0x40, "DEEP    BIN", 2, 5, {26});
    disk.mapRun(26, 163, 3);

    auto fs = openFileSystem(disk.image);
    ASSERT_NE(dynamic_cast<DosXeFs*>(fs.get()), nullptr);
    EXPECT_EQ(fs->dosName(), "Atari DOS XE");
    EXPECT_TRUE(fs->hasDirectories());
    EXPECT_TRUE(fs->hasDates());
    EXPECT_TRUE(fs->isReadOnly());
    EXPECT_EQ(fs->volumeName(), "");
    EXPECT_EQ(fs->freeSectors(), 100 * f);
    EXPECT_EQ(fs->dataBytesPerSector(), sectorSize == 128 ? 125u : 250u);

    struct Row {
      const char* path;
      bool directory;
      bool deleted;
      bool locked;
      std::uint32_t size;
      std::uint32_t clusters; // map clusters + data blocks
      std::uint32_t firstSector;
      std::uint32_t dirLocator;
      std::uint32_t dirIndex;
    };
    const std::vector<Row> all = {
        {"BIG.DAT", false, false, false, 32267, 2 + 130, 20, 5, 0},
        {"SUB", true, false, false, 0, 1, 10, 5, 1},
        {"SUB\\INNER.TXT", false, false, false, 100, 2, 25, 10, 0},
        {"SUB\\SUB2", true, false, true, 0, 1, 11, 10, 1},
        {"SUB\\SUB2\\DEEP.BIN", false, false, false, 505, 4, 26, 11, 0},
        {"OLD.DAT", false, true, false, 10, 2, 22, 5, 2},
        {"LOCKED.COM", false, false, true, 0, 2, 23, 5, 4},
        {"LAST.COM", false, false, false, 250, 3, 24, 6, 0},
    };
    for (bool showDeleted : {false, true}) {
      auto rows = fs->list(showDeleted);
      std::vector<Row> want;
      for (const Row& r : all) {
        if (showDeleted || !r.deleted) {
          want.push_back(r);
        }
      }
      ASSERT_EQ(rows.size(), want.size());
      for (std::size_t i = 0; i < want.size(); ++i) {
        const Row& w = want[i];
        SCOPED_TRACE(w.path);
        EXPECT_EQ(rows[i].path, w.path);
        EXPECT_EQ(rows[i].isDirectory, w.directory);
        EXPECT_EQ(rows[i].isDeleted, w.deleted);
        EXPECT_EQ(rows[i].isLocked, w.locked);
        EXPECT_EQ(rows[i].size, w.size);
        EXPECT_EQ(rows[i].sectorCount, w.clusters * f);
        EXPECT_EQ(rows[i].firstSector, w.firstSector);
        EXPECT_EQ(rows[i].dirLocator, w.dirLocator);
        EXPECT_EQ(rows[i].dirIndex, w.dirIndex);
        EXPECT_FALSE(rows[i].chainDamaged);
      }
      EXPECT_EQ(rows[0].time, (DateTime{1988, 9, 20, 12, 0, 0}));
      EXPECT_EQ(rows[1].time, DateTime{});
      EXPECT_EQ(rows[2].name, "INNER.TXT");
    }
    auto rows = fs->list(true);
    EXPECT_EQ(fs->read(rowAt(rows, "BIG.DAT")), disk.expected(30, 130, 32267));
    EXPECT_EQ(fs->read(rowAt(rows, "SUB\\INNER.TXT")), disk.expected(162, 1, 100));
    EXPECT_EQ(fs->read(rowAt(rows, "SUB\\SUB2\\DEEP.BIN")), disk.expected(163, 3, 505));
    EXPECT_EQ(fs->read(rowAt(rows, "OLD.DAT")), disk.expected(160, 1, 10));
    EXPECT_EQ(fs->read(rowAt(rows, "LOCKED.COM")), Bytes{});
    EXPECT_EQ(fs->read(rowAt(rows, "LAST.COM")), disk.expected(161, 1, 250));
    EXPECT_EQ(errorOf([&] { fs->read(rowAt(rows, "SUB\\SUB2")); }), "is a directory");
  }
}

TEST(DosXeFs, Dates) {
  struct Case {
    Date date;
    DateTime time;
  };
  const Case cases[] = {
      {{177, 52}, {1988, 9, 20, 12, 0, 0}},
      {{173, 159}, {2086, 12, 31, 12, 0, 0}}, // year 86 belongs to this century
      {{174, 0x21}, {1987, 1, 1, 12, 0, 0}},  // year 87 to the last
      {{0, 0x21}, {2000, 1, 1, 12, 0, 0}},
      {{255, 15}, {2027, 8, 15, 12, 0, 0}}, // month 8 takes its high bit from byte 45
      {{176, 20}, {}},                      // month 0
      {{177, 165}, {}},                     // month 13
      {{177, 0xFF}, {}},                    // month 15
      {{176, 0x20}, {}},                    // day 0
      {{0, 0}, {}},
  };
  XeDisk disk(128, 720, 359);
  std::uint32_t dir = 5;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0 && i % 5 == 0) {
      disk.next(dir, static_cast<std::uint16_t>(dir + 1));
      ++dir;
    }
    std::string name = "DATE" + std::to_string(i);
    name.resize(11, ' ');
    disk.slot(dir, i % 5, 0x40, name, 0, 0, {}, cases[i].date);
  }
  auto rows = openFileSystem(disk.image)->list(false);
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i].time, cases[i].time) << i;
  }
}

// The root's cluster chain ends at cluster 0, at a cluster past the highest
// one, or where it comes back to a cluster already read.
TEST(DosXeFs, DirectoryChains) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> links;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"two clusters", {{5, 6}}, {"A5", "B5", "A6", "B6"}},
      {"loop back to the first", {{5, 6}, {6, 5}}, {"A5", "B5", "A6", "B6"}},
      {"cluster pointing to itself", {{5, 5}}, {"A5", "B5"}},
      {"loop into the middle", {{5, 6}, {6, 7}, {7, 6}}, {"A5", "B5", "A6", "B6", "A7", "B7"}},
      {"next is the highest cluster", {{5, 358}}, {"A5", "B5", "A358", "B358"}},
      {"next is the cluster count", {{5, 359}}, {"A5", "B5"}},
      {"next far past the disk", {{5, 40000}}, {"A5", "B5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XeDisk disk(128, 720, 359);
    for (std::uint32_t x : {5u, 6u, 7u, 358u}) {
      for (char letter : {'A', 'B'}) {
        std::string name = letter + std::to_string(x);
        name.resize(11, ' ');
        disk.slot(x, letter - 'A', 0x40, name, 0, 0, {});
      }
    }
    for (auto [from, to] : c.links) {
      disk.next(from, to);
    }
    auto fs = openFileSystem(disk.image);
    EXPECT_EQ(paths(fs->list(true)), c.paths);
  }
}

// A subdirectory that cannot be read is marked damaged, keeping the rows read
// from it so far; the listing goes on with the next slot. Subdirectories that
// point back at a directory already shown are not listed again.
TEST(DosXeFs, DamagedAndLoopingSubdirectories) {
  struct Case {
    const char* what;
    std::function<void(XeDisk&)> build;
    std::vector<std::string> paths;
    std::vector<std::string> damaged;
  };
  const Case cases[] = {
      {"first cluster beyond the disk",
       [](XeDisk& d) { d.slot(5, 0, 0x41, "SUB        ", 0, 0, {500}); },
       {"SUB", "AFTER.COM"},
       {"SUB"}},
      {"chain leaves the disk after a cluster",
       [](XeDisk& d) {
         d.slot(5, 0, 0x41, "SUB        ", 0, 0, {10});
         d.slot(10, 0, 0x40, "INNER      ", 0, 0, {});
         d.slot(10, 1, 0x41, "DEEPER     ", 0, 0, {11});
         d.slot(11, 0, 0x40, "DEEPEST    ", 0, 0, {});
         d.next(10, 600);
       },
       {"SUB", "SUB\\INNER", "SUB\\DEEPER", "SUB\\DEEPER\\DEEPEST", "AFTER.COM"},
       {"SUB"}},
      {"first cluster past the cluster count",
       [](XeDisk& d) { d.slot(5, 0, 0x41, "SUB        ", 0, 0, {1000}); },
       {"SUB", "AFTER.COM"},
       {}},
      {"first cluster 0",
       [](XeDisk& d) { d.slot(5, 0, 0x41, "SUB        ", 0, 0, {0}); },
       {"SUB", "AFTER.COM"},
       {}},
      {"directory pointing at itself",
       [](XeDisk& d) { d.slot(5, 0, 0x41, "SELF       ", 0, 0, {5}); },
       {"SELF", "AFTER.COM"},
       {}},
      {"subdirectory pointing at the root",
       [](XeDisk& d) {
         d.slot(5, 0, 0x41, "SUB        ", 0, 0, {10});
         d.slot(10, 0, 0x41, "UP         ", 0, 0, {5});
         d.slot(10, 1, 0x41, "UPSELF     ", 0, 0, {10});
       },
       {"SUB", "SUB\\UP", "SUB\\UPSELF", "AFTER.COM"},
       {}},
      {"two directories pointing at each other",
       [](XeDisk& d) {
         d.slot(5, 0, 0x41, "A          ", 0, 0, {10});
         d.slot(10, 0, 0x41, "B          ", 0, 0, {11});
         d.slot(11, 0, 0x41, "A          ", 0, 0, {10});
         d.slot(11, 1, 0x41, "A2         ", 0, 0, {10});
       },
       {"A", "A\\B", "A\\B\\A", "A\\B\\A2", "AFTER.COM"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XeDisk disk(128, 720, 1000); // more clusters than the disk holds
    c.build(disk);
    disk.slot(5, 1, 0x40, "AFTER   COM", 0, 0, {});
    auto fs = openFileSystem(disk.image);
    auto rows = fs->list(false);
    EXPECT_EQ(paths(rows), c.paths);
    std::vector<std::string> damaged;
    for (const auto& row : rows) {
      if (row.chainDamaged) {
        damaged.push_back(row.path);
      }
    }
    EXPECT_EQ(damaged, c.damaged);
  }
}

// Directories nested deeper than 16 levels are not listed.
TEST(DosXeFs, NestingDepthIsBounded) {
  XeDisk disk(128, 720, 359);
  std::uint32_t dir = 5;
  for (int level = 0; level < 20; ++level) {
    std::string name = "D" + std::to_string(level + 1);
    name.resize(11, ' ');
    disk.slot(dir, 0, 0x41, name, 0, 0, {static_cast<std::uint16_t>(dir + 1)});
    ++dir;
  }
  auto rows = openFileSystem(disk.image)->list(false);
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_EQ(rows.back().path,
            "D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12\\D13\\D14\\D15\\D16\\D17");
}

// A file whose maps run out before its size: a live row fails with its path,
// a deleted row gives what the maps reach.
TEST(DosXeFs, ShortMaps) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> maps;
    std::uint32_t reached; // data clusters 30.. that the maps reach
  };
  const Case cases[] = {
      {"map lists too few clusters", {20}, 2},
      {"zero ends the twelve map words", {20, 0, 21}, 2},
      {"no map at all", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XeDisk disk(256, 720, 720);
    disk.slot(5, 0, 0x41, "SUB        ", 0, 0, {10});
    disk.slot(10, 0, 0x40, "SHORT   DAT", 3, 0, c.maps);
    disk.slot(10, 1, 0x80, "SHORT   DAT", 3, 0, c.maps);
    disk.mapRun(20, 30, 2);
    disk.mapRun(21, 32, 2);
    auto fs = openFileSystem(disk.image);
    auto rows = fs->list(true);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].size, 750u);
    EXPECT_EQ(errorOf([&] { fs->read(rows[1]); }),
              "file is shorter than its directory entry: SUB\\SHORT.DAT");
    EXPECT_EQ(fs->read(rows[2]), disk.expected(30, c.reached, 250 * c.reached));
  }
}

TEST(DosXeFs, ReadErrors) {
  XeDisk disk(128, 720, 1000);
  disk.slot(5, 0, 0x40, "FARDATA    ", 1, 0, {20});
  disk.map(20, {700});
  disk.slot(5, 1, 0x40, "FARMAP     ", 1, 0, {800});
  auto fs = openFileSystem(disk.image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(errorOf([&] { fs->read(rows[0]); }), "cluster 700 out of range");
  EXPECT_EQ(errorOf([&] { fs->read(rows[1]); }), "cluster 800 out of range");
  FileEntry nowhere = rows[0];
  nowhere.dirLocator = 0;
  EXPECT_EQ(errorOf([&] { fs->read(nowhere); }), "cluster 0 out of range");
}

TEST(DosXeFs, WritesAreRefusedAndChangeNothing) {
  XeDisk disk(256, 720, 720);
  disk.slot(5, 0, 0x40, "FILE    DAT", 0, 3, {20});
  disk.mapRun(20, 30, 1);
  auto fs = openFileSystem(disk.image);
  const Bytes before = disk.image.imageBytes();
  const FileEntry row = fs->list(false).at(0);
  EXPECT_EQ(writeRefusals(*fs, row),
            std::vector<std::string>(6, "Atari DOS XE disks are read-only"));
  EXPECT_EQ(disk.image.imageBytes(), before);
}

// Random directory, map and count bytes: listing and reading either work or
// fail with an AtrError, and never run away.
TEST(DosXeFs, RandomDirectoriesAreSurvived) {
  std::mt19937 random(7);
  for (std::uint16_t sectorSize : {128, 256}) {
    for (int round = 0; round < 60; ++round) {
      const std::uint16_t clusters = round % 3 == 0 ? 60000 : (sectorSize == 128 ? 50 : 100);
      XeDisk disk(sectorSize, 100, clusters);
      for (std::uint32_t x = 5; x < 20; ++x) {
        for (std::size_t i = 0; i < 256; ++i) {
          // Small values make plausible flags and cluster numbers.
          disk.byte(x, i, static_cast<std::uint8_t>(random() % (round % 2 ? 24 : 256)));
        }
      }
      DosXeFs fs(disk.image);
      std::vector<FileEntry> rows;
      try {
        rows = fs.list(true);
      } catch (const AtrError&) {
        continue; // the root's own chain left the disk
      }
      for (const auto& row : rows) {
        try {
          EXPECT_LE(fs.read(row).size(), 12u * 125u * 250u);
        } catch (const AtrError&) {
        }
      }
    }
  }
}

// The DOS XE master disk: names, sizes, dates and contents, which lie in the
// clusters right after each file's map cluster.
TEST(DosXeFs, MasterDisk) {
  const std::filesystem::path path =
      std::filesystem::path(ZORVA_TESTDATA) / "dosxe" / "dosxe_master.atr";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "missing " << path;
  }
  DiskImage image;
  image.open(path.u16string());
  auto fs = openFileSystem(image);
  ASSERT_NE(dynamic_cast<DosXeFs*>(fs.get()), nullptr);
  EXPECT_EQ(fs->freeSectors(), 418u);

  struct File {
    const char* path;
    std::uint32_t size;
    std::uint32_t mapCluster;
    std::uint32_t dataClusters;
    std::uint32_t dirLocator;
    std::uint32_t dirIndex;
  };
  const File files[] = {
      {"DOSXE.SYS", 14224, 6, 57, 5, 0},     {"DOS2.SYS", 2776, 64, 12, 5, 1},
      {"SETUP.COM", 9195, 77, 37, 5, 2},     {"RDRIVER.SYS", 212, 115, 1, 5, 3},
      {"COPY3_XE.COM", 5740, 117, 23, 5, 4}, {"WELCOME.BAS", 227, 142, 1, 141, 0},
  };
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), std::size(files));
  EXPECT_EQ(fs->list(true).size(), std::size(files));
  for (std::size_t i = 0; i < std::size(files); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.path);
    const FileEntry& row = rows[i];
    EXPECT_EQ(row.path, f.path);
    EXPECT_EQ(row.size, f.size);
    EXPECT_EQ(row.firstSector, f.mapCluster);
    EXPECT_EQ(row.sectorCount, 2 * (1 + f.dataClusters));
    EXPECT_EQ(row.dirLocator, f.dirLocator);
    EXPECT_EQ(row.dirIndex, f.dirIndex);
    EXPECT_TRUE(row.isLocked);
    EXPECT_FALSE(row.isDirectory);
    EXPECT_FALSE(row.chainDamaged);
    EXPECT_EQ(row.time, (DateTime{1988, 9, 20, 12, 0, 0}));
    Bytes expected;
    for (std::uint32_t x = f.mapCluster + 1; x <= f.mapCluster + f.dataClusters; ++x) {
      for (std::uint32_t n : {2 * x, 2 * x + 1}) {
        auto bytes = image.sector(n);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      }
      expected.resize(expected.size() - 6); // 250 of the 256 bytes are data
    }
    expected.resize(f.size);
    const Bytes data = fs->read(row);
    EXPECT_EQ(data, expected);
    if (std::string_view(f.path) != "WELCOME.BAS") {
      ASSERT_GE(data.size(), 2u);
      EXPECT_EQ(data[0], 0xFF); // binary load files
      EXPECT_EQ(data[1], 0xFF);
    }
  }
}
