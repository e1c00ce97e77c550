// ZX02 compression speed on a generated corpus of five kinds, at 40 KB (a
// typical program segment) and at 1 MB (the largest programs the builder takes):
//   code      synthesized 6502 machine code: weighted common instructions with
//             realistic operands, and now and then a small data table
//   graphics  character-set glyphs, bitmap rows of one fill byte with one byte
//             in five random, repeated 8-byte tiles and mirrored sprite lines
//   text      ATASCII words from a small vocabulary, spaces and end of lines
//   random    uniformly random bytes
//   runs      runs of one byte up to 600 long and copies of earlier data from
//             up to 3000 bytes back
// Also the production parse against the literal reference parse on the same
// inputs, and the segment compression on all logical processors against one.
// The CPU column is the processor time of the whole process (both threads of
// Zx02CompressTwoThreads, whose Time column is elapsed time):
//
//   build/native/bench/zorva_bench --benchmark_filter='^Zx02Compress(TwoThreads)?/'
#include "nodos/SegmentCompression.h"
#include "platform/Platform.h"
#include "zx02/Zx02.h"

// The reference parse lives with the tests; it is compiled into this program too.
#include "support/Zx02Reference.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using atr::Bytes;

// 6502 code: common instructions with realistic operands (a few zero-page
// cells, hardware registers, addresses near the code, small immediates,
// short branches), with a small table now and then.
Bytes code(std::size_t n, unsigned seed) {
  struct Op {
    std::uint8_t opcode;
    int operand; // 0 none, 1 immediate, 2 zero page, 3 absolute, 4 branch
    int weight;
  };
  static const Op ops[] = {
      {0xA9, 1, 14}, {0x8D, 3, 12}, {0xAD, 3, 8}, {0x85, 2, 8}, {0xA5, 2, 8}, {0x20, 3, 7},
      {0xD0, 4, 6},  {0xF0, 4, 4},  {0x60, 0, 3}, {0xE8, 0, 3}, {0xC8, 0, 3}, {0xCA, 0, 2},
      {0x88, 0, 2},  {0xC9, 1, 4},  {0xA2, 1, 4}, {0xA0, 1, 4}, {0x9D, 3, 4}, {0xBD, 3, 4},
      {0xB9, 3, 3},  {0x99, 3, 3},  {0x18, 0, 2}, {0x69, 1, 2}, {0x4C, 3, 2}, {0x91, 2, 2},
      {0xB1, 2, 2},  {0xE6, 2, 2},  {0x10, 4, 2}, {0x38, 0, 1}, {0xE9, 1, 1}, {0x29, 1, 1},
  };
  int total = 0;
  for (const Op& op : ops) {
    total += op.weight;
  }
  std::mt19937 rng(seed);
  const std::uint16_t hardware[] = {0xD40A, 0xD01A, 0xD200, 0xD201, 0xD20F, 0xD300,
                                    0xD40E, 0xD016, 0xD017, 0x02C4, 0x02C5, 0x0230};
  std::vector<std::uint16_t> labels;
  for (int k = 0; k < 60; ++k) {
    labels.push_back(static_cast<std::uint16_t>(0x2000 + rng() % 0x3000));
  }
  Bytes b;
  while (b.size() < n) {
    if (rng() % 90 == 0) { // a small data table
      std::size_t length = 8 + rng() % 40;
      for (std::size_t k = 0; k < length; ++k) {
        b.push_back(static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : k * 4 + rng() % 4));
      }
      continue;
    }
    int pick = static_cast<int>(rng() % static_cast<unsigned>(total));
    const Op* op = ops;
    while (pick >= op->weight) {
      pick -= op->weight;
      ++op;
    }
    b.push_back(op->opcode);
    switch (op->operand) {
    case 1:
      b.push_back(static_cast<std::uint8_t>(rng() % 2 == 0 ? rng() % 16 : rng()));
      break;
    case 2:
      b.push_back(static_cast<std::uint8_t>(0x80 + rng() % 24));
      break;
    case 3: {
      std::uint16_t a = rng() % 3 == 0 ? hardware[rng() % 12] : labels[rng() % labels.size()];
      b.push_back(static_cast<std::uint8_t>(a));
      b.push_back(static_cast<std::uint8_t>(a >> 8));
      break;
    }
    case 4:
      b.push_back(static_cast<std::uint8_t>(rng() % 2 == 0 ? 0xF0 + rng() % 16 : rng() % 32));
      break;
    default:
      break;
    }
  }
  b.resize(n);
  return b;
}

