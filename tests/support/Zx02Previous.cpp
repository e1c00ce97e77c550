// The optimal ZX02 parse as the production compressor did it before its
// forward pass kept no chains: runs of matches grouped by start, a vector
// compare over all offsets at every position, reference-counted blocks. Kept
// as an oracle for inputs too long for the literal reference.
#include "Zx02Reference.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZORVA_ZX02_SSE2 1
#endif

namespace atr::test {
namespace {

constexpr std::int64_t kBig = std::int64_t{1} << 40; // "not allowed"
constexpr int kMaxLength = 256;                      // block lengths the 6502 decoders take
constexpr int kSaturated = kMaxLength + 1;           // runs at least this long all cost alike

int gammaBits(unsigned value) { return 1 + 2 * (static_cast<int>(std::bit_width(value)) - 1); }

std::int64_t runCost(std::int64_t length) {
  return length >= 1 && length <= kMaxLength ? gammaBits(static_cast<unsigned>(length)) : kBig;
}

std::int64_t matchLengthCost(int length) {
  if (length == 1) {
    return gammaBits(256);
  }
  return length >= 2 && length <= kMaxLength ? gammaBits(static_cast<unsigned>(length - 1)) : kBig;
}

std::int64_t offsetCost(int offset) {
  return offset <= 32768 ? gammaBits(static_cast<unsigned>((offset - 1) / 128 + 1)) : kBig;
}

// ---------------------------------------------------------------------------
// Blocks of the parse and references to them.
//
// A reference is a stored block (>= 0), the block that ends at a position
// (-(position + 2); -1 is the start block before the input), or none.
using Ref = std::int32_t;
constexpr Ref kNone = INT32_MIN;
constexpr Ref kStart = -1;
constexpr std::int32_t kNoIndex = INT32_MIN;

Ref positionRef(std::int32_t position) { return -(position + 2); }
std::int32_t refPosition(Ref ref) { return -ref - 2; }

struct Block {
  std::int32_t index;  // position of the block's last byte
  std::int32_t offset; // 0 for literals
  Ref chain;           // the block before it
};

// ---------------------------------------------------------------------------
// Literal candidates: the offsets whose last match ended at one position, as
// a list linked through the offsets, with the cheapest one cached.
struct LastMatchGroup {
  std::int32_t position = INT32_MIN;
  std::int32_t head = 0; // first offset, 0 for none
  std::int32_t best = 0; // cheapest offset, 0 when it must be found again
};

// What the parse knows about one offset, kept together: its last match
// ("lm"), the literal run before its current run of matches ("ll", with the
// last match that run followed), and its links in a literal-candidate group.
struct alignas(16) OffsetSlot {
  std::int32_t lmBits = 0;
  std::int32_t llBits = -1; // -1: no literal run before the current run
  std::int32_t lmIndex = kNoIndex;
  Ref lmChain = kNone;
  Ref lmRef = kNone;
  Ref llRef = kNone;
  std::int32_t llPrevIndex = kNoIndex;
  Ref llPrevChain = kNone;
  Ref llPrevRef = kNone;
  std::int32_t next = 0;
  std::int32_t prev = 0;
};

// Costs are far below this; "not allowed" costs are kept at it so that they
// fit the narrow fields and still lose every comparison.
constexpr std::int64_t kCapped = std::int64_t{1} << 30;

// Runs of matches that started at one position. Each entry is (bits of the literal run before the
// run << 16 | offset), or (kNoLiteral << 16 | offset); entries are in rising offset order. The
// cheapest entries are cached; ended runs are dropped when a cached one ended.
struct StartGroup {
  std::vector<std::uint64_t> entries;
  std::int32_t newBest = -1;  // entry with the smallest offset
  std::int32_t lastBest = -1; // entry with the cheapest literal run, -1 for none
  std::uint64_t lastBound = 0;
};
constexpr std::uint64_t kNoLiteral = std::uint64_t{1} << 40;

struct LengthTable {
  std::int64_t bits[kMaxLength + 1] = {};
  std::int32_t length[kMaxLength + 1] = {};
};

// ---------------------------------------------------------------------------
class Parser {
public:
  Parser(std::span<const std::uint8_t> input, int limit)
      : input_(input), n_(static_cast<std::int32_t>(input.size())),
        maxOffset_(std::max(1, std::min(limit, n_ - 1))) {
    const auto offsets = static_cast<std::size_t>(maxOffset_) + 1;
    state_.assign(offsets + 16, 0);
    runStart_.assign(offsets, 0);
    slots_.assign(offsets, OffsetSlot{});

    const auto positions = static_cast<std::size_t>(n_);
    optBits_.assign(positions, 0);
    optOffset_.assign(positions, 0);
    optChain_.assign(positions, kNone);

    // The input backwards, so that byte[i - o] for rising o is a rising address.
    reversed_.assign(positions + 16, 0);
    for (std::int32_t k = 0; k < n_; ++k) {
      reversed_[static_cast<std::size_t>(n_ - 1 - k)] = input_[static_cast<std::size_t>(k)];
    }
    groups_.resize(kGroups);
    starts_.resize(kGroups);

    // The start block: a match at offset 1 that ends before the input.
    slots_[1].lmBits = -1;
    slots_[1].lmIndex = -1;
    slots_[1].lmRef = kStart;
    openGroup(-1);
    join(-1, 1);
  }

