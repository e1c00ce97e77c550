// A 16 MB MyDOS disk (65535 sectors of 256 bytes, VTOC code 35) made by an
// independent image tool, holding a 12 MB file and a small one:
//   ReadFileOnce: the image file read once into memory with plain stdio, the
//                 yardstick the other two are measured against
//   OpenAndList:  the image opened, its DOS recognised and the tree listed
//   ExtractAll:   the same, then every file read out
//   ListLoaded, ReadLoaded: the file-system part alone, on the image already
//                 in memory (recognising the DOS and listing; reading every file)
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cstdio>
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

void ReadFileOnce(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(kImage));
  for (auto _ : state) {
    atr::Bytes bytes(size);
    std::FILE* file = std::fopen(kImage.c_str(), "rb");
    std::size_t got = std::fread(bytes.data(), 1, size, file);
    std::fclose(file);
    benchmark::DoNotOptimize(got);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void OpenAndList(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  const std::u16string path = atr::platform::utf8ToUtf16(kImage.string());
  for (auto _ : state) {
    atr::DiskImage image;
    image.open(path);
    auto fs = atr::openFileSystem(image);
    auto rows = fs->list(false);
    benchmark::DoNotOptimize(rows.data());
  }
}

void ExtractAll(benchmark::State& state) {
  if (!haveImage(state)) {
    return;
  }
  const std::u16string path = atr::platform::utf8ToUtf16(kImage.string());
  std::uint64_t extracted = 0;
  for (auto _ : state) {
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
  }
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

BENCHMARK(ReadFileOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenAndList)->Unit(benchmark::kMillisecond);
BENCHMARK(ExtractAll)->Unit(benchmark::kMillisecond);
BENCHMARK(ListLoaded)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLoaded)->Unit(benchmark::kMillisecond);

} // namespace
