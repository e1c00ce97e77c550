// Optimal ZX02 compression.
//
// The parse keeps, for every offset o, the cheapest coding that ends with a
// match at o (the "last match" of o) and the cheapest one that ends with the
// literal run after it, and for every position the cheapest coding of the
// input up to it. Among equal costs the smaller offset wins, and a copy from
// the last offset wins over a new offset.
//
// An offset's state changes only where its matches start or stop. Those
// places come from one bitmap of the positions of every byte value: the
// offsets where "matches here" differs from "matched one byte before" are the
// set bits of two such bitmaps, one shifted against the other, 64 offsets a
// word. While a run of matches goes on its costs follow from where it started,
// so runs are grouped by start and literal runs by the end of the match before
// them; a group is looked at through its cheapest member, found again only
// when that one has left.
//
// A literal run before a run of matches is kept only where a copy from the
// last offset could beat the new offset of the same run (its cost within
// 23 + the offset's own cost of the cheapest coding before the run): beyond
// that the new offset is cheaper for every length, so nothing changes.
//
// The parse remembers the choice at every position, and every few thousand
// positions a compact copy of the offsets' state. Walking back from the end,
// the history of the offsets on the cheapest path is played again from the
// copy before it, offset by offset, so the forward pass keeps no chains.
//
// Offsets depend on one another only through the cheapest coding of each
// position, so two threads can share an input: each takes every other block
// of 1024 offsets, and they meet once a position to agree on its cheapest
// coding. The result is the same on one thread or two.
#include "zx02/Zx02.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZORVA_ZX02_SSE2 1
#endif

// Pointers in the inner loops that do not alias one another, and the inner
// loops kept out of their callers so that their variables stay in registers.
#if defined(__GNUC__)
#define ZORVA_RESTRICT __restrict
#define ZORVA_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define ZORVA_RESTRICT __restrict
#define ZORVA_NOINLINE __declspec(noinline)
#else
#define ZORVA_RESTRICT
#define ZORVA_NOINLINE
#endif

namespace atr {
namespace {

constexpr int kMaxLength = 256;                       // block lengths the 6502 decoders take
constexpr std::int32_t kHuge = std::int32_t{1} << 28; // "not allowed": loses every comparison
constexpr std::int32_t kNever = INT32_MIN / 8;        // no match yet
constexpr std::int32_t kPollInterval = 256;           // input positions between polls
constexpr std::int32_t kSnapshotInterval = 4096;      // positions between copies of the state
constexpr std::size_t kLargestInput = std::size_t{1} << 26;
constexpr std::int32_t kTwoThreadsFrom = 4096; // shorter inputs are done on one thread
constexpr int kBlockShift = 10;                // two threads take every other block of 1024 offsets
// A copy from the last offset after a literal run that costs more than this
// (plus the offset's cost) above the cheapest coding before it never wins.
constexpr std::int32_t kRepeatSlack = 23;

constexpr int gammaBits(unsigned value) {
  return 1 + 2 * (static_cast<int>(std::bit_width(value)) - 1);
}

// Costs by length, 257 standing for every length past 256.
struct CostTables {
  std::array<std::int32_t, kMaxLength + 2> literal{}; // selector, length and the bytes
  std::array<std::int32_t, kMaxLength + 2> repeat{};  // selector and length
  std::array<std::int32_t, kMaxLength + 1> length{};  // length code of a new offset
  std::array<std::int32_t, 256> offset{};             // by (offset - 1) / 128
};

constexpr CostTables makeCostTables() {
  CostTables t;
  for (int n = 1; n <= kMaxLength; ++n) {
    t.literal[static_cast<std::size_t>(n)] = 1 + gammaBits(static_cast<unsigned>(n)) + 8 * n;
    t.repeat[static_cast<std::size_t>(n)] = 1 + gammaBits(static_cast<unsigned>(n));
    t.length[static_cast<std::size_t>(n)] =
        n == 1 ? gammaBits(256) : gammaBits(static_cast<unsigned>(n - 1));
  }
  t.literal[kMaxLength + 1] = kHuge;
  t.repeat[kMaxLength + 1] = kHuge;
  for (unsigned high = 0; high < 256; ++high) {
    t.offset[high] = gammaBits(high + 1);
  }
  return t;
}

constexpr CostTables kCosts = makeCostTables();

std::int32_t literalCost(std::int32_t length) {
  return kCosts.literal[static_cast<std::size_t>(std::min(length, kMaxLength + 1))];
}
std::int32_t repeatCost(std::int32_t length) {
  return kCosts.repeat[static_cast<std::size_t>(std::min(length, kMaxLength + 1))];
}
std::int32_t offsetCost(std::int32_t offset) {
  return kCosts.offset[static_cast<std::size_t>(offset - 1) >> 7];
}

// ---------------------------------------------------------------------------
// Output side: the bit stream interleaved with whole bytes.
class StreamWriter {
public:
  explicit StreamWriter(Bytes& out) : out_(out) {}

  void bit(bool one) {
    if (pending_) {
      pending_ = false;
      if (one) {
        out_.back() |= 1;
      }
      return;
    }
    if (mask_ == 0) {
      out_.push_back(0);
      bitByte_ = out_.size() - 1;
      mask_ = 0x80;
    }
    if (one) {
      out_[bitByte_] |= mask_;
    }
    mask_ >>= 1;
  }

  void gamma(unsigned value) {
    for (int shift = static_cast<int>(std::bit_width(value)) - 2; shift >= 0; --shift) {
      bit(true);
      bit(((value >> shift) & 1) != 0);
    }
    bit(false);
  }

