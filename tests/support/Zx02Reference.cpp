// Straightforward O(n x offsets) parse with one block per step, reference
// counts and a reuse list, exactly as the format's optimal parse is defined.
#include "Zx02Reference.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace atr::test {
namespace {

constexpr std::int64_t kBig = std::int64_t{1} << 40;

std::int64_t gamma(std::int64_t value) {
  return 1 + 2 * (static_cast<int>(std::bit_width(static_cast<std::uint64_t>(value))) - 1);
}
std::int64_t runCost(std::int64_t length) {
  return length >= 1 && length <= 256 ? gamma(length) : kBig;
}
std::int64_t matchLengthCost(std::int64_t length) {
  if (length == 1) {
    return gamma(256);
  }
  return length >= 2 && length <= 256 ? gamma(length - 1) : kBig;
}
std::int64_t offsetCost(std::int64_t offset) {
  return offset <= 32768 ? gamma((offset - 1) / 128 + 1) : kBig;
}

struct Block {
  std::int64_t bits;
  std::int32_t index;
  std::int32_t offset;
  std::int32_t chain;
  std::int32_t references;
};

class Blocks {
public:
  std::int32_t create(std::int64_t bits, std::int32_t index, std::int32_t offset,
                      std::int32_t chain) {
    std::int32_t id = 0;
    if (!reuse_.empty()) {
      id = reuse_.back();
      reuse_.pop_back();
    } else {
      id = static_cast<std::int32_t>(blocks_.size());
      blocks_.push_back({});
    }
    blocks_[static_cast<std::size_t>(id)] = {bits, index, offset, chain, 0};
    if (chain >= 0) {
      ++at(chain).references;
    }
    return id;
  }

  void assign(std::int32_t& slot, std::int32_t block) {
    if (block >= 0) {
      ++at(block).references;
    }
    release(slot);
    slot = block;
  }

  Block& at(std::int32_t id) { return blocks_[static_cast<std::size_t>(id)]; }

private:
  void release(std::int32_t id) {
    while (id >= 0 && --at(id).references == 0) {
      std::int32_t next = at(id).chain;
      reuse_.push_back(id);
      id = next;
    }
  }

  std::vector<Block> blocks_;
  std::vector<std::int32_t> reuse_;
};

using Step = Zx02Step;

std::vector<Step> parse(std::span<const std::uint8_t> in, int offsetLimit) {
  const auto n = static_cast<std::int32_t>(in.size());
  const std::int32_t limit = std::min(offsetLimit, 32640);
  const std::int32_t tables = std::max(1, std::min(offsetLimit, n - 1));
  Blocks blocks;
  std::vector<std::int32_t> lastLiteral(static_cast<std::size_t>(tables) + 1, -1);
  std::vector<std::int32_t> lastMatch(static_cast<std::size_t>(tables) + 1, -1);
  std::vector<std::int32_t> matchLength(static_cast<std::size_t>(tables) + 1, 0);
  std::vector<std::int32_t> optimal(static_cast<std::size_t>(n), -1);
  std::vector<std::int32_t> bestLength(static_cast<std::size_t>(n) + 2, 0);
  bestLength[1] = 1;

  auto consider = [&](std::int32_t i, std::int32_t block) {
    std::int32_t& slot = optimal[static_cast<std::size_t>(i)];
    if (slot < 0 || blocks.at(slot).bits > blocks.at(block).bits) {
      blocks.assign(slot, block);
    }
  };
  auto optimalBits = [&](std::int32_t i) {
    return blocks.at(optimal[static_cast<std::size_t>(i)]).bits;
  };

  blocks.assign(lastMatch[1], blocks.create(-1, -1, 1, -1));
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t s = 1;
    const std::int32_t top = i == 0 ? 1 : std::min(limit, i);
    for (std::int32_t o = 1; o <= top; ++o) {
      const auto u = static_cast<std::size_t>(o);
      if (i > 0 && i >= o &&
          in[static_cast<std::size_t>(i)] == in[static_cast<std::size_t>(i - o)]) {
        if (lastLiteral[u] >= 0) {
          std::int64_t length = i - blocks.at(lastLiteral[u]).index;
          std::int64_t bits = blocks.at(lastLiteral[u]).bits + 1 + runCost(length);
          blocks.assign(lastMatch[u], blocks.create(bits, i, o, lastLiteral[u]));
          consider(i, lastMatch[u]);
        }
        ++matchLength[u];
        if (s < matchLength[u]) {
          std::int64_t bits = optimalBits(i - bestLength[static_cast<std::size_t>(s)]) +
                              matchLengthCost(bestLength[static_cast<std::size_t>(s)]);
          do {
            ++s;
            std::int64_t bits2 = optimalBits(i - s) + matchLengthCost(s);
            if (bits2 <= bits) {
              bestLength[static_cast<std::size_t>(s)] = s;
              bits = bits2;
            } else {
              bestLength[static_cast<std::size_t>(s)] = bestLength[static_cast<std::size_t>(s) - 1];
            }
          } while (s != matchLength[u]);
        }
        std::int32_t length = bestLength[static_cast<std::size_t>(matchLength[u])];
        std::int64_t bits = optimalBits(i - length) + 8 + offsetCost(o) + matchLengthCost(length);
        if (lastMatch[u] < 0 || blocks.at(lastMatch[u]).index != i ||
            blocks.at(lastMatch[u]).bits > bits) {
          blocks.assign(lastMatch[u],
                        blocks.create(bits, i, o, optimal[static_cast<std::size_t>(i - length)]));
          consider(i, lastMatch[u]);
        }
      } else {
        matchLength[u] = 0;
        if (lastMatch[u] >= 0) {
          std::int64_t length = i - blocks.at(lastMatch[u]).index;
          std::int64_t bits = blocks.at(lastMatch[u]).bits + 1 + runCost(length) + 8 * length;
          blocks.assign(lastLiteral[u], blocks.create(bits, i, 0, lastMatch[u]));
          consider(i, lastLiteral[u]);
        }
      }
    }
  }