  // The steps of the cheapest coding.
  std::vector<Zx02Step> run() {
    for (std::int32_t i = 0; i < n_; ++i) {
      position(i);
    }
    std::vector<Zx02Step> steps;
    Zx02Step step{n_ - 1, optOffset_.back()};
    Ref chain = optChain_.back();
    for (;;) {
      steps.push_back(step);
      if (chain == kStart) {
        break;
      }
      if (chain >= 0) {
        const Block& block = pool_[static_cast<std::size_t>(chain)];
        step = {block.index, block.offset};
        chain = block.chain;
      } else {
        std::int32_t at = refPosition(chain);
        step = {at, optOffset_[static_cast<std::size_t>(at)]};
        chain = optChain_[static_cast<std::size_t>(at)];
      }
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
  }

private:
  enum : std::uint8_t { kInactive = 0, kActive = 1, kLong = 2 };
  enum class Kind { Literal, LastOffset, NewOffset };

  struct Candidate {
    std::int64_t bits = INT64_MAX;
    std::int32_t offset = INT32_MAX;
    Kind kind = Kind::Literal;
    std::int32_t length = 0;

    // Cheaper first, then the smaller offset, then a copy from the last
    // offset before a new one at the same offset.
    void offer(std::int64_t b, std::int32_t o, Kind k, std::int32_t len) {
      if (b < bits || (b == bits && (o < offset || (o == offset && k == Kind::LastOffset)))) {
        *this = {b, o, k, len};
      }
    }
  };

  LastMatchGroup& group(std::int32_t index) {
    return groups_[static_cast<std::size_t>(index + 1) % kGroups];
  }

  void openGroup(std::int32_t index) {
    LastMatchGroup& g = group(index);
    g.position = index;
    g.head = 0;
    g.best = 0;
  }

  bool cheaper(std::int32_t a, std::int32_t b) const {
    const std::int64_t bitsA = slots_[static_cast<std::size_t>(a)].lmBits;
    const std::int64_t bitsB = slots_[static_cast<std::size_t>(b)].lmBits;
    return bitsA < bitsB || (bitsA == bitsB && a < b);
  }

  // o's last match now ends at index.
  void join(std::int32_t index, std::int32_t o) {
    LastMatchGroup& g = group(index);
    const auto u = static_cast<std::size_t>(o);
    if (g.head == 0) {
      g.best = o;
    } else {
      slots_[static_cast<std::size_t>(g.head)].prev = o;
      if (g.best != 0 && cheaper(o, g.best)) {
        g.best = o;
      }
    }
    slots_[u].next = g.head;
    slots_[u].prev = 0;
    g.head = o;
  }

  // o matches again: its old last match no longer offers literals.
  void leave(std::int32_t index, std::int32_t o) {
    LastMatchGroup& g = group(index);
    if (g.position != index) {
      return; // the group is already out of reach
    }
    const auto u = static_cast<std::size_t>(o);
    const std::int32_t before = slots_[u].prev;
    const std::int32_t after = slots_[u].next;
    if (before != 0) {
      slots_[static_cast<std::size_t>(before)].next = after;
    } else {
      g.head = after;
    }
    if (after != 0) {
      slots_[static_cast<std::size_t>(after)].prev = before;
    }
    if (g.best == o) {
      g.best = 0;
    }
  }

  // The cheapest coding of a new-offset match ending at i, for every length
  // limit up to 256: lengths.length[k] is the longest of the cheapest lengths
  // <= k and lengths.bits[k] its cost. The tables of i - 1 are kept.
  void prepareLengths(std::int32_t i) {
    std::swap(current_, previous_);
    LengthTable& table = tables_[current_];
    const std::int32_t top = std::min(kMaxLength, i);
    std::int64_t best = 0;
    std::int32_t bestLength = 1;
    for (std::int32_t length = 1; length <= top; ++length) {
      std::int64_t bits = optBits_[static_cast<std::size_t>(i - length)] + matchLengthCost(length);
      if (length == 1 || bits <= best) {
        best = bits;
        bestLength = length;
      }
      table.bits[static_cast<std::size_t>(length)] = best;
      table.length[static_cast<std::size_t>(length)] = bestLength;
    }
  }

  // ---- stored blocks ----
  Ref allocate(const Block& block) {
    if (free_.empty() && pool_.size() >= collectAt_) {
      collect();
    }
    if (!free_.empty()) {
      Ref id = free_.back();
      free_.pop_back();
      pool_[static_cast<std::size_t>(id)] = block;
      return id;
    }
    pool_.push_back(block);
    return static_cast<Ref>(pool_.size() - 1);
  }

  void markFrom(Ref ref) {
    while (ref >= 0 && marks_[static_cast<std::size_t>(ref)] == 0) {
      marks_[static_cast<std::size_t>(ref)] = 1;
      ref = pool_[static_cast<std::size_t>(ref)].chain;
    }
  }

  // Everything reachable from the per-position blocks and from the state of
  // the offsets stays; the rest goes to the free list.
  void collect() {
    marks_.assign(pool_.size(), 0);
    for (std::int32_t k = 0; k < done_; ++k) {
      markFrom(optChain_[static_cast<std::size_t>(k)]);
    }
    for (std::int32_t o = 1; o <= maxOffset_; ++o) {
      const auto u = static_cast<std::size_t>(o);
      markFrom(slots_[u].lmChain);
      markFrom(slots_[u].lmRef);
      markFrom(slots_[u].llRef);
      markFrom(slots_[u].llPrevChain);
      markFrom(slots_[u].llPrevRef);
    }
    free_.clear();
    std::size_t live = 0;
    for (std::size_t id = pool_.size(); id-- > 0;) {
      if (marks_[id] != 0) {
        ++live;
      } else {
        free_.push_back(static_cast<Ref>(id));
      }
    }
    collectAt_ = std::max<std::size_t>(kFirstCollect, live * 4);
  }

  // The last match of o as a stored block (it must have ended).
  Ref storeLastMatch(std::int32_t o) {
    const auto u = static_cast<std::size_t>(o);
    if (slots_[u].lmRef == kNone) {
      slots_[u].lmRef = allocate({slots_[u].lmIndex, o, slots_[u].lmChain});
    }
    return slots_[u].lmRef;
  }

  // The last literal of o (the one before its current run) as a stored block.
  Ref storeLastLiteral(std::int32_t o) {
    const auto u = static_cast<std::size_t>(o);
    if (slots_[u].llRef == kNone) {
      if (slots_[u].llPrevRef == kNone) {
        slots_[u].llPrevRef = allocate({slots_[u].llPrevIndex, o, slots_[u].llPrevChain});
      }
      slots_[u].llRef = allocate({runStart_[u] - 1, 0, slots_[u].llPrevRef});
    }
    return slots_[u].llRef;
  }

  // ---- runs ----
  StartGroup& startGroup(std::int32_t index) {
    return starts_[static_cast<std::size_t>(index) % kGroups];
  }

  bool inRun(std::int32_t o, std::int32_t start) const {
    const auto u = static_cast<std::size_t>(o);
    return state_[u] != kInactive && runStart_[u] == start;
  }

  static std::int32_t entryOffset(std::uint64_t entry) {
    return static_cast<std::int32_t>(entry & 0xFFFF);
  }

  // Runs that started 256 bytes ago and still go on cost alike from now on.
  void retire(std::int32_t start) {
    StartGroup& g = startGroup(start);
    for (std::uint64_t entry : g.entries) {
      std::int32_t o = entryOffset(entry);
      if (inRun(o, start)) {
        state_[static_cast<std::size_t>(o)] = kLong;
      }
    }
  }

  void startRun(std::int32_t i, std::int32_t o) {
    const auto u = static_cast<std::size_t>(o);
    OffsetSlot& slot = slots_[u];
    StartGroup& g = startGroup(i);
    if (slot.lmIndex != kNoIndex) {
      leave(slot.lmIndex, o);
      // The literal run that ended at i - 1 after the last match of o.
      std::int64_t gap = (i - 1) - slot.lmIndex;
      slot.llBits =
          static_cast<std::int32_t>(std::min(slot.lmBits + 1 + runCost(gap) + 8 * gap, kCapped));
      slot.llPrevIndex = slot.lmIndex;
      slot.llPrevChain = slot.lmChain;
      slot.llPrevRef = slot.lmRef;
      g.entries.push_back((static_cast<std::uint64_t>(slot.llBits) << 16) |
                          static_cast<std::uint64_t>(o));
    } else {
      g.entries.push_back((kNoLiteral << 16) | static_cast<std::uint64_t>(o));
      slot.llBits = -1;
      slot.llPrevIndex = kNoIndex;
      slot.llPrevChain = kNone;
      slot.llPrevRef = kNone;
    }
    slot.llRef = kNone;
    slot.lmChain = kNone;
    slot.lmRef = kNone;
    runStart_[u] = i;
    state_[u] = kActive;
  }

  // The run of o ended at i - 1: its last match is the cheaper of a copy from
  // the last offset and a new offset there.
  void endRun(std::int32_t i, std::int32_t o) {
    const auto u = static_cast<std::size_t>(o);
    OffsetSlot& slot = slots_[u];
    const std::int32_t e = i - 1;
    const LengthTable& table = tables_[previous_];
    const std::int32_t length = std::min(e - runStart_[u] + 1, kSaturated);
    const auto capped = static_cast<std::size_t>(std::min(length, kMaxLength));
    std::int64_t fresh = table.bits[capped] + 8 + offsetCost(o);
    Ref chain = positionRef(e - table.length[capped]);
    if (slot.llBits >= 0 && length <= kMaxLength) {
      std::int64_t repeat = slot.llBits + 1 + gammaBits(static_cast<unsigned>(length));
      if (repeat <= fresh) {
        fresh = repeat;
        chain = storeLastLiteral(o);
      }
    }
    slot.lmBits = static_cast<std::int32_t>(fresh);
    slot.lmIndex = e;
    slot.lmChain = chain;
    slot.lmRef = kNone;
    state_[u] = kInactive;
    join(e, o);
  }

  // Drops the runs of a group that have ended and finds the cheapest again.
  void refresh(StartGroup& g, std::int32_t start) {
    std::size_t kept = 0;
    g.newBest = -1;
    g.lastBest = -1;
    for (std::uint64_t entry : g.entries) {
      if (!inRun(entryOffset(entry), start)) {
        continue;
      }
      if (g.newBest < 0) {
        g.newBest = static_cast<std::int32_t>(kept);
      }
      if ((entry >> 16) != kNoLiteral &&
          (g.lastBest < 0 || entry < g.entries[static_cast<std::size_t>(g.lastBest)])) {
        g.lastBest = static_cast<std::int32_t>(kept);
      }
      g.entries[kept++] = entry;
    }
    g.entries.resize(kept);
    g.lastBound =
        g.lastBest < 0 ? kNoLiteral : g.entries[static_cast<std::size_t>(g.lastBest)] >> 16;
  }

  // Matches of runs that started at one position: the smallest offset is the
  // cheapest new offset; the cheapest literal run before gives the cheapest
  // copy from the last offset. Cached entries are bounds even after their
  // run ended, so most groups are passed over without looking at their runs.
  void offerRuns(std::int32_t i, std::int32_t start, Candidate& best) {
    StartGroup& g = startGroup(start);
    if (g.newBest < 0) {
      return;
    }
    const std::int32_t length = i - start + 1;
    const auto len = static_cast<std::size_t>(length);
    const LengthTable& table = tables_[current_];
    const std::int64_t fresh = table.bits[len] + 8;
    const std::int64_t tail = 1 + gammaBits(static_cast<unsigned>(length));
    const bool newWanted =
        fresh + offsetCost(entryOffset(g.entries[static_cast<std::size_t>(g.newBest)])) <=
        best.bits;
    const bool lastWanted =
        g.lastBest >= 0 && static_cast<std::int64_t>(g.lastBound) + tail <= best.bits;
    if (!newWanted && !lastWanted) {
      return;
    }
    if (!inRun(entryOffset(g.entries[static_cast<std::size_t>(g.newBest)]), start) ||
        (g.lastBest >= 0 &&
         !inRun(entryOffset(g.entries[static_cast<std::size_t>(g.lastBest)]), start))) {
      refresh(g, start);
      if (g.newBest < 0) {
        return;
      }
    }
    std::int32_t o = entryOffset(g.entries[static_cast<std::size_t>(g.newBest)]);
    best.offer(fresh + offsetCost(o), o, Kind::NewOffset, table.length[len]);
    if (g.lastBest >= 0) {
      o = entryOffset(g.entries[static_cast<std::size_t>(g.lastBest)]);
      best.offer(static_cast<std::int64_t>(g.lastBound) + tail, o, Kind::LastOffset, 0);
    }
  }

  // The cheapest literal run after the last match of an offset that ended at
  // j and does not match here. Every such match cost at least optimal[j].
  void offerLiterals(std::int32_t i, std::int32_t j, Candidate& best) {
    LastMatchGroup& g = group(j);
    if (g.head == 0) {
      return;
    }
    const std::int64_t length = i - j;
    const std::int64_t tail = 1 + gammaBits(static_cast<unsigned>(length)) + 8 * length;
    if (g.best == 0) {
      const std::int64_t floor = j < 0 ? -1 : optBits_[static_cast<std::size_t>(j)];
      if (floor + tail > best.bits) {
        return;
      }
      std::int32_t cheapest = g.head;
      for (std::int32_t o = slots_[static_cast<std::size_t>(g.head)].next; o != 0;
           o = slots_[static_cast<std::size_t>(o)].next) {
        if (cheaper(o, cheapest)) {
          cheapest = o;
        }
      }
      g.best = cheapest;
    }
    best.offer(slots_[static_cast<std::size_t>(g.best)].lmBits + tail, g.best, Kind::Literal, 0);
  }

  void visit(std::int32_t i, std::int32_t o, bool match) {
    if (match) {
      startRun(i, o);
    } else {
      endRun(i, o);
    }
  }

  void position(std::int32_t i) {
    const std::int32_t top = std::min(maxOffset_, i);
    prepareLengths(i);
    if (i >= 1) {
      openGroup(i - 1);
    }
    if (i - kMaxLength >= 1) {
      retire(i - kMaxLength);
    }
    StartGroup& fresh = startGroup(i);
    fresh.entries.clear();
    Candidate best;
    std::int32_t longest = INT32_MAX; // smallest offset of a run past 256 bytes

    // Offsets that need work: starts and ends of runs.
    const std::uint8_t current = input_[static_cast<std::size_t>(i)];
    const std::uint8_t* back = reversed_.data() + (n_ - 1 - i);
    const std::uint8_t* state = state_.data();
#ifdef ZORVA_ZX02_SSE2
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(current));
    const __m128i isLong = _mm_set1_epi8(static_cast<char>(kLong));
    const __m128i zero = _mm_setzero_si128();
    for (std::int32_t base = 1; base <= top; base += 16) {
      __m128i equal =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(back + base)), wanted);
      __m128i st = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + base));
      __m128i longMatch = _mm_and_si128(equal, _mm_cmpeq_epi8(st, isLong));
      // Work where "matches" differs from "in a run".
      __m128i inactive = _mm_cmpeq_epi8(st, zero);
      unsigned lanes = top - base >= 15 ? 0xFFFFU : (1U << (top - base + 1)) - 1;
      unsigned work =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_xor_si128(equal, inactive))) & lanes;
      if (longest == INT32_MAX) {
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(longMatch)) & lanes;
        if (hits != 0) {
          longest = base + std::countr_zero(hits);
        }
      }
      if (work == 0) {
        continue;
      }
      unsigned matches = static_cast<unsigned>(_mm_movemask_epi8(equal));
      while (work != 0) {
        int lane = std::countr_zero(work);
        work &= work - 1;
        visit(i, base + lane, ((matches >> lane) & 1) != 0);
      }
    }
