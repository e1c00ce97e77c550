// Real tapes and protected or boot-only disks: listed and extracted byte for
// byte, and left untouched by every attempt to change them. The expected
// contents were worked out independently from the formats' descriptions
// (CRC-32 of each file; properties of the files themselves where they have
// any: XEX headers, boot headers, record checksums).
#include "fs/BootFs.h"
#include "platform/Text.h"
#include "plugin/Packing.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"
#include "support/MediaBuilders.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace atr;
using namespace atr::test;

namespace {

const std::filesystem::path kTestData = ZORVA_TESTDATA;

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t crc = ~0u;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

bool load(const std::string& name, DiskImage& image) {
  if (!std::filesystem::exists(kTestData / name)) {
    return false;
  }
  image.open(platform::HostString((kTestData / name).u16string()));
  return true;
}

struct ExpectedFile {
  const char* name;
  std::uint32_t size;
  std::uint32_t crc;
};

struct RealMedium {
  const char* file;
  const char* dosName;
  std::vector<ExpectedFile> files;
};

class RealMedia : public ::testing::TestWithParam<RealMedium> {};

} // namespace

TEST_P(RealMedia, ListAndExtractByteForByte) {
  const RealMedium& m = GetParam();
  DiskImage image;
  if (!load(m.file, image)) {
    GTEST_SKIP() << "missing " << m.file;
  }
  auto fs = openFileSystem(image);
  EXPECT_EQ(fs->dosName(), m.dosName);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), m.files.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, m.files[i].name);
    EXPECT_EQ(rows[i].size, m.files[i].size) << rows[i].name;
    EXPECT_FALSE(rows[i].chainDamaged) << rows[i].name;
    Bytes data = fs->read(rows[i]);
    EXPECT_EQ(data.size(), m.files[i].size) << rows[i].name;
    EXPECT_EQ(crc32(data), m.files[i].crc) << rows[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shared, RealMedia,
    ::testing::Values(
        // DOS 1 files behind FujiNet's own boot loader; track 2 holds sector
        // 5 twice.
        RealMedium{"atx/fujinet_autorun_dos1.atx",
                   "Atari DOS 1",
                   {{"DEMO1.PB", 672, 0x8908B403},
                    {"DEMO2.PB", 1548, 0xC887C46C},
                    {"DEMO3.PB", 2235, 0x930B385E},
                    {"DEMO4.PB", 2080, 0x44062951},
                    {"DEMO5.PB", 2295, 0x56BD5B93}}},
        // 333 full records and an end-of-file record; the boot header asks
        // for 9 records.
        RealMedium{"cas/international_karate.cas",
                   "Cassette tape",
                   {{"BOOT.BIN", 1146, 0x85FD419E}, {"TAPE1.BIN", 42624, 0x25F12A5E}}},
        // A boot file of 129 records (128 booted), a file with a partial
        // record and one 128-byte chunk that is no standard record, and an
        // XEX file that the tape ends without an end-of-file record.
        RealMedium{"cas/mr_robot.cas",
                   "Cassette tape",
                   {{"BOOT.BIN", 16378, 0xD4E29AC6},
                    {"TAPE1.BIN", 16512, 0x53F9C175},
                    {"TAPE2.BIN", 1165, 0xD61CADDC},
                    {"TAPE3.BIN", 3584, 0xEFAFA357}}}),
    [](const auto& info) {
      std::string name = std::filesystem::path(info.param.file).stem().string();
      std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
      return name;
    });

TEST(RealMedia, AtxDiskKeepsItsFilesWhole) {
  DiskImage image;
  if (!load("atx/fujinet_autorun_dos1.atx", image)) {
    GTEST_SKIP() << "no shared test images";
  }
  EXPECT_EQ(crc32(image.data), 0x79FFB5DCu);
  // The first of the two copies of track 2, sector 5 (all $FF; the second
  // holds $BF).
  auto duplicate = image.sector(2 * 18 + 5);
  EXPECT_TRUE(std::all_of(duplicate.begin(), duplicate.end(), [](auto b) { return b == 0xFF; }));
  // Chains, file numbers and sector counts agree with the directory (the
  // disk's own free count never matched its bitmap).
  for (const std::string& problem : dos2Inconsistencies(image)) {
    EXPECT_EQ(problem.rfind("VTOC free count", 0), 0u) << problem;
  }
  // Every file is a binary load file of one segment that fills it exactly.
  auto fs = openFileSystem(image);
  for (const FileEntry& row : fs->list(false)) {
    Bytes data = fs->read(row);
    ASSERT_GE(data.size(), 6u);
    EXPECT_EQ(data[0] & data[1], 0xFF) << row.name;
    std::size_t start = data[2] | (data[3] << 8);
    std::size_t end = data[4] | (data[5] << 8);
    EXPECT_EQ(end - start + 1 + 6, data.size()) << row.name;
  }
}

