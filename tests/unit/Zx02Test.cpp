// ZX02: the decoder on hand-made streams, the compressor against the slow
// reference parse, and the limits the 6502 decoders rely on.
#include "zx02/Zx02.h"

#include "support/Zx02Reference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace atr {
namespace {

// Builds ZX02 streams bit by bit, for decoder cases the compressor never makes.
class StreamBuilder {
public:
  StreamBuilder& bit(int value) {
    if (pending_) {
      pending_ = false;
      if (value != 0) {
        bytes.back() |= 1;
      }
      return *this;
    }
    if (mask_ == 0) {
      bytes.push_back(0);
      bitByte_ = bytes.size() - 1;
      mask_ = 0x80;
    }
    if (value != 0) {
      bytes[bitByte_] |= mask_;
    }
    mask_ >>= 1;
    return *this;
  }
  // Interlaced Elias gamma with any number of data bits.
  StreamBuilder& gamma(unsigned value) {
    for (int b = static_cast<int>(std::bit_width(value)) - 2; b >= 0; --b) {
      bit(1).bit(static_cast<int>((value >> b) & 1));
    }
    return bit(0);
  }
  StreamBuilder& byte(std::uint8_t value) {
    bytes.push_back(value);
    return *this;
  }
  StreamBuilder& literal(const Bytes& data) {
    bit(0).gamma(static_cast<unsigned>(data.size()));
    for (std::uint8_t value : data) {
      byte(value);
    }
    return *this;
  }
  StreamBuilder& lastOffset(unsigned length) { return bit(0).gamma(length); }
  // h is the length code: 256 for one byte, else length - 1.
  StreamBuilder& newOffset(unsigned high, unsigned low7, unsigned h) {
    bit(1).gamma(high).byte(static_cast<std::uint8_t>(low7 * 2));
    pending_ = true;
    return gamma(h);
  }
  StreamBuilder& end() { return bit(1).gamma(256); }

