// The NoDOS loaders on the simulated Atari: bytes used against each loader's
// area, and the time to load a 32 KB program, in machine cycles, against the
// bare serial-bus time of the same sectors. The numbers are counters of one
// iteration each (the simulation is deterministic):
//   NoDosLoaderBytes/<id>   used: code and data of the boot sectors before the
//                           check byte; room: B * 128 - 6; resident: bytes in
//                           the stack page; stack: bytes left below them
//   NoDosLoad32K/<id>/<divisor>/<pack>  a typical 32 KB program (code,
//                           graphics, text and tables): cycles from power-on to
//                           the program; bus: the serial frames of the same
//                           reads; ratio = cycles/bus; divisor 40 is the
//                           standard speed, 8 high speed; with pack 1 the
//                           segments are ZX02-packed (packed: the share left)
//   NoDosLoad32KEmulated/<id>/<divisor>  the same program on a disk from the
//                           builder, in atari800 (AltirraOS, real serial
//                           timing; skipped unless ZORVA_ATARI800 names the
//                           emulator): frames from the loader's start to the
//                           program; siov: the frames of a plain loop that
//                           reads the same sectors through SIOV one after the
//                           other and does nothing else; ratio = frames/siov;
//                           divisor 8 is forced into the loader (the emulated
//                           drive does not answer $3F)
#include "atari/AtariMachine.h"
#include "atari800/Atari800.h"
#include "nodos/LoaderResource.h"
#include "nodos/NoDosBuilder.h"
#include "nodos/SegmentCompression.h"
#include "nodos/Xex.h"
#include "support/NoDosDisks.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

using atr::Bytes;
using atr::sim::AtariMachine;
namespace serial = atr::sim::serial;

constexpr std::uint16_t kStart = 0x1000; // the program: $1000-$8FFF
constexpr std::size_t kProgram = 32 * 1024;
constexpr int kPage = 0xA0 - 4;        // the loaders sit right below $A000
constexpr std::uint16_t kRun = 0x0700; // a loop that ends the measurement

// One sector read over the bus: command frame with the least waits on the
// command line around it, ACK, COMPLETE and 129 data bytes with the drive's
// delays, at a POKEY divisor.
std::uint64_t sectorBusTime(std::uint32_t divisor) {
  const std::uint64_t byte = 10ull * serial::bitForDivisor(divisor);
  return serial::kCommandLead + 5 * byte + serial::kCommandTrail + serial::kAckDelay + byte +
         serial::kCompleteDelay + byte + serial::kDataDelay + 129 * byte;
}

// Program bytes in the mix of a typical game or tool: 6502 code (few opcodes,
// recurring addresses), character graphics (tiles with variations), text and
// tables that do not pack.
Bytes typicalProgram() {
  Bytes out;
  unsigned x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return x >> 16;
  };
  static const std::uint8_t kOpcodes[] = {0xA9, 0x8D, 0xAD, 0x20, 0xD0, 0xF0, 0xE8,
                                          0xC8, 0x60, 0x4C, 0x85, 0xA5, 0x9D, 0xBD};
  static const char* const kWords[] = {"PRESS ", "START ", "SCORE ",  "LEVEL ", "GAME ",
                                       "OVER ",  "THE ",   "PLAYER ", "HIGH ",  "TIME "};
  while (out.size() < kProgram) {
    const unsigned kind = next() % 8;
    const std::size_t block = 256;
    if (kind < 4) { // code
      for (std::size_t i = 0; i < block;) {
        const std::uint8_t op = kOpcodes[next() % 14];
        out.push_back(op);
        const unsigned operands = (op == 0xE8 || op == 0xC8 || op == 0x60) ? 0
                                  : (op & 0x0C) == 0x0C || op == 0x20      ? 2
                                                                           : 1;
        for (unsigned k = 0; k < operands; ++k) {
          out.push_back(static_cast<std::uint8_t>(k == 1 ? 0x30 + next() % 4 : next() % 24 * 2));
        }
        i += 1 + operands;
      }
    } else if (kind < 6) { // graphics: 8-byte tiles, some repeated, some changed
      Bytes tile(8);
      for (auto& b : tile) {
        b = static_cast<std::uint8_t>(next());
      }
      for (std::size_t i = 0; i < block; i += 8) {
        if (next() % 3 == 0) {
          tile[next() % 8] = static_cast<std::uint8_t>(next());
        }
        out.insert(out.end(), tile.begin(), tile.end());
      }
    } else if (kind == 6) { // text
      std::size_t n = 0;
      while (n < block) {
        const char* w = kWords[next() % 10];
        for (; *w != 0 && n < block; ++w, ++n) {
          out.push_back(static_cast<std::uint8_t>(*w));
        }
      }
    } else { // tables
      for (std::size_t i = 0; i < block; ++i) {
        out.push_back(static_cast<std::uint8_t>(next()));
      }
    }
  }
  out.resize(kProgram);
  return out;
}

