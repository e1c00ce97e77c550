#include "fs/SpartaFs.h"

#include "image/LittleEndian.h"
#include "names/AtariNames.h"
#include "tests/support/SpartaDisks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace atr {
namespace {

using test::makeSpartaDisk;
using test::SpartaFormat;

constexpr std::size_t kEntry = 23;

// ---------------------------------------------------------------------------
// Helpers

Bytes pattern(std::size_t length, std::uint32_t seed) {
  Bytes out(length);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

std::uint32_t fnv1a(const Bytes& bytes) {
  std::uint32_t h = 0x811c9dc5u;
  for (std::uint8_t b : bytes) {
    h = (h ^ b) * 0x01000193u;
  }
  return h;
}

std::string message(const std::function<void()>& f) {
  try {
    f();
  } catch (const AtrError& e) {
    return e.what();
  }
  return "(no error)";
}

const FileEntry* findRow(const std::vector<FileEntry>& rows, const std::string& path,
                         bool deleted = false) {
  for (const auto& r : rows) {
    if (r.path == path && r.isDeleted == deleted) {
      return &r;
    }
  }
  return nullptr;
}

FileEntry rowOf(SpartaFs& fs, const std::string& path, bool deleted = false) {
  auto rows = fs.list(true);
  const FileEntry* r = findRow(rows, path, deleted);
  if (r == nullptr) {
    throw std::runtime_error("no row " + path);
  }
  return *r;
}

// A disk with its file system. Tests that change sector bytes behind the file
// system's back reopen it, as the plugin does for every call.
struct Disk {
  explicit Disk(const SpartaFormat& format = {}) : image(makeSpartaDisk(format)) { reopen(); }
  void reopen() {
    fs.reset();
    fs.emplace(image, image.sectorCount, image.sectorSize);
  }
  DiskImage image;
  std::optional<SpartaFs> fs;

  std::uint32_t root() const { return le::u16(image.sector(1), 9); }
  std::uint32_t bootFile() const { return le::u16(image.sector(1), 40); }
  // The raw bytes of entry i of a directory, patched in place.
  std::span<std::uint8_t> entry(std::uint32_t dirMap, std::uint32_t i) {
    reopen();
    auto list = fs->dataSectors(dirMap);
    std::size_t at = i * kEntry;
    auto sector = image.sector(list.at(at / image.sectorSize));
    if (at % image.sectorSize + kEntry > sector.size()) {
      throw std::runtime_error("entry crosses a sector");
    }
    return sector.subspan(at % image.sectorSize, kEntry);
  }
};

// The bitmap, the stored free count and the sector chains agree: every sector
// in use from 4 on is a bitmap sector or belongs to exactly one chain, and no
// chain sector is free.
void expectConsistent(SpartaFs& fs, const DiskImage& image) {
  const std::uint32_t total = image.sectorCount;
  std::uint32_t free = 0;
  for (std::uint32_t s = 0; s <= total; ++s) {
    free += fs.isSectorFree(s) ? 1 : 0;
  }
  EXPECT_EQ(fs.freeSectors(), free & 0xFFFF);

  std::vector<int> owners(total + 1, 0);
  auto boot = image.sector(1);
  for (std::uint32_t k = 0; k < boot[15]; ++k) {
    ++owners.at(le::u16(boot, 16) + k);
  }
  auto claim = [&](std::uint32_t first) {
    for (std::uint32_t s : fs.mapChain(first)) {
      ++owners.at(s);
    }
    for (std::uint32_t s : fs.dataSectors(first)) {
      if (s != 0) {
        ++owners.at(s);
      }
    }
  };
  claim(le::u16(boot, 9));
  for (const auto& row : fs.list(false)) {
    ASSERT_FALSE(row.chainDamaged) << row.path;
    claim(row.firstSector);
  }
  for (std::uint32_t s = 4; s <= total; ++s) {
    if (fs.isSectorFree(s)) {
      EXPECT_EQ(owners[s], 0) << "free sector " << s << " is in a chain";
    } else {
      EXPECT_EQ(owners[s], 1) << "used sector " << s;
    }
  }
}

// findDirectory answers what the first directory row of that path in a
// listing says, for every directory the listing shows.
void expectFindMatchesListing(SpartaFs& fs) {
  auto rows = fs.list(false);
  for (const auto& row : rows) {
    if (!row.isDirectory) {
      continue;
    }
    auto first = std::find_if(rows.begin(), rows.end(), [&](const FileEntry& r) {
      return r.isDirectory && toUpperAscii(r.path) == toUpperAscii(row.path);
    });
    EXPECT_EQ(fs.findDirectory(toUpperAscii(row.path)), first->firstSector) << row.path;
  }
}

const DateTime kTime{2024, 5, 17, 13, 45, 30};

// ---------------------------------------------------------------------------
// Empty disks and the small answers

struct Geometry {
  std::uint16_t size;
  std::uint32_t count;
};

class SpartaFsFormats : public ::testing::TestWithParam<Geometry> {};

TEST_P(SpartaFsFormats, EmptyDiskIsConsistentAndEmpty) {
  auto [size, count] = GetParam();
  Disk d({size, count, 0x20, "EMPTY"});
  EXPECT_TRUE(d.fs->list(true).empty());
  EXPECT_EQ(d.fs->volumeName(), "EMPTY");
  EXPECT_EQ(d.fs->dataBytesPerSector(), size);
  EXPECT_FALSE(d.fs->isSectorFree(3));
  EXPECT_TRUE(d.fs->isSectorFree(count));
  EXPECT_FALSE(d.fs->isSectorFree(count + 1));
  expectConsistent(*d.fs, d.image);
  auto fs = openFileSystem(d.image);
  ASSERT_NE(dynamic_cast<SpartaFs*>(fs.get()), nullptr);
  EXPECT_EQ(fs->dosName(), "SpartaDOS 2.x/3.x file system");
}

// The free count stored after a write is the bitmap's own count, up to the
// last sector of the disk, also where that is not a whole bitmap byte and the
// bits after it claim sectors beyond the disk are free.
TEST_P(SpartaFsFormats, AddingFilesKeepsTheFreeCountOfTheBitmap) {
  auto [size, count] = GetParam();
  Disk d({size, count});
  auto boot = d.image.sector(1);
  for (std::uint32_t s = count + 1; s % 8 != 0; ++s) {
    auto bitmap = d.image.sector(le::u16(boot, 16) + s / 8 / size);
    if (s / 8 % size < bitmap.size()) {
      bitmap[s / 8 % size] |= static_cast<std::uint8_t>(0x80u >> (s % 8));
    }
  }
  d.reopen();
  std::uint32_t before = d.fs->freeSectors();
  d.fs->addFile("", "ONE.DAT", pattern(3 * size, 1), kTime);
  d.fs->addFile("", "TWO.DAT", pattern(1, 2), kTime);
  EXPECT_EQ(d.fs->freeSectors(), before - 4 - 2);
  expectConsistent(*d.fs, d.image);
}

INSTANTIATE_TEST_SUITE_P(Geometries, SpartaFsFormats,
                         ::testing::Values(Geometry{128, 720}, Geometry{128, 1021},
                                           Geometry{128, 1040}, Geometry{256, 720},
                                           Geometry{256, 65535}, Geometry{512, 720},
                                           Geometry{512, 8000}));

TEST(SpartaFsRead, DosNameFollowsVersionByte) {
  struct Case {
    std::uint8_t version;
    const char* name;
  } cases[] = {{0x11, "SpartaDOS 1.1 file system"},
               {0x20, "SpartaDOS 2.x/3.x file system"},
               {0x21, "SpartaDOS X file system"},
               {0x42, "SpartaDOS X file system"}};
  for (const auto& c : cases) {
    Disk d({128, 720, c.version});
    EXPECT_EQ(d.fs->dosName(), c.name);
    EXPECT_TRUE(d.fs->hasDirectories());
    EXPECT_TRUE(d.fs->hasDates());
    EXPECT_FALSE(d.fs->isReadOnly());
  }
}

TEST(SpartaFsRead, VolumeNameLosesTrailingBlanksAndNuls) {
  struct Case {
    const char raw[9];
    const char* expected;
  } cases[] = {{"GAMES   ", "GAMES"}, {"A B     ", "A B"}, {"FULLNAME", "FULLNAME"}};
  for (const auto& c : cases) {
    Disk d;
    std::copy_n(c.raw, 8, d.image.sector(1).begin() + 22);
    EXPECT_EQ(d.fs->volumeName(), c.expected);
  }
  Disk d;
  std::fill_n(d.image.sector(1).begin() + 22, 8, std::uint8_t{0});
  EXPECT_EQ(d.fs->volumeName(), "");
}

TEST(SpartaFsRead, DatesFollowTheYearAndValidityRule) {
  struct Case {
    std::uint8_t raw[6];
    DateTime expected;
  } cases[] = {
      {{17, 5, 24, 13, 45, 30}, {2024, 5, 17, 13, 45, 30}},
      {{1, 1, 77, 0, 0, 0}, {2077, 1, 1, 0, 0, 0}},
      {{31, 12, 78, 23, 59, 59}, {1978, 12, 31, 23, 59, 59}},
      {{1, 1, 255, 0, 0, 0}, {2155, 1, 1, 0, 0, 0}},
      {{2, 3, 85, 25, 61, 70}, {1985, 3, 2, 1, 1, 10}},
      {{1, 0, 85, 10, 10, 10}, {}},
      {{1, 13, 85, 10, 10, 10}, {}},
      {{0, 5, 85, 10, 10, 10}, {}},
      {{32, 5, 85, 10, 10, 10}, {}},
  };
  Disk d;
  d.fs->addFile("", "F", pattern(10, 1), kTime);
  for (const auto& c : cases) {
    auto e = d.entry(d.root(), 1);
    std::copy(std::begin(c.raw), std::end(c.raw), e.begin() + 17);
    EXPECT_EQ(d.fs->list(false).at(0).time, c.expected) << int(c.raw[0]) << "." << int(c.raw[1]);
  }
}

// ---------------------------------------------------------------------------
// Hand-built maps: holes, short maps, loops, sectors beyond the disk

TEST(SpartaFsRead, HolesReadAsZerosAndTrailingZerosDoNotCount) {
  Disk d;
  d.fs->addFile("", "HOLE.DAT", pattern(3 * 128, 7), kTime);
  auto row = d.fs->list(false).at(0);
  auto map = d.image.sector(row.firstSector);
  le::put16(map, 6, 0);  // the middle sector becomes a hole
  le::put16(map, 10, 0); // zeros after the end
  le::put16(map, 12, 0);
  d.reopen();
  auto data = d.fs->read(d.fs->list(false).at(0));
  Bytes expected = pattern(3 * 128, 7);
  std::fill(expected.begin() + 128, expected.begin() + 256, std::uint8_t{0});
  EXPECT_EQ(data, expected);
  EXPECT_EQ(d.fs->list(false).at(0).sectorCount, 3u); // map + two data sectors
  EXPECT_EQ(d.fs->dataSectors(row.firstSector).size(), 3u);
}

TEST(SpartaFsRead, SizeAgainstMapLength) {
  Disk d;
  d.fs->addFile("", "A", pattern(300, 2), kTime);
  auto e = d.entry(d.root(), 1);
  le::put24(e, 3, 200); // the map lists more than needed: fine
  Bytes full = pattern(300, 2);
  EXPECT_EQ(d.fs->read(d.fs->list(false).at(0)), Bytes(full.begin(), full.begin() + 200));
  e = d.entry(d.root(), 1);
  le::put24(e, 3, 3 * 128 + 1); // needs a fourth sector the map lacks
  EXPECT_EQ(message([&] { d.fs->read(d.fs->list(false).at(0)); }),
            "file is shorter than its directory entry");
}

TEST(SpartaFsRead, EmptyFileReadsEmptyAndCountsItsMap) {
  Disk d;
  d.fs->addFile("", "EMPTY", {}, kTime);
  auto row = d.fs->list(false).at(0);
  EXPECT_EQ(row.size, 0u);
  EXPECT_EQ(row.sectorCount, 1u);
  EXPECT_TRUE(d.fs->read(row).empty());
}

TEST(SpartaFsRead, DamagedMapsAreReportedNotFollowed) {
  struct Case {
    const char* what;
    std::function<void(Disk&, std::uint32_t map)> damage;
    bool listedDamaged;
  } cases[] = {
      {"map links to itself", [](Disk& d, std::uint32_t m) { le::put16(d.image.sector(m), 0, m); },
       true},
      {"map beyond the disk",
       [](Disk& d, std::uint32_t m) { le::put16(d.image.sector(m), 0, 60000); }, true},
      {"data sector beyond the disk",
       [](Disk& d, std::uint32_t m) { le::put16(d.image.sector(m), 4, 60000); }, false},
  };
  for (const auto& c : cases) {
    Disk d;
    d.fs->addFile("", "A.COM", pattern(200, 3), kTime);
    d.fs->addFile("", "B.COM", pattern(9000, 4), kTime); // two map sectors
    auto b = d.fs->list(false).at(1);
    auto chain = d.fs->mapChain(b.firstSector);
    ASSERT_EQ(chain.size(), 2u);
    c.damage(d, chain[1]);
    d.reopen();
    auto rows = d.fs->list(false);
    ASSERT_EQ(rows.size(), 2u) << c.what;
    EXPECT_FALSE(rows[0].chainDamaged);
    EXPECT_EQ(rows[1].chainDamaged, c.listedDamaged) << c.what;
    if (c.listedDamaged) {
      EXPECT_EQ(rows[1].sectorCount, 0u);
    }
    EXPECT_EQ(message([&] { d.fs->read(rows[1]); }), "damaged sector map") << c.what;
    EXPECT_EQ(d.fs->read(rows[0]), pattern(200, 3));
  }
}

TEST(SpartaFsRead, DamagedRootFailsTheListing) {
  struct Case {
    const char* what;
    std::function<void(Disk&)> damage;
    const char* expected;
  } cases[] = {
      {"root map 0", [](Disk& d) { le::put16(d.image.sector(1), 9, 0); }, "damaged directory"},
      {"root map beyond the disk", [](Disk& d) { le::put16(d.image.sector(1), 9, 800); },
       "damaged sector map"},
      {"no first data sector", [](Disk& d) { le::put16(d.image.sector(d.root()), 4, 0); },
       "damaged directory"},
      {"length below 23", [](Disk& d) { le::put24(d.entry(d.root(), 0), 3, 22); },
       "damaged directory"},
      {"length above 65536", [](Disk& d) { le::put24(d.entry(d.root(), 0), 3, 65537); },
       "damaged directory"},
      {"truncated directory", [](Disk& d) { le::put24(d.entry(d.root(), 0), 3, 23 * 40); },
       "file is shorter than its directory entry"},
  };
  for (const auto& c : cases) {
    Disk d;
    c.damage(d);
    d.reopen();
    EXPECT_EQ(message([&] { d.fs->list(false); }), c.expected) << c.what;
    EXPECT_EQ(message([&] { d.fs->addFile("", "X", {}, kTime); }), c.expected) << c.what;
  }
}

TEST(SpartaFsRead, DamagedSubdirectoryIsAbsorbed) {
  Disk d;
  d.fs->makeDirectory("", "SUB", kTime);
  d.fs->addFile("SUB", "IN.TXT", pattern(10, 1), kTime);
  d.fs->addFile("", "AFTER.TXT", pattern(10, 2), kTime);
  auto sub = d.fs->list(false).at(0);
  // The subdirectory claims more entries than its one data sector holds.
  le::put24(d.entry(sub.firstSector, 0), 3, 23 * 30);
  auto rows = d.fs->list(false);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "SUB");
  EXPECT_TRUE(rows[0].chainDamaged);
  EXPECT_EQ(rows[1].path, "AFTER.TXT");
  EXPECT_EQ(d.fs->findDirectory("SUB"), sub.firstSector);
  EXPECT_EQ(message([&] { d.fs->findDirectory("SUB\\IN.TXT"); }),
            "directory not found: SUB\\IN.TXT");
  EXPECT_EQ(message([&] { d.fs->addFile("SUB", "NEW", {}, kTime); }),
            "file is shorter than its directory entry");
}

TEST(SpartaFsRead, SelfAndParentReferencesAreNotFollowed) {
  Disk d;
  d.fs->makeDirectory("", "SUB", kTime);
  d.fs->makeDirectory("SUB", "LOOP", kTime);
  d.fs->makeDirectory("SUB", "SELF", kTime);
  auto sub = d.fs->list(false).at(0);
  le::put16(d.entry(sub.firstSector, 1), 1, d.root());        // LOOP -> root
  le::put16(d.entry(sub.firstSector, 2), 1, sub.firstSector); // SELF -> SUB itself
  auto rows = d.fs->list(false);
  std::vector<std::string> paths;
  for (const auto& r : rows) {
    paths.push_back(r.path);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"SUB", "SUB\\LOOP", "SUB\\SELF"}));
  expectFindMatchesListing(*d.fs);
  EXPECT_EQ(message([&] { d.fs->findDirectory("SUB\\LOOP\\SUB"); }),
            "directory not found: SUB\\LOOP\\SUB");
}