// Graphics: character-set glyphs, bitmap rows with runs and repeated tiles,
// and sprite shapes.
Bytes graphics(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> tiles;
  for (int t = 0; t < 24; ++t) {
    Bytes tile(8);
    for (auto& x : tile) {
      x = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : (rng() & 0x7E) | 0x18);
    }
    tiles.push_back(tile);
  }
  Bytes b;
  while (b.size() < n) {
    switch (rng() % 4) {
    case 0: // glyphs
      for (int k = 0; k < 8; ++k) {
        b.push_back(static_cast<std::uint8_t>(k == 7 || rng() % 4 == 0 ? 0 : rng() & 0x7C));
      }
      break;
    case 1: { // a bitmap row of 40 bytes with runs
      std::uint8_t fill = rng() % 2 == 0 ? 0x00 : 0x55;
      for (int k = 0; k < 40; ++k) {
        b.push_back(rng() % 5 == 0 ? static_cast<std::uint8_t>(rng()) : fill);
      }
      break;
    }
    case 2: { // repeated tiles
      const Bytes& tile = tiles[rng() % tiles.size()];
      b.insert(b.end(), tile.begin(), tile.end());
      break;
    }
    default: { // a mirrored sprite line
      std::uint8_t v = static_cast<std::uint8_t>(rng());
      b.push_back(v);
      b.push_back(static_cast<std::uint8_t>(((v * 0x0202020202ULL & 0x010884422010ULL) % 1023)));
      break;
    }
    }
  }
  b.resize(n);
  return b;
}

// ATASCII text: words, spaces and end-of-line characters.
Bytes text(std::size_t n, unsigned seed) {
  static const char* const words[] = {"THE",   "PLAYER", "PRESS", "FIRE",     "TO",     "START",
                                      "LEVEL", "SCORE",  "GAME",  "OVER",     "ATARI",  "DISK",
                                      "LOAD",  "ERROR",  "HIGH",  "OPTION",   "SELECT", "A",
                                      "OF",    "AND",    "YOU",   "COMPUTER", "MENU",   "PAUSE"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    for (const char* c = words[rng() % 24]; *c != 0; ++c) {
      b.push_back(static_cast<std::uint8_t>(*c));
    }
    b.push_back(rng() % 9 == 0 ? 0x9B : 0x20);
  }
  b.resize(n);
  return b;
}

Bytes random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) {
    x = static_cast<std::uint8_t>(rng());
  }
  return b;
}

// Long runs of one of a few byte values, and copies of earlier stretches: runs
// of matches past 256 bytes at many offsets at once.
Bytes runs(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const std::size_t length = 1 + rng() % 600;
    if (rng() % 4 == 0 && b.size() > 40) {
      const std::size_t from = b.size() - 1 - rng() % std::min<std::size_t>(b.size() - 1, 3000);
      const std::size_t period = b.size() - from;
      for (std::size_t k = 0; k < length; ++k) {
        b.push_back(b[from + k % period]);
      }
    } else {
      b.insert(b.end(), length, static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : rng() % 3));
    }
  }
  b.resize(n);
  return b;
}

using Maker = Bytes (*)(std::size_t, unsigned);
const Maker kMakers[] = {code, graphics, text, random, runs};
const char* const kNames[] = {"code", "graphics", "text", "random", "runs"};
constexpr int kKinds = 5;

Bytes input(const benchmark::State& state) {
  return kMakers[state.range(0)](static_cast<std::size_t>(state.range(1)) * 1024, 7);
}

void setLabel(benchmark::State& state, const Bytes& in, const Bytes& out) {
  state.SetLabel(std::string(kNames[state.range(0)]) + " " + std::to_string(state.range(1)) +
                 " KB");
  state.counters["in"] = static_cast<double>(in.size());
  state.counters["out"] = static_cast<double>(out.size());
}

// The production compressor alone.
void Zx02Compress(benchmark::State& state) {
  const Bytes in = input(state);
  Bytes out;
  for (auto _ : state) {
    out = atr::zx02Compress(in, atr::kZx02OffsetLimit);
    benchmark::DoNotOptimize(out.data());
  }
  setLabel(state, in, out);
}

// Processor time of this process: the compressors run on one thread, and the
// machine may be busy with other work.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The production compressor, then an older one once on the same input:
// equal output, and both processor times and their ratio as counters.
void versus(benchmark::State& state, Bytes (*older)(std::span<const std::uint8_t>, int),
            const char* olderName) {
  const Bytes in = input(state);
  Bytes out;
  double fastest = 1e30;
  for (auto _ : state) {
    const double t0 = cpuSeconds();
    out = atr::zx02Compress(in, atr::kZx02OffsetLimit);
    fastest = std::min(fastest, cpuSeconds() - t0);
    benchmark::DoNotOptimize(out.data());
  }
  const double t0 = cpuSeconds();
  const Bytes expected = older(in, atr::kZx02OffsetLimit);
  const double olderSeconds = cpuSeconds() - t0;
  if (expected != out) {
    state.SkipWithError((std::string("output differs from the ") + olderName).c_str());
    return;
  }
  setLabel(state, in, out);
  state.counters["production_s"] = fastest;
  state.counters[std::string(olderName) + "_s"] = olderSeconds;
  state.counters["speedup"] = olderSeconds / fastest;
}

