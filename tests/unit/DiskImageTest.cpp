#include "image/DiskImage.h"
#include "platform/ChunkedRead.h"
#include "platform/Platform.h"
#include "support/AtrBuilder.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>

using namespace atr;
using namespace atr::test;

namespace {

std::string loadError(const Bytes& file) {
  DiskImage image;
  try {
    image.load(file);
  } catch (const AtrError& e) {
    return e.what();
  }
  return "";
}

// A header whose paragraph count is set independently of the data behind it.
Bytes withParagraphs(std::uint32_t paragraphs, std::uint16_t sectorSize, std::size_t dataBytes) {
  Bytes file = atrHeader(0, sectorSize);
  file[2] = static_cast<std::uint8_t>(paragraphs);
  file[3] = static_cast<std::uint8_t>(paragraphs >> 8);
  file[6] = static_cast<std::uint8_t>(paragraphs >> 16);
  file.resize(16 + dataBytes, 0xAA);
  return file;
}

} // namespace

TEST(DiskImage, GeometryFollowsSectorSizeAndDataLength) {
  struct Case {
    std::uint16_t sectorSize;
    std::uint32_t dataBytes;
    std::uint32_t sectors;
    bool fullBoot;
    std::size_t keptBytes;
  };
  const Case cases[] = {
      {128, 92160, 720, false, 92160},            // single density
      {128, 133120, 1040, false, 133120},         // enhanced density
      {128, 92160 + 64, 720, false, 92160},       // partial last sector dropped
      {256, 384 + 717 * 256, 720, false, 183936}, // short boot sectors
      {256, 720 * 256, 720, true, 184320},        // full boot sectors
      {256, 768, 3, true, 768},                   // three full sectors
      {256, 640, 4, false, 640},                  // 3 short + one full sector
      {256, 384 + 256 + 100, 4, false, 640},      // odd tail cut
      {512, 720 * 512, 720, false, 368640},       // 512-byte sectors
      {512, 3 * 512 + 100, 3, false, 1536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sectorSize) + "/" + std::to_string(c.dataBytes));
    DiskImage image;
    image.load(atrFile(c.dataBytes, c.sectorSize));
    EXPECT_EQ(image.sectorSize, c.sectorSize);
    EXPECT_EQ(image.sectorCount, c.sectors);
    EXPECT_EQ(image.fullBootSectors, c.fullBoot);
    EXPECT_EQ(image.data.size(), c.keptBytes);
    EXPECT_EQ(image.kind, ImageKind::Atr);
  }
}

TEST(DiskImage, ParagraphCountDecidesTheDataLength) {
  // P larger than the file: the tail reads as zeros.
  DiskImage larger;
  larger.load(withParagraphs(5760, 128, 1000));
  EXPECT_EQ(larger.sectorCount, 720u);
  EXPECT_EQ(larger.sector(1)[0], 0xAA);
  EXPECT_EQ(larger.sector(720)[0], 0x00);
  // P smaller than the file: the rest is dropped.
  DiskImage smaller;
  smaller.load(withParagraphs(24, 128, 92160));
  EXPECT_EQ(smaller.sectorCount, 3u);
  EXPECT_EQ(smaller.imageBytes().size(), 16u + 384u);
  // P = 0: everything after the header counts.
  DiskImage zero;
  zero.load(withParagraphs(0, 128, 92160 + 5));
  EXPECT_EQ(zero.sectorCount, 720u);
  // 24-bit paragraph counts use byte 6.
  DiskImage big;
  big.load(withParagraphs(0x10000, 256, 0x100000));
  EXPECT_EQ(big.sectorCount, 4096u);
}