TEST(SpartaFsRead, FindDirectoryTakesTheFirstMatchInListingOrder) {
  Disk d;
  d.fs->makeDirectory("", "A", kTime);
  d.fs->makeDirectory("", "X", kTime);
  d.fs->makeDirectory("", "C", kTime);
  d.fs->makeDirectory("X", "B", kTime);
  d.fs->makeDirectory("C", "D", kTime);
  auto firstA = rowOf(*d.fs, "A").firstSector;
  auto secondA = rowOf(*d.fs, "X").firstSector;
  auto b = rowOf(*d.fs, "X\\B").firstSector;
  std::copy_n("A", 1, d.entry(d.root(), 2).begin() + 6);             // X becomes a second A
  le::put16(d.image.sector(rowOf(*d.fs, "C").firstSector), 0, 9999); // C's map leaves the disk
  d.reopen();
  EXPECT_EQ(d.fs->findDirectory("a"), firstA);
  EXPECT_EQ(d.fs->findDirectory("A\\b"), b);
  EXPECT_EQ(d.fs->findDirectory("C"), rowOf(*d.fs, "C").firstSector);
  EXPECT_EQ(message([&] { d.fs->findDirectory("C\\D"); }), "directory not found: C\\D");
  EXPECT_EQ(message([&] { d.fs->findDirectory("A\\"); }), "directory not found: A\\");
  EXPECT_NE(firstA, secondA);
  expectFindMatchesListing(*d.fs);
}

