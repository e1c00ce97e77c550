#pragma once
// Freshly formatted DOS 2 family disks built in memory, and an independent
// check of a DOS 2 family disk's VTOC against the files on it.
#include "fs/Detection.h"
#include "image/DiskImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace atr::test {

struct Dos2Format {
  atr::Dos2Variant variant = atr::Dos2Variant::Dos2;
  std::uint32_t sectorCount = 720;
  std::uint16_t sectorSize = 128;
  std::uint32_t clusterSize = 1; // LiteDOS only: 1, 2, 4, ... 64
};

// The usual geometries.
Dos2Format dos1Format();                               // 720 x 128
Dos2Format dos2Format(std::uint16_t sectorSize = 128); // 720 sectors
Dos2Format dos25Format();                              // 1040 x 128
Dos2Format myDosFormat(std::uint32_t sectorCount = 720, std::uint16_t sectorSize = 128);
Dos2Format liteDosFormat(std::uint32_t clusterSize, std::uint32_t sectorCount = 720);

// An empty, freshly formatted disk: boot sector header, VTOC with every
// sector free except the boot sectors, the VTOC and the root directory.
// MyDOS disks get the VTOC code and VTOC sectors that MyDOS itself writes for
// their geometry.
atr::DiskImage formatDos2Disk(const Dos2Format& format);

// The bitmap of a DOS 2 family disk sector by sector, from 0 to the last
// sector (a LiteDOS sector is free when its cluster is), and writing one back.
std::vector<bool> dos2FreeSectors(const atr::DiskImage& image);
void setDos2FreeSectors(atr::DiskImage& image, const std::vector<bool>& free);

// Everything wrong with a DOS 2 family disk that a real DOS would trip over:
// free counters that differ from the bitmap, sectors both free and in use,
// sectors in two chains, broken chains, wrong file numbers and sector counts.
// Empty when the disk is consistent.
std::vector<std::string> dos2Inconsistencies(const atr::DiskImage& image);

} // namespace atr::test