// A 32 KB program in eight segments from $1000 and a run address that stops
// the simulation; packed segments where ZX02 makes them smaller.
Bytes programXex(const Bytes& data, bool pack, double& packedShare) {
  zorva_test::XexWriter w;
  for (std::size_t s = 0; s < 8; ++s) {
    w.segment(static_cast<std::uint16_t>(kStart + s * 4096),
              std::span(data).subspan(s * 4096, 4096));
  }
  const std::uint8_t loop[] = {0x4C, static_cast<std::uint8_t>(kRun),
                               static_cast<std::uint8_t>(kRun >> 8)};
  w.segment(kRun, loop);
  packedShare = 1.0;
  if (!pack) {
    return w.bytes();
  }
  const atr::XexFile file = atr::parseXex(w.bytes(), u"bench.xex");
  const atr::CompressedSegments packed = atr::compressSegments(std::span(&file, 1));
  zorva_test::XexWriter out;
  std::size_t before = 0;
  std::size_t after = 0;
  for (std::size_t i = 0; i < file.segments.size(); ++i) {
    const atr::XexSegment& s = file.segments[i];
    const auto bytes = std::span(file.bytes).subspan(s.dataOffset, s.length());
    const Bytes& z = packed[0][i];
    before += bytes.size();
    if (!z.empty() && z.size() < bytes.size()) {
      out.packed(static_cast<std::uint16_t>(s.start), z);
      after += z.size();
    } else {
      out.segment(static_cast<std::uint16_t>(s.start), bytes);
      after += bytes.size();
    }
  }
  packedShare = static_cast<double>(after) / static_cast<double>(before);
  return out.bytes();
}

struct LoadResult {
  std::uint64_t cycles = 0;
  std::uint64_t bus = 0;
  std::uint32_t sectors = 0;
};

LoadResult load(int loader, const Bytes& xex, std::optional<std::uint8_t> divisor) {
  zorva_test::NoDosLayout layout;
  layout.loaderId = loader;
  layout.page = kPage;
  layout.loadingDisplay = false;
  const zorva_test::NoDosProgram program{xex, kRun, "BENCH.XEX"};
  const zorva_test::NoDosDisk disk = zorva_test::layNoDosDisk(layout, std::span(&program, 1));
  AtariMachine m;
  atr::sim::DriveOptions options;
  options.highSpeedIndex = divisor;
  m.attachAtr(1, disk.atr, options);
  m.powerOn();
  const auto r = m.runUntilPc(kRun, 400'000'000);
  LoadResult result;
  if (r.reason != atr::sim::StopReason::Reached) {
    return result;
  }
  // The OS reads the boot sectors; the loader the stream, at the drive's
  // divisor when it is a high-speed loader on a high-speed drive.
  const std::uint32_t boot = static_cast<std::uint32_t>(disk.loader.bootSectors());
  const bool fast = divisor && (loader == 248 || loader == 249);
  result.cycles = m.cycles();
  result.sectors = disk.streams[0].last - boot;
  result.bus = boot * sectorBusTime(serial::kStandardDivisor) +
               result.sectors * sectorBusTime(fast ? *divisor : serial::kStandardDivisor);
  return result;
}

void report(benchmark::State& state, const LoadResult& r) {
  if (r.cycles == 0) {
    state.SkipWithError("the program did not start");
    return;
  }
  state.counters["cycles"] = static_cast<double>(r.cycles);
  state.counters["bus"] = static_cast<double>(r.bus);
  state.counters["ratio"] = static_cast<double>(r.cycles) / static_cast<double>(r.bus);
  state.counters["sectors"] = r.sectors;
}

void NoDosLoaderBytes(benchmark::State& state) {
  const atr::LoaderResource r = atr::loadLoaderResource(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.bootCode.data());
  }
  // The resident part ends at $01FF and starts one above the stack pointer;
  // its image is the last thing in the boot sectors before the filling.
  const int resident = 0xFF - r.stackValue;
  const int residentStart = 0x0100 + r.stackValue + 1;
  const int image = r.sectorPatchOffset - (r.sectorVariable - residentStart);
  state.counters["used"] = image + resident;
  state.counters["room"] = static_cast<double>(r.bootCode.size() - 6);
  state.counters["resident"] = resident;
  // Without a spinner the sector buffer is $0100-$017F.
  state.counters["stack"] = r.stackValue + 1 - (r.spinnerVariable == 0 ? 0x80 : 0);
}
BENCHMARK(NoDosLoaderBytes)
    ->Arg(274)
    ->Arg(275)
    ->Arg(245)
    ->Arg(246)
    ->Arg(248)
    ->Arg(249)
    ->Iterations(1);

