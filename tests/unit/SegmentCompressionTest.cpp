// Parallel compression of the segments of several XEX files.
#include "nodos/SegmentCompression.h"

#include "zx02/Zx02.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace atr {
namespace {

struct Seg {
  unsigned start;
  unsigned length;
};

// A binary load file whose segments hold compressible pseudo-random data.
XexFile makeXex(const std::vector<Seg>& segments, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes bytes = {0xFF, 0xFF};
  for (const Seg& s : segments) {
    unsigned end = s.start + s.length - 1;
    for (unsigned v : {s.start, end}) {
      bytes.push_back(static_cast<std::uint8_t>(v));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    for (unsigned k = 0; k < s.length; ++k) {
      bytes.push_back(static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() : k / 8));
    }
  }
  return parseXex(std::move(bytes), u"T.XEX");
}

Bytes segmentData(const XexFile& xex, std::size_t s) {
  const XexSegment& seg = xex.segments[s];
  auto first = xex.bytes.begin() + static_cast<std::ptrdiff_t>(seg.dataOffset);
  return Bytes(first, first + seg.length());
}

TEST(SegmentCompression, ChoosesSegmentsByLengthAndEnd) {
  struct Case {
    const char* name;
    Seg segment;
    bool compressed;
  };
  const std::vector<Case> cases = {
      {"15 bytes stay raw", {0x2000, 15}, false},
      {"16 bytes are compressed", {0x2000, 16}, true},
      {"ending at $BFFF is compressed", {0xBFFF - 99, 100}, true},
      {"ending at $C000 stays raw", {0xC000 - 99, 100}, false},
      {"above $C000 stays raw", {0xD000, 300}, false},
  };
  std::vector<Seg> all;
  for (const Case& c : cases) {
    all.push_back(c.segment);
  }
  const std::vector<XexFile> files = {makeXex(all, 1)};
  const CompressedSegments result = compressSegments(files, 3);
  ASSERT_EQ(result.size(), 1U);
  ASSERT_EQ(result[0].size(), cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].name);
    if (cases[k].compressed) {
      EXPECT_EQ(result[0][k], zx02Compress(segmentData(files[0], k), kZx02OffsetLimit));
    } else {
      EXPECT_TRUE(result[0][k].empty());
    }
  }
}

TEST(SegmentCompression, SameResultOnOneThreadOrMany) {
  const std::vector<XexFile> files = {
      makeXex({{0x2000, 3000}, {0x02E0, 2}, {0x4000, 700}, {0x5000, 16}}, 2),
      makeXex({{0x3000, 1500}, {0x8000, 1500}, {0xA000, 40}}, 3),
      makeXex({{0x0600, 10}}, 4),
      // Long enough to be parsed on two threads when there are two per job.
      makeXex({{0x2000, 6000}}, 6),
  };
  const CompressedSegments one = compressSegments(files, 1);
  for (unsigned threads : {2U, 4U, 16U, 1000U}) {
    EXPECT_EQ(compressSegments(files, threads), one) << threads;
  }
  EXPECT_EQ(compressSegments(files), one);
  ASSERT_EQ(one.size(), 4U);
  EXPECT_EQ(one[0][0], zx02Compress(segmentData(files[0], 0), kZx02OffsetLimit));
  EXPECT_EQ(one[3][0], zx02Compress(segmentData(files[3], 0), kZx02OffsetLimit));
  EXPECT_TRUE(one[0][1].empty());
  EXPECT_FALSE(one[1][2].empty());
  EXPECT_TRUE(one[2][0].empty());
}

TEST(SegmentCompression, ProgressIsToldOnTheCallingThreadAndCanStopTheWork) {
  const std::vector<XexFile> files{makeXex({{0x2000, 8000}, {0x9000, 3000}, {0xC000, 500}}, 5)};
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::uint64_t> seen;
  auto told = compressSegments(files, 2, [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    EXPECT_EQ(total, 11000u) << "the bytes of the segments that are compressed";
    EXPECT_LE(done, total);
    if (!seen.empty()) {
      EXPECT_GE(done, seen.back());
    }
    seen.push_back(done);
    return true;
  });
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, compressSegments(files, 1)) << "the same bytes as without progress";
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 11000u) << "told once more when all is done";

  int calls = 0;
  auto stopped = compressSegments(files, 2, [&](std::uint64_t, std::uint64_t) {
    ++calls;
    return false;
  });
  EXPECT_FALSE(stopped);
  EXPECT_EQ(calls, 1);
}

TEST(SegmentCompression, NoFilesOrNoJobs) {
  EXPECT_TRUE(compressSegments({}, 4).empty());
  const std::vector<XexFile> files = {makeXex({{0x2000, 8}}, 5)};
  const CompressedSegments result = compressSegments(files, 0);
  ASSERT_EQ(result.size(), 1U);
  ASSERT_EQ(result[0].size(), 1U);
  EXPECT_TRUE(result[0][0].empty());
}

} // namespace
} // namespace atr
