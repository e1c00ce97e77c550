// The zorva program at work on big disks. The time is the processor time
// (user and system) of the whole zorva process, its start included: the
// wall clock of this shared machine says more about its load than about
// the program.
//   Add:      zorva add of 1000 small files in 50 nested folders into a new,
//             empty 16 MB disk (65535 sectors of 256 bytes)
//   List:     zorva list of that disk
//   Extract:  zorva extract of everything on it
//   ReadWrite: reading the 16 MB image file once into a buffer of its size
//             and writing it once, the yardstick the three are measured
//             against (processor time of this process)
// Argument 0 is a SpartaDOS disk, 1 a MyDOS disk.
#include "support/Dos2Disks.h"
#include "support/RunProgram.h"
#include "support/SpartaDisks.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fsys = std::filesystem;

const fsys::path kZorva = ZORVA_CLI;

void writeFile(const fsys::path& file, const atr::Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

atr::Bytes emptyDisk(bool myDos) {
  if (myDos) {
    return atr::test::formatDos2Disk(atr::test::myDosFormat(65535, 256)).imageBytes();
  }
  atr::test::SpartaFormat format;
  format.sectorSize = 256;
  format.sectorCount = 65535;
  return atr::test::makeSpartaAtr(format);
}

// 5 folders with 9 nested folders each (50 in all), 20 files of 100 to 1000
// bytes in each.
struct Workbench {
  fsys::path root;

  Workbench() {
    root = fsys::temp_directory_path() / "zorva-cli-bench";
    fsys::remove_all(root);
    for (int top = 0; top < 5; ++top) {
      fsys::path folder = root / "tree" / ("TOP" + std::to_string(top));
      for (int depth = 0; depth < 10; ++depth) {
        fsys::create_directories(folder);
        for (int f = 0; f < 20; ++f) {
          std::size_t size = 100 + static_cast<std::size_t>((top * 10 + depth) * 20 + f) * 9 % 901;
          writeFile(folder / ("FILE" + std::to_string(f) + ".DAT"), atr::Bytes(size, 0x5A));
        }
        folder /= "SUB" + std::to_string(depth);
      }
    }
  }
  ~Workbench() { fsys::remove_all(root); }
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;

  fsys::path image(bool myDos) const { return root / (myDos ? "mydos.atr" : "sparta.atr"); }

  void run(benchmark::State& state, const std::vector<std::string>& args) const {
    auto result = atr::test::runProgram(kZorva, args, root);
    if (result.exitCode != 0) {
      state.SkipWithError(result.err.c_str());
    }
    state.SetIterationTime(result.cpuSeconds);
  }
};

Workbench& bench() {
  static Workbench w;
  return w;
}

void Add(benchmark::State& state) {
  bool myDos = state.range(0) == 1;
  atr::Bytes empty = emptyDisk(myDos);
  for (auto _ : state) {
    state.PauseTiming();
    writeFile(bench().image(myDos), empty);
    state.ResumeTiming();
    bench().run(state, {"add", bench().image(myDos).string(), "tree/."});
  }
}

void List(benchmark::State& state) {
  bool myDos = state.range(0) == 1;
  for (auto _ : state) {
    bench().run(state, {"list", bench().image(myDos).string()});
  }
}

void Extract(benchmark::State& state) {
  bool myDos = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    fsys::remove_all(bench().root / "out");
    state.ResumeTiming();
    bench().run(state, {"extract", bench().image(myDos).string(), "-C", "out"});
  }
}

void ReadWrite(benchmark::State& state) {
  bool myDos = state.range(0) == 1;
  for (auto _ : state) {
    std::ifstream in(bench().image(myDos), std::ios::binary | std::ios::ate);
    atr::Bytes bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    writeFile(bench().root / "copy.atr", bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
}

BENCHMARK(Add)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(List)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(Extract)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ReadWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