#else
    for (std::int32_t o = 1; o <= top; ++o) {
      bool match = back[o] == current;
      std::uint8_t st = state[o];
      if (match && st == kLong) {
        longest = std::min(longest, o);
      }
      if (match == (st == kInactive)) {
        visit(i, o, match);
      }
    }
#endif

    refresh(fresh, i);
    if (longest != INT32_MAX) {
      const LengthTable& table = tables_[current_];
      best.offer(table.bits[kMaxLength] + 8 + offsetCost(longest), longest, Kind::NewOffset,
                 table.length[kMaxLength]);
    }
    for (std::int32_t start = i; start >= std::max(1, i - kMaxLength + 1); --start) {
      offerRuns(i, start, best);
    }
    // Literal runs after the last match of every offset that does not match here.
    for (std::int32_t j = i - 1; j >= std::max(-1, i - kMaxLength); --j) {
      offerLiterals(i, j, best);
    }

    const auto at = static_cast<std::size_t>(i);
    optBits_[at] = best.bits;
    switch (best.kind) {
    case Kind::Literal:
      optOffset_[at] = 0;
      optChain_[at] = storeLastMatch(best.offset);
      break;
    case Kind::LastOffset:
      optOffset_[at] = best.offset;
      optChain_[at] = storeLastLiteral(best.offset);
      break;
    case Kind::NewOffset:
      optOffset_[at] = best.offset;
      optChain_[at] = positionRef(i - best.length);
      break;
    }
    done_ = i + 1;
  }

  // Literal runs reach back at most 256 bytes; one more group is being filled.
  static constexpr std::size_t kGroups = kMaxLength + 1;
  static constexpr std::size_t kFirstCollect = std::size_t{1} << 18;

  std::span<const std::uint8_t> input_;
  std::int32_t n_;
  std::int32_t maxOffset_;
  std::int32_t done_ = 0;

  // Per offset.
  std::vector<std::uint8_t> state_;
  std::vector<OffsetSlot> slots_;
  std::vector<std::int32_t> runStart_;

  // Per position.
  std::vector<std::int64_t> optBits_;
  std::vector<std::int32_t> optOffset_;
  std::vector<Ref> optChain_;
  std::vector<std::uint8_t> reversed_;

  LengthTable tables_[2];
  int current_ = 0;
  int previous_ = 1;
  std::vector<StartGroup> starts_;
  std::vector<LastMatchGroup> groups_;

  std::vector<Block> pool_;
  std::vector<Ref> free_;
  std::vector<std::uint8_t> marks_;
  std::size_t collectAt_ = kFirstCollect;
};

} // namespace

Bytes zx02CompressPrevious(std::span<const std::uint8_t> bytes, int offsetLimit) {
  if (bytes.empty()) {
    return {};
  }
  Parser parser(bytes, std::clamp(offsetLimit, kMaxLength, 32640));
  return zx02WriteSteps(bytes, parser.run());
}

} // namespace atr::test
