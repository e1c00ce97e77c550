// Packing many host files, spread over nested folders, into big images
// through the packer's own core (flag 2: folders are recreated):
//   Sparta: a 16 MB SpartaDOS disk of 65535 sectors of 256 bytes
//   MyDos:  a MyDOS disk of 65535 sectors of 256 bytes
// The argument is the number of files. 5 top folders hold 8 subfolders each,
// which hold 8 leaf folders each; file i goes into leaf folder i mod 320.
#include "platform/Text.h"
#include "plugin/Packing.h"
#include "support/Dos2Disks.h"
#include "support/SpartaDisks.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fsys = std::filesystem;

std::string leafOf(std::size_t i) {
  std::size_t leaf = i % 320;
  return "T" + std::to_string(leaf / 64) + "/S" + std::to_string(leaf / 8 % 8) + "/L" +
         std::to_string(leaf % 8);
}

// The host tree and the list of items as the host passes it.
struct Sources {
  fsys::path root;
  std::vector<std::u16string> items;

  explicit Sources(std::size_t files) {
    root = fsys::temp_directory_path() / ("zorva-bench-" + std::to_string(files));
    fsys::remove_all(root);
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < files; ++i) {
      std::string leaf = leafOf(i);
      fsys::create_directories(root / leaf);
      std::ofstream(root / leaf / ("F" + std::to_string(i) + ".DAT")) << std::string(100, 'x');
    }
    for (const auto& entry : fsys::recursive_directory_iterator(root)) {
      std::string relative = fsys::relative(entry.path(), root).string();
      for (char& c : relative) {
        c = c == '/' ? '\\' : c;
      }
      if (entry.is_directory()) {
        relative += "\\";
      }
      items.push_back(atr::platform::utf8ToUtf16(relative));
    }
    // Folders before what they hold, as the host lists them.
    std::sort(items.begin(), items.end());
  }
  ~Sources() { fsys::remove_all(root); }
};

void packInto(benchmark::State& state, const atr::Bytes& emptyDisk) {
  Sources sources(static_cast<std::size_t>(state.range(0)));
  fsys::path target = fsys::temp_directory_path() / "zorva-bench-target.atr";
  atr::Settings settings;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(target, std::ios::binary)
        .write(reinterpret_cast<const char*>(emptyDisk.data()),
               static_cast<std::streamsize>(emptyDisk.size()));
    state.ResumeTiming();
    int rc = atr::packCore(atr::platform::utf8ToUtf16(target.string()), u"",
                           atr::platform::utf8ToUtf16(sources.root.string()), sources.items, 2,
                           settings, u"");
    if (rc != 0) {
      state.SkipWithError("pack failed");
      break;
    }
  }
  fsys::remove(target);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Sparta(benchmark::State& state) {
  atr::test::SpartaFormat format;
  format.sectorSize = 256;
  format.sectorCount = 65535;
  packInto(state, atr::test::makeSpartaAtr(format));
}

void MyDos(benchmark::State& state) {
  auto image = atr::test::formatDos2Disk(atr::test::myDosFormat(65535, 256));
  packInto(state, image.imageBytes());
}

BENCHMARK(Sparta)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(MyDos)->Arg(100)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
