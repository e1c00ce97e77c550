// DOS 2 family disks written by the real DOSes: recognised, listed and
// extracted byte for byte, and changed without upsetting their VTOC.
#include "fs/Dos2Fs.h"
#include "platform/Text.h"
#include "support/Dos2Disks.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using atr::Bytes;
using atr::DiskImage;
using atr::FileEntry;

struct RealDisk {
  const char* file;
  const char* dosName;
  std::uint32_t freeSectors;
  std::size_t liveFiles;    // files (not directories) in the whole tree
  std::size_t allRows;      // rows of list(true)
  std::uint32_t contentCrc; // CRC-32 over path, NUL and contents of every live file
  bool consistent;          // the VTOC agrees with the files as the DOS left them
};

const RealDisk kDisks[] = {
    {"dos1/dos1_master.atr", "Atari DOS 1", 645, 1, 1, 0xE6A3692E, true},
    {"dos2/dos20d_master.atr", "Atari DOS 2", 667, 2, 2, 0xBF890198, true},
    {"dos2/dos20s_master_atrcopy.atr", "Atari DOS 2", 625, 3, 3, 0x5C5F211B, true},
    {"dos2/fujinet_autorun.atr", "Atari DOS 2", 612, 2, 2, 0xF2E8709B, true},
    {"dos25/dos25_master_v2.atr", "Atari DOS 2.5 (enhanced density)", 739, 6, 6, 0x12643B2D, true},
    {"dos25/dos25_pcrow_disk.atr", "Atari DOS 2.5 (enhanced density)", 337, 38, 42, 0xD2DFC1B9,
     true},
    {"dos25/dos25_bad_vtoc_gad.atr", "DOS 2 compatible (unknown VTOC, read-only)", 0, 11, 12,
     0x645A79A1, false},
    {"mydos/mydos450_sd_xedisk.atr", "MyDOS", 499, 7, 7, 0x3B8D2054, true},
    {"mydos/mydos450d_dd_fullboot.atr", "MyDOS", 663, 2, 3, 0xAF47968B, true},
    {"mydos/mydos450t_ed.atr", "MyDOS", 938, 2, 2, 0x2550672B, true},
    {"mydos/mydos_subdirs_xedisk.atr", "MyDOS", 609, 1, 13, 0xC2B2AF73, true},
    {"mydos/mydos_sd8190_dir2atr.atr", "MyDOS", 569, 1, 1, 0x0EB7BA04, true},
    {"other_dos/bibodos_data_91-08.atr", "DOS 2 compatible (unknown VTOC, read-only)", 0, 20, 20,
     0x5401CD2A, false},
    {"other_dos/topdos15.atr", "MyDOS", 427, 41, 42, 0xB1D8CD16, false},
    {"other_dos/turbodosxe_1400sec.atr", "Atari DOS 2.5 (enhanced density)", 520, 25, 25,
     0x09A6C322, true},
};

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

bool loadDisk(const char* file, DiskImage& image) {
  std::filesystem::path path = std::filesystem::path(ZORVA_TESTDATA) / file;
  if (!std::filesystem::exists(path)) {
    return false;
  }
  image.open(atr::platform::utf8ToUtf16(path.string()));
  return true;
}

std::string problems(const DiskImage& image) {
  std::string out;
  for (const auto& p : atr::test::dos2Inconsistencies(image)) {
    out += p + "\n";
  }
  return out;
}

const FileEntry* findLive(const std::vector<FileEntry>& rows, const std::string& path) {
  for (const auto& row : rows) {
    if (row.path == path && !row.isDeleted) {
      return &row;
    }
  }
  return nullptr;
}

class Dos2RealDisk : public ::testing::TestWithParam<RealDisk> {};

TEST_P(Dos2RealDisk, ListsAndExtracts) {
  const RealDisk& c = GetParam();
  DiskImage image;
  if (!loadDisk(c.file, image)) {
    GTEST_SKIP() << "missing " << c.file;
  }
  auto fs = atr::openFileSystem(image);
  EXPECT_EQ(fs->dosName(), c.dosName);
  EXPECT_EQ(fs->freeSectors(), c.freeSectors);
  EXPECT_EQ(fs->isReadOnly(), c.freeSectors == 0);
  EXPECT_EQ(fs->list(true).size(), c.allRows);
  std::uint32_t crc = 0;
  std::size_t files = 0;
  for (const FileEntry& row : fs->list(false)) {
    if (row.isDirectory) {
      continue;
    }
    EXPECT_FALSE(row.chainDamaged) << row.path;
    Bytes data = fs->read(row);
    EXPECT_EQ(data.size(), row.size) << row.path;
    crc = crc32(crc, reinterpret_cast<const std::uint8_t*>(row.path.c_str()), row.path.size() + 1);
    crc = crc32(crc, data.data(), data.size());
    ++files;
  }
  EXPECT_EQ(files, c.liveFiles);
  EXPECT_EQ(crc, c.contentCrc);
  // Deleted rows read as far as their chains go, without an error.
  for (const FileEntry& row : fs->list(true)) {
    if (row.isDeleted) {
      EXPECT_NO_THROW(fs->read(row)) << row.path;
    }
  }
  if (c.consistent) {
    EXPECT_EQ(problems(image), "");
  }
}

