#pragma once
// The LumoDOS template disks as the tests know them: key, geometry, what
// the variant can do; its assembled DOS (labels) from this build; file
// contents for its tests; and the directory listing LumoDOS shows, made from
// what the project's reader lists.
#include "atari/Assembled.h"
#include "image/DiskImage.h"
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zorva_test {

struct LumoDosVariant {
  std::string key;
  std::uint32_t sectors;
  std::uint16_t sectorSize;
  std::string dosName;
  bool writable;
  int files;              // open at once
  bool highSpeed = false; // RW8 HS
};

void PrintTo(const LumoDosVariant& v, std::ostream* os);

// All 35 templates.
std::vector<LumoDosVariant> allLumoDosVariants();

// The DOS of a template as assembled for this build (lumodos_<key>).
atr::sim::Assembled assembledLumoDos(std::string_view key);

// One line of the listing: lock mark, name, extension and sector count as
// Atari DOS 2 shows them; and the last line with the free sectors.
std::string lumoListingLine(bool locked, std::string_view name, std::string_view ext,
                            std::uint32_t sectors);
std::string lumoFreeLine(std::uint32_t sectors);

// File contents that differ from file to file (seed) and from byte to byte.
atr::Bytes filePattern(std::size_t length, int seed);

// The listing of every file of the disk, then its free sectors.
std::vector<std::string> lumoListing(atr::DiskImage& disk);

} // namespace zorva_test
