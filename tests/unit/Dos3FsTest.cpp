// Atari DOS 3 disks built sector by sector: the directory of sectors 16-23,
// the file allocation table of sector 24 and 1 KB blocks from sector 25.
#include "fs/Dos3Fs.h"
#include "fs/FileSystem.h"
#include "support/AtrBuilder.h"
#include "support/ReadOnlyChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace atr;
using namespace atr::test;

namespace {

constexpr std::uint8_t kExisting = 0xC0;
constexpr std::uint8_t kLockedFile = 0xC2;
constexpr std::uint8_t kDeletedFile = 0x80;

class Dos3Disk {
public:
  explicit Dos3Disk(std::uint32_t sectors = 720)
      : image(blankImage(sectors, 128)), blocks_((sectors - 24) / 8) {
    poke(image, 16, 14, {static_cast<std::uint8_t>(blocks_), 0xA5});
    for (std::uint32_t b = 0; b < 128; ++b) {
      poke(image, 24, b, {0xFF});
    }
  }

  // A directory slot (1..63).
  void slot(std::uint32_t index, std::uint8_t status, std::string_view name8, std::string_view ext3,
            std::uint8_t blocks, std::uint8_t first, std::uint16_t length) {
    const std::uint32_t sector = 16 + index / 8;
    const std::size_t at = (index % 8) * 16;
    std::string padded = std::string(name8) + std::string(8 - name8.size(), ' ') +
                         std::string(ext3) + std::string(3 - ext3.size(), ' ');
    poke(image, sector, at, {status});
    poke(image, sector, at + 1, padded);
    poke(
        image, sector, at + 12,
        {blocks, first, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
  }
  void fat(std::uint32_t block, std::uint8_t next) { poke(image, 24, block, {next}); }
  // Writes data into the chain's blocks and links them, the last with $FD.
  void file(const std::vector<std::uint8_t>& chain, const Bytes& data) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
      fat(chain[i], i + 1 < chain.size() ? chain[i + 1] : 0xFD);
      for (std::size_t s = 0; s < 8; ++s) {
        const std::size_t from = (i * 8 + s) * 128;
        for (std::size_t k = 0; k < 128 && from + k < data.size(); ++k) {
          image.sector(25 + chain[i] * 8 + static_cast<std::uint32_t>(s))[k] = data[from + k];
        }
      }
    }
  }

  DiskImage image;

private:
  std::uint32_t blocks_;
};

Bytes content(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 256);
  }
  return b;
}

TEST(Dos3Fs, ListsAndReadsFilesAlongTheirBlocks) {
  Dos3Disk disk;
  const Bytes a = content(3494, 1);
  const Bytes b = content(1020, 2);
  const Bytes d = content(1024, 3);
  disk.slot(1, kExisting, "FMS", "SYS", 4, 0, 3494);
  disk.file({0, 5, 2, 3}, a); // blocks need not follow each other
  disk.slot(2, kLockedFile, "KCP", "SYS", 1, 4, 1020);
  disk.file({4}, b);
  disk.slot(3, kDeletedFile, "OLD", "BAS", 1, 6, 100);
  disk.slot(4, kExisting, "EMPTY", "", 1, 7, 0);
  disk.file({7}, {});
  disk.slot(5, 0, "NEVER", "", 1, 8, 10);              // never used
  disk.slot(9, kExisting, "LATER", "DAT", 1, 8, 1024); // in the second sector
  disk.file({8}, d);
  poke(disk.image, 20, 14, {0x57, 0xA5}); // the format leaves its mark in other sectors too

  auto fs = openFileSystem(disk.image);
  EXPECT_EQ(fs->dosName(), "Atari DOS 3");
  EXPECT_TRUE(fs->isReadOnly());
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    const char* name;
    std::uint32_t size;
    bool locked;
    std::uint32_t sectors;
    const Bytes* data;
  };
  const Bytes none;
  const Expected expected[] = {{"FMS.SYS", 3494, false, 32, &a},
                               {"KCP.SYS", 1020, true, 8, &b},
                               {"EMPTY", 0, false, 8, &none},
                               {"LATER.DAT", 1024, false, 8, &d}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].path, expected[i].name);
    EXPECT_EQ(rows[i].size, expected[i].size);
    EXPECT_EQ(rows[i].isLocked, expected[i].locked);
    EXPECT_EQ(rows[i].sectorCount, expected[i].sectors);
    EXPECT_FALSE(rows[i].chainDamaged);
    EXPECT_EQ(fs->read(rows[i]), *expected[i].data);
  }
  auto all = fs->list(true);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].path, "OLD.BAS");
  EXPECT_TRUE(all[2].isDeleted);
  EXPECT_FALSE(all[2].isLocked);
  // Blocks 1, 6 and 9 on are free: seven are taken.
  EXPECT_EQ(fs->freeSectors(), (87u - 7u) * 8u);
}