  void byte(std::uint8_t value) { out_.push_back(value); }
  void setPending() { pending_ = true; }

private:
  Bytes& out_;
  std::size_t bitByte_ = 0;
  std::uint8_t mask_ = 0;
  bool pending_ = true; // the selector of the first literal is not written
};

// One block of the parse: the position of its last byte and its offset, 0
// for literals.
struct Step {
  std::int32_t index;
  std::int32_t offset;
};

Bytes writeStream(std::span<const std::uint8_t> input, const std::vector<Step>& steps) {
  Bytes out;
  StreamWriter writer(out);
  std::int32_t previous = -1;
  std::int32_t lastOffset = 1;
  bool afterLiteral = false;
  for (const Step& step : steps) {
    auto length = static_cast<unsigned>(step.index - previous);
    if (step.offset == 0) {
      writer.bit(false);
      writer.gamma(length);
      for (std::int32_t k = previous + 1; k <= step.index; ++k) {
        writer.byte(input[static_cast<std::size_t>(k)]);
      }
      afterLiteral = true;
    } else if (step.offset == lastOffset && afterLiteral) {
      writer.bit(false);
      writer.gamma(length);
      afterLiteral = false;
    } else {
      writer.bit(true);
      writer.gamma(static_cast<unsigned>((step.offset - 1) / 128 + 1));
      writer.byte(static_cast<std::uint8_t>(((step.offset - 1) % 128) * 2));
      writer.setPending();
      writer.gamma(length == 1 ? 256U : length - 1);
      lastOffset = step.offset;
      afterLiteral = false;
    }
    previous = step.index;
  }
  writer.bit(true);
  writer.gamma(256);
  return out;
}

// ---------------------------------------------------------------------------
// The cheapest new-offset coding of the bytes up to one position, for every
// length limit: bits(k) is 8 plus the cost of the cheapest length <= k
// (the longest among equals) and length(k) that length. Filled as far as
// asked.
class LengthTable {
public:
  void reset(std::int32_t position) {
    position_ = position;
    filled_ = 0;
  }

  std::int32_t bits(std::int32_t limit, const std::int32_t* cheapest) {
    fill(limit, cheapest);
    return bits_[static_cast<std::size_t>(limit)];
  }
  std::int32_t length(std::int32_t limit, const std::int32_t* cheapest) {
    fill(limit, cheapest);
    return length_[static_cast<std::size_t>(limit)];
  }
  // bits(k) for every k filled so far.
  const std::int32_t* filled() const { return bits_.data(); }

private:
  void fill(std::int32_t limit, const std::int32_t* cheapest) {
    if (limit <= filled_) {
      return;
    }
    std::int32_t best = filled_ == 0 ? 0 : bits_[static_cast<std::size_t>(filled_)] - 8;
    std::int32_t bestLength = filled_ == 0 ? 1 : length_[static_cast<std::size_t>(filled_)];
    for (std::int32_t n = filled_ + 1; n <= limit; ++n) {
      const std::int32_t bits =
          cheapest[position_ - n] + kCosts.length[static_cast<std::size_t>(n)];
      if (n == 1 || bits <= best) {
        best = bits;
        bestLength = n;
      }
      bits_[static_cast<std::size_t>(n)] = best + 8;
      length_[static_cast<std::size_t>(n)] = bestLength;
    }
    filled_ = limit;
  }

  std::int32_t position_ = 0;
  std::int32_t filled_ = 0;
  std::array<std::int32_t, kMaxLength + 1> bits_{};
  std::array<std::int32_t, kMaxLength + 1> length_{};
};

// A set of offsets with the smallest one at hand.
class OffsetSet {
public:
  explicit OffsetSet(std::int32_t largest)
      : words_(static_cast<std::size_t>(largest) / 64 + 1), summary_(words_.size() / 64 + 1) {}

  void insert(std::int32_t o) {
    const auto w = static_cast<std::size_t>(o) / 64;
    words_[w] |= std::uint64_t{1} << (o % 64);
    summary_[w / 64] |= std::uint64_t{1} << (w % 64);
  }
  void erase(std::int32_t o) {
    const auto w = static_cast<std::size_t>(o) / 64;
    words_[w] &= ~(std::uint64_t{1} << (o % 64));
    if (words_[w] == 0) {
      summary_[w / 64] &= ~(std::uint64_t{1} << (w % 64));
    }
  }
  // The smallest offset, 0 when empty.
  std::int32_t smallest() const {
    for (std::size_t s = 0; s < summary_.size(); ++s) {
      if (summary_[s] != 0) {
        const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(summary_[s]));
        return static_cast<std::int32_t>(w * 64 +
                                         static_cast<std::size_t>(std::countr_zero(words_[w])));
      }
    }
    return 0;
  }

private:
  std::vector<std::uint64_t> words_;
  std::vector<std::uint64_t> summary_;
};

enum class Kind : std::uint32_t { Literal = 0, LastOffset = 1, NewOffset = 2 };

// The cheapest coding found for a position: cheaper first, then the smaller
// offset, then a copy from the last offset before a new one at the same
// offset. detail: the literal length, the run length of a copy from the
// last offset, the length of a new offset.
struct Choice {
  std::int32_t bits = INT32_MAX;
  std::int32_t offset = INT32_MAX;
  Kind kind = Kind::Literal;
  std::int32_t detail = 0;

  void offer(std::int32_t b, std::int32_t o, Kind k, std::int32_t d) {
    if (b < bits || (b == bits && (o < offset || (o == offset && k == Kind::LastOffset)))) {
      bits = b;
      offset = o;
      kind = k;
      detail = d;
    }
  }
};

std::uint32_t pack(const Choice& c) {
  return static_cast<std::uint32_t>(c.kind) << 30 | static_cast<std::uint32_t>(c.offset) << 8 |
         static_cast<std::uint32_t>(c.detail - 1);
}
Choice unpack(std::uint32_t packed) {
  Choice c;
  c.kind = static_cast<Kind>(packed >> 30);
  c.offset = static_cast<std::int32_t>((packed >> 8) & 0x3FFFFF);
  c.detail = static_cast<std::int32_t>(packed & 0xFF) + 1;
  return c;
}

// Entries kept for as long as the groups that refer to them live; groups
// come and go in order, so it is a ring.
class EntryRing {
public:
  using Index = std::uint64_t;

