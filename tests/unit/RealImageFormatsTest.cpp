// Real DCM archives, headerless disks and an Atari DOS 3 master disk from
// ../shared/testdata: what they hold, and compressed copies that read alike.
// The sector data expected of the DCM archives (CRC-32) comes from an
// emulator's own DCM reader; the DOS names and free counts agree with what
// independent disk tools report for the same disks.
#include "fs/FileSystem.h"
#include "image/Gzip.h"
#include "platform/Text.h"
#include "support/ReadOnlyChecks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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

struct RealDisk {
  const char* file;
  const char* format;
  const char* dosName;
  std::uint16_t sectorSize;
  std::uint32_t sectorCount;
  std::uint32_t freeSectors;
  std::vector<std::pair<const char*, std::uint32_t>> files; // name, size
  std::uint32_t sectorCrc;                                  // of the sector data, 0: not checked
};

std::string caseName(const RealDisk& d) {
  std::string name = d.file;
  for (char& c : name) {
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

class RealDisks : public ::testing::TestWithParam<RealDisk> {};

// Opens the disk from its file, and again from a gzip-compressed copy.
TEST_P(RealDisks, ListAndExtractAlsoWhenCompressed) {
  const RealDisk& d = GetParam();
  const auto path = kTestData / d.file;
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "missing " << d.file;
  }
  TempDir dir;
  dir.write("copy.gz", gzip(readFileBytes(path)));
  std::vector<Bytes> first;
  for (const std::u16string& host : {std::u16string(path.u16string()), dir.host("copy.gz")}) {
    const bool compressed = !first.empty();
    SCOPED_TRACE(compressed ? "compressed copy" : "original");
    DiskImage image;
    image.open(host);
    if (!compressed) {
      EXPECT_EQ(image.formatName(), d.format);
    }
    EXPECT_EQ(image.sectorSize, d.sectorSize);
    EXPECT_EQ(image.sectorCount, d.sectorCount);
    if (d.sectorCrc != 0) {
      EXPECT_EQ(crc32(image.data), d.sectorCrc);
    }
    auto fs = openFileSystem(image);
    EXPECT_EQ(fs->dosName(), d.dosName);
    EXPECT_EQ(fs->freeSectors(), d.freeSectors);
    auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), d.files.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].path, d.files[i].first);
      EXPECT_EQ(rows[i].size, d.files[i].second) << rows[i].path;
      EXPECT_FALSE(rows[i].chainDamaged) << rows[i].path;
      Bytes bytes = fs->read(rows[i]);
      EXPECT_EQ(bytes.size(), d.files[i].second) << rows[i].path;
      if (compressed) {
        EXPECT_EQ(bytes, first[i]) << rows[i].path;
      } else {
        first.push_back(std::move(bytes));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Testdata, RealDisks,
    ::testing::Values(RealDisk{"dcm/dos25_master.dcm",
                               "DCM",
                               "Atari DOS 2",
                               128,
                               720,
                               436,
                               {{"DOS.SYS", 4625},
                                {"DUP.SYS", 5126},
                                {"RAMDISK.COM", 1066},
                                {"SETUP.COM", 8690},
                                {"COPY32.COM", 6879},
                                {"DISKFIX.COM", 7123}},
                               0x33e80759},
                      RealDisk{"dcm/textpro12a.dcm",
                               "DCM",
                               "Atari DOS 2",
                               128,
                               720,
                               271,
                               {{"DOS.SYS", 4625},
                                {"DUP.SYS", 5126},
                                {"RAMDISK.COM", 1066},
                                {"CALENDAR", 19341},
                                {"DAILY", 132},
                                {"MASTER", 66},
                                {"AUTORUN.SYS", 11883},
                                {"TEXTPRO.CNF", 11},
                                {"TEXTPRO.EXT", 1130},
                                {"STYLE102.MAC", 1636},
                                {"KXE.MAC", 509},
                                {"KXE.HLP", 880},
                                {"K48.MAC", 268},
                                {"K48.HLP", 880},
                                {"DOC.TXT", 4546},
                                {"MONTH.GRA", 921}},
                               0x916f8eae},
                      RealDisk{"dcm/turbodos25_dd.dcm",
                               "DCM",
                               "Atari DOS 2",
                               256,
                               720,
                               36,
                               {{"DOS.SYS", 4807},
                                {"HPV10.COM", 2971},
                                {"LEW1.HIP", 16012},
                                {"LEW3.HIP", 16012},
                                {"MACIOOS.HIP", 16012},
                                {"DHOR.HIP", 16012},
                                {"SPARROW.HIP", 16012},
                                {"GIRL01.HIP", 16012},
                                {"GIRL02.HIP", 16012},
                                {"GIRL03.HIP", 16012},
                                {"GIRL04.HIP", 16012},
                                {"RASTER.HIP", 16012}},
                               0x604c0255},
                      RealDisk{"xfd/dos25_master.xfd",
                               "XFD",
                               "Atari DOS 2",
                               128,
                               720,
                               628,
                               {{"DOS.SYS", 4625}, {"DUP.SYS", 5126}},
                               0},
                      RealDisk{"xfd/quick_assembler_ed.xfd",
                               "XFD",
                               "Atari DOS 2.5 (enhanced density)",
                               128,
                               1040,
                               505,
                               {{"DOS.SYS", 4625},
                                {"CP.SYS", 1482},
                                {"INIT.COM", 1077},
                                {"RAMDISK.COM", 118},
                                {"QA.COM", 12329},
                                {"BH.COM", 8198},
                                {"XLF.COM", 7275},
                                {"_IO.ASM", 3483},
                                {"_PM.ASM", 5297},
                                {"_SOUND.ASM", 2911},
                                {"TRANS.ASM", 5303},
                                {"DEMO.ASM", 6362},
                                {"QA.SET", 16},
                                {"CZYTAJ.COM", 3974}},
                               0},
                      RealDisk{"edge/headerless_mrrobot.atr",
                               "XFD",
                               "Atari DOS 2",
                               128,
                               720,
                               448,
                               {{"DOS.SYS", 4875}, {"MRROBOT", 25340}, {"AUTORUN.SYS", 2025}},
                               0},
                      RealDisk{"dos3/dos3_master.atr",
                               "ATR",
                               "Atari DOS 3",
                               128,
                               720,
                               0,
                               {{"FMS.SYS", 3494},     {"KCP.SYS", 1020},     {"KCPOVER.SYS", 4278},
                                {"COPY.UTL", 4619},    {"DUPDISK.UTL", 3248}, {"INIT.UTL", 5936},
                                {"CONVERT.UTL", 4564}, {"NO", 277},           {"NO.3", 155},
                                {"QUEST", 253},        {"INTSTRUK", 423},     {"QUESTA", 1212},
                                {"NO.4", 222},         {"NO.5", 238},         {"NO.6", 322},
                                {"AMORADO.MUZ", 9519}, {"CYFENLET", 10190},   {"VER", 143},
                                {"VISICALC", 706},     {"ESC", 12586},        {"ACROBAT", 12411}},
                               0}),
    [](const auto& info) { return caseName(info.param); });

TEST(RealDisks, DcmArchivesAndDos3DisksRefuseChanges) {
  for (const char* file : {"dcm/textpro12a.dcm", "dos3/dos3_master.atr"}) {
    const auto path = kTestData / file;
    if (!std::filesystem::exists(path)) {
      GTEST_SKIP() << "missing " << file;
    }
    SCOPED_TRACE(file);
    DiskImage image;
    image.open(path.u16string());
    auto fs = openFileSystem(image);
    auto rows = fs->list(false);
    ASSERT_FALSE(rows.empty());
    std::string expected = image.kind == ImageKind::Dcm ? "DCM images are read-only"
                                                        : "Atari DOS 3 disks are read-only";
    if (image.kind == ImageKind::Dcm) {
      // The DOS 2 file system itself takes the change; the image does not.
      EXPECT_EQ(failureOf([&] { image.save(u"never-written.atr"); }), expected);
    } else {
      for (const std::string& refusal : writeRefusals(*fs, rows[0])) {
        EXPECT_EQ(refusal, expected);
      }
    }
  }
}

} // namespace