TEST(SpartaFsRead, DirectoryReachedManyTimesIsListedOnce) {
  // Hundreds of entries naming the same subdirectory must not multiply the
  // listing level by level.
  Disk d({256, 4000});
  d.fs->makeDirectory("", "A", kTime);
  d.fs->makeDirectory("A", "B", kTime);
  for (int i = 0; i < 200; ++i) {
    d.fs->addFile("A\\B", "F" + std::to_string(i), {}, kTime);
  }
  auto a = rowOf(*d.fs, "A");
  auto b = rowOf(*d.fs, "A\\B");
  // Every entry of B becomes a directory entry naming B's parent A.
  Bytes dir = d.fs->readDirectory(b.firstSector);
  for (std::size_t i = 1; i <= 200; ++i) {
    dir[i * kEntry] = 0x28;
    le::put16(dir, i * kEntry + 1, a.firstSector);
  }
  d.fs->writeDirectory(b.firstSector, dir);
  auto rows = d.fs->list(false);
  EXPECT_EQ(rows.size(), 202u);
  EXPECT_EQ(rows.back().path, "A\\B\\F199");
}

TEST(SpartaFsRead, DepthLimitListsSeventeenLevels) {
  Disk d({256, 2000});
  std::string path;
  for (int level = 1; level <= 18; ++level) {
    std::string name = "D" + std::to_string(level);
    d.fs->makeDirectory(path, name, kTime);
    path = path.empty() ? name : path + "\\" + name;
    if (level == 17) {
      d.fs->addFile(path, "DEEP.TXT", pattern(5, 5), kTime);
    }
    if (level == 16) {
      d.fs->addFile(path, "LOW.TXT", pattern(5, 5), kTime);
    }
  }
  auto rows = d.fs->list(false);
  std::size_t dirs = std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.isDirectory; });
  EXPECT_EQ(dirs, 17u);
  EXPECT_EQ(rows.size(), 18u); // plus LOW.TXT; D18 and DEEP.TXT are below the limit
  EXPECT_NE(findRow(rows, path.substr(0, path.rfind('\\'))), nullptr);
  EXPECT_EQ(message([&] { d.fs->findDirectory(path); }), "directory not found: " + path);
  expectFindMatchesListing(*d.fs);
}

TEST(SpartaFsRead, StatusBitsDecideRows) {
  Disk d;
  d.fs->addFile("", "A", {}, kTime);
  d.fs->addFile("", "B", {}, kTime);
  d.fs->addFile("", "C", {}, kTime);
  d.fs->makeDirectory("", "D", kTime);
  d.entry(d.root(), 1)[0] = 0x08 | 0x01 | 0x02 | 0x04; // live, all attributes
  d.entry(d.root(), 2)[0] = 0x18;                      // both: listed as live
  d.entry(d.root(), 3)[0] = 0x02;                      // neither: skipped
  d.entry(d.root(), 4)[0] = 0x30;                      // deleted directory
  auto live = d.fs->list(false);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_TRUE(live[0].isLocked && live[0].isHidden && live[0].isArchived);
  EXPECT_EQ(live[1].path, "B");
  EXPECT_FALSE(live[1].isDeleted);
  auto all = d.fs->list(true);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].path, "D");
  EXPECT_TRUE(all[2].isDeleted);
  EXPECT_FALSE(all[2].isDirectory);
  EXPECT_EQ(all[2].size, 0u);
  EXPECT_EQ(all[2].dirIndex, 4u);
  EXPECT_EQ(all[2].dirLocator, d.root());
  // Writers do not take the entry with both bits for a live one.
  EXPECT_EQ(message([&] { d.fs->remove(live[1]); }), "file already deleted");
}

TEST(SpartaFsRead, ReadOfDirectoryFails) {
  Disk d;
  d.fs->makeDirectory("", "SUB", kTime);
  EXPECT_EQ(message([&] { d.fs->read(d.fs->list(false).at(0)); }), "is a directory");
}

TEST(SpartaFsRead, RandomDamageNeverCrashesOrHangs) {
  for (std::uint32_t seed = 0; seed < 150; ++seed) {
    std::uint16_t size = seed % 3 == 0 ? 128 : (seed % 3 == 1 ? 256 : 512);
    Disk d({size, 500});
    d.fs->makeDirectory("", "SUB", kTime);
    d.fs->makeDirectory("SUB", "DEEPER", kTime);
    for (int i = 0; i < 6; ++i) {
      d.fs->addFile(i % 2 ? "SUB" : "", "F" + std::to_string(i), pattern(700 * i, i), kTime);
    }
    d.fs->addFile("SUB\\DEEPER", "BIG", pattern(20000, 9), kTime);
    std::mt19937 rng(seed);
    for (int k = 0; k < 12; ++k) {
      std::uint32_t s = 1 + rng() % 60;
      auto sector = d.image.sector(s);
      sector[rng() % sector.size()] = static_cast<std::uint8_t>(rng());
    }
    d.reopen();
    try {
      expectFindMatchesListing(*d.fs);
      for (const auto& row : d.fs->list(true)) {
        try {
          if (!row.isDirectory) {
            d.fs->read(row);
          }
          if (row.isDeleted) {
            d.fs->undelete(row);
          } else {
            d.fs->rename(row, "R" + row.name);
          }
        } catch (const AtrError&) {
        }
      }
      d.fs->addFile("SUB", "NEW", pattern(3000, 1), kTime);
      d.fs->wipeFreeSpace();
    } catch (const AtrError&) {
    }
  }
}

// ---------------------------------------------------------------------------
// Real disks

std::filesystem::path testdata(const char* name) {
  return std::filesystem::path(ZORVA_TESTDATA) / "sparta" / name;
}

bool loadImage(const char* name, DiskImage& image) {
  std::ifstream in(testdata(name), std::ios::binary);
  if (!in) {
    return false;
  }
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  image.load(bytes);
  return true;
}

// Every listed file reads back whole; its sectors are its map chain plus one
// data sector per started sector of its size (these disks have no holes).
void expectChainsMatchSizes(SpartaFs& fs, std::uint32_t sectorSize) {
  for (const auto& row : fs.list(false)) {
    ASSERT_FALSE(row.chainDamaged) << row.path;
    auto chain = fs.mapChain(row.firstSector);
    if (row.isDirectory) {
      continue;
    }
    // Some real maps list more sectors than the size needs (BOULDER2 on the
    // SpartaDOS 2.3 disk), never fewer.
    EXPECT_GE(row.sectorCount - chain.size(), (row.size + sectorSize - 1) / sectorSize) << row.path;
    EXPECT_EQ(fs.read(row).size(), row.size) << row.path;
  }
}