  std::uint32_t operator[](Index k) const { return buffer_[k & mask_]; }
  Index end() const { return tail_; }

  // Room for count more entries from end() on, written with at() and kept
  // with commit().
  void reserve(std::size_t count) {
    if (tail_ + count - head_ > buffer_.size()) {
      std::vector<std::uint32_t> bigger(std::bit_ceil(
          std::max<std::size_t>(1024, static_cast<std::size_t>(tail_ + count - head_) * 2)));
      const Index biggerMask = bigger.size() - 1;
      for (Index k = head_; k < tail_; ++k) {
        bigger[k & biggerMask] = buffer_[k & mask_];
      }
      buffer_ = std::move(bigger);
      mask_ = biggerMask;
    }
  }
  std::uint32_t& at(Index k) { return buffer_[k & mask_]; }
  void commit(std::size_t count) { tail_ += count; }
  // Everything before k is no longer referred to.
  void release(Index k) { head_ = std::max(head_, k); }

private:
  std::vector<std::uint32_t> buffer_;
  Index mask_ = 0;
  Index head_ = 0;
  Index tail_ = 0;
};

// The excess of a literal run worth keeping over the cheapest coding before
// it is at most kRepeatSlack + 15.
constexpr std::size_t kExcessBuckets = kRepeatSlack + 16;

// Runs of matches that started at one position. Its runs are the offsets
// whose matches start there in the bitmaps, by rising offset; those with a
// literal run before them worth keeping are also listed in a ring by the
// literal run's excess, then offset (excess << 16 | offset).
struct StartGroup {
  std::int32_t running = 0;  // how many of its runs still go on
  std::int32_t first = 1;    // no run at a smaller offset goes on
  EntryRing::Index kept = 0; // no cheaper literal run before a run that goes on
  EntryRing::Index keptEnd = 0;
};

// Offsets whose last match ended at one position and that did not match
// since (in the bitmaps: whose matches stopped one byte later).
struct EndGroup {
  std::int32_t bestBits = INT32_MAX; // the cheapest last match; a bound once it left
  std::int32_t bestOffset = 0;       // 0 when it must be found again
  std::int32_t first = 1;            // no offset below it
};

// The state of every offset, copied before every kSnapshotInterval-th
// position: how far back its current run started or its last match ended
// (kStale: too far to matter, or never), and its literal run or last match as
// the excess over the cheapest coding before it (kDead: a literal run not
// worth keeping). Parsers that share an input write their own offsets.
class Snapshots {
public:
  static constexpr std::uint16_t kStale = 0xFFFF;
  static constexpr std::uint16_t kDead = 0xFFFF;

  Snapshots(std::int32_t positions, std::int32_t maxOffset)
      : stride_(static_cast<std::size_t>(maxOffset) + 1),
        entries_(static_cast<std::size_t>((positions - 1) / kSnapshotInterval + 1) * stride_,
                 std::uint32_t{kStale} << 16 | kDead) {}

  void set(std::int32_t t, std::int32_t o, std::uint16_t distance, std::uint16_t excess) {
    entries_[index(t, o)] = std::uint32_t{distance} << 16 | excess;
  }
  std::uint16_t distance(std::int32_t t, std::int32_t o) const {
    return static_cast<std::uint16_t>(entries_[index(t, o)] >> 16);
  }
  std::uint16_t excess(std::int32_t t, std::int32_t o) const {
    return static_cast<std::uint16_t>(entries_[index(t, o)]);
  }

private:
  std::size_t index(std::int32_t t, std::int32_t o) const {
    return static_cast<std::size_t>(t / kSnapshotInterval) * stride_ + static_cast<std::size_t>(o);
  }

  std::size_t stride_;
  std::vector<std::uint32_t> entries_;
};

// Two parsers on two threads share one input: each keeps the offsets of
// every other block of 1024, and after every position each tells the other
// the cheapest coding it found there.
class Exchange {
public:
  // Tells the other side about position i, then waits for its word on i:
  // its bits and packed choice, or nullopt once stop() was called.
  std::optional<std::pair<std::int32_t, std::uint32_t>>
  swap(int side, std::int32_t i, std::int32_t bits, std::uint32_t choice) {
    Slot& mine = slots_[side];
    Slot& theirs = slots_[1 - side];
    mine.bits[i & 1] = bits;
    mine.choice[i & 1] = choice;
    mine.position.store(i, std::memory_order_release);
    for (unsigned spins = 0; theirs.position.load(std::memory_order_acquire) < i; ++spins) {
      if (stopped_.load(std::memory_order_relaxed)) {
        return std::nullopt;
      }
      if (spins < 2048) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    return std::pair{theirs.bits[i & 1], theirs.choice[i & 1]};
  }

  void stop() { stopped_.store(true); }

private:
  static void pause() {
#ifdef ZORVA_ZX02_SSE2
    _mm_pause();
#endif
  }

  // A side writes the slot of i & 1 only after the other read it for i - 2.
  struct alignas(64) Slot {
    std::atomic<std::int32_t> position{-1};
    std::int32_t bits[2] = {};
    std::uint32_t choice[2] = {};
  };
  Slot slots_[2];
  std::atomic<bool> stopped_{false};
};

// The end of one run of matches as played again: its last match was a copy
// from the last offset (detail: where the run started) or a new offset
// (detail: its length).
struct RunEnd {
  std::int32_t end;
  std::int32_t detail;
  bool repeat;
};

// What the parse knows about one offset. anchor: while it runs, ~s for the
// position s where the run started (runs start at 1 or later, so this is -2
// or less); else the position where its last match ended (-1: the start;
// kNever: never). value: while it runs, the literal run before (kHuge: not
// worth keeping), else its last match.
struct OffsetState {
  std::int32_t anchor;
  std::int32_t value;
};
constexpr std::int32_t runningSince(std::int32_t s) { return ~s; }
constexpr bool isRunning(std::int32_t anchor) { return anchor < -1 && anchor != kNever; }

class Parser {
public:
  // side: -1 for all offsets, else the blocks of 1024 offsets whose
  // lowest bit is side, the other blocks being parsed on the far side of
  // exchange.
  Parser(std::span<const std::uint8_t> input, std::int32_t maxOffset, Snapshots& snapshots,
         int side, Exchange* exchange)
      : input_(input), n_(static_cast<std::int32_t>(input.size())), maxOffset_(maxOffset),
        side_(side), exchange_(exchange), longRuns_(maxOffset_), snapshots_(snapshots) {
    const auto offsets = static_cast<std::size_t>(maxOffset_) + 1;
    state_.assign(offsets, {kNever, 0});
    kept_.resize(offsets + 1);
    cost_.resize(offsets);
    for (std::int32_t o = 1; o <= maxOffset_; ++o) {
      cost_[static_cast<std::size_t>(o)] = static_cast<std::uint8_t>(offsetCost(o));
    }

    const auto positions = static_cast<std::size_t>(n_);
    cheapest_.assign(positions + 1, 0);
    cheapestAt_ = cheapest_.data() + 1; // cheapestAt_[-1]: the start, -1 bits
    cheapestAt_[-1] = -1;
    choice_.assign(positions, 0);

    // Groups are looked at again up to 257 positions back, each over the
    // whole window of offsets.
    ringWords_ = std::bit_ceil(static_cast<std::size_t>(maxOffset_ + kMaxLength) / 64 + 4);
    occurrences_.assign(256 * ringWords_, 0);

    // The start: a match at offset 1 that ends before the input.
    if (owns(1)) {
      state_[1] = {-1, -1};
      endGroup(-1) = {-1, 1, 1};
    }
  }