  Bytes bytes;

private:
  std::size_t bitByte_ = 0;
  std::uint8_t mask_ = 0;
  bool pending_ = true;
};

Bytes repeat(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::optional<Bytes> decode(const Bytes& stream, std::size_t outputLimit,
                            std::size_t* consumed = nullptr, std::size_t inputLength = SIZE_MAX) {
  std::size_t used = 12345;
  Zx02Decoded result = zx02Decompress(
      stream.data(), inputLength == SIZE_MAX ? stream.size() : inputLength, outputLimit, used);
  if (!result.ok) {
    EXPECT_TRUE(result.bytes.empty());
    EXPECT_EQ(used, 12345U) << "consumed must stay untouched on failure";
    return std::nullopt;
  }
  if (consumed != nullptr) {
    *consumed = used;
  }
  return result.bytes;
}

// ---- fixed vectors ----------------------------------------------------------

struct Vector {
  const char* name;
  Bytes input;
  Bytes stream;
};

TEST(Zx02, FixedVectorsCompressAndDecode) {
  const std::vector<Vector> vectors = {
      {"256 zero bytes", repeat(256, 0), {0x3F, 0x00, 0xFF, 0x6A, 0xAA, 0x80}},
      {"one byte", {0x07}, {0x6A, 0x07, 0xAA, 0x80}},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(zx02Compress(v.input, kZx02OffsetLimit), v.stream);
    EXPECT_EQ(test::zx02CompressReference(v.input, kZx02OffsetLimit), v.stream);
    std::size_t consumed = 0;
    EXPECT_EQ(decode(v.stream, v.input.size(), &consumed), v.input);
    EXPECT_EQ(consumed, v.stream.size());
  }
}

TEST(Zx02, EmptyInputGivesEmptyStream) { EXPECT_TRUE(zx02Compress({}, kZx02OffsetLimit).empty()); }

// ---- decoder ------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Bytes stream;
  std::size_t outputLimit;
  std::optional<Bytes> output; // nullopt: must fail
  std::size_t consumed = 0;    // when it succeeds; 0 means the whole stream
};

TEST(Zx02Decompress, Cases) {
  const Bytes ab = {0x41, 0x42};
  const std::vector<DecodeCase> cases = {
      {"literal and end", StreamBuilder().literal({7}).end().bytes, 1, Bytes{7}},
      {"output limit exact", {0x3F, 0x00, 0xFF, 0x6A, 0xAA, 0x80}, 256, repeat(256, 0)},
      {"output limit one less", {0x3F, 0x00, 0xFF, 0x6A, 0xAA, 0x80}, 255, std::nullopt},
      {"literal past the limit", StreamBuilder().literal({1, 2, 3}).end().bytes, 2, std::nullopt},
      {"trailing bytes stay unread",
       concat(StreamBuilder().literal({7}).end().bytes, {0xDE, 0xAD, 0xBE}), 100, Bytes{7}, 4},
      {"offset 1, length 200 repeats the last byte",
       StreamBuilder().literal({5}).lastOffset(200).end().bytes, 1000, repeat(201, 5)},
      {"new offset, length 1 (h = 256)",
       StreamBuilder().literal(ab).newOffset(1, 1, 256).end().bytes, 10, Bytes{0x41, 0x42, 0x41}},
      {"new offset, length 256 (h = 255)",
       StreamBuilder().literal(ab).newOffset(1, 1, 255).end().bytes, 1000,
       concat(ab,
              [] {
                Bytes b;
                for (int k = 0; k < 128; ++k) {
                  b.push_back(0x41);
                  b.push_back(0x42);
                }
                return b;
              }())},
      {"new offset then last offset after a literal",
       StreamBuilder().literal(ab).newOffset(1, 1, 1).literal({9}).lastOffset(2).end().bytes, 100,
       Bytes{0x41, 0x42, 0x41, 0x42, 9, 0x42, 9}},
      {"new offset reaching before the start",
       StreamBuilder().literal(ab).newOffset(1, 2, 1).end().bytes, 100, std::nullopt},
      {"far offset reaching before the start",
       StreamBuilder().literal(ab).newOffset(255, 127, 1).end().bytes, 100, std::nullopt},
      {"last offset copy past the limit", StreamBuilder().literal({5}).lastOffset(10).end().bytes,
       10, std::nullopt},
      {"new offset copy past the limit", StreamBuilder().literal(ab).newOffset(1, 1, 3).end().bytes,
       5, std::nullopt},
      {"literal length with 9 data bits", StreamBuilder().bit(0).gamma(600).bytes, 10000,
       std::nullopt},
      {"literal length of 511 is still valid", StreamBuilder().literal(repeat(511, 3)).end().bytes,
       511, repeat(511, 3)},
      {"end marker code with 9 data bits", StreamBuilder().literal({1}).bit(1).gamma(512).bytes,
       100, std::nullopt},
      {"empty input", {}, 100, std::nullopt},
      {"no end marker", StreamBuilder().literal({1, 2}).bytes, 100, std::nullopt},
      {"all ones", Bytes(8, 0xFF), 100000, std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t consumed = 0;
    std::optional<Bytes> out = decode(c.stream, c.outputLimit, &consumed);
    ASSERT_EQ(out.has_value(), c.output.has_value());
    if (out) {
      EXPECT_EQ(*out, *c.output);
      EXPECT_EQ(consumed, c.consumed == 0 ? c.stream.size() : c.consumed);
    }
  }
}

TEST(Zx02Decompress, EveryTruncationFailsAndInputLengthIsRespected) {
  const Bytes stream = zx02Compress(Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3, 9, 9, 9, 9}, 32640);
  for (std::size_t length = 0; length < stream.size(); ++length) {
    // Exactly `length` bytes on the heap, so that a read past them is caught.
    Bytes prefix(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_FALSE(decode(prefix, 1000)) << length;
    EXPECT_FALSE(decode(stream, 1000, nullptr, length)) << length;
  }
  EXPECT_TRUE(decode(stream, 1000));
}

// ---- compressor -----------------------------------------------------------------

// One block of a stream, as a 6502 decoder sees it.
struct Block {
  char kind; // 'L'iteral, 'R'epeat (last offset), 'N'ew offset
  unsigned length;
  unsigned offset;
};

// Walks a stream the compressor made and lists its blocks, without the
// decoder's leniency: every Elias value and length must suit 8-bit counters.
std::vector<Block> blocksOf(const Bytes& s) {
  std::vector<Block> blocks;
  std::size_t pos = 0;
  unsigned mask = 0;
  unsigned bitByte = 0;
  auto bit = [&]() -> unsigned {
    if (mask == 0) {
      bitByte = s.at(pos++);
      mask = 0x80;
    }
    unsigned b = (bitByte & mask) != 0 ? 1 : 0;
    mask >>= 1;
    return b;
  };
  auto gamma = [&](int first = -1) {
    unsigned v = 1;
    for (;;) {
      unsigned control = first >= 0 ? static_cast<unsigned>(first) : bit();
      first = -1;
      if (control == 0) {
        return v;
      }
      v = v * 2 + bit();
      if (v > 511) {
        ADD_FAILURE() << "Elias value too long";
        return v;
      }
    }
  };
  char kind = 'L';
  for (;;) {
    if (kind == 'L') {
      unsigned n = gamma();
      blocks.push_back({'L', n, 0});
      pos += n;
      kind = bit() != 0 ? 'N' : 'R';
    } else if (kind == 'R') {
      blocks.push_back({'R', gamma(), 0});
      kind = bit() != 0 ? 'N' : 'L';
    } else {
      unsigned m = gamma();
      if (m == 256) {
        EXPECT_EQ(pos, s.size());
        return blocks;
      }
      unsigned b = s.at(pos++);
      unsigned h = gamma(static_cast<int>(b & 1));
      EXPECT_LE(h, 256U);
      blocks.push_back({'N', h == 256 ? 1 : h + 1, (m - 1) * 128 + (b >> 1) + 1});
      kind = bit() != 0 ? 'N' : 'L';
    }
  }
}

void expectDecoderRanges(const Bytes& stream, int offsetLimit) {
  for (const Block& b : blocksOf(stream)) {
    ASSERT_GE(b.length, 1U);
    ASSERT_LE(b.length, 256U) << b.kind;
    if (b.kind == 'N') {
      ASSERT_LE(b.offset, static_cast<unsigned>(std::min(offsetLimit, 32640)));
    }
  }
}

// Compressed by the production code: identical to the reference, decodes
// back exactly, and keeps to the 6502 decoders' ranges.
void checkCompression(const Bytes& input, int offsetLimit = kZx02OffsetLimit) {
  const Bytes stream = zx02Compress(input, offsetLimit);
  ASSERT_EQ(stream, test::zx02CompressReference(input, offsetLimit))
      << "length " << input.size() << ", offset limit " << offsetLimit;
  std::size_t consumed = 0;
  std::optional<Bytes> back = decode(stream, input.size(), &consumed);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(*back, input);
  ASSERT_EQ(consumed, stream.size());
  expectDecoderRanges(stream, offsetLimit);
}

// Inputs of several kinds, each a prefix of one long deterministic sequence.
struct Kind {
  const char* name;
  Bytes (*make)(std::size_t length);
};

Bytes randomBytes(std::size_t n) {
  std::mt19937 rng(11);
  Bytes b(n);
  for (auto& x : b) {
    x = static_cast<std::uint8_t>(rng());
  }
  return b;
}

// Few distinct values: matches at almost every offset, mostly short.
Bytes fewValues(std::size_t n) {
  std::mt19937 rng(12);
  Bytes b(n);
  for (auto& x : b) {
    x = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 4 : 0);
  }
  return b;
}

// Words from a small vocabulary: medium-length matches at many offsets.
Bytes text(std::size_t n) {
  static const char* const words[] = {"LDA ",   "STA ", "the ", "loader ", "ATARI ",
                                      "$D40E ", "JSR ", "\x9b", "zero ",   "page "};
  std::mt19937 rng(13);
  Bytes b;
  while (b.size() < n) {
    for (const char* c = words[rng() % 10]; *c != 0 && b.size() < n; ++c) {
      b.push_back(static_cast<std::uint8_t>(*c));
    }
  }
  return b;
}

// Long runs and exact repeats with occasional changes: runs past 256 bytes.
Bytes runs(std::size_t n) {
  std::mt19937 rng(14);
  Bytes b;
  while (b.size() < n) {
    std::size_t length = 1 + rng() % 600;
    std::uint8_t value = static_cast<std::uint8_t>(rng() % 3);
    if (rng() % 4 == 0 && b.size() > 40) {
      std::size_t from = b.size() - 1 - rng() % std::min<std::size_t>(b.size() - 1, 3000);
      for (std::size_t k = 0; k < length && b.size() < n; ++k) {
        b.push_back(b[from + k % (b.size() - from)]);
      }
    } else {
      for (std::size_t k = 0; k < length && b.size() < n; ++k) {
        b.push_back(value);
      }
    }
  }
  return b;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// A short pattern over and over: every multiple of the period matches all along.
Bytes periodic(std::size_t n, const Bytes& pattern) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) {
    b[k] = pattern[k % pattern.size()];
  }
  return b;
}
Bytes periodTwo(std::size_t n) { return periodic(n, {0xAA, 0x55}); }
Bytes periodThree(std::size_t n) { return periodic(n, {1, 2, 3}); }