TEST(RealMedia, TapeRecordsAndBootHeaders) {
  struct Case {
    const char* file;
    std::size_t records; // standard records of the first file
  };
  for (const Case& c : {Case{"cas/international_karate.cas", 333}, Case{"cas/mr_robot.cas", 129}}) {
    DiskImage image;
    if (!load(c.file, image)) {
      GTEST_SKIP() << "no shared test images";
    }
    ASSERT_FALSE(image.tapeFiles.empty());
    for (const TapeFile& f : image.tapeFiles) {
      EXPECT_FALSE(f.damagedAt) << c.file << ": every record's checksum holds";
    }
    const Bytes& first = image.tapeFiles.front().data;
    EXPECT_EQ(first.size(), c.records * 128) << c.file;
    // The small sector image starts with the first file.
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 128, image.sector(1).begin())) << c.file;
    EXPECT_EQ(image.sectorCount, c.records) << c.file;
  }
}

// Boot-only ATR disks carry no DOS; as ATX disks they show their boot
// program and the whole image.
TEST(RealMedia, BootOnlyDisks) {
  struct Case {
    const char* file;
    std::size_t bootBytes;
  };
  for (const Case& c : {Case{"boot/hisioboot_15sec.atr", 15 * 128 - 6},
                        Case{"boot/kfile_montezuma.atr", 3 * 128 - 6},
                        Case{"boot/printshop_protected_noDOS.atr", 3 * 128 - 6}}) {
    DiskImage atr;
    if (!load(c.file, atr)) {
      GTEST_SKIP() << "no shared test images";
    }
    EXPECT_THROW(openFileSystem(atr), AtrError) << c.file;
    DiskImage atx;
    atx.load(atxFromImage(atr));
    auto fs = openFileSystem(atx);
    EXPECT_EQ(fs->dosName(), "No file system (boot disk)") << c.file;
    auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), 2u) << c.file;
    Bytes boot = fs->read(rows[0]);
    EXPECT_EQ(boot, Bytes(atr.data.begin() + 6, atr.data.begin() + 6 + c.bootBytes)) << c.file;
    DiskImage whole;
    whole.load(fs->read(rows[1]));
    EXPECT_TRUE(std::equal(atr.data.begin(), atr.data.end(), whole.data.begin())) << c.file;
  }
}

// Packing into or deleting from a tape, an ATX disk (with or without a DOS)
// or a NoDOS disk fails with the read-only message and leaves the file exactly
// as it was.
TEST(RealMedia, ChangesAreRefusedAndLeaveTheFileAlone) {
  struct Medium {
    std::string name;
    Bytes bytes;
    std::string refusal; // the error text after "Cannot pack/delete files: "
    bool packShowsRefusal = true;
  };
  TempDir src;
  src.write("new.dat", Bytes(100, 1));
  TempDir dst;
  std::vector<Medium> media;
  for (auto [f, refusal] :
       {std::pair{"atx/fujinet_autorun_dos1.atx", "ATX and CAS images are read-only"},
        {"cas/international_karate.cas", "cassette tapes are read-only"},
        {"cas/mr_robot.cas", "cassette tapes are read-only"}}) {
    if (std::filesystem::exists(kTestData / f)) {
      media.push_back(
          {std::filesystem::path(f).filename().string(), readFileBytes(kTestData / f), refusal});
    }
  }
  media.push_back({"turbo.cas",
                   casFile({turboHeader(3, "GAME", 0x2000, 1, 0x2000), turboBlock(0xFF, {0x60})}),
                   "cassette tapes are read-only"});
  DiskImage boot = blankImage(720, 128);
  boot.sector(1)[1] = 1;
  media.push_back({"boot.atx", atxFromImage(boot), "disks without a file system are read-only"});
  DiskImage noDos = noDosDisk(3, 720);
  putStream(noDos, 4, concat({streamPreamble(0x2000), xexProgram(0x2000, {0x60}), endMark()}));
  // Packing into a NoDOS disk takes the road that builds the disk again with
  // the packed programs, which fails on its own terms (no program); deleting
  // its only program is refused.
  media.push_back(
      {"nodos.atr", noDos.imageBytes(), "a NoDOS disk keeps at least one program", false});

  Settings settings;
  for (const auto& [name, bytes, refusal, packShowsRefusal] : media) {
    dst.write(name, bytes);
    DiskImage image;
    image.load(bytes);
    auto rows = openFileSystem(image)->list(false);
    ASSERT_FALSE(rows.empty()) << name;
    testing::internal::CaptureStderr();
    EXPECT_EQ(packCore(dst.host(name), u"", src.host(""), {u"new.dat"}, 0, settings, u""), 19)
        << name;
    std::string packShown = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    EXPECT_EQ(deleteCore(dst.host(name), {platform::utf8ToUtf16(rows.back().path)}), 19) << name;
    std::string deleteShown = testing::internal::GetCapturedStderr();
    if (packShowsRefusal) {
      EXPECT_NE(packShown.find("Cannot pack files: " + refusal + "\n"), std::string::npos)
          << name << ": " << packShown;
    }
    EXPECT_NE(deleteShown.find("Cannot delete files: " + refusal + "\n"), std::string::npos)
        << name << ": " << deleteShown;
    EXPECT_EQ(dst.read(name), bytes) << name;
    EXPECT_EQ(workFilesIn(dst.path()), std::vector<std::string>{}) << name;
  }
}