  // The cheapest coding of every position; false when poll answered stop or
  // the other side stopped.
  bool forward(const Zx02Poll& poll) {
    for (std::int32_t i = 0; i < n_; ++i) {
      if (i % kPollInterval == 0 && poll && !poll(static_cast<std::size_t>(i))) {
        return false;
      }
      if (i % kSnapshotInterval == 0) {
        takeSnapshot(i);
      }
      if (!position(i)) {
        return false;
      }
    }
    return true;
  }

  // The steps of the cheapest coding, once the forward pass of every side is
  // done.
  std::vector<Step> backtrack() {
    std::vector<Step> steps;
    std::int32_t at = n_ - 1;
    while (at >= 0) {
      const Choice c = unpack(choice_[static_cast<std::size_t>(at)]);
      switch (c.kind) {
      case Kind::NewOffset:
        steps.push_back({at, c.offset});
        at -= c.detail;
        break;
      case Kind::LastOffset: {
        const std::int32_t s = at - c.detail + 1;
        steps.push_back({at, c.offset});
        steps.push_back({s - 1, 0});
        at = followLastMatch(c.offset, lastMatchBefore(c.offset, s), steps);
        break;
      }
      case Kind::Literal:
        steps.push_back({at, 0});
        at = followLastMatch(c.offset, at - c.detail, steps);
        break;
      }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
  }

private:
  // ---- positions of byte values, as a ring of bitmaps -------------------
  // Bit q stands for position n - 1 - q, so that rising bits of the words
  // before position i are rising offsets: offset o is bit n - 1 - i + o.
  const std::uint64_t* occurrencesOf(std::uint8_t value) const {
    return occurrences_.data() + static_cast<std::size_t>(value) * ringWords_;
  }
  void markOccurrence(std::int32_t i) {
    const auto q = static_cast<std::size_t>(n_ - 1 - i);
    const std::size_t slot = (q >> 6) & (ringWords_ - 1);
    if (q % 64 == 63) {
      for (std::size_t value = 0; value < 256; ++value) {
        occurrences_[value * ringWords_ + slot] = 0;
      }
    }
    occurrences_[static_cast<std::size_t>(input_[static_cast<std::size_t>(i)]) * ringWords_ +
                 slot] |= std::uint64_t{1} << (q % 64);
  }

  // The offsets at t whose runs start (matched at t, not at t - 1) or end
  // (matched at t - 1, not at t), a word of the bitmaps at a time: bit k of
  // word w is offset w * 64 + k - (n - 1 - t). The ring keeps every word
  // that a position up to 257 back reads, and the words past position 0
  // stay zero while they are read.
  template <bool kShared> class ChangeScanner {
  public:
    struct Changes {
      std::uint64_t starts;
      std::uint64_t ends;
      std::int32_t firstOffset; // the offset of bit 0
    };

    ChangeScanner(const Parser& parser, std::int32_t t)
        : now_(parser.occurrencesOf(parser.input_[static_cast<std::size_t>(t)])),
          before_(parser.occurrencesOf(parser.input_[static_cast<std::size_t>(t - 1)])),
          mask_(parser.ringWords_ - 1), q0_(std::int64_t{parser.n_} - 1 - t) {
      const std::int64_t low = q0_ + 1;
      const std::int64_t high = q0_ + std::min(parser.maxOffset_, t);
      first_ = low >> 6;
      last_ = high >> 6;
      lowMask_ = ~std::uint64_t{0} << (low & 63);
      highMask_ = (std::uint64_t{2} << (high & 63)) - 1;
      side_ = parser.side_;
    }
    ChangeScanner(const ChangeScanner&) = delete;
    ChangeScanner& operator=(const ChangeScanner&) = delete;

    std::int64_t first() const { return next(first_); }
    std::int64_t last() const { return last_; }
    // The word that holds offset o.
    std::int64_t wordOf(std::int32_t o) const { return (q0_ + o) >> 6; }
    // The first word from w on that holds offsets of this side.
    std::int64_t next(std::int64_t w) const {
      const std::int64_t offset = (w << 6) - q0_;
      const std::int64_t block = offset >> kBlockShift;
      if (!kShared || (block & 1) == side_ || ((offset + 63) >> kBlockShift) != block) {
        return w;
      }
      return (q0_ + ((block + 1) << kBlockShift)) >> 6;
    }

    std::uint64_t now(std::int64_t w) const { return now_[static_cast<std::size_t>(w) & mask_]; }

    Changes at(std::int64_t w) const {
      return at(w, now_[static_cast<std::size_t>(w) & mask_], before(w), before(w + 1));
    }

    // The bitmap word w of the byte at t - 1.
    std::uint64_t before(std::int64_t w) const {
      return before_[static_cast<std::size_t>(w) & mask_];
    }
    // Word w from its word of the byte at t and words w and w + 1 of the
    // byte at t - 1; nothing of it when it holds no changes at all.
    Changes at(std::int64_t w, std::uint64_t matches, std::uint64_t before,
               std::uint64_t after) const {
      const std::uint64_t matched = (before >> 1) | (after << 63);
      std::uint64_t change = matches ^ matched;
      if (change == 0) {
        return {0, 0, 0};
      }
      if (w == first_) {
        change &= lowMask_;
      }
      if (w == last_) {
        change &= highMask_;
      }
      const std::int64_t offset = (w << 6) - q0_;
      if (kShared) {
        // Bits below split are offsets of one block, the rest of the next.
        const std::int64_t block = offset >> kBlockShift;
        const std::int64_t split = ((block + 1) << kBlockShift) - offset;
        const std::uint64_t lower =
            split >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << split) - 1;
        change &= (block & 1) == side_ ? lower : ~lower;
      }
      return {change & matches, change & matched, static_cast<std::int32_t>(offset)};
    }

  private:
    const std::uint64_t* now_;
    const std::uint64_t* before_;
    std::size_t mask_;
    std::int64_t q0_;
    std::int64_t first_ = 0;
    std::int64_t last_ = 0;
    std::uint64_t lowMask_ = 0;
    std::uint64_t highMask_ = 0;
    int side_ = -1;
  };