// Two byte values at random: about half of all offsets start or stop
// matching at every position.
Bytes twoValues(std::size_t n) {
  std::mt19937 rng(15);
  Bytes b(n);
  for (auto& x : b) {
    x = static_cast<std::uint8_t>(rng() % 2);
  }
  return b;
}

// Random bytes, then a copy of their first part from `distance` bytes back.
Bytes repeatFrom(std::size_t distance, std::size_t copied) {
  Bytes b = randomBytes(distance);
  b.insert(b.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(copied));
  return b;
}

const Kind kKinds[] = {
    {"random", randomBytes},
    {"few values", fewValues},
    {"text", text},
    {"runs", runs},
    {"zeros", zeros},
    {"period 2", periodTwo},
    {"period 3", periodThree},
    {"two values", twoValues},
};

TEST(Zx02Compress, MatchesReferenceForEveryShortLength) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes all = kind.make(300);
    for (std::size_t n = 1; n <= all.size(); ++n) {
      ASSERT_NO_FATAL_FAILURE(checkCompression(Bytes(all.begin(), all.begin() + n)));
    }
  }
}

TEST(Zx02Compress, MatchesReferenceForLongerLengths) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const Bytes all = kind.make(2000);
    for (std::size_t n = 301; n < all.size(); n += 293) {
      ASSERT_NO_FATAL_FAILURE(checkCompression(Bytes(all.begin(), all.begin() + n)));
    }
    ASSERT_NO_FATAL_FAILURE(checkCompression(all));
  }
}