TEST(DiskImage, RejectsWhatIsNoUsableImage) {
  struct Case {
    const char* what;
    Bytes file;
    const char* message;
  };
  Bytes atx = Bytes{'A', 'T', '8', 'X'};
  atx.resize(40, 0);
  Bytes tooSmall256 = atrFile(383, 256);
  tooSmall256.resize(16 + 383);
  const Case cases[] = {
      {"7 bytes", Bytes(7, 0x96), "not an ATR image"},
      {"no signature", Bytes(100, 0x11), "not an ATR image"},
      {"short AT8X", atx, "not an ATR image"},
      {"15-byte header", Bytes{0x96, 0x02, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "not an ATR image"},
      {"sector size 384", atrFile(92160, 384), "unsupported sector size 384"},
      {"sector size 1024", atrFile(92160, 1024), "unsupported sector size 1024"},
      {"sector size 0", atrFile(92160, 0), "unsupported sector size 0"},
      {"two sectors", atrFile(256, 128), "image too small"},
      {"383 bytes of 256", tooSmall256, "image too small"},
      {"header only", atrFile(0, 128), "image too small"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(loadError(c.file), c.message) << c.what;
  }
}

TEST(DiskImage, SectorAccessFollowsTheLayout) {
  DiskImage shortBoot = blankImage(720, 256);
  EXPECT_EQ(shortBoot.sectorOffset(1), 0u);
  EXPECT_EQ(shortBoot.sectorOffset(3), 256u);
  EXPECT_EQ(shortBoot.sectorOffset(4), 384u);
  EXPECT_EQ(shortBoot.sectorOffset(720), 384u + 716u * 256u);
  EXPECT_EQ(shortBoot.sectorLength(2), 128u);
  EXPECT_EQ(shortBoot.sectorLength(4), 256u);
  EXPECT_EQ(shortBoot.sector(3).size(), 128u);

  DiskImage full;
  full.load(atrFile(720 * 256, 256));
  EXPECT_EQ(full.sectorOffset(2), 256u);
  EXPECT_EQ(full.sectorLength(2), 128u);
  EXPECT_EQ(full.sector(2).size(), 128u);

  DiskImage single = blankImage(720, 128);
  single.sector(720)[127] = 0x5A;
  EXPECT_EQ(single.data.back(), 0x5A);

  for (std::uint32_t bad : {0u, 721u, 0xFFFFFFFFu}) {
    try {
      single.sectorOffset(bad);
      ADD_FAILURE() << bad;
    } catch (const AtrError& e) {
      EXPECT_EQ(std::string(e.what()), "sector " + std::to_string(bad) + " out of range");
    }
  }
}

TEST(DiskImage, SaveWritesThroughATemporaryFileAndKeepsTheHeader) {
  TempDir dir;
  Bytes original = withParagraphs(5760, 128, 1000); // P promises more than is there
  dir.write("a.atr", original);
  DiskImage image;
  image.open(dir.host("a.atr"));
  image.sector(5)[0] = 0x42;
  image.save(dir.host("a.atr"));

  Bytes saved = dir.read("a.atr");
  ASSERT_EQ(saved.size(), 16u + 92160u);
  EXPECT_TRUE(std::equal(saved.begin() + 7, saved.begin() + 16, original.begin() + 7));
  EXPECT_EQ(saved[2], 0x80); // 92160 / 16 = 0x1680
  EXPECT_EQ(saved[3], 0x16);
  EXPECT_EQ(saved[6], 0x00);
  EXPECT_EQ(saved[16 + 4 * 128], 0x42);
  EXPECT_EQ(saved, image.imageBytes());
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(image.header, Bytes(original.begin(), original.begin() + 16)); // unchanged in memory
}

TEST(DiskImage, SaveFailuresLeaveTheImageFileAlone) {
  TempDir dir;
  DiskImage image = blankImage(720, 128);
  dir.write("b.atr", Bytes{1, 2, 3});
  {
    // The disk fills up half way: the reason is the system's own.
    FileSizeLimit limit(50000);
    try {
      image.save(dir.host("b.atr"));
      ADD_FAILURE();
    } catch (const AtrError& e) {
      EXPECT_STREQ(e.what(), "cannot write image file: File too large");
    }
  }
  EXPECT_EQ(dir.read("b.atr"), (Bytes{1, 2, 3}));
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});

  DiskImage tape = blankImage(720, 128);
  tape.kind = ImageKind::Cas;
  try {
    tape.save(dir.host("c.atr"));
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "ATX and CAS images are read-only");
  }
}