struct RealFile {
  const char* path;
  std::uint32_t size;
  std::uint32_t sectorCount;
  DateTime time;
  std::uint32_t hash; // FNV-1a of the contents, 0 when not checked
};

struct RealDisk {
  const char* file;
  const char* dosName;
  const char* volume;
  std::size_t rows;
  std::vector<RealFile> files;
};

class SpartaFsRealDisks : public ::testing::TestWithParam<RealDisk> {};

TEST_P(SpartaFsRealDisks, ListsAndExtracts) {
  const RealDisk& disk = GetParam();
  DiskImage image;
  if (!loadImage(disk.file, image)) {
    GTEST_SKIP() << "missing " << disk.file;
  }
  std::unique_ptr<FileSystem> opened;
  SpartaFs* fs = nullptr;
  if (image.sector(1)[7] == 0x80) {
    opened = openFileSystem(image);
    fs = dynamic_cast<SpartaFs*>(opened.get());
  } else {
    // SpartaDOS X boot code leaves another byte at offset 7: read directly.
    opened = std::make_unique<SpartaFs>(image, image.sectorCount, image.sectorSize);
    fs = dynamic_cast<SpartaFs*>(opened.get());
  }
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->dosName(), disk.dosName);
  EXPECT_EQ(fs->volumeName(), disk.volume);
  auto rows = fs->list(false);
  EXPECT_EQ(rows.size(), disk.rows);
  for (const auto& want : disk.files) {
    const FileEntry* row = findRow(rows, want.path);
    ASSERT_NE(row, nullptr) << want.path;
    EXPECT_EQ(row->size, want.size) << want.path;
    EXPECT_EQ(row->sectorCount, want.sectorCount) << want.path;
    EXPECT_EQ(row->time, want.time) << want.path;
    if (want.hash != 0) {
      EXPECT_EQ(fnv1a(fs->read(*row)), want.hash) << want.path;
    }
  }
  expectChainsMatchSizes(*fs, image.sectorSize);
  expectFindMatchesListing(*fs);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SpartaFsRealDisks,
    ::testing::Values(RealDisk{"spartados23.atr",
                               "SpartaDOS 2.x/3.x file system",
                               "GAMES",
                               5,
                               {{"XC23C.DOS", 10775, 87, {1984, 1, 1, 15, 59, 0}, 0xce56fa2au},
                                {"LASTV8", 35230, 281, {1984, 1, 1, 15, 59, 0}, 0xf8807f33u},
                                {"BOULDER2", 4543, 45, {1984, 1, 1, 15, 59, 0}, 0xd543c69cu}}},
                      RealDisk{
                          "bwdos130_a_ed.atr",
                          "SpartaDOS 2.x/3.x file system",
                          "BW-DOS",
                          47,
                          {{"DOS", 0, 9, {1995, 12, 17, 14, 42, 58}, 0},
                           {"DOS\\XBW130.DOS", 5263, 43, {1995, 12, 17, 14, 43, 1}, 0xd20848b6u},
                           {"DOS\\MENU.COM", 9883, 80, {1995, 4, 5, 18, 32, 13}, 0x17b9db18u},
                           {"README.TXT", 187, 3, {1995, 12, 17, 15, 0, 40}, 0x19c24e74u}}},
                      RealDisk{"spartados11.atr",
                               "SpartaDOS 1.1 file system",
                               "\xa0\xd6\xa0\xb1\xae\xb1\xab\xa0",
                               27,
                               {{"SPEED.DOS", 6542, 53, {1985, 5, 14, 10, 45, 29}, 0x939a2328u},
                                {"DIS_BAT.COM", 31, 2, {1985, 2, 13, 12, 6, 20}, 0}}},
                      RealDisk{"sdx_512byte_epi.atr",
                               "SpartaDOS X file system",
                               "EPI",
                               3,
                               {{"FOO", 0, 2, {2012, 9, 11, 21, 36, 33}, 0},
                                {"FOO\\HELLOW.COM", 208, 2, {2011, 7, 24, 18, 10, 19}, 0x24b79768u},
                                {"SD32G.ARC", 18615, 38, {2006, 3, 3, 22, 11, 50}, 0xbeed4d13u}}}));

TEST(SpartaFsReal, BwDosAttributesAndDeletedEntry) {
  DiskImage image;
  if (!loadImage("bwdos130_a_ed.atr", image)) {
    GTEST_SKIP();
  }
  SpartaFs fs(image, image.sectorCount, image.sectorSize);
  auto rows = fs.list(true);
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows[0].path, "DOS");
  EXPECT_TRUE(rows[0].isDirectory);
  EXPECT_TRUE(rows[0].isLocked);
  EXPECT_EQ(rows[1].path, "DOS\\XBW130.DOS");
  EXPECT_TRUE(rows[1].isLocked);
  EXPECT_EQ(rows[1].dirLocator, rows[0].firstSector);
  EXPECT_EQ(rows[44].path, "STARTUP.BAT"); // pre-order: the directory's contents come first
  const FileEntry& cls = rows.back();
  EXPECT_EQ(cls.path, "CLS.COM");
  EXPECT_TRUE(cls.isDeleted);
  EXPECT_EQ(cls.size, 2438u);
  EXPECT_EQ(fs.freeSectors(), 439u);
}

TEST(SpartaFsReal, SpartaDos11RefusesEveryChange) {
  DiskImage image;
  if (!loadImage("spartados11.atr", image)) {
    GTEST_SKIP();
  }
  auto fs = openFileSystem(image);
  auto row = fs->list(false).at(0);
  SectorBytes before = image.data;
  const std::string refusal = "SpartaDOS 1.1 disks are read-only";
  EXPECT_EQ(message([&] { fs->addFile("", "NEW.COM", pattern(100, 1), kTime); }), refusal);
  EXPECT_EQ(message([&] { fs->makeDirectory("", "DIR", kTime); }), refusal);
  EXPECT_EQ(message([&] { fs->remove(row); }), refusal);
  EXPECT_EQ(message([&] { fs->undelete(row); }), refusal);
  EXPECT_EQ(message([&] { fs->rename(row, "X"); }), refusal);
  EXPECT_EQ(message([&] { fs->wipeFreeSpace(); }), refusal);
  EXPECT_FALSE(fs->isReadOnly());
  EXPECT_EQ(image.data, before);
}

TEST(SpartaFsReal, ChangesOnRealDiskStayConsistent) {
  DiskImage image;
  if (!loadImage("bwdos130_a_ed.atr", image)) {
    GTEST_SKIP();
  }
  SpartaFs fs(image, image.sectorCount, image.sectorSize);
  fs.recountFreeSectors();
  EXPECT_EQ(fs.freeSectors(), 439u); // the stored count was right
  fs.addFile("DOS", "NEW.COM", pattern(5000, 3), kTime);
  fs.remove(rowOf(fs, "DOS\\MENU.COM"));
  fs.makeDirectory("", "GAMES", kTime);
  fs.addFile("GAMES", "PAC.XEX", pattern(12345, 4), kTime);
  EXPECT_EQ(fs.read(rowOf(fs, "GAMES\\PAC.XEX")), pattern(12345, 4));
  EXPECT_EQ(fnv1a(fs.read(rowOf(fs, "DOS\\XBW130.DOS"))), 0xd20848b6u);
}

// ---------------------------------------------------------------------------
// Writing files

struct SizeCase {
  std::uint16_t sectorSize;
  std::uint32_t length;
  std::uint32_t maps;
};

class SpartaFsAddSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SpartaFsAddSizes, FileRoundTripsWithExpectedMaps) {
  auto [size, length, maps] = GetParam();
  Disk d({size, size == 128 ? 1040u : 2000u});
  std::uint32_t freeBefore = d.fs->freeSectors();
  Bytes data = pattern(length, length);
  d.fs->addFile("", "file.bin", data, kTime);
  auto rows = d.fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  const auto& row = rows[0];
  EXPECT_EQ(row.name, "file.bin");
  EXPECT_EQ(row.size, length);
  EXPECT_EQ(row.time, kTime);
  std::uint32_t dataSectors = (length + size - 1) / size;
  auto chain = d.fs->mapChain(row.firstSector);
  ASSERT_EQ(chain.size(), maps);
  EXPECT_EQ(row.sectorCount, maps + dataSectors);
  EXPECT_EQ(d.fs->freeSectors(), freeBefore - maps - dataSectors);
  EXPECT_EQ(d.fs->read(row), data);
  // Maps are linked both ways and come before the data sectors.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto map = d.image.sector(chain[i]);
    EXPECT_EQ(le::u16(map, 2), i == 0 ? 0u : chain[i - 1]);
  }
  auto sectors = d.fs->dataSectors(row.firstSector);
  ASSERT_EQ(sectors.size(), dataSectors);
  if (!sectors.empty()) {
    EXPECT_LT(chain.back(), sectors.front());
    EXPECT_TRUE(std::is_sorted(sectors.begin(), sectors.end()));
  }
  expectConsistent(*d.fs, d.image);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SpartaFsAddSizes,
    ::testing::Values(SizeCase{128, 0, 1}, SizeCase{128, 1, 1}, SizeCase{128, 7936, 1},
                      SizeCase{128, 7937, 2}, SizeCase{128, 2 * 7936 + 1, 3},
                      SizeCase{128, 100000, 13}, SizeCase{256, 0, 1}, SizeCase{256, 126 * 256, 1},
                      SizeCase{256, 126 * 256 + 1, 2}, SizeCase{256, 300000, 10},
                      SizeCase{512, 1, 1}, SizeCase{512, 254 * 512 + 1, 2},
                      SizeCase{512, 600000, 5}));

TEST(SpartaFsWrite, EmptyFileNeedsThreeFreeSectors) {
  for (std::uint32_t stored : {2u, 3u}) {
    Disk d;
    le::put16(d.image.sector(1), 13, stored);
    SectorBytes before = d.image.data;
    if (stored < 3) {
      EXPECT_EQ(message([&] { d.fs->addFile("", "E", {}, kTime); }), "disk full");
      EXPECT_EQ(d.image.data, before);
    } else {
      d.fs->addFile("", "E", {}, kTime);
      auto row = d.fs->list(false).at(0);
      auto map = d.image.sector(row.firstSector);
      EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](auto b) { return b == 0; }));
    }
  }
}

TEST(SpartaFsWrite, NewEntryBytes) {
  Disk d;
  d.fs->addFile("", "prog%2A.c", pattern(300, 1), kTime);
  d.fs->addFile("", "NODATE", {}, DateTime{});
  auto e = d.entry(d.root(), 1);
  EXPECT_EQ(e[0], 0x08);
  EXPECT_EQ(le::u24(e, 3), 300u);
  EXPECT_EQ(std::string(e.begin() + 6, e.begin() + 17), "prog*   c  ");
  EXPECT_EQ((Bytes(e.begin() + 17, e.end())), (Bytes{17, 5, 24, 13, 45, 30}));
  auto n = d.entry(d.root(), 2);
  EXPECT_EQ((Bytes(n.begin() + 17, n.end())), Bytes(6, 0));
  EXPECT_EQ(d.fs->list(false).at(0).name, "prog%2A.c");
  EXPECT_EQ(d.fs->list(false).at(1).time, DateTime{});
}

TEST(SpartaFsWrite, ReplaceLeavesOldEntryDeleted) {
  Disk d;
  d.fs->addFile("", "A.TXT", pattern(1000, 1), kTime);
  d.fs->addFile("", "B.TXT", pattern(10, 2), kTime);
  d.fs->addFile("", "a.txt", pattern(3000, 3), kTime); // other case, other name bytes
  d.fs->addFile("", "A.TXT", pattern(2000, 4), kTime);
  auto rows = d.fs->list(true);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].path, "A.TXT");
  EXPECT_TRUE(rows[0].isDeleted);
  EXPECT_EQ(rows[3].path, "A.TXT");
  EXPECT_FALSE(rows[3].isDeleted);
  EXPECT_EQ(d.fs->read(rows[3]), pattern(2000, 4));
  EXPECT_EQ(d.fs->read(rows[2]), pattern(3000, 3));
  EXPECT_EQ(d.fs->list(false).size(), 3u);
  expectConsistent(*d.fs, d.image);
}

TEST(SpartaFsWrite, ReplaceThatRunsOutOfSpaceHasRemovedTheOldFile) {
  Disk d({128, 100});
  d.fs->addFile("", "OLD", pattern(2000, 1), kTime);
  EXPECT_EQ(message([&] { d.fs->addFile("", "OLD", pattern(20000, 2), kTime); }), "disk full");
  auto rows = d.fs->list(true);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isDeleted);
  expectConsistent(*d.fs, d.image);
}

TEST(SpartaFsWrite, AppendDropsSlotsAfterTheEndMarker) {
  Disk d;
  d.fs->addFile("", "A", {}, kTime);
  d.fs->addFile("", "B", {}, kTime);
  d.fs->addFile("", "C", {}, kTime);
  d.entry(d.root(), 2)[0] = 0; // B ends the directory; C lies beyond
  d.fs->addFile("", "NEW", pattern(10, 1), kTime);
  auto rows = d.fs->list(true);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].path, "NEW");
  EXPECT_EQ(rows[1].dirIndex, 2u);
  EXPECT_EQ(d.fs->readDirectory(d.root()).size(), 3u * 23u);
}

TEST(SpartaFsWrite, AddFileRefusals) {
  Disk d;
  d.fs->makeDirectory("", "SUB", kTime);
  d.fs->addFile("", "LOCKED.COM", pattern(5, 1), kTime);
  d.entry(d.root(), 2)[0] |= 0x01;
  SectorBytes before = d.image.data;
  EXPECT_EQ(message([&] { d.fs->addFile("", "sub", {}, kTime); }), "(no error)"); // case differs
  d.image.data = before;
  d.reopen();
  EXPECT_EQ(message([&] { d.fs->addFile("", "SUB", {}, kTime); }),
            "a directory with this name exists: SUB");
  EXPECT_EQ(message([&] { d.fs->addFile("", "LOCKED.COM", {}, kTime); }),
            "file is locked: LOCKED.COM");
  EXPECT_EQ(message([&] { d.fs->addFile("NOPE\\X", "F", {}, kTime); }),
            "directory not found: NOPE\\X");
  EXPECT_EQ(message([&] { d.fs->addFile("", "HUGE", pattern(200000, 1), kTime); }), "disk full");
  EXPECT_EQ(d.image.data, before);
}

TEST(SpartaFsWrite, DiskFullLeavesDiskConsistent) {
  Disk d({128, 200});
  int added = 0;
  std::string error;
  for (; added < 100; ++added) {
    error =
        message([&] { d.fs->addFile("", "F" + std::to_string(added), pattern(1000, 1), kTime); });
    if (error != "(no error)") {
      break;
    }
  }
  EXPECT_EQ(error, "disk full");
  EXPECT_GT(added, 5);
  expectConsistent(*d.fs, d.image);
  EXPECT_EQ(d.fs->list(false).size(), static_cast<std::size_t>(added));
}

TEST(SpartaFsWrite, BootFileWord) {
  Disk d;
  EXPECT_EQ(d.bootFile(), 0u);
  d.fs->addFile("", "XDOS.DOS", pattern(4000, 1), kTime);
  auto xdos = rowOf(*d.fs, "XDOS.DOS");
  EXPECT_EQ(d.bootFile(), xdos.firstSector);
  d.fs->addFile("", "OTHER.DOS", pattern(100, 2), kTime); // the word names a file already
  EXPECT_EQ(d.bootFile(), xdos.firstSector);
  d.fs->addFile("", "XDOS.DOS", pattern(4100, 3), kTime); // replacing takes the word over
  EXPECT_EQ(d.bootFile(), rowOf(*d.fs, "XDOS.DOS").firstSector);

  Disk sub;
  sub.fs->makeDirectory("", "SYS", kTime);
  sub.fs->addFile("SYS", "X.DOS", pattern(100, 1), kTime); // not in the root
  EXPECT_EQ(sub.bootFile(), 0u);
  sub.fs->addFile("", "PLAIN.COM", pattern(100, 1), kTime); // not a DOS file
  EXPECT_EQ(sub.bootFile(), 0u);
  // A boot file in a subdirectory that is replaced hands the word on.
  le::put16(sub.image.sector(1), 40, rowOf(*sub.fs, "SYS\\X.DOS").firstSector);
  sub.fs->addFile("SYS", "X.DOS", pattern(200, 2), kTime);
  EXPECT_EQ(sub.bootFile(), rowOf(*sub.fs, "SYS\\X.DOS").firstSector);
  // A word that names nothing is taken by the next DOS file in the root.
  sub.fs->remove(rowOf(*sub.fs, "SYS\\X.DOS"));
  sub.fs->addFile("", "NEW.DOS", pattern(200, 2), kTime);
  EXPECT_EQ(sub.bootFile(), rowOf(*sub.fs, "NEW.DOS").firstSector);
}