// Args: loader, POKEY divisor of the drive (40: a stock drive), packing.
void NoDosLoad32K(benchmark::State& state) {
  const int loader = static_cast<int>(state.range(0));
  const int divisor = static_cast<int>(state.range(1));
  double share = 1;
  const Bytes xex = programXex(typicalProgram(), state.range(2) != 0, share);
  LoadResult r;
  for (auto _ : state) {
    r = load(loader, xex,
             divisor == serial::kStandardDivisor ? std::nullopt
                                                 : std::optional<std::uint8_t>(divisor));
  }
  report(state, r);
  state.counters["packed"] = share;
}
BENCHMARK(NoDosLoad32K)
    ->Args({274, 40, 0})
    ->Args({275, 40, 0})
    ->Args({245, 40, 0})
    ->Args({246, 40, 0})
    ->Args({248, 40, 0})
    ->Args({249, 40, 0})
    ->Args({248, 8, 0})
    ->Args({249, 8, 0})
    ->Args({275, 40, 1})
    ->Args({246, 40, 1})
    ->Args({249, 40, 1})
    ->Args({249, 8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- in atari800 -------------------------------------------------------------------------

namespace emu = atr::atari800;

constexpr std::uint16_t kDivisor = 0x01FF; // the high-speed loaders' divisor
constexpr std::size_t kAtrHeader = 16;

// The builder's disk of the program for the options of a loader; the run
// address is the loop.
Bytes builtDisk(int loader, Bytes xex) {
  atr::NoDosOptions options;
  options.loadingDisplay = loader != 274;
  options.highSpeed = loader == 248;
  xex.insert(xex.end(), {0xE0, 0x02, 0xE1, 0x02, static_cast<std::uint8_t>(kRun),
                         static_cast<std::uint8_t>(kRun >> 8)});
  atr::test::TempDir dir;
  dir.write("bench.xex", xex);
  atr::buildNoDosDisk({dir.host("bench.xex")}, u"", dir.host("bench.atr"), options);
  return dir.read("bench.atr");
}

// Frames from the loader's start (the OS has read the boot sectors) to the
// program's run address, or 0.
std::uint32_t noDosFrames(int loader, const Bytes& disk, int divisor) {
  const auto resource = atr::loadLoaderResource(loader);
  const auto start = static_cast<std::uint16_t>(disk[kAtrHeader + 2] | disk[kAtrHeader + 3] << 8);
  emu::Options run;
  run.disks = {disk};
  run.steps = {{.at = static_cast<std::uint16_t>(start + 6)}};
  if (divisor != serial::kStandardDivisor) {
    run.steps.push_back({.at = static_cast<std::uint16_t>(start + resource.resumeOffset),
                         .pokes = {{kDivisor, {static_cast<std::uint8_t>(divisor)}}}});
  }
  run.steps.push_back({.at = kRun});
  const emu::Outcome outcome = emu::run(run);
  return outcome.finished ? outcome.last().frames() - outcome.stop(0).frames() : 0;
}

// Frames of the SIOV loop over the sectors after the boot sectors of the
// disk in drive 2, or 0.
std::uint32_t siovFrames(const Bytes& disk) {
  const std::uint32_t first = disk[kAtrHeader + 1] + 1u;
  std::uint32_t last = static_cast<std::uint32_t>((disk.size() - kAtrHeader) / 128);
  auto empty = [&](std::uint32_t sector) {
    const auto at = disk.begin() + static_cast<std::ptrdiff_t>(kAtrHeader + (sector - 1) * 128);
    return std::all_of(at, at + 128, [](std::uint8_t b) { return b == 0; });
  };
  while (last > first && empty(last)) {
    --last;
  }
  const auto loop = emu::program("siovloop");
  Bytes code = loop.bytes;
  auto put = [&](const std::string& label, int offset, std::uint32_t value) {
    code[loop.label(label) - loop.origin + offset] = static_cast<std::uint8_t>(value);
  };
  put("dcb", 1, 2);
  put("dcb", 10, first);
  put("dcb", 11, first >> 8);
  put("last", 0, last);
  put("last", 1, last >> 8);
  atr::test::TempDir dir;
  dir.write("loop.xex",
            zorva_test::XexWriter().segment(loop.origin, code).run(loop.label("run")).bytes());
  atr::buildNoDosDisk({dir.host("loop.xex")}, u"", dir.host("loop.atr"), {});
  emu::Options run;
  run.disks = {dir.read("loop.atr"), disk};
  run.steps = {{.at = loop.label("begin")},
               {.at = loop.label("stop"), .reads = {{loop.label("status"), 1}}}};
  const emu::Outcome outcome = emu::run(run);
  if (!outcome.finished || outcome.last().memory.at(loop.label("status")) != 0) {
    return 0;
  }
  return outcome.last().frames() - outcome.stop(0).frames();
}

// Args: loader, POKEY divisor (40: standard speed).
void NoDosLoad32KEmulated(benchmark::State& state) {
  if (auto why = emu::unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  const int loader = static_cast<int>(state.range(0));
  const int divisor = static_cast<int>(state.range(1));
  double share = 1;
  const Bytes disk = builtDisk(loader, programXex(typicalProgram(), false, share));
  std::uint32_t frames = 0;
  std::uint32_t siov = 0;
  for (auto _ : state) {
    frames = noDosFrames(loader, disk, divisor);
    siov = siovFrames(disk);
  }
  if (frames == 0 || siov == 0) {
    state.SkipWithError("a run did not get to its end");
    return;
  }
  state.counters["frames"] = frames;
  state.counters["siov"] = siov;
  state.counters["ratio"] = static_cast<double>(frames) / siov;
}
BENCHMARK(NoDosLoad32KEmulated)
    ->Args({274, 40})
    ->Args({245, 40})
    ->Args({248, 40})
    ->Args({248, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
