// The DOS 2 family's bitmap bookkeeping on scattered bitmaps (free counts,
// first-fit allocation, a full disk) and its directory lookup on trees with
// duplicate names, loops and deep nesting, measured against the listing.
#include "fs/Dos2Fs.h"
#include "names/AtariNames.h"
#include "support/Dos2Disks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>

namespace {

using atr::AtrError;
using atr::Bytes;
using atr::DiskImage;
using atr::FileEntry;
using atr::test::Dos2Format;

struct ScatterCase {
  const char* label;
  Dos2Format format;
  unsigned usedPerMille; // share of the free sectors marked in use first
  std::size_t fileBytes;
};

const ScatterCase kScatter[] = {
    {"Dos1", atr::test::dos1Format(), 500, 3000},
    {"Dos2", atr::test::dos2Format(), 900, 2000},
    {"Dos2Dd", atr::test::dos2Format(256), 300, 9000},
    {"Dos25", atr::test::dos25Format(), 970, 1000},
    {"MyDos", atr::test::myDosFormat(1040), 500, 20000},
    {"MyDosBigFew", atr::test::myDosFormat(40000, 256), 995, 30000},
    {"MyDosBigMany", atr::test::myDosFormat(65535, 256), 200, 60000},
    {"LiteDos1", atr::test::liteDosFormat(1), 600, 5000},
    {"LiteDos4", atr::test::liteDosFormat(4, 2000), 700, 5000},
    {"LiteDos8", atr::test::liteDosFormat(8, 5000), 400, 9000},
};

class Dos2Scattered : public ::testing::TestWithParam<ScatterCase> {};

// A freshly formatted disk whose free sectors are, at random, marked in use
// (LiteDOS: whole clusters).
DiskImage scatteredDisk(const ScatterCase& c, std::vector<bool>& freeBefore) {
  DiskImage image = atr::test::formatDos2Disk(c.format);
  std::vector<bool> free = atr::test::dos2FreeSectors(image);
  const std::uint32_t k = c.format.variant == atr::Dos2Variant::LiteDos ? c.format.clusterSize : 1;
  std::mt19937 rng(12345);
  bool used = false;
  for (std::uint32_t s = 0; s < free.size(); ++s) {
    if (s % k == 0) {
      used = rng() % 1000 < c.usedPerMille;
    }
    free[s] = free[s] && !used;
  }
  atr::test::setDos2FreeSectors(image, free);
  freeBefore = atr::test::dos2FreeSectors(image);
  return image;
}

TEST_P(Dos2Scattered, CountsAndFirstFitMatchTheBitmap) {
  const ScatterCase& c = GetParam();
  std::vector<bool> before;
  DiskImage image = scatteredDisk(c, before);
  auto fs = atr::openFileSystem(image);

  // Counted straight from the bitmap, sector by sector.
  std::uint32_t freeCount = 0;
  for (std::uint32_t s = 1; s < before.size(); ++s) {
    freeCount += before[s] ? 1 : 0;
  }
  fs->lumoDos2 = true;
  EXPECT_EQ(fs->freeSectors(), freeCount);
  fs->lumoDos2 = false;

  // The file takes the lowest free sectors, and the counters are redone.
  fs->addFile("", "FILE.DAT", Bytes(c.fileBytes, 0x5A), {});
  EXPECT_EQ(atr::test::dos2Inconsistencies(image), std::vector<std::string>{});
  const std::vector<bool> after = atr::test::dos2FreeSectors(image);
  const std::size_t per = fs->dataBytesPerSector();
  std::size_t wanted = (c.fileBytes + per - 1) / per;
  for (std::uint32_t s = 1; s < before.size(); ++s) {
    const bool taken = wanted > 0 && before[s] && image.sectorLength(s) == image.sectorSize;
    EXPECT_EQ(after[s], before[s] && !taken) << "sector " << s;
    wanted -= taken ? 1 : 0;
  }
  EXPECT_EQ(wanted, 0u);

  // More than is free: refused, and the disk stays as it was.
  const atr::SectorBytes kept = image.data;
  const Bytes huge(static_cast<std::size_t>(freeCount + 1) * per, 1);
  try {
    fs->addFile("", "HUGE.DAT", huge, {});
    ADD_FAILURE() << "a file bigger than the free space was added";
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_TRUE(image.data == kept);
}

INSTANTIATE_TEST_SUITE_P(Variants, Dos2Scattered, ::testing::ValuesIn(kScatter),
                         [](const auto& info) { return std::string(info.param.label); });

// Writes one directory slot of a MyDOS disk by hand.
void putDirectory(DiskImage& image, std::uint32_t dirSector, std::uint32_t index, std::uint8_t flag,
                  std::uint32_t start, const char* name11) {
  auto slot = image.sector(dirSector).subspan(16 * index, 16);
  slot[0] = flag;
  slot[1] = 8;
  slot[2] = 0;
  slot[3] = static_cast<std::uint8_t>(start);
  slot[4] = static_cast<std::uint8_t>(start >> 8);
  std::copy_n(name11, 11, slot.begin() + 5);
}

// The directory a listing shows first under this path, or 0 for none.
std::uint32_t firstListed(const std::vector<FileEntry>& rows, const std::string& path) {
  for (const FileEntry& row : rows) {
    if (row.isDirectory && atr::toUpperAscii(row.path) == atr::toUpperAscii(path)) {
      return row.firstSector;
    }
  }
  return 0;
}

// Whether the directory starting at `start` holds a live PROBE entry.
bool holdsProbe(const DiskImage& image, std::uint32_t start) {
  for (std::uint32_t s = start; s < start + 8 && s <= image.sectorCount; ++s) {
    auto bytes = image.sector(s);
    for (std::uint32_t i = 0; i < 8; ++i) {
      auto slot = bytes.subspan(16 * i, 16);
      if (slot[0] != 0 && !(slot[0] & 0x80) &&
          std::equal(slot.begin() + 5, slot.end(), "PROBE      ")) {
        return true;
      }
    }
  }
  return false;
}

TEST(Dos2Tree, LookupAgreesWithTheListing) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(2000));
  {
    auto fs = atr::openFileSystem(image);
    for (const char* dir : {"A", "B", "A\\C", "A\\C\\D", "B\\E"}) {
      std::string path(dir);
      const std::size_t cut = path.rfind('\\');
      fs->makeDirectory(cut == std::string::npos ? "" : path.substr(0, cut),
                        cut == std::string::npos ? path : path.substr(cut + 1), {});
    }
    // Eighteen levels: the listing stops looking inside at the seventeenth.
    std::string deep;
    for (int level = 1; level <= 18; ++level) {
      fs->makeDirectory(deep, "N" + std::to_string(level), {});
      deep += (deep.empty() ? "" : "\\") + ("N" + std::to_string(level));
    }
  }
  // Damage this heavy can put detection off: the layout is kept from here.
  const atr::Dos2Layout layout = atr::detectFamily(image).dos2;
  auto rows = atr::Dos2Fs(image, layout).list(false);
  const std::uint32_t a = firstListed(rows, "A");
  const std::uint32_t b = firstListed(rows, "B");
  const std::uint32_t c = firstListed(rows, "A\\C");
  const std::uint32_t e = firstListed(rows, "B\\E");
  ASSERT_TRUE(a && b && c && e);
  // A second A in the root that shares B's sectors; inside C, a way back up
  // to A, one into C itself and one into the root's sectors; a deleted and
  // an out-of-range directory; E pointing at C, which is listed already by
  // the time E is reached, so nothing is listed under B\E\X.
  putDirectory(image, 361, 20, 0x10, b, "A          ");
  putDirectory(image, c, 1, 0x10, a, "UP         ");
  putDirectory(image, c, 2, 0x10, c, "SELF       ");
  putDirectory(image, c, 3, 0x10, 361, "ROOT       ");
  putDirectory(image, c, 4, 0x90, b, "GONE       ");
  putDirectory(image, c, 5, 0x10, 1995, "EDGE       ");
  putDirectory(image, e, 0, 0x10, c, "X          ");
  for (std::uint32_t i = 3; i < 20; ++i) {
    putDirectory(image, 361, i, 0x42, 0, "FILLER     ");
  }
  rows = atr::Dos2Fs(image, layout).list(false);

  std::vector<std::string> paths = {"NOPE",
                                    "A\\NOPE",
                                    "A\\E",
                                    "B\\E\\X\\D",
                                    "A\\C\\UP\\C",
                                    "a\\c\\gone",
                                    "N1\\N2\\N3\\N4\\N5\\N6\\N7\\N8\\N9\\N10\\N11\\N12\\N13\\N14"
                                    "\\N15\\N16\\N17\\N18"};
  for (const FileEntry& row : rows) {
    if (row.isDirectory) {
      paths.push_back(row.path);
      std::string lower = row.path;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      paths.push_back(lower);
    }
  }
  ASSERT_GT(paths.size(), 60u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::uint32_t expected = firstListed(rows, path);
    DiskImage copy = image;
    atr::Dos2Fs fs(copy, layout);
    try {
      fs.addFile(path, "PROBE", Bytes{1}, {});
      ASSERT_NE(expected, 0u) << "added into a directory the listing does not show";
      EXPECT_TRUE(holdsProbe(copy, expected));
    } catch (const AtrError& error) {
      EXPECT_EQ(expected, 0u) << error.what();
      EXPECT_EQ(std::string(error.what()), "directory not found: " + path);
    }
  }
}

} // namespace
