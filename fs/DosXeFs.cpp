// Atari DOS XE. Space is allocated in 256-byte clusters (two sectors on
// 128-byte disks, one on 256-byte disks). Cluster 4 holds the disk's counts;
// a directory is a chain of clusters with five 49-byte slots each; a file is
// reached through up to twelve map clusters, each listing up to 125 data
// clusters of 250 bytes of data.
#include "fs/DosXeFs.h"
#include "fs/Detection.h"
#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <set>
#include <span>

namespace atr {

namespace {

constexpr std::size_t kClusterBytes = 256;
constexpr std::uint32_t kInfoCluster = 4;
constexpr std::size_t kRootClusterAt = 29; // in the boot sector

// Cluster 4.
constexpr std::size_t kClusterCountAt = 2;
constexpr std::size_t kFreeClustersAt = 4;

// Directory clusters.
constexpr std::size_t kSlotSize = 49;
constexpr std::uint32_t kSlotsPerCluster = 5;
constexpr std::size_t kNextDirClusterAt = 248;

// Slot fields.
constexpr std::size_t kNameAt = 1;
constexpr std::size_t kExtAt = 9;
constexpr std::size_t kBlocksAt = 12;
constexpr std::size_t kLastBlockBytesAt = 14;
constexpr std::size_t kMapAt = 19;
constexpr std::size_t kMapWords = 12;
constexpr std::size_t kDateAt = 45;

// Slot flags.
constexpr std::uint8_t kFlagDeleted = 0x80;
constexpr std::uint8_t kFlagUnlisted = 0x40; // with kFlagDeleted: never shown
constexpr std::uint8_t kFlagDirectory = 0x01;
constexpr std::uint8_t kFlagLocked = 0x02;

// Map and data clusters.
constexpr std::size_t kWordsPerMap = 125;
constexpr std::uint32_t kBlockBytes = 250;

// Subdirectories nested deeper than this are not listed.
constexpr std::uint32_t kMaxDepth = 16;

// The 256 bytes of a cluster. The short boot sectors of a 256-byte disk come
// back padded with zeros.
Bytes readCluster(const DiskImage& image, std::uint32_t cluster) {
  const std::uint64_t last =
      image.sectorSize == 128 ? 2ull * cluster + 1 : static_cast<std::uint64_t>(cluster);
  if (cluster == 0 || last > image.sectorCount) {
    throw AtrError("cluster " + std::to_string(cluster) + " out of range");
  }
  Bytes bytes = readDosXeCluster(image, cluster);
  bytes.resize(kClusterBytes, 0);
  return bytes;
}

// The date word is big-endian: year since 1900 (below 87: since 2000) in
// bits 15..9, month in bits 8..5, day in bits 4..0. Files carry no time.
DateTime slotDate(std::span<const std::uint8_t> slot) {
  const std::uint32_t hi = le::u8(slot, kDateAt);
  const std::uint32_t lo = le::u8(slot, kDateAt + 1);
  const std::int32_t month = static_cast<std::int32_t>(((hi & 1u) << 3) | (lo >> 5));
  const std::int32_t day = static_cast<std::int32_t>(lo & 0x1Fu);
  DateTime time{};
  if (month >= 1 && month <= 12 && day != 0) {
    const std::int32_t year7 = static_cast<std::int32_t>(hi >> 1);
    time.year = year7 < 87 ? 2000 + year7 : 1900 + year7;
    time.month = month;
    time.day = day;
    time.hour = 12;
  }
  return time;
}

struct Listing {
  const DiskImage& image;
  bool showDeleted;
  std::vector<FileEntry> rows;
  // Every cluster read as a directory cluster in this listing. A cluster is
  // listed once, so chains that loop, or subdirectories that point back at a
  // directory already shown, cannot make the listing grow without end.
  std::set<std::uint32_t> directoryClusters;
};

void listDirectory(Listing& listing, std::uint32_t first, const std::string& prefix,
                   std::uint32_t depth) {
  if (depth > kMaxDepth) {
    return;
  }
  const DiskImage& image = listing.image;
  const std::uint32_t clusterCount = le::u16(readCluster(image, kInfoCluster), kClusterCountAt);
  for (std::uint32_t x = first;
       x != 0 && x < clusterCount && listing.directoryClusters.insert(x).second;) {
    const Bytes cluster = readCluster(image, x);
    for (std::uint32_t index = 0; index < kSlotsPerCluster; ++index) {
      auto slot = std::span(cluster).subspan(index * kSlotSize, kSlotSize);
      const std::uint8_t flag = slot[0];
      if (flag == 0) {
        break;
      }
      if ((flag & (kFlagDeleted | kFlagUnlisted)) == (kFlagDeleted | kFlagUnlisted)) {
        continue;
      }
      const bool deleted = (flag & kFlagDeleted) != 0;
      if (deleted && !listing.showDeleted) {
        continue;
      }
      FileEntry row;
      row.name = atariToHostName(slot.data() + kNameAt, slot.data() + kExtAt);
      row.path = prefix + row.name;
      row.isDeleted = deleted;
      row.isDirectory = !deleted && (flag & kFlagDirectory) != 0;
      row.isLocked = !deleted && (flag & kFlagLocked) != 0;
      row.firstSector = le::u16(slot, kMapAt);
      row.dirLocator = x;
      row.dirIndex = index;
      const std::uint32_t blocks = le::u16(slot, kBlocksAt);
      std::uint32_t sectors = 0;
      for (std::size_t m = 0; m < kMapWords; ++m) {
        sectors += le::u16(slot, kMapAt + 2 * m) != 0 ? 1 : 0;
      }
      if (!row.isDirectory) {
        row.size = blocks * kBlockBytes + le::u8(slot, kLastBlockBytesAt);
        sectors += blocks + 1;
      }
      row.sectorCount = image.sectorSize == 128 ? 2 * sectors : sectors;
      row.time = slotDate(slot);
      listing.rows.push_back(row);
      if (row.isDirectory && row.firstSector != 0 && row.firstSector != first) {
        const std::size_t at = listing.rows.size() - 1;
        try {
          listDirectory(listing, row.firstSector, row.path + "\\", depth + 1);
        } catch (const AtrError&) {
          listing.rows[at].chainDamaged = true;
        }
      }
    }
    x = le::u16(cluster, kNextDirClusterAt);
  }
}

} // namespace

std::vector<FileEntry> DosXeFs::list(bool showDeleted) {
  Listing listing{image, showDeleted, {}, {}};
  listDirectory(listing, image.sector(1)[kRootClusterAt], "", 0);
  return std::move(listing.rows);
}

Bytes DosXeFs::read(const FileEntry& entry) {
  if (entry.isDirectory) {
    throw AtrError("is a directory");
  }
  if (entry.dirIndex >= kSlotsPerCluster) {
    throw AtrError("directory entry out of range");
  }
  const Bytes dir = readCluster(image, entry.dirLocator);
  auto slot = std::span(dir).subspan(entry.dirIndex * kSlotSize, kSlotSize);
  const std::size_t size =
      std::size_t{le::u16(slot, kBlocksAt)} * kBlockBytes + le::u8(slot, kLastBlockBytesAt);
  Bytes data;
  for (std::size_t m = 0; m < kMapWords && data.size() < size; ++m) {
    const std::uint32_t mapCluster = le::u16(slot, kMapAt + 2 * m);
    if (mapCluster == 0) {
      break;
    }
    const Bytes map = readCluster(image, mapCluster);
    for (std::size_t w = 0; w < kWordsPerMap && data.size() < size; ++w) {
      const std::uint32_t dataCluster = le::u16(map, 2 * w);
      if (dataCluster == 0) {
        break;
      }
      const Bytes block = readCluster(image, dataCluster);
      const std::size_t take = std::min<std::size_t>(size - data.size(), kBlockBytes);
      data.insert(data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
    }
  }
  if (data.size() < size && !entry.isDeleted) {
    throw AtrError("file is shorter than its directory entry: " + entry.path);
  }
  return data;
}

std::uint32_t DosXeFs::freeSectors() {
  const std::uint32_t freeClusters = le::u16(readCluster(image, kInfoCluster), kFreeClustersAt);
  return image.sectorSize == 128 ? 2 * freeClusters : freeClusters;
}

std::uint32_t DosXeFs::dataBytesPerSector() const { return image.sectorSize == 128 ? 125 : 250; }

std::unique_ptr<FileSystem> createDosXeFs(DiskImage& image) {
  return std::make_unique<DosXeFs>(image);
}

} // namespace atr