TEST(SpartaFsWrite, DirectoryGrowsBeyondOneMapSector) {
  // 128-byte sectors: one directory map covers 62 sectors = 345 entries.
  Disk d({128, 2000});
  d.fs->makeDirectory("", "MANY", kTime);
  for (int i = 0; i < 400; ++i) {
    d.fs->addFile("MANY", "F" + std::to_string(i), {}, kTime);
  }
  auto dir = rowOf(*d.fs, "MANY");
  EXPECT_EQ(d.fs->mapChain(dir.firstSector).size(), 2u);
  EXPECT_EQ(d.fs->readDirectory(dir.firstSector).size(), 401u * 23u);
  EXPECT_EQ(d.fs->list(false).size(), 401u);
  expectConsistent(*d.fs, d.image);
}

TEST(SpartaFsWrite, DirectoryStopsBeforeItsLengthLimit) {
  Disk d({512, 4000});
  for (int i = 0; i < 2848; ++i) {
    d.fs->addFile("", "F" + std::to_string(i), {}, kTime);
  }
  EXPECT_EQ(d.fs->readDirectory(d.root()).size(), 2849u * 23u);
  SectorBytes before = d.image.data;
  EXPECT_EQ(message([&] { d.fs->addFile("", "ONEMORE", {}, kTime); }), "directory full");
  EXPECT_EQ(message([&] { d.fs->makeDirectory("", "ONEMORE", kTime); }), "directory full");
  EXPECT_EQ(d.image.data, before);
  EXPECT_EQ(d.fs->list(false).size(), 2848u);
}

// ---------------------------------------------------------------------------
// Directories

TEST(SpartaFsWrite, MakeDirectoryWritesHeaderAndEntry) {
  for (std::uint16_t size : {128, 256, 512}) {
    Disk d({size, 720});
    std::uint32_t freeBefore = d.fs->freeSectors();
    d.fs->makeDirectory("", "GAMES", kTime);
    auto row = rowOf(*d.fs, "GAMES");
    EXPECT_TRUE(row.isDirectory);
    EXPECT_EQ(row.size, 0u);
    EXPECT_EQ(row.sectorCount, 2u);
    EXPECT_EQ(d.fs->freeSectors(), freeBefore - 2);
    auto header = d.entry(row.firstSector, 0);
    EXPECT_EQ(header[0], 0x28);
    EXPECT_EQ(le::u16(header, 1), d.root());
    EXPECT_EQ(le::u24(header, 3), 23u);
    EXPECT_EQ(std::string(header.begin() + 6, header.begin() + 17), "GAMES      ");
    EXPECT_EQ(d.entry(d.root(), 1)[0], 0x28);
    EXPECT_EQ(le::u24(d.entry(d.root(), 1), 3), 0u);

    SectorBytes before = d.image.data;
    d.fs->makeDirectory("", "GAMES", kTime); // exists: nothing changes
    EXPECT_EQ(d.image.data, before);
    d.fs->addFile("", "FILE", {}, kTime);
    EXPECT_EQ(message([&] { d.fs->makeDirectory("", "FILE", kTime); }),
              "a file with this name exists: FILE");
    expectConsistent(*d.fs, d.image);
  }
}

TEST(SpartaFsWrite, MakeDirectoryNeedsFourFreeSectors) {
  Disk d;
  le::put16(d.image.sector(1), 13, 3);
  EXPECT_EQ(message([&] { d.fs->makeDirectory("", "D", kTime); }), "disk full");
  EXPECT_EQ(message([&] { d.fs->makeDirectory("NONE", "D", kTime); }), "directory not found: NONE");
}

TEST(SpartaFsWrite, DeepTreeListsInPreOrder) {
  Disk d({256, 4000});
  std::vector<std::string> expected;
  std::string path;
  for (int level = 1; level <= 10; ++level) {
    std::string name = "Lev" + std::to_string(level);
    d.fs->makeDirectory(path, name, kTime);
    path = path.empty() ? name : path + "\\" + name;
    expected.push_back(path);
  }
  // Files go in from the bottom up; each lands after the subdirectory entry.
  for (int level = 10; level >= 1; --level) {
    d.fs->addFile(expected[level - 1], "F.DAT", pattern(level * 500, level), kTime);
  }
  // Each directory holds its subdirectory first, then its file.
  auto rows = d.fs->list(false);
  ASSERT_EQ(rows.size(), 20u);
  for (int level = 1; level <= 10; ++level) {
    EXPECT_EQ(rows[level - 1].path, expected[level - 1]);
    EXPECT_EQ(rows[20 - level].path, expected[level - 1] + "\\F.DAT");
  }
  EXPECT_EQ(d.fs->read(rows[18]), pattern(1000, 2));
  EXPECT_EQ(d.fs->findDirectory("LEV1\\lev2\\LEV3"), rowOf(*d.fs, expected[2]).firstSector);
  expectFindMatchesListing(*d.fs);
  expectConsistent(*d.fs, d.image);
}

// ---------------------------------------------------------------------------
// Remove, undelete, rename

TEST(SpartaFsWrite, RemoveFreesSectorsAndKeepsTheEntry) {
  Disk d;
  d.fs->addFile("", "KEEP", pattern(500, 1), kTime);
  d.fs->addFile("", "GONE.COM", pattern(9000, 2), kTime);
  std::uint32_t freeBefore = d.fs->freeSectors();
  auto gone = rowOf(*d.fs, "GONE.COM");
  d.entry(d.root(), 2)[0] |= 0x02 | 0x04; // hidden and archived are dropped
  Bytes mapBefore(d.image.sector(gone.firstSector).begin(), d.image.sector(gone.firstSector).end());
  d.fs->remove(gone);
  EXPECT_EQ(d.fs->freeSectors(), freeBefore + gone.sectorCount);
  EXPECT_EQ(d.entry(d.root(), 2)[0], 0x10);
  EXPECT_TRUE(d.fs->isSectorFree(gone.firstSector));
  EXPECT_EQ(Bytes(d.image.sector(gone.firstSector).begin(), d.image.sector(gone.firstSector).end()),
            mapBefore);
  EXPECT_EQ(message([&] { d.fs->remove(gone); }), "file already deleted");
  EXPECT_EQ(d.fs->list(false).size(), 1u);
  expectConsistent(*d.fs, d.image);

  d.fs->undelete(rowOf(*d.fs, "GONE.COM", true));
  auto back = rowOf(*d.fs, "GONE.COM");
  EXPECT_EQ(d.entry(d.root(), 2)[0], 0x08);
  EXPECT_FALSE(back.isHidden || back.isArchived);
  EXPECT_EQ(d.fs->read(back), pattern(9000, 2));
  EXPECT_EQ(d.fs->freeSectors(), freeBefore);
  EXPECT_EQ(message([&] { d.fs->undelete(back); }), "file is not deleted");
  expectConsistent(*d.fs, d.image);
}

TEST(SpartaFsWrite, RemoveDirectories) {
  Disk d;
  d.fs->makeDirectory("", "SUB", kTime);
  d.fs->addFile("SUB", "F", pattern(10, 1), kTime);
  EXPECT_EQ(message([&] { d.fs->remove(rowOf(*d.fs, "SUB")); }), "directory not empty");
  d.fs->remove(rowOf(*d.fs, "SUB\\F"));
  d.fs->remove(rowOf(*d.fs, "SUB")); // holds only a deleted entry
  EXPECT_EQ(d.entry(d.root(), 1)[0], 0x30);
  auto deleted = d.fs->list(true);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_FALSE(deleted[0].isDirectory);
  expectConsistent(*d.fs, d.image);
  d.fs->undelete(deleted[0]);
  EXPECT_TRUE(rowOf(*d.fs, "SUB").isDirectory);
  expectConsistent(*d.fs, d.image);
}