TEST(DiskImage, OpenReportsAMissingFile) {
  TempDir dir;
  DiskImage image;
  try {
    image.open(dir.host("missing.atr"));
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "cannot open image file");
  }
}

// Every real-world image either loads or fails with one of the known texts.
TEST(DiskImage, RealImagesLoadOrFailCleanly) {
  std::filesystem::path root = ZORVA_TESTDATA;
  if (!std::filesystem::exists(root)) {
    GTEST_SKIP() << "no shared test images";
  }
  const std::set<std::string> known = {"not an ATR image", "image too small"};
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".tsv" ||
        entry.path().extension() == ".md") {
      continue;
    }
    ++seen;
    DiskImage image;
    try {
      image.open(platform::HostString(entry.path().u16string()));
      EXPECT_GE(image.sectorCount, 3u) << entry.path();
      for (std::uint32_t n = 1; n <= image.sectorCount; ++n) {
        ASSERT_EQ(image.sector(n).size(), image.sectorLength(n));
      }
    } catch (const AtrError& e) {
      EXPECT_TRUE(known.count(e.what())) << entry.path() << ": " << e.what();
    }
  }
  EXPECT_GT(seen, 20);
}

TEST(DiskImage, RealImagesWithOddHeaders) {
  std::filesystem::path root = ZORVA_TESTDATA;
  auto open = [&](const char* name) {
    DiskImage image;
    image.open(platform::HostString((root / name).u16string()));
    return image;
  };
  if (!std::filesystem::exists(root / "edge")) {
    GTEST_SKIP() << "no shared test images";
  }
  // Header claims 720 sectors, the file holds 4: the rest reads as zeros.
  DiskImage truncated = open("edge/mount-and-boot_truncated.atr");
  EXPECT_EQ(truncated.sectorCount, 720u);
  // Header says 1040 x 128 bytes but 368640 bytes follow: P decides.
  DiskImage mismatch = open("edge/visage_header_mismatch.atr");
  EXPECT_EQ(mismatch.sectorSize, 128);
  EXPECT_EQ(mismatch.sectorCount, 1040u);
  // Full 256-byte boot sectors.
  DiskImage fullBoot = open("mydos/mydos450d_dd_fullboot.atr");
  EXPECT_TRUE(fullBoot.fullBootSectors);
  EXPECT_EQ(fullBoot.sectorCount, 720u);
  // No header at all: a headerless (XFD) disk of 720 sectors, kept so.
  DiskImage headerless = open("edge/headerless_mrrobot.atr");
  EXPECT_EQ(headerless.container, ImageContainer::Xfd);
  EXPECT_EQ(headerless.sectorSize, 128);
  EXPECT_EQ(headerless.sectorCount, 720u);
}

namespace {

Bytes counting(std::size_t count) {
  Bytes bytes(count);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return bytes;
}

// A file as two readers see it while it is read: each finds it ending at its
// own length and may fail from some offset on.
struct FakeFile {
  Bytes content;
  std::size_t firstSees = 0;
  std::size_t secondSees = 0;
  std::size_t firstFailsFrom = SIZE_MAX;
  std::size_t secondFailsFrom = SIZE_MAX;

  static bool readAt(const Bytes& content, std::size_t sees, std::size_t failsFrom,
                     std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    const std::size_t end = std::min(sees, content.size());
    got = offset >= end ? 0 : std::min<std::size_t>(count, end - offset);
    if (offset + got > failsFrom) {
      got = offset >= failsFrom ? 0 : failsFrom - offset;
      std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), got, out);
      return false;
    }
    std::copy_n(content.begin() + static_cast<std::ptrdiff_t>(offset), got, out);
    return true;
  }
};

