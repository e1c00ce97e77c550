// CAS tapes: standard files from their records, Turbo 2000 blocks, the small
// sector image, and tapes that end early or carry nothing readable.
#include "image/DiskImage.h"
#include "support/MediaBuilders.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace atr;
using namespace atr::test;

namespace {

std::vector<CasChunk> join(std::initializer_list<std::vector<CasChunk>> parts) {
  std::vector<CasChunk> out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

struct CasCase {
  const char* name;
  std::function<Bytes()> file;
  std::vector<Bytes> tapeFiles;
  std::size_t turboBlocks;
};

class CasCases : public ::testing::TestWithParam<CasCase> {};

} // namespace

TEST_P(CasCases, GiveTheTapeFiles) {
  const CasCase& c = GetParam();
  DiskImage image;
  image.load(c.file());
  EXPECT_EQ(image.kind, ImageKind::Cas);
  std::vector<Bytes> contents;
  for (const TapeFile& f : image.tapeFiles) {
    contents.push_back(f.data);
    EXPECT_FALSE(f.damagedAt) << "a file of sound records is not damaged";
  }
  EXPECT_EQ(contents, c.tapeFiles);
  EXPECT_EQ(image.turboBlocks.size(), c.turboBlocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cas, CasCases,
    ::testing::Values(
        CasCase{"ThreeFullRecordsAndEndOfFile",
                [] { return casFile(casTapeFile(counting(384))); },
                {counting(384)},
                0},
        CasCase{"PartialRecordTakesItsCount",
                [] { return casFile(casTapeFile(counting(300))); },
                {counting(300)},
                0},
        CasCase{"PartialRecordCountAbove127GivesAll127",
                [] {
                  Bytes data = counting(127);
                  data.push_back(200);
                  return casFile({casRecord(0xFA, data), casRecord(0xFE, {})});
                },
                {counting(127)},
                0},
        CasCase{"TwoEndOfFileRecordsGiveAnEmptyFile",
                [] {
                  return casFile(join({casTapeFile(counting(128)),
                                       {casRecord(0xFE, {})},
                                       casTapeFile(counting(5))}));
                },
                {counting(128), {}, counting(5)},
                0},
        CasCase{"TapeWithoutEndOfFileKeepsItsLastFile",
                [] {
                  auto chunks = join({casTapeFile(counting(10)), casTapeFile(counting(256))});
                  chunks.pop_back();
                  return casFile(chunks);
                },
                {counting(10), counting(256)},
                0},
        CasCase{"OtherControlBytesCountAsFullRecords",
                [] {
                  return casFile({casRecord(0x00, counting(128)), casRecord(0xFE, {})});
                },
                {counting(128)},
                0},
        CasCase{"ChunksThatAreNotStandardRecordsAreSkipped",
                [] {
                  CasChunk shortRecord = casRecord(0xFC, counting(128, 50));
                  shortRecord.data.resize(128);
                  CasChunk noSync = casRecord(0xFC, counting(128, 60));
                  noSync.data[1] = 0x54;
                  return casFile(join(
                      {{shortRecord, noSync, {"fsk ", {1, 2, 3, 4}, 0}, {"pwms", {1, 2, 3, 4}, 0}},
                       casTapeFile(counting(20))}));
                },
                {counting(20)},
                0},
        CasCase{"ChunkRunningPastTheEndEndsTheTape",
                [] {
                  Bytes f = casFile(join({casTapeFile(counting(20)), casTapeFile(counting(30))}));
                  // The last chunk (the second file's end) claims one byte too many.
                  f[f.size() - 132 - 4] = 133;
                  return f;
                },
                {counting(20), counting(30)},
                0},
        CasCase{"OnlyTurboBlocks",
                [] {
                  return casFile({turboBlock(0xFF, counting(40)), turboBlock(0, {})});
                },
                {},
                2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cas, TurboBlocksCarryFlagDataAndChecksum) {
  DiskImage image;
  image.load(casFile({turboBlock(0x00, counting(17)),
                      turboBlock(0xFF, counting(3), false),
                      {"pwmd", {0x42, 0x42}, 0},
                      {"pwmd", {0x42, 0x43}, 0},
                      {"pwmd", {0x42}, 0}}));
  ASSERT_EQ(image.turboBlocks.size(), 4u) << "a pwmd chunk of one byte is no block";
  EXPECT_EQ(image.turboBlocks[0].flagByte, 0x00);
  EXPECT_EQ(image.turboBlocks[0].data, counting(17));
  EXPECT_TRUE(image.turboBlocks[0].checksumOk);
  EXPECT_EQ(image.turboBlocks[1].flagByte, 0xFF);
  EXPECT_EQ(image.turboBlocks[1].data, counting(3));
  EXPECT_FALSE(image.turboBlocks[1].checksumOk);
  EXPECT_TRUE(image.turboBlocks[2].data.empty());
  EXPECT_TRUE(image.turboBlocks[2].checksumOk);
  EXPECT_FALSE(image.turboBlocks[3].checksumOk);
}

TEST(Cas, SectorImageComesFromTheFirstFile) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t sectors;
    Bytes first128;
  };
  Bytes small = counting(10);
  Bytes padded = small;
  padded.resize(128, 0);
  const Case cases[] = {
      {"first tape file of 500 bytes",
       casFile(join({casTapeFile(counting(500)), casTapeFile(counting(900))})), 4, counting(128)},
      {"short first file padded to three sectors", casFile(casTapeFile(small)), 3, padded},
      {"first turbo block without standard files",
       casFile({{"pwmd", concat({{0xFF}, counting(129), {0}}), 0}}), 3, counting(128)},
  };
  for (const Case& c : cases) {
    DiskImage image;
    image.load(c.file);
    EXPECT_EQ(image.sectorSize, 128) << c.what;
    EXPECT_EQ(image.sectorCount, c.sectors) << c.what;
    auto s1 = image.sector(1);
    EXPECT_EQ(Bytes(s1.begin(), s1.end()), c.first128) << c.what;
    EXPECT_EQ(image.header, (Bytes{0x96, 0x02, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
}

TEST(Cas, TapeWithNothingReadableFails) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  CasChunk truncated = casRecord(0xFC, counting(128));
  Bytes cut = casFile({truncated});
  cut.resize(cut.size() - 1);
  const Case cases[] = {
      {"signal chunks only", casFile({{"fsk ", {1, 2}, 0}}), "no data records in the CAS file"},
      {"a record cut short by the end of the file", cut, "no data records in the CAS file"},
      {"the FUJI signature alone", Bytes{'F', 'U', 'J', 'I', 0, 0, 0, 0},
       "no data records in the CAS file"},
      {"seven bytes", Bytes{'F', 'U', 'J', 'I', 0, 0, 0}, "not an ATR image"},
  };
  for (const Case& c : cases) {
    DiskImage image;
    try {
      image.load(c.file);
      ADD_FAILURE() << c.what;
    } catch (const AtrError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

// A tape of many tiny chunks is read in one pass.
TEST(Cas, ThousandsOfTinyChunks) {
  std::vector<CasChunk> chunks;
  for (int i = 0; i < 5000; ++i) {
    chunks.push_back({"pwmd", {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)}, 0});
    chunks.push_back({"pwms", {}, 0});
  }
  DiskImage image;
  image.load(casFile(chunks));
  EXPECT_EQ(image.turboBlocks.size(), 5000u);
  EXPECT_TRUE(image.tapeFiles.empty());
}

// A standard record whose checksum fails marks its file damaged from that
// record on; the bytes stay as read.
namespace {

struct ChecksumCase {
  const char* name;
  std::vector<std::size_t> fileSizes;                // counting bytes each
  std::vector<std::size_t> spoilt;                   // chunks whose checksum is off by one
  std::vector<std::optional<std::size_t>> damagedAt; // per tape file
};

void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class CasChecksums : public ::testing::TestWithParam<ChecksumCase> {};

} // namespace

TEST_P(CasChecksums, MarkTheDamagedFiles) {
  const ChecksumCase& c = GetParam();
  std::vector<CasChunk> chunks;
  for (std::size_t size : c.fileSizes) {
    auto file = casTapeFile(counting(size, 0xF0));
    chunks.insert(chunks.end(), file.begin(), file.end());
  }
  for (std::size_t k : c.spoilt) {
    chunks[k].data.back() ^= 0x01;
  }
  DiskImage image;
  image.load(casFile(chunks));
  std::vector<std::optional<std::size_t>> marks;
  for (const TapeFile& f : image.tapeFiles) {
    marks.push_back(f.damagedAt);
  }
  EXPECT_EQ(marks, c.damagedAt);
  for (std::size_t i = 0; i < image.tapeFiles.size(); ++i) {
    EXPECT_EQ(image.tapeFiles[i].data, counting(c.fileSizes[i], 0xF0)) << "bytes as read";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cas, CasChecksums,
    ::testing::Values(ChecksumCase{"SoundRecords", {300}, {}, {std::nullopt}},
                      ChecksumCase{"SecondFullRecordSpoilt", {300}, {1}, {128}},
                      ChecksumCase{"PartialRecordSpoilt", {300}, {2}, {256}},
                      ChecksumCase{"EndOfFileRecordSpoilt", {300}, {3}, {300}},
                      ChecksumCase{
                          "FirstRecordSpoiltAmongTwoFiles", {128, 10}, {0}, {0, std::nullopt}},
                      ChecksumCase{"OnlyTheFirstBadRecordCounts", {384}, {1, 2}, {128}}),
    [](const auto& info) { return std::string(info.param.name); });

// The checksum adds each carry out of bit 7 back in: with bytes of $FF every
// addition carries, and the plain sum of the record is not its checksum.
TEST(Cas, RecordChecksumAddsTheCarriesBackIn) {
  CasChunk sound = casRecord(0xFC, Bytes(128, 0xFF));
  CasChunk plainSum = sound;
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < plainSum.data.size(); ++i) {
    sum += plainSum.data[i];
  }
  plainSum.data.back() = static_cast<std::uint8_t>(sum);
  ASSERT_NE(plainSum.data.back(), sound.data.back());
  DiskImage image;
  image.load(casFile({sound, casRecord(0xFE, {}), plainSum, casRecord(0xFE, {})}));
  ASSERT_EQ(image.tapeFiles.size(), 2u);
  EXPECT_FALSE(image.tapeFiles[0].damagedAt);
  EXPECT_EQ(image.tapeFiles[1].damagedAt, std::optional<std::size_t>(0));
}