  // ---- groups ----------------------------------------------------------------
  StartGroup& startGroup(std::int32_t s) { return startGroups_[static_cast<std::size_t>(s) & 511]; }
  const StartGroup& startGroup(std::int32_t s) const {
    return startGroups_[static_cast<std::size_t>(s) & 511];
  }
  EndGroup& endGroup(std::int32_t e) { return endGroups_[static_cast<std::size_t>(e + 1) & 511]; }

  // visit(offset) for the offsets from `from` on whose runs start (starts) or
  // end at t, by rising offset, while it answers true.
  template <class Visit>
  void forEachChange(std::int32_t t, std::int32_t from, bool starts, Visit&& visit) const {
    auto walk = [&](const auto& scan) {
      for (std::int64_t w = scan.next(std::max(scan.wordOf(from), scan.first())); w <= scan.last();
           w = scan.next(w + 1)) {
        const auto c = scan.at(w);
        for (std::uint64_t b = starts ? c.starts : c.ends; b != 0; b &= b - 1) {
          const std::int32_t o = c.firstOffset + std::countr_zero(b);
          if (o >= from && !visit(o)) {
            return;
          }
        }
      }
    };
    if (side_ < 0) {
      walk(ChangeScanner<false>(*this, t));
    } else {
      walk(ChangeScanner<true>(*this, t));
    }
  }

  // The first run of start group s at an offset from `from` on that still
  // goes on; there must be one.
  std::int32_t firstRunning(std::int32_t s, std::int32_t from) const {
    std::int32_t found = 0;
    forEachChange(s, from, true, [&](std::int32_t o) {
      if (running(o, s)) {
        found = o;
        return false;
      }
      return true;
    });
    if (found == 0) {
      throw std::logic_error("ZX02: inconsistent parse");
    }
    return found;
  }

  bool running(std::int32_t o, std::int32_t s) const {
    return state_[static_cast<std::size_t>(o)].anchor == runningSince(s);
  }
  bool stillAfter(std::int32_t o, std::int32_t e) const {
    return state_[static_cast<std::size_t>(o)].anchor == e;
  }