// Adds, replaces, removes and undeletes on a copy of the disk; every step
// leaves a disk the DOS would accept, and the old files stay intact.
TEST_P(Dos2RealDisk, WritesKeepTheDiskConsistent) {
  const RealDisk& c = GetParam();
  DiskImage image;
  if (!loadDisk(c.file, image)) {
    GTEST_SKIP() << "missing " << c.file;
  }
  auto fs = atr::openFileSystem(image);
  if (fs->isReadOnly()) {
    EXPECT_THROW(fs->addFile("", "A", Bytes(3), {}), atr::AtrError);
    return;
  }
  auto check = [&](const char* step) {
    if (c.consistent) {
      EXPECT_EQ(problems(image), "") << step;
    }
  };
  std::vector<std::pair<std::string, Bytes>> before;
  for (const FileEntry& row : fs->list(false)) {
    if (!row.isDirectory) {
      before.emplace_back(row.path, fs->read(row));
    }
  }
  const std::uint32_t per = fs->dataBytesPerSector();
  Bytes first(per * 4 + 1, 0x5A);
  Bytes second(per * 2, 0xA5);
  fs->addFile("", "ZORVA.TST", first, {});
  check("add");
  fs->addFile("", "ZORVA.TST", second, {});
  check("replace");
  if (fs->hasDirectories()) {
    fs->makeDirectory("", "NEWDIR", {});
    fs->addFile("NEWDIR", "INNER.DAT", first, {});
    check("directory");
  }
  const std::string victim = before.back().first;
  fs->remove(*findLive(fs->list(false), victim));
  check("remove");
  FileEntry gone;
  for (const FileEntry& row : fs->list(true)) {
    if (row.path == victim && row.isDeleted) {
      gone = row;
    }
  }
  fs->undelete(gone);
  check("undelete");

  auto again = atr::openFileSystem(image);
  EXPECT_EQ(again->dosName(), c.dosName);
  auto rows = again->list(false);
  for (const auto& [path, data] : before) {
    const FileEntry* row = findLive(rows, path);
    ASSERT_NE(row, nullptr) << path;
    EXPECT_EQ(again->read(*row), data) << path;
  }
  EXPECT_EQ(again->read(*findLive(rows, "ZORVA.TST")), second);
  if (again->hasDirectories()) {
    EXPECT_EQ(again->read(*findLive(rows, "NEWDIR\\INNER.DAT")), first);
  }

  again->wipeFreeSpace();
  check("wipe");
  for (const auto& [path, data] : before) {
    EXPECT_EQ(again->read(*findLive(again->list(false), path)), data) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, Dos2RealDisk, ::testing::ValuesIn(kDisks), [](const auto& info) {
  std::string name = std::filesystem::path(info.param.file).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
});

// A new DOS.SYS on a real master disk is made the one the boot sector loads.
TEST(Dos2RealDisks, NewDosSysIsBooted) {
  const struct {
    const char* file;
    std::size_t flagAt;
    std::uint8_t flag;
    std::size_t sectorAt;
  } cases[] = {
      {"dos2/dos20s_master_atrcopy.atr", 14, 1, 15}, {"dos2/dos20d_master.atr", 14, 2, 15},
      {"mydos/mydos450_sd_xedisk.atr", 14, 1, 15},   {"dos25/dos25_master_v2.atr", 14, 1, 15},
      {"dos1/dos1_master.atr", 14, 0xFF, 16},
  };
  for (const auto& c : cases) {
    DiskImage image;
    if (!loadDisk(c.file, image)) {
      GTEST_SKIP() << "missing " << c.file;
    }
    auto fs = atr::openFileSystem(image);
    const FileEntry dos = *findLive(fs->list(false), "DOS.SYS");
    Bytes code = fs->read(dos);
    fs->remove(dos);
    fs->addFile("", "FIRST.DAT", Bytes(10, 1), {});
    fs->addFile("", "DOS.SYS", code, {});
    const FileEntry moved = *findLive(fs->list(false), "DOS.SYS");
    EXPECT_NE(moved.firstSector, dos.firstSector) << c.file;
    auto boot = image.sector(1);
    EXPECT_EQ(boot[c.flagAt], c.flag) << c.file;
    EXPECT_EQ(boot[c.sectorAt] | boot[c.sectorAt + 1] << 8, moved.firstSector) << c.file;
    EXPECT_EQ(fs->read(moved), code);
    EXPECT_EQ(problems(image), "") << c.file;
  }
}

// Big MyDOS disks made by an independent image tool, with VTOCs of 10
// sectors of 128 bytes (code 7) and 33 sectors of 256 bytes (code 35): a file
// that fits is packed, every file reads back, deleting gives back every
// sector, and the free count equals the bitmap after every step.
struct ToolFile {
  const char* path;
  std::uint32_t size;
  std::uint32_t sectorCount;
  std::uint32_t crc; // CRC-32 of the contents
};

struct ToolDisk {
  const char* label;
  const char* file;
  std::uint32_t vtocSectors;
  std::uint32_t free;
  std::uint32_t total; // VTOC bytes 1-2: every sector files may use
  std::vector<ToolFile> files;
};

class MyDosToolDisk : public ::testing::TestWithParam<ToolDisk> {};

TEST_P(MyDosToolDisk, PacksReadsAndDeletesOverTheWholeDisk) {
  const ToolDisk& c = GetParam();
  DiskImage image;
  if (!loadDisk(c.file, image)) {
    GTEST_SKIP() << "missing " << c.file;
  }
  auto fs = atr::openFileSystem(image);
  ASSERT_EQ(fs->dosName(), "MyDOS");
  EXPECT_EQ(dynamic_cast<atr::Dos2Fs&>(*fs).vtocSectors(), c.vtocSectors);
  auto freeInBitmap = [&] {
    const std::vector<bool> free = atr::test::dos2FreeSectors(image);
    return static_cast<std::uint32_t>(std::count(free.begin() + 1, free.end(), true));
  };
  EXPECT_EQ(fs->freeSectors(), c.free);
  EXPECT_EQ(freeInBitmap(), c.free);
  EXPECT_EQ(problems(image), "");

  std::vector<FileEntry> rows = fs->list(false);
  ASSERT_EQ(rows.size(), c.files.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, c.files[i].path);
    EXPECT_EQ(rows[i].sectorCount, c.files[i].sectorCount);
    Bytes data = fs->read(rows[i]);
    EXPECT_EQ(data.size(), c.files[i].size);
    EXPECT_EQ(crc32(0, data.data(), data.size()), c.files[i].crc) << rows[i].path;
  }

  // A file that takes every free sector.
  const Bytes all(std::size_t{c.free} * fs->dataBytesPerSector(), 0xA5);
  fs->addFile("", "ALL.DAT", all, {});
  EXPECT_EQ(fs->freeSectors(), 0u);
  EXPECT_EQ(freeInBitmap(), 0u);
  EXPECT_EQ(problems(image), "");
  EXPECT_EQ(fs->read(*findLive(fs->list(false), "ALL.DAT")), all);

  // Deleting gives back every sector of each file, up to an empty disk.
  std::uint32_t free = 0;
  for (const FileEntry& row : fs->list(false)) {
    fs->remove(row);
    free += row.sectorCount;
    EXPECT_EQ(fs->freeSectors(), free) << row.path;
    EXPECT_EQ(freeInBitmap(), free) << row.path;
    ASSERT_EQ(problems(image), "") << row.path;
  }
  EXPECT_EQ(free, c.total);

  // The biggest file fits again into the empty disk.
  const Bytes again(c.files.front().size, 0x5A);
  fs->addFile("", "AGAIN.DAT", again, {});
  EXPECT_EQ(fs->read(*findLive(fs->list(false), "AGAIN.DAT")), again);
  EXPECT_EQ(fs->freeSectors(), c.total - c.files.front().sectorCount);
  EXPECT_EQ(problems(image), "");
}

INSTANTIATE_TEST_SUITE_P(Images, MyDosToolDisk,
                         ::testing::Values(ToolDisk{"Sd8190",
                                                    "mydos/mydos_sd8190_dir2atr.atr",
                                                    10,
                                                    569,
                                                    8169,
                                                    {{"BIGSD.DAT", 950000, 7600, 0x2009D054}}},
                                           ToolDisk{"Dd65535",
                                                    "mydos/mydos_dd65535_dir2atr.atr",
                                                    33,
                                                    18059,
                                                    65491,
                                                    {{"BIGDD.DAT", 12000000, 47431, 0x68186EE0},
                                                     {"SMALL.TXT", 11, 1, 0x467677B6}}}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
