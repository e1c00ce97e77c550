// Writes one sample of every medium without a file system of its own, and an
// ATX disk with a DOS, into a folder.
//   zorva_media_samples OUTDIR
#include "fs/Detection.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"
#include "support/MediaBuilders.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using atr::Bytes;
using namespace atr::test;

void write(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zorva_media_samples OUTDIR\n";
    return 2;
  }
  std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);

  NoDosLayout menu;
  menu.bootSectors = 7;
  menu.highSpeed = true;
  menu.picture = true;
  menu.intro = xexProgram(0x3000, counting(400));
  menu.programs = {packedProgram("FIRST.XEX", 0x2000, 9000), plainProgram("", 0x4000, 3000),
                   packedProgram("NEXT:ONE", 0x8000, 500)};
  write(out / "nodos-menu.atr", layOutNoDosDisk(menu).disk.imageBytes());
  NoDosLayout single;
  single.bootSectors = 4;
  single.programs = {packedProgram("", 0x2000, 20000)};
  write(out / "nodos-single.atr", layOutNoDosDisk(single).disk.imageBytes());

  Bytes boot = counting(600);
  boot[0] = 0;
  boot[1] = 3;
  std::vector<CasChunk> tape = casTapeFile(boot);
  for (const CasChunk& c :
       {turboHeader(3, "GAME", 0x2000, 3, 0x2000), turboBlock(0xFF, {0xA9, 0x00, 0x60}),
        turboHeader(3, "game", 0x3000, 1, 0x3000), turboBlock(0xFF, {0x60}, false),
        turboHeader(4, "A:B*C?\x01", 0, 2, 0), turboBlock(0xFF, {1, 2}),
        turboBlock(0xFF, counting(300))}) {
    tape.push_back(c);
  }
  write(out / "turbo.cas", casFile(tape));

  // A tape whose first file has a record with a bad checksum, and Turbo
  // blocks whose names a host cannot take as they stand or would merge.
  std::vector<CasChunk> damaged = casTapeFile(counting(300, 7));
  damaged[1].data.back() ^= 0x01;
  for (const CasChunk& c : casTapeFile(counting(40, 9))) {
    damaged.push_back(c);
  }
  for (const char* name : {"..", ".", "CON.XEX", "TRAIL.", "tape2.bin", "nul"}) {
    damaged.push_back(turboHeader(3, name, 0x2000, 1, 0x2000));
    damaged.push_back(turboBlock(0xFF, {0x60}));
  }
  write(out / "damaged.cas", casFile(damaged));

  atr::DiskImage bootOnly = blankImage(720, 128);
  for (std::size_t i = 0; i < 5 * 128; ++i) {
    bootOnly.data[i] = static_cast<std::uint8_t>(i * 5 + 3);
  }
  bootOnly.data[0] = 0;
  bootOnly.data[1] = 5;
  write(out / "boot.atx", atxFromImage(bootOnly));

  atr::DiskImage dos2 = formatDos2Disk(dos2Format());
  auto fs = atr::createDos2Fs(dos2, {atr::Dos2Variant::Dos2, 720});
  fs->addFile("", "GAME.XEX", counting(5000), {});
  fs->addFile("", "README.TXT", counting(100, 65), {});
  write(out / "dos2.atx", atxFromImage(dos2));
  return 0;
}
