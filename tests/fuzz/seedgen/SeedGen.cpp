// Writes fuzzer seeds.
//   fuzz_seedgen OUTDIR IMAGE...   each image as a sector-patch seed of
//                                  FuzzFileSystems in OUTDIR
//   fuzz_seedgen --media SEEDDIR   ATX files, tapes and NoDOS disks made here
//                                  for FuzzImage, FuzzNoDos and
//                                  FuzzFileSystems, in SEEDDIR/<harness>
#include "fs/Detection.h"
#include "fuzz/HarnessSupport.h"
#include "platform/Platform.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"
#include "support/MediaBuilders.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using atr::Bytes;
using namespace atr::test;

void writeSeed(const std::filesystem::path& file, const Bytes& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// ATX files: sound ones, and ones with huge counts, offsets past the end and
// records running past the end.
void atxSeeds(const std::filesystem::path& dir) {
  std::vector<AtxTrack> tracks = {
      {0, {{1, 0, Bytes(128, 1)}, {2, 0x08, Bytes(128, 2)}, {2, 0, Bytes(128, 3)}}},
      {1, {{5, 0x10, {}}, {5, 0x40, Bytes(128, 4)}, {19, 0, Bytes(128, 5)}}},
      {2, {{5, 0, Bytes(128, 0xFF)}, {5, 0, Bytes(128, 0xBF)}}}};
  Bytes sound = atxFile(0, tracks);
  writeSeed(dir / "atx-tracks.atx", sound);
  writeSeed(dir / "atx-double.atx", atxFile(2, {{0, {{1, 0, Bytes(256, 7)}}}}));

  Bytes hugeCount = sound;
  hugeCount[48 + 10] = 0xFF;
  hugeCount[48 + 11] = 0xFF;
  writeSeed(dir / "atx-huge-count.atx", hugeCount);
  Bytes hugeOffsets = sound;
  set32(hugeOffsets, 48 + 20, 0xFFFFFFF0u);         // sector list
  set32(hugeOffsets, 48 + 32 + 8 + 4, 0x7FFFFFFFu); // first sector's data
  writeSeed(dir / "atx-huge-offsets.atx", hugeOffsets);
  Bytes pastEnd = sound;
  set32(pastEnd, 48, static_cast<std::uint32_t>(sound.size()));
  writeSeed(dir / "atx-record-past-end.atx", pastEnd);

  // Files that give no track: cut after the header, a first record too short.
  writeSeed(dir / "atx-header-only.atx", atxFile(0, {}));
  Bytes shortFirst = sound;
  set32(shortFirst, 48, 11);
  writeSeed(dir / "atx-first-record-short.atx", shortFirst);

  atr::DiskImage dos2 = formatDos2Disk(dos2Format());
  atr::createDos2Fs(dos2, {atr::Dos2Variant::Dos2, 720})->addFile("", "A.XEX", counting(700), {});
  writeSeed(dir / "atx-dos2.atx", atxFromImage(dos2));
}

// Tapes: standard files, Turbo 2000 pairs and lone blocks, thousands of tiny
// chunks, a chunk running past the end.
void casSeeds(const std::filesystem::path& dir) {
  Bytes boot = counting(300);
  boot[0] = 0;
  boot[1] = 2;
  std::vector<CasChunk> files = casTapeFile(boot);
  for (const CasChunk& c : casTapeFile(counting(40))) {
    files.push_back(c);
  }
  files.push_back(casRecord(0xFE, {}));
  writeSeed(dir / "cas-files.cas", casFile(files));

  writeSeed(dir / "cas-turbo.cas",
            casFile({turboHeader(3, "GAME", 0x2000, 3, 0x2000), turboBlock(0xFF, {1, 2, 3}),
                     turboHeader(3, "GAME", 0xFFFF, 2, 0), turboBlock(0xFF, {1, 2}),
                     turboHeader(0, "A:B*C?", 0, 0, 0, false), turboBlock(0xFF, {1}, false),
                     turboBlock(0xFF, {9}), turboHeader(3, "LAST", 0, 0, 0)}));

  std::vector<CasChunk> tiny;
  for (int i = 0; i < 2000; ++i) {
    tiny.push_back({i % 2 ? "pwmd" : "data", {static_cast<std::uint8_t>(i), 0}, 0});
  }
  writeSeed(dir / "cas-tiny-chunks.cas", casFile(tiny));

  Bytes pastEnd = casFile(casTapeFile(counting(200)));
  pastEnd[pastEnd.size() - 132 - 4] = 0xFF;
  writeSeed(dir / "cas-past-end.cas", pastEnd);

  // Records whose checksums fail: in the boot records, after them, at the end.
  std::vector<CasChunk> spoilt = casTapeFile(boot);
  spoilt[1].data.back() ^= 0x01;
  for (const CasChunk& c : casTapeFile(counting(40))) {
    spoilt.push_back(c);
  }
  spoilt.back().data.back() ^= 0x01;
  writeSeed(dir / "cas-bad-checksums.cas", casFile(spoilt));

  // Header names a host cannot take as they are, or that clash.
  std::vector<CasChunk> names = casTapeFile(boot);
  for (const char* name : {"..", ".", "CON.XEX", "TRAIL.", "BOOT.BIN", "TAPE1.BIN", "tape1.bin"}) {
    names.push_back(turboHeader(3, name, 0x2000, 1, 0));
    names.push_back(turboBlock(0xFF, {1}));
  }
  writeSeed(dir / "cas-odd-names.cas", casFile(names));
}

struct NoDosSeed {
  const char* name;
  NoDosLayout layout;
};

// NoDOS disks: one program, menus with intro and compressed programs, and
// streams that point outside the disk, decode past $FFFF or never end.
void noDosSeeds(const std::filesystem::path& seeds) {
  NoDosLayout single;
  single.programs = {plainProgram("", 0x2000, 300)};
  NoDosLayout packed;
  packed.bootSectors = 4;
  packed.programs = {packedProgram("", 0x2000, 2000)};
  NoDosLayout menu;
  menu.bootSectors = 7;
  menu.highSpeed = true;
  menu.picture = true;
  menu.intro = atr::test::xexProgram(0x3000, counting(50));
  menu.programs = {packedProgram("ONE.XEX", 0x2000, 600), plainProgram("", 0x4000, 200),
                   packedProgram("THREE.XEX", 0xF000, 4000)};
  // Menu names a host cannot take as they are, or that clash.
  NoDosLayout odd;
  for (const char* name :
       {"..", ".", "CON.XEX", "menu.xex", "BOOT.BIN", "TRAIL.", "A.XEX", "a.xex"}) {
    odd.programs.push_back(plainProgram(name, 0x2000, 20));
  }
  const NoDosSeed layouts[] = {
      {"single", single}, {"packed", packed}, {"menu", menu}, {"odd-names", odd}};

  for (const auto& [name, layout] : layouts) {
    for (std::uint32_t sectors : {48u, 720u}) {
      NoDosLayout l = layout;
      l.sectors = sectors;
      BuiltNoDosDisk built = layOutNoDosDisk(l);
      std::string stem = std::string(name) + "-" + std::to_string(sectors);
      writeSeed(seeds / "FuzzNoDos" / (stem + ".nodos"),
                atr::fuzz::noDosInputFromImage(built.disk));
      if (sectors == 48) {
        writeSeed(seeds / "FuzzImage" / (stem + ".atr"), built.disk.imageBytes());
      } else {
        writeSeed(seeds / "FuzzFileSystems" / (stem + ".patch"),
                  atr::fuzz::patchesFromImage(built.disk));
      }
    }
  }

  // A menu disk cut short: the last programs lie beyond the end of the file.
  {
    NoDosLayout l = menu;
    l.sectors = 48;
    BuiltNoDosDisk built = layOutNoDosDisk(l);
    Bytes cut = built.disk.imageBytes();
    cut.resize(16 + (built.programFirst[1] + 1) * 128);
    writeSeed(seeds / "FuzzImage" / "menu-cut.atr", cut);
    atr::DiskImage shortDisk;
    shortDisk.load(cut);
    writeSeed(seeds / "FuzzNoDos" / "menu-cut.nodos", atr::fuzz::noDosInputFromImage(shortDisk));
  }

  // Streams written by hand after a recognisable boot area.
  const std::uint8_t geometry = 1 | (1 << 4); // three boot sectors, 48 sectors
  const Bytes preamble = streamPreamble(0x2000);
  const std::pair<const char*, Bytes> streams[] = {
      {"past-ffff",
       concat({preamble, {0xFF, 0xFF}, compressedSegment(0xFF00, Bytes(300, 1)), endMark()})},
      {"no-end-mark",
       concat({preamble, {0xFF, 0xFF}, segment(0x2000, Bytes(44 * 128 - 87, 0x4C))})},
      {"menu-outside", concat({streamPreamble(0x0700),
                               {0xFF, 0xFF},
                               menuSegment({{4, "IN.XEX"}, {60000, "OUT.XEX"}}),
                               endMark()})},
  };
  for (const auto& [name, stream] : streams) {
    writeSeed(seeds / "FuzzNoDos" / (std::string(name) + ".nodos"), concat({{geometry}, stream}));
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--media") {
    std::filesystem::path seeds = argv[2];
    atxSeeds(seeds / "FuzzImage");
    casSeeds(seeds / "FuzzImage");
    noDosSeeds(seeds);
    std::cout << "media seeds\n";
    return 0;
  }
  if (argc < 3) {
    std::cerr << "usage: fuzz_seedgen OUTDIR IMAGE... | fuzz_seedgen --media SEEDDIR\n";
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
    writeSeed(out / (file.stem().string() + ".patch"), atr::fuzz::patchesFromImage(image));
    ++written;
  }
  std::cout << written << " seeds\n";
  return 0;
}