  // The runs that end at i (matched at i - 1, not at i) and those that start
  // (matched at i, not at i - 1), by rising offset. An ending run's last
  // match is the cheaper of a copy from the last offset and a new offset; a
  // starting run keeps the literal run since its last match when a copy from
  // the last offset could come of it.
  template <bool kShared> ZORVA_NOINLINE void changes(std::int32_t i) {
    std::int32_t endBits = INT32_MAX;
    std::int32_t endOffset = 0;
    std::int32_t startCount = 0;
    std::size_t keptCount = 0;
    const std::int32_t before = cheapestAt_[i - 1];
    const std::int32_t endedHere = i - 1;
    const std::int32_t startedHere = runningSince(i);
    const std::int32_t* ZORVA_RESTRICT const fresh = tables_[previous_].filled();
    OffsetState* ZORVA_RESTRICT const state = state_.data();
    const std::uint8_t* ZORVA_RESTRICT const cost = cost_.data();
    std::uint32_t* ZORVA_RESTRICT const kept = kept_.data();
    StartGroup* ZORVA_RESTRICT const groups = startGroups_.data();

    std::int32_t firstStart = 0; // the smallest offsets that start and end here
    std::int32_t firstEnd = 0;
    const ChangeScanner<kShared> scan(*this, i);
    const std::int64_t lastWord = scan.last();
    std::int64_t w = scan.first();
    std::uint64_t beforeWord = scan.before(w);
    for (; w <= lastWord; ++w) {
      if (kShared) {
        if (const std::int64_t next = scan.next(w); next != w) {
          w = next;
          if (w > lastWord) {
            break;
          }
          beforeWord = scan.before(w);
        }
      }
      const std::uint64_t after = scan.before(w + 1);
      const typename ChangeScanner<kShared>::Changes c = scan.at(w, scan.now(w), beforeWord, after);
      beforeWord = after;
      if (firstStart == 0 && c.starts != 0) {
        firstStart = c.firstOffset + std::countr_zero(c.starts);
      }
      if (firstEnd == 0 && c.ends != 0) {
        firstEnd = c.firstOffset + std::countr_zero(c.ends);
      }
      for (std::uint64_t e = c.ends; e != 0; e &= e - 1) {
        const std::int32_t o = c.firstOffset + std::countr_zero(e);
        OffsetState& st = state[o];
        const std::int32_t length = i + 1 + st.anchor; // i - s
        std::int32_t bits = 0;
        if (length <= kMaxLength) {
          bits = std::min(st.value + kCosts.repeat[static_cast<std::size_t>(length)],
                          fresh[length] + cost[o]);
          --groups[static_cast<std::size_t>(i - length) & 511].running;
        } else {
          bits = fresh[kMaxLength] + cost[o];
          longRuns_.erase(o);
        }
        st = {endedHere, bits};
        if (bits < endBits) {
          endBits = bits;
          endOffset = o;
        }
      }
      for (std::uint64_t b = c.starts; b != 0; b &= b - 1) {
        const std::int32_t o = c.firstOffset + std::countr_zero(b);
        OffsetState& st = state[o];
        const std::int32_t literal = st.value + literalCost(i - 1 - st.anchor);
        const std::int32_t excess = literal - before;
        const bool keep = excess <= kRepeatSlack + cost[o];
        st = {startedHere, keep ? literal : kHuge};
        kept[keptCount] = static_cast<std::uint32_t>(excess) << 16 | static_cast<std::uint32_t>(o);
        keptCount += keep ? 1 : 0;
        ++startCount;
      }
    }
    endGroup(i - 1) = {endBits, endOffset, std::max(firstEnd, 1)};
    // The kept literal runs by excess, then offset.
    const EntryRing::Index from = keptRing_.end();
    if (keptCount > 0) {
      keptRing_.reserve(keptCount);
      std::array<std::uint32_t, kExcessBuckets> buckets{};
      for (std::size_t k = 0; k < keptCount; ++k) {
        ++buckets[kept[k] >> 16];
      }
      std::uint32_t place = 0;
      for (std::uint32_t& bucket : buckets) {
        const std::uint32_t count = bucket;
        bucket = place;
        place += count;
      }
      for (std::size_t k = 0; k < keptCount; ++k) {
        keptRing_.at(from + buckets[kept[k] >> 16]++) = kept[k];
      }
      keptRing_.commit(keptCount);
    }
    startGroup(i) = {startCount, std::max(firstStart, 1), from, from + keptCount};
  }

  // Runs that started 256 bytes ago and still go on cost alike from now on.
  void retire(std::int32_t s) {
    StartGroup& group = startGroup(s);
    if (group.running > 0) {
      forEachChange(s, group.first, true, [&](std::int32_t o) {
        if (running(o, s)) {
          longRuns_.insert(o);
          --group.running;
        }
        return group.running > 0;
      });
    }
    group.running = 0;
  }

  void findCheapestEnd(EndGroup& group, std::int32_t e) {
    group.bestBits = INT32_MAX;
    group.bestOffset = 0;
    if (e < 0) {
      return; // the start has no offset but 1, and that one left
    }
    forEachChange(e + 1, group.first, false, [&](std::int32_t o) {
      const OffsetState& st = state_[static_cast<std::size_t>(o)];
      if (st.value < group.bestBits && st.anchor == e) {
        group.bestBits = st.value;
        group.bestOffset = o;
      }
      return true;
    });
  }

  // Matches of runs that started at s, now r bytes long: the smallest offset
  // is the cheapest new offset, the cheapest literal run before gives the
  // cheapest copy from the last offset.
  void offerRuns(std::int32_t i, std::int32_t s, Choice& best) {
    StartGroup& group = startGroup(s);
    LengthTable& table = tables_[current_];
    const std::int32_t r = i - s + 1;
    const std::int32_t fresh = table.bits(r, cheapestAt_);
    if (fresh + 1 <= best.bits) {
      if (!running(group.first, s)) {
        group.first = firstRunning(s, group.first);
      }
      const std::int32_t o = group.first;
      best.offer(fresh + cost_[static_cast<std::size_t>(o)], o, Kind::NewOffset,
                 table.length(r, cheapestAt_));
    }
    const std::int32_t base = cheapestAt_[s - 1] + repeatCost(r);
    for (; group.kept < group.keptEnd; ++group.kept) {
      const std::uint32_t entry = keptRing_[group.kept];
      const std::int32_t bits = base + static_cast<std::int32_t>(entry >> 16);
      if (bits > best.bits) {
        return;
      }
      const auto o = static_cast<std::int32_t>(entry & 0xFFFF);
      if (running(o, s)) {
        best.offer(bits, o, Kind::LastOffset, r);
        return;
      }
    }
  }

  // The literal run after the last match of the offsets that ended at e.
  void offerLiterals(std::int32_t i, std::int32_t e, Choice& best) {
    EndGroup& group = endGroup(e);
    if (group.bestBits == INT32_MAX) {
      return;
    }
    const std::int32_t length = i - e;
    if (group.bestBits + literalCost(length) > best.bits) {
      return;
    }
    if (group.bestOffset == 0 || !stillAfter(group.bestOffset, e)) {
      findCheapestEnd(group, e);
      if (group.bestOffset == 0 || group.bestBits + literalCost(length) > best.bits) {
        return;
      }
    }
    best.offer(group.bestBits + literalCost(length), group.bestOffset, Kind::Literal, length);
  }