// Against the literal reference parse.
void Zx02VersusReference(benchmark::State& state) {
  versus(state, atr::test::zx02CompressReference, "reference");
}

// Against the compressor as it was before its forward pass kept no chains.
void Zx02VersusPrevious(benchmark::State& state) {
  versus(state, atr::test::zx02CompressPrevious, "previous");
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int kb : {40, 1024}) {
      b->Args({kind, kb});
    }
  }
}

// The reference takes minutes beyond a few tens of kilobytes.
void referenceSizes(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int kb : {1, 8, 32, 40}) {
      b->Args({kind, kb});
    }
  }
}

BENCHMARK(Zx02Compress)->Apply(sizes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same input parsed on two threads, as the segment compression does when
// it has two threads for every job: elapsed time, and the processor time of
// both threads.
void Zx02CompressTwoThreads(benchmark::State& state) {
  const Bytes in = input(state);
  Bytes out;
  for (auto _ : state) {
    out = *atr::zx02Compress(in, atr::kZx02OffsetLimit, atr::Zx02Poll{}, 2);
    benchmark::DoNotOptimize(out.data());
  }
  setLabel(state, in, out);
}

BENCHMARK(Zx02CompressTwoThreads)
    ->Apply(sizes)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Real disks beside the checkout, when they are there: 40 KB of sectors after
// the header (a boot disk's program, DOS and utilities, an assembler).
struct RealDisk {
  const char* name;
  const char* path;
  std::size_t header;
};
const RealDisk kRealDisks[] = {
    {"boot disk", "boot/printshop_protected_noDOS.atr", 16},
    {"DOS 2.5 master", "dos25/dos25_master_v2.atr", 16},
    {"assembler", "xfd/quick_assembler_ed.xfd", 0},
    {"headerless game", "edge/headerless_mrrobot.atr", 0},
};

void Zx02CompressRealDisk(benchmark::State& state) {
  const RealDisk& disk = kRealDisks[state.range(0)];
  std::ifstream file(std::filesystem::path(ZORVA_TESTDATA) / disk.path, std::ios::binary);
  const Bytes whole{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (whole.size() < disk.header + 40 * 1024) {
    state.SkipWithError("shared test image missing");
    return;
  }
  const auto first = whole.begin() + static_cast<std::ptrdiff_t>(disk.header);
  const Bytes in(first, first + 40 * 1024);
  Bytes out;
  for (auto _ : state) {
    out = atr::zx02Compress(in, atr::kZx02OffsetLimit);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(disk.name);
  state.counters["in"] = static_cast<double>(in.size());
  state.counters["out"] = static_cast<double>(out.size());
}

BENCHMARK(Zx02CompressRealDisk)
    ->DenseRange(0, static_cast<int>(std::size(kRealDisks)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();
BENCHMARK(Zx02VersusReference)->Apply(referenceSizes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Zx02VersusPrevious)
    ->Apply([](benchmark::internal::Benchmark* b) {
      for (int kind = 0; kind < kKinds; ++kind) {
        b->Args({kind, 40});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Segment compression of a disk's worth of programs: four files of 40, 32,
// 8 and 1 KB segments of every kind, on one thread and on all of them.
void CompressSegments(benchmark::State& state) {
  std::vector<atr::XexFile> files;
  unsigned seed = 1;
  for (int kind = 0; kind < 4; ++kind) {
    Bytes xex = {0xFF, 0xFF};
    unsigned address = 0x2000;
    for (int kb : {40, 32, 8, 1}) {
      if (address + kb * 1024 > 0xC000) {
        address = 0x2000;
      }
      const Bytes data = kMakers[kind](static_cast<std::size_t>(kb) * 1024, seed++);
      const unsigned end = address + static_cast<unsigned>(data.size()) - 1;
      for (unsigned v : {address, end}) {
        xex.push_back(static_cast<std::uint8_t>(v));
        xex.push_back(static_cast<std::uint8_t>(v >> 8));
      }
      xex.insert(xex.end(), data.begin(), data.end());
      address = end + 1;
    }
    files.push_back(atr::parseXex(std::move(xex), u"BENCH.XEX"));
  }
  const unsigned threads = state.range(0) == 0 ? atr::platform::logicalProcessorCount()
                                               : static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    atr::CompressedSegments result = atr::compressSegments(files, threads);
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(std::to_string(threads) + " thread(s)");
}

BENCHMARK(CompressSegments)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