TEST(Zx02Compress, MatchesReferenceWithSmallerOffsetLimits) {
  // The window edge: offsets just inside and outside the limit.
  for (int limit : {256, 257, 300, 1000}) {
    SCOPED_TRACE(limit);
    ASSERT_NO_FATAL_FAILURE(checkCompression(runs(3000), limit));
    ASSERT_NO_FATAL_FAILURE(checkCompression(fewValues(1500), limit));
  }
}

TEST(Zx02Compress, MatchesReferenceOnTensOfKilobytes) {
  // Long inputs with a narrow window keep the reference affordable; the
  // production parse works the same way for any window.
  Bytes big = concat(concat(text(7000), runs(7000)), concat(fewValues(3000), randomBytes(3000)));
  ASSERT_NO_FATAL_FAILURE(checkCompression(big, 500));
  ASSERT_NO_FATAL_FAILURE(checkCompression(Bytes(big.begin() + 7000, big.begin() + 17000), 1500));
}

TEST(Zx02Compress, LongRepetitiveInputsDecodeWithinRanges) {
  // Too slow for the reference: decode back and check the ranges.
  std::vector<Bytes> inputs = {zeros(40000), runs(40000), concat(text(20000), randomBytes(20000))};
  Bytes offsets; // a pattern that only repeats 32700 bytes back
  Bytes block = randomBytes(32700);
  offsets = concat(block, Bytes(block.begin(), block.begin() + 3000));
  inputs.push_back(offsets);
  for (const Bytes& input : inputs) {
    const Bytes stream = zx02Compress(input, kZx02OffsetLimit);
    std::optional<Bytes> back = decode(stream, input.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, input);
    expectDecoderRanges(stream, kZx02OffsetLimit);
  }
}

