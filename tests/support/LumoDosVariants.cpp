#include "support/LumoDosVariants.h"

#include "fs/FileSystem.h"

#include <cstdio>
#include <ostream>
#include <utility>

namespace zorva_test {

void PrintTo(const LumoDosVariant& v, std::ostream* os) { *os << v.key; }

std::vector<LumoDosVariant> allLumoDosVariants() {
  const std::string dos2 = "LumoDOS (Atari DOS 2 file system)";
  const std::string dos25 = "LumoDOS (Atari DOS 2.5 file system, enhanced density)";
  const std::string dd = "LumoDOS 2 (MyDOS file system, 16-bit sector links)";
  struct Mode {
    const char* name;
    bool writable;
    int files;
  };
  const Mode modes[] = {{"r", false, 1},  {"rw", true, 1},  {"r3", false, 3},
                        {"rw3", true, 3}, {"r8", false, 8}, {"rw8", true, 8}};
  const std::pair<const char*, std::uint32_t> doubles[] = {
      {"180k", 720}, {"360k", 1440}, {"720k", 2880}};
  std::vector<LumoDosVariant> out;
  for (const Mode& m : modes) {
    out.push_back({std::string("lumodos") + m.name, 720, 128, dos2, m.writable, m.files});
    out.push_back({std::string("lumodos") + m.name + "ed", 1040, 128, dos25, m.writable, m.files});
    for (auto [size, sectors] : doubles) {
      out.push_back(
          {std::string("lumodos2") + m.name + "_" + size, sectors, 256, dd, m.writable, m.files});
    }
  }
  out.push_back({"lumodosrw8hs", 720, 128, dos2, true, 8, true});
  out.push_back({"lumodosrw8edhs", 1040, 128, dos25, true, 8, true});
  for (auto [size, sectors] : doubles) {
    out.push_back({std::string("lumodos2rw8_") + size + "hs", sectors, 256, dd, true, 8, true});
  }
  return out;
}

atr::sim::Assembled assembledLumoDos(std::string_view key) {
  return atr::sim::loadAssembled(std::string(ZORVA_LUMODOS_DIR) + "/lumodos_" + std::string(key));
}

std::string lumoListingLine(bool locked, std::string_view name, std::string_view ext,
                            std::uint32_t sectors) {
  char count[8];
  std::snprintf(count, sizeof count, "%03u", sectors);
  std::string line = locked ? "* " : "  ";
  line += std::string(name) + std::string(8 - name.size(), ' ');
  line += std::string(ext) + std::string(3 - ext.size(), ' ');
  return line + " " + count;
}

std::string lumoFreeLine(std::uint32_t sectors) {
  char count[8];
  std::snprintf(count, sizeof count, "%03u", sectors);
  return std::string(count) + " FREE SECTORS";
}

atr::Bytes filePattern(std::size_t length, int seed) {
  atr::Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) {
    b[i] =
        static_cast<std::uint8_t>((i * 7 + i / 251 + static_cast<std::size_t>(seed) * 31) & 0xFF);
  }
  return b;
}

std::vector<std::string> lumoListing(atr::DiskImage& disk) {
  std::vector<std::string> lines;
  auto fs = atr::openFileSystem(disk);
  for (const auto& row : fs->list(false)) {
    const auto dot = row.name.find('.');
    lines.push_back(lumoListingLine(row.isLocked, row.name.substr(0, dot),
                                    dot == std::string::npos ? "" : row.name.substr(dot + 1),
                                    row.sectorCount));
  }
  lines.push_back(lumoFreeLine(fs->freeSectors()));
  return lines;
}

} // namespace zorva_test
