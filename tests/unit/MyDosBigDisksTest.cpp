// MyDOS disks of every size up to 65535 sectors, formatted in memory: the
// VTOC as MyDOS lays it out (code 2 = one sector; from code 3 up
// (code - 2) x 256 bytes, pairs of 128-byte or single 256-byte sectors from
// 360 down), and the whole bitmap used for packing and deleting.
#include "fs/Dos2Fs.h"
#include "support/Dos2Disks.h"

#include <gtest/gtest.h>

namespace {

using atr::Bytes;
using atr::DiskImage;
using atr::FileEntry;

std::string problems(const DiskImage& image) {
  std::string out;
  for (const auto& p : atr::test::dos2Inconsistencies(image)) {
    out += p + "\n";
  }
  return out;
}

struct LayoutCase {
  const char* label;
  std::uint32_t sectors;
  std::uint16_t sectorSize;
  std::uint8_t code;
  std::uint32_t vtocSectors;
};

class MyDosVtocLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(MyDosVtocLayout, FormatsAndUsesTheWholeBitmap) {
  const LayoutCase& c = GetParam();
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(c.sectors, c.sectorSize));
  auto vtoc = image.sector(360);
  EXPECT_EQ(vtoc[0], c.code);
  auto fs = atr::openFileSystem(image);
  ASSERT_EQ(fs->dosName(), "MyDOS");
  EXPECT_EQ(dynamic_cast<atr::Dos2Fs&>(*fs).vtocSectors(), c.vtocSectors);

  // Boot sectors, the VTOC and the root directory are in use, everything
  // else is free up to the last sector; the sector below the VTOC is free.
  const std::uint32_t free = c.sectors - 3 - c.vtocSectors - 8;
  EXPECT_EQ(vtoc[1] | vtoc[2] << 8, free); // the sectors files may use
  EXPECT_EQ(fs->freeSectors(), free);
  const std::vector<bool> bits = atr::test::dos2FreeSectors(image);
  EXPECT_EQ(std::count(bits.begin() + 1, bits.end(), true), free);
  EXPECT_FALSE(bits[360 - c.vtocSectors + 1]);
  EXPECT_TRUE(bits[360 - c.vtocSectors]);
  EXPECT_TRUE(bits[c.sectors]);
  EXPECT_EQ(problems(image), "");

  // A file that takes every free sector, the last one included, and back.
  const Bytes all(std::size_t{free} * fs->dataBytesPerSector(), 0x5A);
  fs->addFile("", "ALL.DAT", all, {});
  EXPECT_EQ(fs->freeSectors(), 0u);
  EXPECT_FALSE(atr::test::dos2FreeSectors(image)[c.sectors]);
  EXPECT_EQ(problems(image), "");
  const FileEntry row = fs->list(false).at(0);
  EXPECT_EQ(row.sectorCount, free);
  EXPECT_EQ(fs->read(row), all);
  fs->remove(row);
  EXPECT_EQ(fs->freeSectors(), free);
  EXPECT_EQ(atr::test::dos2FreeSectors(image), bits);
  EXPECT_EQ(problems(image), "");
}

const LayoutCase kLayouts[] = {
    {"Sd720", 720, 128, 2, 1},       {"Dd720", 720, 256, 2, 1},
    {"Ed1040", 1040, 128, 3, 2},     {"Dd1440", 1440, 256, 3, 1},
    {"Dd2880", 2880, 256, 4, 2},     {"Sd4000", 4000, 128, 4, 4},
    {"Sd8190", 8190, 128, 7, 10},    {"Dd16384", 16384, 256, 11, 9},
    {"Sd65535", 65535, 128, 35, 66}, {"Dd65535", 65535, 256, 35, 33},
};

INSTANTIATE_TEST_SUITE_P(Geometries, MyDosVtocLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