struct LongCase {
  const char* name;
  Bytes input;
};

// Inputs too long for the literal reference against the previous parse; the
// same bytes on two threads, and decodable within the 6502 decoders' ranges.
TEST(Zx02Compress, LongInputsMatchThePreviousParseOnOneAndTwoThreads) {
  const std::vector<LongCase> cases = {
      {"all one byte", zeros(12000)},
      {"period 2", periodTwo(12000)},
      {"period 3", periodThree(12000)},
      {"repeat at the largest offset", repeatFrom(kZx02OffsetLimit, 600)},
      {"repeat one past the largest offset", repeatFrom(kZx02OffsetLimit + 1, 600)},
      {"runs", runs(12000)},
      {"text", text(6000)},
      {"two values", twoValues(3000)},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = zx02Compress(c.input, kZx02OffsetLimit);
    ASSERT_EQ(stream, test::zx02CompressPrevious(c.input, kZx02OffsetLimit));
    ASSERT_EQ(zx02Compress(c.input, kZx02OffsetLimit, Zx02Poll{}, 2), stream);
    std::optional<Bytes> back = decode(stream, c.input.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.input);
    expectDecoderRanges(stream, kZx02OffsetLimit);
  }
}

TEST(Zx02Compress, TwoThreadsStopWhenPollAnswersStop) {
  const Bytes input = text(12000);
  std::size_t asked = 0;
  std::size_t lastParsed = 0;
  const std::optional<Bytes> stopped = zx02Compress(
      input, kZx02OffsetLimit,
      [&](std::size_t parsed) {
        ++asked;
        lastParsed = parsed;
        return parsed < 6000;
      },
      2);
  EXPECT_FALSE(stopped.has_value());
  EXPECT_LE(lastParsed, 6144U) << "stopped within a poll interval";
  EXPECT_GT(asked, 1U);
  // And it runs to the end when poll lets it.
  EXPECT_EQ(zx02Compress(
                input, kZx02OffsetLimit, [](std::size_t) { return true; }, 2),
            zx02Compress(input, kZx02OffsetLimit));
}

TEST(Zx02Compress, OffsetLimitIsClampedToTheDecoderRange) {
  const Bytes input = runs(2000);
  // Below 256 the parse could need literal runs longer than 256 bytes.
  EXPECT_EQ(zx02Compress(input, 1), zx02Compress(input, 256));
  EXPECT_EQ(zx02Compress(input, 0), zx02Compress(input, 256));
  EXPECT_EQ(zx02Compress(input, 100000), zx02Compress(input, 32640));
}

} // namespace
} // namespace atr