  bool position(std::int32_t i) {
    std::swap(current_, previous_);
    tables_[current_].reset(i);
    if (i >= 1) {
      if (side_ < 0) {
        changes<false>(i);
      } else {
        changes<true>(i);
      }
      // The start groups with runs that go on, oldest first; the oldest
      // retires when its runs reach 256 bytes.
      std::size_t kept = 0;
      for (const std::int32_t s : active_) {
        if (startGroup(s).running == 0) {
          continue;
        }
        if (s == i - kMaxLength) {
          retire(s);
        } else {
          active_[kept++] = s;
        }
      }
      active_.resize(kept);
      if (startGroup(i).running != 0) {
        active_.push_back(i);
      }
      if (i - kMaxLength >= 1) {
        keptRing_.release(startGroup(i - kMaxLength).keptEnd);
      }
    }
    Choice best;
    LengthTable& table = tables_[current_];
    std::int32_t longest = 1; // the longest run that goes on, up to 256
    if (const std::int32_t o = longRuns_.smallest(); o != 0) {
      longest = kMaxLength;
      best.offer(table.bits(kMaxLength, cheapestAt_) + cost_[static_cast<std::size_t>(o)], o,
                 Kind::NewOffset, table.length(kMaxLength, cheapestAt_));
    }
    if (!active_.empty()) {
      longest = std::max(longest, i - active_.front() + 1);
    }
    for (const std::int32_t s : active_) {
      offerRuns(i, s, best);
    }
    for (std::int32_t e = i - 1; e >= std::max(-1, i - kMaxLength); --e) {
      offerLiterals(i, e, best);
    }
    if (exchange_ != nullptr) {
      const bool found = best.offset != INT32_MAX;
      const auto theirs =
          exchange_->swap(side_, i, found ? best.bits : INT32_MAX, found ? pack(best) : 0);
      if (!theirs) {
        return false;
      }
      if (theirs->first != INT32_MAX) {
        const Choice c = unpack(theirs->second);
        best.offer(theirs->first, c.offset, c.kind, c.detail);
      }
    }
    if (best.bits >= kHuge) {
      throw std::logic_error("ZX02: no coding found");
    }
    cheapestAt_[i] = best.bits;
    choice_[static_cast<std::size_t>(i)] = pack(best);
    markOccurrence(i);
    // The runs that end at i + 1 went on here.
    table.bits(std::min(longest, i), cheapestAt_);
    return true;
  }

  // ---- walking back ----------------------------------------------------------
  bool matches(std::int32_t o, std::int32_t t) const {
    return t >= o && t >= 1 &&
           input_[static_cast<std::size_t>(t)] == input_[static_cast<std::size_t>(t - o)];
  }

  void takeSnapshot(std::int32_t t) {
    for (std::int32_t o = 1; o <= maxOffset_; ++o) {
      if (!owns(o)) {
        continue;
      }
      const OffsetState& st = state_[static_cast<std::size_t>(o)];
      if (isRunning(st.anchor)) {
        const std::int32_t start = ~st.anchor;
        const std::int32_t distance = std::min(t - start, kMaxLength + 1);
        snapshots_.set(t, o, static_cast<std::uint16_t>(distance),
                       distance <= kMaxLength && st.value < kHuge
                           ? static_cast<std::uint16_t>(st.value - cheapestAt_[start - 1])
                           : Snapshots::kDead);
      } else if (st.anchor != kNever && t - st.anchor <= kMaxLength + 1) {
        // A last match costs at most 56 bits more than the cheapest coding
        // up to its end (a one-byte new offset after the cheapest coding one
        // byte before, which costs at most 16 bits more).
        const std::int32_t excess = st.value - cheapestAt_[st.anchor];
        if (excess < 0 || excess >= Snapshots::kDead) {
          throw std::logic_error("ZX02: inconsistent parse");
        }
        snapshots_.set(t, o, static_cast<std::uint16_t>(t - st.anchor),
                       static_cast<std::uint16_t>(excess));
      }
    }
  }

  // The first position in [t, last] where "o matches" differs from
  // matching, or last + 1.
  std::int32_t nextChange(std::int32_t o, std::int32_t t, std::int32_t last, bool matching) const {
    t = std::max(t, o);
    const std::uint8_t* bytes = input_.data();
#ifdef ZORVA_ZX02_SSE2
    const unsigned same = matching ? 0xFFFFU : 0U;
    while (t + 15 <= last) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + t));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + t - o));
      const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
      const unsigned differ = equal ^ same;
      if (differ != 0) {
        return t + std::countr_zero(differ);
      }
      t += 16;
    }