struct HalvesCase {
  const char* name;
  std::size_t size;       // the size the file had when it was opened
  std::size_t firstSees;  // where the file ends for the first reader
  std::size_t secondSees; // and for the reader of the second half
  std::size_t firstFailsFrom;
  std::size_t secondFailsFrom;
  std::size_t expected; // bytes read, all of them the file's from its start
  bool secondReaderUsed;
};

void PrintTo(const HalvesCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kBig = 5u * 1024u * 1024u + 300u;
constexpr std::size_t kHalf = kBig / 2 / 65536 * 65536;

const HalvesCase kHalvesCases[] = {
    {"BigFileWhole", kBig, kBig, kBig, SIZE_MAX, SIZE_MAX, kBig, true},
    {"BigFileThatGrew", kBig, kBig + 70000, kBig + 70000, SIZE_MAX, SIZE_MAX, kBig + 70000, true},
    {"ShrankInTheFirstHalf", kBig, 1000000, 1000000, SIZE_MAX, SIZE_MAX, 1000000, true},
    {"ShrankInTheSecondHalf", kBig, kHalf + 5000, kHalf + 5000, SIZE_MAX, SIZE_MAX, kHalf + 5000,
     true},
    // The second half's bytes do not follow on when the first half ends early.
    {"FirstHalfEndsEarlySecondReadsOn", kBig, 1000000, kBig, SIZE_MAX, SIZE_MAX, 1000000, true},
    {"FailsInTheFirstHalf", kBig, kBig, kBig, 123456, SIZE_MAX, 123456, true},
    {"FailsInTheSecondHalf", kBig, kBig, kBig, SIZE_MAX, kHalf + 777, kHalf + 777, true},
    {"SmallFileOneReader", platform::kTwoReadsFrom - 1, platform::kTwoReadsFrom - 1, 0, SIZE_MAX,
     SIZE_MAX, platform::kTwoReadsFrom - 1, false},
    {"SizeUnknown", 0, 300000, 0, SIZE_MAX, SIZE_MAX, 300000, false},
};

} // namespace

class ReadInHalves : public ::testing::TestWithParam<HalvesCase> {};

TEST_P(ReadInHalves, KeepsTheFileInOrderUpToWhereItEndedOrFailed) {
  const HalvesCase& c = GetParam();
  const Bytes content = counting(std::max(c.firstSees, c.secondSees));
  std::atomic<bool> secondUsed = false;
  auto first = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    return FakeFile::readAt(content, c.firstSees, c.firstFailsFrom, offset, out, count, got);
  };
  auto second = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    secondUsed = true;
    return FakeFile::readAt(content, c.secondSees, c.secondFailsFrom, offset, out, count, got);
  };
  const platform::SplitFile file = platform::readSplitInChunks(first, second, 16, c.size);
  ASSERT_EQ(file.head.size(), 16u);
  EXPECT_TRUE(std::equal(file.head.begin(), file.head.end(), content.begin()));
  ASSERT_EQ(16 + file.rest.size(), c.expected);
  EXPECT_TRUE(std::equal(file.rest.begin(), file.rest.end(), content.begin() + 16));
  EXPECT_EQ(secondUsed.load(), c.secondReaderUsed);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadInHalves, ::testing::ValuesIn(kHalvesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiskImage, OpensABigImageByteForByte) {
  // Big enough to be read in two halves at once, of an odd size; the header
  // promises a sector more than the file holds, which reads as zeros.
  TempDir dir;
  const std::size_t sectors = 20000;
  const Bytes body = counting(384 + (sectors - 3) * 256);
  Bytes file = withParagraphs(static_cast<std::uint32_t>((body.size() + 256) / 16), 256, 0);
  file.insert(file.end(), body.begin(), body.end());
  dir.write("big.atr", file);
  DiskImage image;
  image.open(dir.host("big.atr"));
  ASSERT_EQ(image.sectorCount, sectors + 1);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), image.data.begin()));
  const auto last = image.sector(sectors + 1);
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(image.imageBytes().size(), file.size() + 256);
}