TEST(SpartaFsWrite, UndeleteRefusals) {
  struct Case {
    const char* what;
    std::function<void(Disk&, const FileEntry& deleted)> prepare;
    const char* expected;
  } cases[] = {
      {"name taken", [](Disk& d, const FileEntry&) { d.fs->addFile("", "VICTIM", {}, kTime); },
       "a file with this name exists"},
      {"sectors reused",
       [](Disk& d, const FileEntry&) { d.fs->addFile("", "OTHER", pattern(3000, 9), kTime); },
       "cannot undelete, sectors were reused"},
      {"map loops",
       [](Disk& d, const FileEntry& e) {
         le::put16(d.image.sector(d.fs->mapChain(e.firstSector)[1]), 0, e.firstSector);
       },
       "cannot undelete, sector map is broken"},
      {"data sector in the boot area",
       [](Disk& d, const FileEntry& e) { le::put16(d.image.sector(e.firstSector), 4, 2); },
       "cannot undelete, sectors were reused"},
  };
  for (const auto& c : cases) {
    Disk d;
    d.fs->addFile("", "VICTIM", pattern(9000, 1), kTime);
    d.fs->remove(rowOf(*d.fs, "VICTIM"));
    auto deleted = rowOf(*d.fs, "VICTIM", true);
    c.prepare(d, deleted);
    SectorBytes before = d.image.data;
    EXPECT_EQ(message([&] { d.fs->undelete(deleted); }), c.expected) << c.what;
    EXPECT_EQ(d.image.data, before) << c.what;
  }
}

TEST(SpartaFsWrite, Rename) {
  Disk d;
  d.fs->makeDirectory("", "OLDDIR", kTime);
  d.fs->addFile("", "ONE.TXT", pattern(10, 1), kTime);
  d.fs->addFile("", "TWO.TXT", pattern(10, 2), kTime);
  d.entry(d.root(), 2)[0] |= 0x01;
  d.fs->rename(rowOf(*d.fs, "ONE.TXT"), "ONE.TXT"); // its own name
  d.fs->rename(rowOf(*d.fs, "ONE.TXT"), "first.doc");
  auto renamed = rowOf(*d.fs, "first.doc");
  EXPECT_EQ(renamed.dirIndex, 2u);
  EXPECT_TRUE(renamed.isLocked);
  EXPECT_EQ(renamed.time, kTime);
  EXPECT_EQ(d.fs->read(renamed), pattern(10, 1));
  EXPECT_EQ(message([&] { d.fs->rename(renamed, "TWO.TXT"); }),
            "a file with this name exists: TWO.TXT");
  d.fs->rename(rowOf(*d.fs, "OLDDIR"), "NEWDIR");
  auto dir = rowOf(*d.fs, "NEWDIR");
  auto header = d.entry(dir.firstSector, 0);
  EXPECT_EQ(std::string(header.begin() + 6, header.begin() + 17), "OLDDIR     ");
  expectConsistent(*d.fs, d.image);
}

// ---------------------------------------------------------------------------
// Wiping

TEST(SpartaFsWrite, WipeFreeSpace) {
  for (std::uint16_t size : {128, 256, 512}) {
    Disk d({size, 720});
    d.fs->makeDirectory("", "SUB", kTime);
    for (int i = 0; i < 12; ++i) {
      d.fs->addFile(i % 2 ? "SUB" : "", "F" + std::to_string(i), pattern(700 * i + 1, i), kTime);
    }
    for (int i = 0; i < 12; i += 3) {
      d.fs->remove(rowOf(*d.fs, (i % 2 ? "SUB\\F" : "F") + std::to_string(i)));
    }
    auto live = d.fs->list(false);
    auto subSectors = d.fs->dataSectors(rowOf(*d.fs, "SUB").firstSector);
    std::uint32_t freeBefore = d.fs->freeSectors();
    d.fs->wipeFreeSpace();
    auto after = d.fs->list(true);
    ASSERT_EQ(after.size(), live.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_FALSE(after[i].isDeleted);
      EXPECT_EQ(after[i].path, live[i].path);
      if (!after[i].isDirectory) {
        EXPECT_EQ(d.fs->read(after[i]), d.fs->read(live[i]));
      }
    }
    EXPECT_EQ(d.fs->dataSectors(rowOf(*d.fs, "SUB").firstSector), subSectors);
    EXPECT_EQ(d.fs->freeSectors(), freeBefore);
    for (std::uint32_t s = 4; s <= d.image.sectorCount; ++s) {
      if (d.fs->isSectorFree(s)) {
        auto sector = d.image.sector(s);
        ASSERT_TRUE(std::all_of(sector.begin(), sector.end(), [](auto b) { return b == 0; })) << s;
      }
    }
    expectConsistent(*d.fs, d.image);
  }
}

// A long run of mixed changes, checked after every step against the bitmap
// and against a model of what each file holds.
TEST(SpartaFsWrite, MixedChangesKeepBitmapChainsAndContentsInStep) {
  for (Geometry g : {Geometry{128, 1040}, Geometry{256, 700}, Geometry{512, 400}}) {
    SCOPED_TRACE(g.size);
    Disk d({g.size, g.count});
    std::mt19937 rng(g.size);
    std::map<std::string, Bytes> files; // live files by path
    std::map<std::string, int> outcomes;
    std::vector<std::string> dirs{""};
    const std::uint32_t lengths[] = {0, 1, g.size, 7936, 7937, 20000, 70000};
    auto join = [](const std::string& dir, const std::string& name) {
      return dir.empty() ? name : dir + "\\" + name;
    };
    for (int step = 0; step < 160; ++step) {
      std::string error;
      switch (rng() % 6) {
      case 0:
      case 1: {
        std::string dir = dirs[rng() % dirs.size()];
        std::string path = join(dir, "F" + std::to_string(rng() % 6));
        Bytes data = pattern(lengths[rng() % 7], step);
        error =
            message([&] { d.fs->addFile(dir, path.substr(path.rfind('\\') + 1), data, kTime); });
        if (error == "(no error)") {
          files[path] = data;
        } else {
          ASSERT_EQ(error, "disk full");
          files.erase(path); // a replaced file is gone before space runs out
        }
        break;
      }
      case 2: {
        if (dirs.size() < 8) {
          std::string parent = dirs[rng() % dirs.size()];
          std::string name = "D" + std::to_string(rng() % 3);
          error = message([&] { d.fs->makeDirectory(parent, name, kTime); });
          if (error == "(no error)" &&
              std::find(dirs.begin(), dirs.end(), join(parent, name)) == dirs.end()) {
            dirs.push_back(join(parent, name));
          }
        }
        break;
      }
      case 3: {
        if (!files.empty()) {
          auto it = std::next(files.begin(), rng() % files.size());
          d.fs->remove(rowOf(*d.fs, it->first));
          files.erase(it);
        }
        break;
      }
      case 4: {
        auto rows = d.fs->list(true);
        std::vector<FileEntry> deleted;
        std::copy_if(rows.begin(), rows.end(), std::back_inserter(deleted),
                     [](const FileEntry& r) { return r.isDeleted; });
        if (!deleted.empty()) {
          auto row = deleted[rng() % deleted.size()];
          error = message([&] { d.fs->undelete(row); });
          if (error == "(no error)") {
            // Its sectors were free, but another file may have used and
            // freed them meanwhile: the contents are what the sectors hold.
            files[row.path] = d.fs->read(rowOf(*d.fs, row.path));
          } else {
            EXPECT_TRUE(error == "a file with this name exists" ||
                        error == "cannot undelete, sectors were reused" ||
                        error == "cannot undelete, sector map is broken")
                << error;
          }
        }
        break;
      }
      default: {
        if (rng() % 4 == 0) {
          d.fs->wipeFreeSpace();
        } else if (!files.empty()) {
          auto it = std::next(files.begin(), rng() % files.size());
          std::string dir = it->first.find('\\') == std::string::npos
                                ? ""
                                : it->first.substr(0, it->first.rfind('\\'));
          std::string target = join(dir, "F" + std::to_string(rng() % 6));
          error = message([&] {
            d.fs->rename(rowOf(*d.fs, it->first), target.substr(target.rfind('\\') + 1));
          });
          if (error == "(no error)") {
            Bytes data = it->second;
            files.erase(it);
            files[target] = data;
          } else {
            EXPECT_EQ(error,
                      "a file with this name exists: " + target.substr(target.rfind('\\') + 1));
          }
        }
        break;
      }
      }
      ++outcomes[error];
      ASSERT_NO_FATAL_FAILURE(expectConsistent(*d.fs, d.image)) << "step " << step;
    }
    std::map<std::string, Bytes> listed;
    for (const auto& row : d.fs->list(false)) {
      if (!row.isDirectory) {
        listed[row.path] = d.fs->read(row);
      }
    }
    EXPECT_EQ(listed, files);
    EXPECT_GT(outcomes["disk full"], 0); // the run reaches a full disk
    EXPECT_GT(outcomes["cannot undelete, sectors were reused"], 0);
  }
}