#endif
    for (; t <= last; ++t) {
      if ((bytes[t] == bytes[t - o]) != matching) {
        return t;
      }
    }
    return last + 1;
  }

  // The ends of the runs of o from the copy before `until` up to it, played
  // again the way the forward pass saw them.
  const std::vector<RunEnd>& replay(std::int32_t o, std::int32_t until) {
    const std::int32_t from = until / kSnapshotInterval * kSnapshotInterval;
    if (replayOffset_ == o && replayFrom_ == from && replayUntil_ >= until) {
      return replayEnds_;
    }
    replayOffset_ = o;
    replayFrom_ = from;
    replayUntil_ = until;
    replayEnds_.clear();

    const std::uint16_t distance = snapshots_.distance(from, o);
    const std::uint16_t excess = snapshots_.excess(from, o);
    bool matching = matches(o, from - 1);
    std::int32_t runStart = kNever;
    std::int32_t lastEnd = kNever;
    std::int32_t value = 0;
    if (matching) {
      runStart = from - distance;
      value = excess == Snapshots::kDead || distance > kMaxLength
                  ? kHuge
                  : cheapestAt_[runStart - 1] + excess;
    } else if (distance != Snapshots::kStale) {
      lastEnd = from - distance;
      value = cheapestAt_[lastEnd] + excess;
    }

    LengthTable table;
    for (std::int32_t t = nextChange(o, std::max(from, 1), until, matching); t <= until;
         t = nextChange(o, t + 1, until, matching)) {
      if (matching) {
        // The run ended at t - 1.
        const std::int32_t length = t - runStart;
        const std::int32_t limit = std::min(length, kMaxLength);
        table.reset(t - 1);
        const std::int32_t fresh = table.bits(limit, cheapestAt_) + offsetCost(o);
        const std::int32_t repeat = value + repeatCost(length);
        if (repeat <= fresh) {
          replayEnds_.push_back({t - 1, runStart, true});
          value = repeat;
        } else {
          replayEnds_.push_back({t - 1, table.length(limit, cheapestAt_), false});
          value = fresh;
        }
        lastEnd = t - 1;
      } else {
        const std::int32_t literal =
            lastEnd == kNever ? kHuge : value + literalCost(t - 1 - lastEnd);
        value = literal <= cheapestAt_[t - 1] + kRepeatSlack + offsetCost(o) ? literal : kHuge;
        runStart = t;
      }
      matching = !matching;
    }
    return replayEnds_;
  }

  RunEnd runEnd(std::int32_t o, std::int32_t e) {
    const std::vector<RunEnd>& ends = replay(o, e + 1);
    const auto found = std::lower_bound(
        ends.begin(), ends.end(), e, [](const RunEnd& r, std::int32_t at) { return r.end < at; });
    if (found == ends.end() || found->end != e) {
      throw std::logic_error("ZX02: inconsistent parse");
    }
    return *found;
  }

  // The last match of o before its run that starts at s.
  std::int32_t lastMatchBefore(std::int32_t o, std::int32_t s) const {
    for (std::int32_t t = s - 2; t >= std::max(o, s - 2 - kMaxLength); --t) {
      if (matches(o, t)) {
        return t;
      }
    }
    if (o == 1 && s <= kMaxLength) {
      return -1; // the start
    }
    throw std::logic_error("ZX02: inconsistent parse");
  }

  // Adds the last match of o that ended at e and what it follows, back to a
  // new offset; returns the position the new offset follows (-1: the start).
  std::int32_t followLastMatch(std::int32_t o, std::int32_t e, std::vector<Step>& steps) {
    for (;;) {
      if (e < 0) {
        return -1;
      }
      const RunEnd end = runEnd(o, e);
      steps.push_back({e, o});
      if (!end.repeat) {
        return e - end.detail;
      }
      steps.push_back({end.detail - 1, 0});
      e = lastMatchBefore(o, end.detail);
    }
  }

  bool owns(std::int32_t o) const { return side_ < 0 || ((o >> kBlockShift) & 1) == side_; }

  std::span<const std::uint8_t> input_;
  std::int32_t n_;
  std::int32_t maxOffset_;
  int side_;
  Exchange* exchange_;

  std::vector<OffsetState> state_;
  std::vector<std::uint32_t> kept_; // the kept literal runs of one position
  std::vector<std::uint8_t> cost_;  // offsetCost by offset

  // Per position: the cheapest coding up to it and how it ends.
  std::vector<std::int32_t> cheapest_;
  std::int32_t* cheapestAt_ = nullptr;
  std::vector<std::uint32_t> choice_;

  std::size_t ringWords_ = 0;
  std::vector<std::uint64_t> occurrences_;

  LengthTable tables_[2];
  int current_ = 0;
  int previous_ = 1;
  std::array<StartGroup, 512> startGroups_{};
  std::array<EndGroup, 512> endGroups_{};
  OffsetSet longRuns_;
  EntryRing keptRing_;
  std::vector<std::int32_t> active_; // start groups with runs that go on, oldest first

  Snapshots& snapshots_;
  std::int32_t replayOffset_ = 0;
  std::int32_t replayFrom_ = 0;
  std::int32_t replayUntil_ = -1;
  std::vector<RunEnd> replayEnds_;
};

} // namespace

Bytes zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit) {
  return *zx02Compress(bytes, offsetLimit, Zx02Poll{}, 1);
}

std::optional<Bytes> zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit,
                                  const Zx02Poll& poll) {
  return zx02Compress(bytes, offsetLimit, poll, 1);
}

std::optional<Bytes> zx02Compress(std::span<const std::uint8_t> bytes, int offsetLimit,
                                  const Zx02Poll& poll, unsigned threads) {
  if (bytes.empty()) {
    return Bytes{};
  }
  if (bytes.size() > kLargestInput) {
    throw std::bad_alloc();
  }
  const auto n = static_cast<std::int32_t>(bytes.size());
  const std::int32_t maxOffset =
      std::max(1, std::min(std::clamp(offsetLimit, kMaxLength, kZx02OffsetLimit), n - 1));
  Snapshots snapshots(n, maxOffset);

  if (threads >= 2 && n >= kTwoThreadsFrom) {
    Exchange exchange;
    Parser low(bytes, maxOffset, snapshots, 0, &exchange);
    Parser high(bytes, maxOffset, snapshots, 1, &exchange);
    std::exception_ptr failure;
    std::thread helper;
    try {
      helper = std::thread([&] {
        try {
          high.forward(Zx02Poll{});
        } catch (...) {
          failure = std::current_exception();
          exchange.stop();
        }
      });
    } catch (const std::system_error&) {
      // No second thread: the parse below runs alone.
    }
    if (helper.joinable()) {
      bool done = false;
      try {
        done = low.forward(poll);
      } catch (...) {
        exchange.stop();
        helper.join();
        throw;
      }
      exchange.stop();
      helper.join();
      if (failure) {
        std::rethrow_exception(failure);
      }
      if (!done) {
        return std::nullopt;
      }
      return writeStream(bytes, low.backtrack());
    }
  }

  Parser parser(bytes, maxOffset, snapshots, -1, nullptr);
  if (!parser.forward(poll)) {
    return std::nullopt;
  }
  return writeStream(bytes, parser.backtrack());
}

} // namespace atr
