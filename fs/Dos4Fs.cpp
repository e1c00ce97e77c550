// Atari DOS 4. Cluster numbers start at 8 and the numbering skips 128; the
// directory and the VTOC share the two clusters from the directory cluster.
// The VTOC's bytes 8..255 are the cluster map: byte x holds the successor of
// cluster x, or, when below 8, marks x as the last cluster of its chain and
// gives the index of the last sector used in it.
#include "fs/Dos4Fs.h"
#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>

namespace atr {

namespace {

constexpr std::size_t kSlotSize = 16;
constexpr std::size_t kVtocBytes = 256;
constexpr std::uint32_t kFirstCluster = 8;
constexpr std::uint32_t kUnusedCluster = 128;
constexpr std::uint32_t kMaxChainClusters = 256;

// Directory slot flags.
constexpr std::uint8_t kFlagDeleted = 0x80;
constexpr std::uint8_t kFlagLocked = 0x20;
constexpr std::uint8_t kFlagUnlisted = 0x01; // a live slot with this bit is not listed

// Slot fields.
constexpr std::size_t kLastByteIndex = 2;
constexpr std::size_t kFirstClusterAt = 3;
constexpr std::size_t kNameAt = 5;
constexpr std::size_t kExtAt = 13;

std::string clusterOutOfRange(std::uint32_t cluster) {
  return "cluster " + std::to_string(cluster) + " out of range";
}

// The bytes of count sectors from the first sector of a cluster: appended to
// out when it is given, counted in any case.
std::size_t gatherClusters(const DiskImage& image, const Dos4Geometry& g, std::uint32_t cluster,
                           std::uint32_t count, Bytes* out) {
  const std::uint64_t first = dos4ClusterFirstSector(cluster, g.sectorsPerCluster);
  const std::uint64_t end = first + count;
  if (first == 0 || end - 1 > std::min(g.sectorCount, image.sectorCount)) {
    throw AtrError(clusterOutOfRange(cluster));
  }
  std::size_t bytes = 0;
  for (std::uint64_t n = first; n < end; ++n) {
    auto sector = image.sector(static_cast<std::uint32_t>(n));
    if (out != nullptr) {
      out->insert(out->end(), sector.begin(), sector.end());
    }
    bytes += sector.size();
  }
  return bytes;
}

Bytes readDirectory(const DiskImage& image, const Dos4Geometry& g) {
  Bytes dir;
  gatherClusters(image, g, g.dirCluster, 2 * g.sectorsPerCluster - g.vtocSectors, &dir);
  return dir;
}

// The VTOC sectors joined, padded with zeros to 256 bytes.
Bytes readVtoc(const DiskImage& image, const Dos4Geometry& g) {
  Bytes vtoc;
  const std::uint32_t first = dos4VtocFirstSector(g);
  for (std::uint32_t i = 0; i < g.vtocSectors; ++i) {
    auto sector = image.sector(first + i);
    vtoc.insert(vtoc.end(), sector.begin(), sector.end());
  }
  vtoc.resize(std::max(vtoc.size(), kVtocBytes), 0);
  return vtoc;
}

std::uint32_t highestCluster(const Dos4Geometry& g) {
  const std::uint32_t below = g.sectorCount / g.sectorsPerCluster + 7;
  return below < kUnusedCluster ? below : below + 1;
}

struct Walk {
  bool ok = false;
  std::size_t bytes = 0; // file bytes gathered
  Bytes data;            // those bytes, when asked for
  std::uint32_t clusters = 0;
};

// Follows a file's clusters through the map, counting (and with withData
// gathering) its bytes into walk. Leaves walk.ok false when the chain leaves
// the valid clusters or does not end within 256 clusters; a cluster beyond the
// disk throws, with walk holding what was gathered before it.
void walkClusters(const DiskImage& image, const Dos4Geometry& g, std::span<const std::uint8_t> map,
                  std::span<const std::uint8_t> slot, bool withData, Walk& walk) {
  const std::uint32_t k = g.sectorsPerCluster;
  const std::uint32_t clusterBytes = k * g.sectorSize;
  const std::uint32_t highest = highestCluster(g);
  std::uint32_t x = le::u8(slot, kFirstClusterAt);
  for (;;) {
    if (x < kFirstCluster || x > highest || x == kUnusedCluster) {
      return;
    }
    ++walk.clusters;
    const std::uint32_t next = le::u8(map, x);
    const std::size_t got = gatherClusters(image, g, x, k, withData ? &walk.data : nullptr);
    if (next < kFirstCluster) {
      const std::size_t used = std::min<std::size_t>(
          {clusterBytes, next * g.sectorSize + le::u8(slot, kLastByteIndex) + 1u, got});
      walk.bytes += used;
      if (withData) {
        walk.data.resize(walk.bytes);
      }
      walk.ok = true;
      return;
    }
    walk.bytes += got;
    if (walk.clusters >= kMaxChainClusters) {
      return;
    }
    x = next;
  }
}

} // namespace

Dos4Fs::Dos4Fs(DiskImage& image, const Dos4Geometry& geometry)
    : ReadOnlyFs(image), geometry_(geometry) {}

std::vector<FileEntry> Dos4Fs::list(bool showDeleted) {
  const Bytes dir = readDirectory(image, geometry_);
  const Bytes map = readVtoc(image, geometry_);
  std::vector<FileEntry> rows;
  for (std::size_t index = 0; (index + 1) * kSlotSize <= dir.size(); ++index) {
    auto slot = std::span(dir).subspan(index * kSlotSize, kSlotSize);
    const std::uint8_t flag = slot[0];
    if (flag == 0) {
      break;
    }
    const bool deleted = (flag & kFlagDeleted) != 0;
    if (deleted ? !showDeleted : (flag & kFlagUnlisted) != 0) {
      continue;
    }
    FileEntry row;
    row.name = atariToHostName(slot.data() + kNameAt, slot.data() + kExtAt);
    row.path = row.name;
    row.isDeleted = deleted;
    row.isLocked = !deleted && (flag & kFlagLocked) != 0;
    row.firstSector = slot[kFirstClusterAt];
    row.dirLocator = 0;
    row.dirIndex = static_cast<std::uint32_t>(index);
    Walk walk;
    try {
      walkClusters(image, geometry_, map, slot, false, walk);
    } catch (const AtrError&) {
      walk.ok = false;
    }
    row.size = static_cast<std::uint32_t>(walk.bytes);
    row.chainDamaged = !walk.ok;
    row.sectorCount = walk.ok ? walk.clusters * geometry_.sectorsPerCluster : 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

Bytes Dos4Fs::read(const FileEntry& entry) {
  const Bytes dir = readDirectory(image, geometry_);
  const std::uint64_t at = std::uint64_t{entry.dirIndex} * kSlotSize;
  if (at + kSlotSize > dir.size()) {
    throw AtrError("directory entry out of range");
  }
  const Bytes map = readVtoc(image, geometry_);
  Walk walk;
  walkClusters(image, geometry_, map, std::span(dir).subspan(at, kSlotSize), true, walk);
  if (!walk.ok && !entry.isDeleted) {
    throw AtrError("damaged cluster chain in " + entry.path);
  }
  return std::move(walk.data);
}

std::uint32_t Dos4Fs::freeSectors() {
  return readVtoc(image, geometry_)[3] * geometry_.sectorsPerCluster;
}

std::unique_ptr<FileSystem> createDos4Fs(DiskImage& image, const Dos4Geometry& geometry) {
  return std::make_unique<Dos4Fs>(image, geometry);
}

} // namespace atr
