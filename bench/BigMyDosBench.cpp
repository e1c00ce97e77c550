// A 16 MB MyDOS disk (65535 sectors of 256 bytes, VTOC code 35) made by an
// independent image tool, holding a 12 MB file and a small one:
//   ReadFileOnce: the image file read once into memory with plain stdio, the
//                 yardstick the next three are measured against
//   OpenOnly:     the image opened, nothing more
//   OpenAndList:  the image opened, its DOS recognised and the tree listed
//   ExtractAll:   the same, then every file read out
//   ListLoaded, ReadLoaded: the file-system part alone, on the image already
//                 in memory (recognising the DOS and listing; reading every file)
// OpenOnly, OpenAndList and ExtractAll read the file once more the yardstick's way
// before each run, outside the timing, and report their cost as a multiple
// of that read: x_read_cpu (processor time of the whole process, so both
// threads of a big image's read in two halves) and x_read_wall (elapsed
// time, what the user waits). The goal is no more than 1.
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

const std::filesystem::path kImage =
    std::filesystem::path(ZORVA_TESTDATA) / "mydos" / "mydos_dd65535_dir2atr.atr";

bool haveImage(benchmark::State& state) {
  if (!std::filesystem::exists(kImage)) {
    state.SkipWithError("shared test image missing");
    return false;
  }
  return true;
}

void readOnce(std::size_t size) {
  atr::Bytes bytes(size);
  std::FILE* file = std::fopen(kImage.c_str(), "rb");
  std::size_t got = std::fread(bytes.data(), 1, size, file);
  std::fclose(file);
  benchmark::DoNotOptimize(got);
  benchmark::DoNotOptimize(bytes.data());
}

void ReadFileOnce(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(kImage));
  for (auto _ : state) {
    readOnce(size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Processor and elapsed time of what runs between start and stop, summed.
class Clocks {
public:
  void start() {
    cpu_ = std::clock();
    wall_ = std::chrono::steady_clock::now();
  }
  void stop() {
    cpuSum_ += static_cast<double>(std::clock() - cpu_) / CLOCKS_PER_SEC;
    wallSum_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
  }
  double cpu() const { return cpuSum_; }
  double wall() const { return wallSum_; }

private:
  std::clock_t cpu_ = 0;
  std::chrono::steady_clock::time_point wall_;
  double cpuSum_ = 0;
  double wallSum_ = 0;
};

// Runs work once per iteration, each time after one untimed read of the
// file, and reports work's cost as a multiple of that read.
template <class Work> void againstOneRead(benchmark::State& state, Work work) {
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(kImage));
  const std::u16string path = atr::platform::utf8ToUtf16(kImage.string());
  Clocks yardstick;
  Clocks measured;
  for (auto _ : state) {
    state.PauseTiming();
    yardstick.start();
    readOnce(size);
    yardstick.stop();
    state.ResumeTiming();
    measured.start();
    work(path);
    measured.stop();
  }
  if (yardstick.cpu() > 0 && yardstick.wall() > 0) {
    state.counters["x_read_cpu"] = measured.cpu() / yardstick.cpu();
    state.counters["x_read_wall"] = measured.wall() / yardstick.wall();
  }
}

void OpenAndList(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  againstOneRead(state, [](const std::u16string& path) {
    atr::DiskImage image;
    image.open(path);
    auto fs = atr::openFileSystem(image);
    auto rows = fs->list(false);
    benchmark::DoNotOptimize(rows.data());
  });
}

void OpenOnly(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  againstOneRead(state, [](const std::u16string& path) {
    atr::DiskImage image;
    image.open(path);
    benchmark::DoNotOptimize(image.data.data());
  });
}

void ExtractAll(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  std::uint64_t extracted = 0;
  againstOneRead(state, [&](const std::u16string& path) {
    atr::DiskImage image;
    image.open(path);
    auto fs = atr::openFileSystem(image);
    for (const atr::FileEntry& row : fs->list(false)) {
      if (!row.isDirectory) {
        atr::Bytes data = fs->read(row);
        extracted += data.size();
        benchmark::DoNotOptimize(data.data());
      }
    }
  });
  state.SetBytesProcessed(static_cast<std::int64_t>(extracted));
}

atr::DiskImage loadedImage() {
  atr::DiskImage image;
  image.open(atr::platform::utf8ToUtf16(kImage.string()));
  return image;
}

void ListLoaded(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  atr::DiskImage image = loadedImage();
  for (auto _ : state) {
    auto fs = atr::openFileSystem(image);
    auto rows = fs->list(false);
    benchmark::DoNotOptimize(rows.data());
  }
}

void ReadLoaded(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  atr::DiskImage image = loadedImage();
  auto fs = atr::openFileSystem(image);
  const auto rows = fs->list(false);
  std::uint64_t extracted = 0;
  for (auto _ : state) {
    for (const atr::FileEntry& row : rows) {
      if (!row.isDirectory) {
        atr::Bytes data = fs->read(row);
        extracted += data.size();
        benchmark::DoNotOptimize(data.data());
      }
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(extracted));
}

BENCHMARK(ReadFileOnce)->Name("BigMyDos/ReadFileOnce")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenOnly)->Name("BigMyDos/OpenOnly")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAndList)->Name("BigMyDos/OpenAndList")->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractAll)->Name("BigMyDos/ExtractAll")->Unit(benchmark::kMillisecond);
BENCHMARK(ListLoaded)->Name("BigMyDos/ListLoaded")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLoaded)->Name("BigMyDos/ReadLoaded")->Unit(benchmark::kMillisecond);

} // namespace
