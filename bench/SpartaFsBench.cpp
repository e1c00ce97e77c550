// Packing many files into a 16 MB SpartaDOS disk (256-byte sectors) the way
// the packer does it: for every file each directory of its path is looked up
// in a listing (and made when missing), then the file is added.
//   KeptListing:   one file-system object for the whole run, so listings asked
//                  for again between two changes come from its cache;
//   FreshListing:  a new object for every operation, so nothing is kept;
//   MemoisedPaths: as KeptListing, but directory paths already resolved in the
//                  run are not looked up again.
// Each added file is a change, so the listing after it is always built anew:
// only the memo keeps the whole run linear in the number of files.
#include "fs/SpartaFs.h"
#include "names/AtariNames.h"
// The test fixture builder formats the empty disk.
#include "support/SpartaDisks.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using atr::SpartaFs;

constexpr atr::DateTime kTime{2024, 5, 17, 13, 45, 30};

// 5 top directories with 4 subdirectories each with 2 more: 65 directories
// up to three levels deep; file i goes to one of the 40 deepest.
std::string directoryOf(std::size_t i) {
  std::size_t leaf = i % 40;
  return "TOP" + std::to_string(leaf / 8) + "\\SUB" + std::to_string(leaf / 2 % 4) + "\\LEAF" +
         std::to_string(leaf % 2);
}

// The packer's directory lookup: one listing per path component. With a memo
// the directories already found or made in this run are not looked up again.
std::string ensureDirectoryPath(atr::FileSystem& fs, const std::string& path,
                                std::map<std::string, std::string>* memo) {
  if (memo != nullptr) {
    if (auto known = memo->find(atr::toUpperAscii(path)); known != memo->end()) {
      return known->second;
    }
  }
  std::string result;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) {
      end = path.size();
    }
    std::string part = path.substr(start, end - start);
    std::string wanted = atr::toUpperAscii(result.empty() ? part : result + "\\" + part);
    std::string taken;
    for (const auto& row : fs.list(false)) {
      if (row.isDirectory && atr::toUpperAscii(row.path) == wanted) {
        taken = row.name;
      }
    }
    if (taken.empty()) {
      fs.makeDirectory(result, part, kTime);
      taken = part;
    }
    result = result.empty() ? taken : result + "\\" + taken;
    start = end + 1;
  }
  if (memo != nullptr) {
    (*memo)[atr::toUpperAscii(path)] = result;
  }
  return result;
}

void packFiles(benchmark::State& state, bool keepObject, bool memoise) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const atr::Bytes data(2000, 0xA5);
  for (auto _ : state) {
    state.PauseTiming();
    atr::DiskImage image = atr::test::makeSpartaDisk({256, 65535, 0x20, "BENCH"});
    state.ResumeTiming();
    std::unique_ptr<SpartaFs> fs;
    std::map<std::string, std::string> memo;
    auto current = [&]() -> SpartaFs& {
      if (!fs || !keepObject) {
        fs = std::make_unique<SpartaFs>(image, image.sectorCount, image.sectorSize);
      }
      return *fs;
    };
    for (std::size_t i = 0; i < files; ++i) {
      std::string dir = ensureDirectoryPath(current(), directoryOf(i), memoise ? &memo : nullptr);
      current().addFile(dir, "FILE" + std::to_string(i) + ".DAT", data, kTime);
    }
    benchmark::DoNotOptimize(image.data.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}

void BM_SpartaPackKeptListing(benchmark::State& state) { packFiles(state, true, false); }
void BM_SpartaPackFreshListing(benchmark::State& state) { packFiles(state, false, false); }
void BM_SpartaPackMemoisedPaths(benchmark::State& state) { packFiles(state, true, true); }

BENCHMARK(BM_SpartaPackKeptListing)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpartaPackMemoisedPaths)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpartaPackFreshListing)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

atr::DiskImage filledDisk(std::size_t files) {
  atr::DiskImage image = atr::test::makeSpartaDisk({256, 65535, 0x20, "BENCH"});
  SpartaFs fs(image, image.sectorCount, image.sectorSize);
  std::map<std::string, std::string> memo;
  for (std::size_t i = 0; i < files; ++i) {
    std::string dir = ensureDirectoryPath(fs, directoryOf(i), &memo);
    fs.addFile(dir, "FILE" + std::to_string(i) + ".DAT", atr::Bytes(2000, 1), kTime);
  }
  return image;
}

// One listing of a full tree, for scale.
void BM_SpartaList(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  atr::DiskImage image = filledDisk(files);
  for (auto _ : state) {
    SpartaFs fs(image, image.sectorCount, image.sectorSize);
    benchmark::DoNotOptimize(fs.list(false));
  }
}
BENCHMARK(BM_SpartaList)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

// The same listing asked for again between changes (kept by the object).
void BM_SpartaListAgain(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  atr::DiskImage image = filledDisk(files);
  SpartaFs fs(image, image.sectorCount, image.sectorSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fs.list(false));
  }
}
BENCHMARK(BM_SpartaListAgain)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);

} // namespace
