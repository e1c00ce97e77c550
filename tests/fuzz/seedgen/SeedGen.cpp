// Writes fuzzer seeds: each image file named on the command line becomes a
// sector-patch seed for FuzzFileSystems in the output folder.
//   fuzz_seedgen OUTDIR IMAGE...
#include "fuzz/HarnessSupport.h"
#include "platform/Platform.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: fuzz_seedgen OUTDIR IMAGE...\n";
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  int written = 0;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path file = argv[i];
    atr::DiskImage image;
    try {
      image.open(file.u16string());
    } catch (const atr::AtrError&) {
      continue;
    }
    atr::Bytes seed = atr::fuzz::patchesFromImage(image);
    std::ofstream(out / (file.stem().string() + ".patch"), std::ios::binary)
        .write(reinterpret_cast<const char*>(seed.data()),
               static_cast<std::streamsize>(seed.size()));
    ++written;
  }
  std::cout << written << " seeds\n";
  return 0;
}
