// Atari DOS 3. Sectors 1 to 24 belong to the system: the DOS boot code, the
// directory in sectors 16 to 23 and the file allocation table (FAT) in
// sector 24. The rest of the disk is blocks of eight sectors, numbered from 0
// at sector 25: 87 blocks on a single-density disk, 127 on an enhanced one.
//
// The directory is 64 slots of 16 bytes. The first slot of sector 16 marks
// the format: 14 zero bytes, the number of blocks and $A5. Every other slot:
//   0      status: bit 7 the slot was used, bit 6 the file exists (only bit 7:
//          deleted), bit 1 locked, bit 0 open for writing
//   1-8    name, 9-11 extension (blank-padded)
//   12     blocks of the file, 13 its first block
//   14-15  the file's length in bytes (its low 16 bits for longer files)
// FAT byte b holds the block after block b; $FD ends a file.
#include "fs/Dos3Fs.h"

#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <array>

namespace atr {

namespace {

constexpr std::uint32_t kDirFirstSector = 16;
constexpr std::uint32_t kDirSectors = 8;
constexpr std::uint32_t kFatSector = 24;
constexpr std::uint32_t kFirstDataSector = 25;
constexpr std::uint32_t kSectorsPerBlock = 8;
constexpr std::uint32_t kBlockBytes = kSectorsPerBlock * 128;
constexpr std::size_t kSlotSize = 16;
constexpr std::uint32_t kSlots = kDirSectors * 128 / kSlotSize;
constexpr std::uint8_t kFormatMark = 0xA5;
constexpr std::uint8_t kLastBlock = 0xFD;

// Status bits.
constexpr std::uint8_t kUsed = 0x80;
constexpr std::uint8_t kExists = 0x40;
constexpr std::uint8_t kLocked = 0x02;

// Slot fields.
constexpr std::size_t kNameAt = 1;
constexpr std::size_t kExtAt = 9;
constexpr std::size_t kBlockCountAt = 12;
constexpr std::size_t kFirstBlockAt = 13;
constexpr std::size_t kLengthAt = 14;

Bytes readDirectory(const DiskImage& image) {
  Bytes dir;
  for (std::uint32_t n = kDirFirstSector; n < kDirFirstSector + kDirSectors; ++n) {
    auto sector = image.sector(n);
    dir.insert(dir.end(), sector.begin(), sector.end());
  }
  return dir;
}

struct Chain {
  bool ok = false;
  std::vector<std::uint32_t> blocks;
};

// The blocks of a file from its first one, each at most once: the chain ends
// well at $FD and breaks at a block beyond the disk, a free block or a loop.
Chain walkBlocks(std::span<const std::uint8_t> fat, std::uint32_t first, std::uint32_t blocks) {
  Chain chain;
  std::array<bool, 256> visited{};
  std::uint32_t x = first;
  while (x < blocks && !visited[x]) {
    visited[x] = true;
    chain.blocks.push_back(x);
    const std::uint32_t next = fat[x];
    if (next == kLastBlock) {
      chain.ok = true;
      break;
    }
    x = next;
  }
  return chain;
}

// The directory's 16-bit length made whole for files of 64 KB and more: the
// length that agrees with it in its low 16 bits and fits the last block.
std::uint32_t fileLength(std::uint32_t stored, std::size_t blocks) {
  if (blocks == 0 || blocks * kBlockBytes <= 0xFFFF) {
    return stored;
  }
  const std::uint32_t low = static_cast<std::uint32_t>((blocks - 1) * kBlockBytes) + 1;
  const std::uint32_t candidate = low + ((stored - low) & 0xFFFF);
  return candidate <= blocks * kBlockBytes ? candidate : stored;
}

struct Gathered {
  bool ok = false;
  std::uint32_t length = 0;
  std::uint32_t blocks = 0;
};

// Follows a slot's blocks and gathers the file's bytes into out (when given).
Gathered gather(const DiskImage& image, std::span<const std::uint8_t> fat,
                std::span<const std::uint8_t> slot, std::uint32_t blocks, Bytes* out) {
  Chain chain = walkBlocks(fat, slot[kFirstBlockAt], blocks);
  Gathered g;
  g.blocks = static_cast<std::uint32_t>(chain.blocks.size());
  const std::uint32_t wanted = fileLength(le::u16(slot, kLengthAt), chain.blocks.size());
  const std::uint32_t available = g.blocks * kBlockBytes;
  g.length = std::min(wanted, available);
  g.ok = chain.ok && wanted <= available;
  if (out != nullptr) {
    std::uint32_t left = g.length;
    for (std::uint32_t block : chain.blocks) {
      for (std::uint32_t s = 0; s < kSectorsPerBlock && left > 0; ++s) {
        auto sector = image.sector(kFirstDataSector + block * kSectorsPerBlock + s);
        const std::uint32_t take = std::min<std::uint32_t>(left, 128);
        out->insert(out->end(), sector.begin(), sector.begin() + take);
        left -= take;
      }
    }
  }
  return g;
}

} // namespace

Dos3Fs::Dos3Fs(DiskImage& image, const Dos3Layout& layout) : ReadOnlyFs(image), layout_(layout) {}

std::vector<FileEntry> Dos3Fs::list(bool showDeleted) {
  const Bytes dir = readDirectory(image);
  auto fat = image.sector(kFatSector);
  std::vector<FileEntry> rows;
  for (std::uint32_t index = 1; index < kSlots; ++index) {
    auto slot = std::span(dir).subspan(index * kSlotSize, kSlotSize);
    const std::uint8_t status = slot[0];
    const bool live = (status & kExists) != 0;
    const bool deleted = !live && (status & kUsed) != 0;
    if (!live && !(deleted && showDeleted)) {
      continue;
    }
    FileEntry row;
    row.name = atariToHostName(slot.data() + kNameAt, slot.data() + kExtAt);
    row.path = row.name;
    row.isDeleted = deleted;
    row.isLocked = live && (status & kLocked) != 0;
    row.firstSector = slot[kFirstBlockAt];
    row.dirIndex = index;
    Gathered g;
    try {
      g = gather(image, fat, slot, layout_.blocks, nullptr);
    } catch (const AtrError&) {
      g.ok = false;
    }
    row.size = g.length;
    row.chainDamaged = !g.ok;
    row.sectorCount = g.ok ? g.blocks * kSectorsPerBlock : 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

Bytes Dos3Fs::read(const FileEntry& entry) {
  const Bytes dir = readDirectory(image);
  if (entry.dirIndex == 0 || entry.dirIndex >= kSlots) {
    throw AtrError("directory entry out of range");
  }
  auto slot = std::span(dir).subspan(entry.dirIndex * kSlotSize, kSlotSize);
  Bytes out;
  Gathered g = gather(image, image.sector(kFatSector), slot, layout_.blocks, &out);
  if (!g.ok && !entry.isDeleted) {
    throw AtrError("damaged block chain in " + entry.path);
  }
  return out;
}

std::uint32_t Dos3Fs::freeSectors() {
  // Blocks that no chain holds: the FAT marks them with a value above the
  // end mark.
  auto fat = image.sector(kFatSector);
  std::uint32_t free = 0;
  for (std::uint32_t b = 0; b < layout_.blocks; ++b) {
    free += fat[b] > kLastBlock ? 1 : 0;
  }
  return free * kSectorsPerBlock;
}

std::optional<Dos3Layout> detectDos3(const DiskImage& image) {
  if (image.sectorSize != 128 || image.sectorCount < kFirstDataSector + kSectorsPerBlock) {
    return std::nullopt;
  }
  auto mark = image.sector(kDirFirstSector).first(kSlotSize);
  if (std::any_of(mark.begin(), mark.begin() + 14, [](std::uint8_t b) { return b != 0; }) ||
      mark[15] != kFormatMark) {
    return std::nullopt;
  }
  const std::uint32_t blocks = mark[14];
  const std::uint32_t fit = (image.sectorCount - kFatSector) / kSectorsPerBlock;
  if (blocks == 0 || blocks > fit || blocks > 128) {
    return std::nullopt;
  }
  return Dos3Layout{blocks};
}

std::unique_ptr<FileSystem> createDos3Fs(DiskImage& image, const Dos3Layout& layout) {
  return std::make_unique<Dos3Fs>(image, layout);
}

} // namespace atr