TEST(Dos3Fs, FilesOf64KbAndMoreKeepTheirLength) {
  Dos3Disk disk(1040); // enhanced density: 127 blocks
  const Bytes big = content(70000, 9);
  std::vector<std::uint8_t> chain;
  for (std::uint8_t b = 0; b < 69; ++b) {
    chain.push_back(b);
  }
  disk.slot(1, kExisting, "BIG", "DAT", 69, 0, 70000 & 0xFFFF);
  disk.file(chain, big);
  auto fs = openFileSystem(disk.image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size, 70000u);
  EXPECT_EQ(fs->read(rows[0]), big);
}

struct BrokenChain {
  const char* name;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> links; // block, next
  std::uint16_t length;
};

class Dos3BrokenChains : public ::testing::TestWithParam<BrokenChain> {};

TEST_P(Dos3BrokenChains, AreMarkedAndRefused) {
  Dos3Disk disk;
  disk.slot(1, kExisting, "BAD", "", 3, 1, GetParam().length);
  for (auto [block, next] : GetParam().links) {
    disk.fat(block, next);
  }
  auto fs = openFileSystem(disk.image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].chainDamaged);
  EXPECT_EQ(rows[0].sectorCount, 0u);
  EXPECT_EQ(failureOf([&] { fs->read(rows[0]); }), "damaged block chain in BAD");
}

INSTANTIATE_TEST_SUITE_P(
    Dos3, Dos3BrokenChains,
    ::testing::Values(BrokenChain{"loop", {{1, 2}, {2, 1}}, 2000},
                      BrokenChain{"beyond_the_disk", {{1, 2}, {2, 87}}, 2000},
                      BrokenChain{"into_a_free_block", {{1, 2}, {2, 0xFF}}, 2000},
                      BrokenChain{"no_link_at_all", {}, 2000},
                      BrokenChain{"longer_than_its_blocks", {{1, 2}, {2, 0xFD}}, 3000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dos3Fs, FirstBlockBeyondTheDiskIsDamaged) {
  // (The case above starts at block 1 with no link; here the slot itself
  // names a block the disk does not have.)
  Dos3Disk disk;
  disk.slot(1, kExisting, "FAR", "", 1, 200, 10);
  auto fs = openFileSystem(disk.image);
  EXPECT_TRUE(fs->list(false).at(0).chainDamaged);
}

TEST(Dos3Fs, RecognisedByItsFormatMarkOnly) {
  struct Case {
    const char* name;
    std::uint32_t sectors;
    std::uint16_t sectorSize;
    std::function<void(DiskImage&)> change;
    bool dos3;
  };
  const Case cases[] = {
      {"single density", 720, 128, [](DiskImage&) {}, true},
      {"enhanced density", 1040, 128, [](DiskImage& i) { poke(i, 16, 14, {127}); }, true},
      {"a byte before the mark", 720, 128, [](DiskImage& i) { poke(i, 16, 3, {1}); }, false},
      {"no $A5", 720, 128, [](DiskImage& i) { poke(i, 16, 15, {0xA4}); }, false},
      {"no blocks", 720, 128, [](DiskImage& i) { poke(i, 16, 14, {0}); }, false},
      {"more blocks than the disk", 720, 128, [](DiskImage& i) { poke(i, 16, 14, {88}); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dos3Disk disk(c.sectors);
    c.change(disk.image);
    EXPECT_EQ(detectDos3(disk.image).has_value(), c.dos3);
  }
  DiskImage dd = blankImage(720, 256);
  poke(dd, 16, 14, {87, 0xA5});
  EXPECT_FALSE(detectDos3(dd));
}

TEST(Dos3Fs, RefusesEveryChange) {
  Dos3Disk disk;
  disk.slot(1, kExisting, "A", "", 1, 0, 5);
  disk.file({0}, content(5, 1));
  auto fs = openFileSystem(disk.image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  for (const std::string& refusal : writeRefusals(*fs, rows[0])) {
    EXPECT_EQ(refusal, "Atari DOS 3 disks are read-only");
  }
}

} // namespace