TEST(SpartaFsWrite, ListingFollowsEveryChange) {
  Disk d;
  EXPECT_TRUE(d.fs->list(false).empty());
  d.fs->addFile("", "A", {}, kTime);
  EXPECT_EQ(d.fs->list(false).size(), 1u);
  d.fs->makeDirectory("", "D", kTime);
  EXPECT_EQ(d.fs->findDirectory("d"), rowOf(*d.fs, "D").firstSector);
  d.fs->rename(rowOf(*d.fs, "A"), "B");
  EXPECT_EQ(d.fs->list(false).at(0).path, "B");
  d.fs->remove(rowOf(*d.fs, "B"));
  EXPECT_EQ(d.fs->list(false).size(), 1u);
  EXPECT_EQ(d.fs->list(true).size(), 2u);
  d.fs->undelete(rowOf(*d.fs, "B", true));
  EXPECT_EQ(d.fs->list(false).size(), 2u);
  d.fs->remove(rowOf(*d.fs, "B"));
  d.fs->wipeFreeSpace();
  EXPECT_EQ(d.fs->list(true).size(), 1u);
  // A failed change leaves the listing true to the disk as well.
  EXPECT_EQ(message([&] { d.fs->addFile("", "BIG", pattern(200000, 1), kTime); }), "disk full");
  EXPECT_EQ(d.fs->list(false).size(), 1u);
}

// ---------------------------------------------------------------------------
// Disks whose bitmap disagrees with their files

// Sets the bitmap bit of sector s by hand.
void markFree(DiskImage& image, std::uint32_t s, bool isFree) {
  auto boot = image.sector(1);
  std::uint32_t byteIndex = s / 8;
  auto bitmap = image.sector(le::u16(boot, 16) + byteIndex / image.sectorSize);
  auto mask = static_cast<std::uint8_t>(0x80u >> (s % 8));
  std::uint8_t& bits = bitmap[byteIndex % image.sectorSize];
  bits = static_cast<std::uint8_t>(isFree ? bits | mask : bits & ~mask);
}

// Every change is refused and the disk keeps every byte.
void expectEveryChangeRefused(DiskImage& image, SpartaFs& fs, const std::string& why) {
  const SectorBytes before = image.data;
  const auto live = fs.list(false);
  const auto all = fs.list(true);
  ASSERT_FALSE(live.empty());
  const FileEntry& file =
      *std::find_if(live.begin(), live.end(), [](const FileEntry& r) { return !r.isDirectory; });
  auto deleted =
      std::find_if(all.begin(), all.end(), [](const FileEntry& r) { return r.isDeleted; });
  const FileEntry& gone = deleted != all.end() ? *deleted : file;
  const std::string refused = "damaged sector map";
  EXPECT_EQ(message([&] { fs.addFile("", "NEW.DAT", pattern(500, 1), kTime); }), refused) << why;
  EXPECT_EQ(message([&] { fs.addFile("", file.path, {}, kTime); }), refused) << why;
  EXPECT_EQ(message([&] { fs.makeDirectory("", "NEWDIR", kTime); }), refused) << why;
  EXPECT_EQ(message([&] { fs.remove(file); }), refused) << why;
  EXPECT_EQ(message([&] { fs.undelete(gone); }), refused) << why;
  EXPECT_EQ(message([&] { fs.rename(file, "OTHER"); }), refused) << why;
  EXPECT_EQ(message([&] { fs.wipeFreeSpace(); }), refused) << why;
  EXPECT_TRUE(image.data == before) << why;
  // Reading is not affected.
  EXPECT_NO_THROW(fs.read(file)) << why;
}

TEST(SpartaFsWrite, BitmapThatDisagreesWithTheFilesRefusesEveryChange) {
  struct Case {
    const char* what;
    std::function<void(Disk&)> damage;
  } cases[] = {
      {"a data sector of a file is free",
       [](Disk& d) {
         markFree(d.image, d.fs->dataSectors(rowOf(*d.fs, "KEEP").firstSector)[5], true);
       }},
      {"a map sector of a file is free",
       [](Disk& d) { markFree(d.image, rowOf(*d.fs, "KEEP").firstSector, true); }},
      {"a sector of the root directory is free",
       [](Disk& d) { markFree(d.image, d.fs->dataSectors(d.root())[0], true); }},
      {"the map of a subdirectory is free",
       [](Disk& d) { markFree(d.image, rowOf(*d.fs, "SUB").firstSector, true); }},
      {"a file inside a subdirectory is free",
       [](Disk& d) {
         markFree(d.image, d.fs->dataSectors(rowOf(*d.fs, "SUB\\IN").firstSector)[0], true);
       }},
      {"the bitmap itself is free", [](Disk& d) { markFree(d.image, 4, true); }},
      {"two files share a data sector",
       [](Disk& d) {
         const std::uint32_t shared = d.fs->dataSectors(rowOf(*d.fs, "KEEP").firstSector)[0];
         const std::uint32_t own = d.fs->dataSectors(rowOf(*d.fs, "SUB\\IN").firstSector)[0];
         le::put16(d.image.sector(rowOf(*d.fs, "SUB\\IN").firstSector), 4, shared);
         markFree(d.image, own, true);
       }},
  };
  for (const auto& c : cases) {
    Disk d;
    d.fs->addFile("", "KEEP", pattern(3000, 1), kTime);
    d.fs->addFile("", "GONE", pattern(700, 2), kTime);
    d.fs->makeDirectory("", "SUB", kTime);
    d.fs->addFile("SUB", "IN", pattern(400, 3), kTime);
    d.fs->remove(rowOf(*d.fs, "GONE"));
    c.damage(d);
    d.fs->recountFreeSectors(); // the stored count agrees with the damaged bitmap
    d.reopen();
    expectEveryChangeRefused(d.image, *d.fs, c.what);
  }
}

// Damage that leaves the bitmap true to the files does not stop changes:
// sectors in use that no file holds, and a file whose map cannot be read.
TEST(SpartaFsWrite, OtherDamageStillAllowsChanges) {
  Disk d;
  d.fs->addFile("", "KEEP", pattern(3000, 1), kTime);
  d.fs->addFile("", "LOOP", pattern(2000, 2), kTime);
  const std::uint32_t loopMap = rowOf(*d.fs, "LOOP").firstSector;
  le::put16(d.image.sector(loopMap), 0, loopMap);
  markFree(d.image, 700, false);
  d.fs->recountFreeSectors();
  d.reopen();
  d.fs->addFile("", "NEW.DAT", pattern(5000, 3), kTime);
  d.fs->remove(rowOf(*d.fs, "KEEP"));
  EXPECT_EQ(d.fs->read(rowOf(*d.fs, "NEW.DAT")), pattern(5000, 3));
  EXPECT_FALSE(d.fs->isSectorFree(loopMap));
  EXPECT_FALSE(d.fs->isSectorFree(700));
}

// A real disk whose bitmap marks sectors of its live files free while its
// free count says 0.
TEST(SpartaFsReal, DamagedBitmapRefusesEveryChange) {
  DiskImage image;
  if (!loadImage("spartados23.atr", image)) {
    GTEST_SKIP();
  }
  auto fs = openFileSystem(image);
  ASSERT_EQ(fs->freeSectors(), 0u);
  auto* sparta = dynamic_cast<SpartaFs*>(fs.get());
  ASSERT_NE(sparta, nullptr);
  expectEveryChangeRefused(image, *sparta, "spartados23.atr");
}

} // namespace
} // namespace atr