  std::vector<Step> steps;
  for (std::int32_t id = optimal.back(); blocks.at(id).index >= 0; id = blocks.at(id).chain) {
    steps.push_back({blocks.at(id).index, blocks.at(id).offset});
  }
  std::reverse(steps.begin(), steps.end());
  return steps;
}

class Writer {
public:
  void bit(int value) {
    if (pending_) {
      pending_ = false;
      if (value != 0) {
        out.back() |= 1;
      }
      return;
    }
    if (mask_ == 0) {
      out.push_back(0);
      bitByte_ = out.size() - 1;
      mask_ = 0x80;
    }
    if (value != 0) {
      out[bitByte_] |= mask_;
    }
    mask_ >>= 1;
  }
  void gamma(unsigned value) {
    int top = 31;
    while (((value >> top) & 1) == 0) {
      --top;
    }
    for (int b = top - 1; b >= 0; --b) {
      bit(1);
      bit(static_cast<int>((value >> b) & 1));
    }
    bit(0);
  }
  void pend() { pending_ = true; }

  Bytes out;

private:
  std::size_t bitByte_ = 0;
  std::uint8_t mask_ = 0;
  bool pending_ = true;
};

} // namespace

Bytes zx02CompressReference(std::span<const std::uint8_t> bytes, int offsetLimit) {
  if (bytes.empty()) {
    return {};
  }
  return zx02WriteSteps(bytes, parse(bytes, offsetLimit));
}

Bytes zx02WriteSteps(std::span<const std::uint8_t> bytes, const std::vector<Zx02Step>& steps) {
  Writer w;
  std::int32_t previous = -1;
  std::int32_t lastOffset = 1;
  bool afterLiteral = false;
  for (const Step& step : steps) {
    auto length = static_cast<unsigned>(step.index - previous);
    if (step.offset == 0) {
      w.bit(0);
      w.gamma(length);
      for (std::int32_t k = previous + 1; k <= step.index; ++k) {
        w.out.push_back(bytes[static_cast<std::size_t>(k)]);
      }
      afterLiteral = true;
    } else if (step.offset == lastOffset && afterLiteral) {
      w.bit(0);
      w.gamma(length);
      afterLiteral = false;
    } else {
      w.bit(1);
      w.gamma(static_cast<unsigned>((step.offset - 1) / 128 + 1));
      w.out.push_back(static_cast<std::uint8_t>(((step.offset - 1) % 128) * 2));
      w.pend();
      w.gamma(length == 1 ? 256U : length - 1);
      lastOffset = step.offset;
      afterLiteral = false;
    }
    previous = step.index;
  }
  w.bit(1);
  w.gamma(256);
  return std::move(w.out);
}

} // namespace atr::test
