#pragma once
// What the DOS detection finds on an image, before any file system is built,
// and the constructors the factory calls for each family.
#include "fs/FileSystem.h"
#include "nodos/NoDosFormat.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace atr {

enum class Dos2Variant { Dos1, Dos2, Dos25, MyDos, LiteDos, UnknownVtoc };

struct Dos2Layout {
  Dos2Variant variant = Dos2Variant::Dos2;
  std::uint32_t sectorCount = 0;
  std::uint32_t clusterSize = 1; // LiteDOS: sectors per cluster
  std::uint32_t vtocSectors = 1; // MyDOS: VTOC sectors, growing down from 360
};

struct Dos4Geometry {
  std::uint32_t sectorSize = 128;
  std::uint32_t sectorCount = 0;
  std::uint32_t sectorsPerCluster = 6;
  std::uint32_t dirCluster = 66;
  std::uint32_t vtocSectors = 1;
};

struct Dos3Layout {
  std::uint32_t blocks = 87; // 1 KB blocks from sector 25, as the format mark says
};

enum class FsFamily { None, Boot, Sparta, DosXe, Dos2, Dos4, Dos3 };

struct Detected {
  FsFamily family = FsFamily::None;
  Dos2Layout dos2{};
  Dos4Geometry dos4{};
  Dos3Layout dos3{};
};

// The family tests of the factory in their fixed order (NoDOS/tape, SpartaDOS,
// DOS XE, DOS 3, DOS 2 family, DOS 4); the first that matches wins.
Detected detectFamily(const DiskImage& image);

// Sets dosTag, lumoDos and lumoDos2 from the boot sectors or DOS.SYS.
void detectDosTags(FileSystem& fs, const DiskImage& image);

// DOS 4 cluster addressing: cluster numbers start at 8 and skip 128.
inline std::uint32_t dos4ClusterFirstSector(std::uint32_t cluster, std::uint32_t k) {
  return cluster <= 128 ? (cluster - 8) * k + 1 : (cluster - 9) * k + 1;
}
// First sector of the VTOC that ends the two clusters from dirCluster.
inline std::uint32_t dos4VtocFirstSector(const Dos4Geometry& g) {
  std::uint32_t s = (g.dirCluster - 6) * g.sectorsPerCluster - g.vtocSectors + 1;
  return g.dirCluster + 2 > 128 ? s - g.sectorsPerCluster : s;
}

// Atari DOS 3: the format mark in the first directory slot (sector 16: 14
// zero bytes, the number of blocks, $A5) on a disk of 128-byte sectors that
// holds that many blocks.
std::optional<Dos3Layout> detectDos3(const DiskImage& image);

// Constructors of the concrete classes, each defined beside its class.
std::unique_ptr<FileSystem> createBootFs(DiskImage& image);
std::unique_ptr<FileSystem> createSpartaFs(DiskImage& image, std::uint32_t sectorCount,
                                           std::uint32_t sectorSize);
std::unique_ptr<FileSystem> createDosXeFs(DiskImage& image);
std::unique_ptr<FileSystem> createDos2Fs(DiskImage& image, const Dos2Layout& layout);
std::unique_ptr<FileSystem> createDos4Fs(DiskImage& image, const Dos4Geometry& geometry);
std::unique_ptr<FileSystem> createDos3Fs(DiskImage& image, const Dos3Layout& layout);

// The DOS XE way of reading a 256-byte cluster: sectors 2x and 2x+1 on
// 128-byte disks, sector x on 256-byte disks. Throws when out of range.
Bytes readDosXeCluster(const DiskImage& image, std::uint32_t cluster);

} // namespace atr
