// Building a NoDOS menu disk of ten programs of 20-40 KB with packing on,
// against compressing the same segments one after the other on one thread:
// the build should cost no more than the compression and use every core.
#include "nodos/NoDosBuilder.h"
#include "nodos/SegmentCompression.h"
#include "nodos/Xex.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include "support/NoDosDisks.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

using atr::Bytes;

// Program bytes that pack like real ones: 6502-like code with repeated
// idioms, then graphics with runs and repeated tiles.
Bytes programData(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> idioms;
  for (int k = 0; k < 40; ++k) {
    Bytes idiom(3 + rng() % 9);
    for (auto& b : idiom) {
      b = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0x8D : rng());
    }
    idioms.push_back(idiom);
  }
  Bytes out;
  while (out.size() < n / 2) {
    if (rng() % 3 == 0) {
      const Bytes& idiom = idioms[rng() % idioms.size()];
      out.insert(out.end(), idiom.begin(), idiom.end());
    } else {
      out.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  while (out.size() < n) {
    const std::uint8_t fill = rng() % 2 == 0 ? 0x00 : 0x55;
    for (int k = 0; k < 40; ++k) {
      out.push_back(rng() % 6 == 0 ? static_cast<std::uint8_t>(rng()) : fill);
    }
  }
  out.resize(n);
  return out;
}

struct MenuDisk {
  atr::test::TempDir dir;
  std::vector<std::u16string> paths;
  std::vector<atr::XexFile> files;
};

// Ten programs of 20 to 40 KB in two segments each, with a run address.
MenuDisk& menuDisk() {
  static MenuDisk d;
  if (d.paths.empty()) {
    for (int i = 0; i < 10; ++i) {
      const std::size_t size = (20 + 2 * static_cast<std::size_t>(i)) * 1024;
      zorva_test::XexWriter x;
      x.segment(0x2000, programData(size - 4096, 100 + i))
          .segment(0xA000, programData(4096, 200 + i))
          .run(0x2000);
      const std::string name = "game" + std::to_string(i) + ".xex";
      d.dir.write(name, x.bytes());
      d.paths.push_back(d.dir.host(name));
      d.files.push_back(atr::parseXex(x.bytes(), d.paths.back()));
    }
  }
  return d;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Processor time of the whole process, every thread counted: on a machine
// busy with other work the wall times say little about the threads, the
// processor times still say what the build costs.
double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// One build of the whole disk and one serial compression of its segments per
// iteration; the counters give both wall times and the speed-up.
void NoDosMenuBuildVersusSerialCompression(benchmark::State& state) {
  MenuDisk& disk = menuDisk();
  atr::NoDosOptions options;
  options.pack = true;
  const std::u16string output = disk.dir.host("menu.atr");
  double build = 0;
  double serial = 0;
  double buildCpu = 0;
  double serialCpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    atr::NoDosResult result = atr::buildNoDosDisk(disk.paths, u"", output, options);
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = cpuSeconds();
    atr::CompressedSegments packed = atr::compressSegments(disk.files, 1);
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = cpuSeconds();
    benchmark::DoNotOptimize(result.warnings.data());
    benchmark::DoNotOptimize(packed.data());
    build += seconds(t1 - t0);
    serial += seconds(t2 - t1);
    buildCpu += c1 - c0;
    serialCpu += c2 - c1;
  }
  const auto n = static_cast<double>(state.iterations());
  const double cores = atr::platform::logicalProcessorCount();
  state.counters["build_s"] = build / n;
  state.counters["serial_compression_s"] = serial / n;
  state.counters["speedup"] = serial / build;
  state.counters["speedup_per_core"] = serial / build / cores;
  state.counters["cores"] = cores;
  state.counters["build_cpu_s"] = buildCpu / n;
  state.counters["serial_compression_cpu_s"] = serialCpu / n;
}
BENCHMARK(NoDosMenuBuildVersusSerialCompression)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
