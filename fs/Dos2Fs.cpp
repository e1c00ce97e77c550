// The Atari DOS 2 family. All members share one directory format (16-byte
// slots, eight to a sector) and one way of chaining sectors (a three-byte
// trailer at the end of every data sector); they differ in where the bitmap of
// free sectors lives, in the width of the links and in subdirectories.
#include "fs/Dos2Fs.h"

#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

namespace atr {

namespace {

constexpr std::uint32_t kVtocSector = 360;
constexpr std::uint32_t kRootFirstSector = 361;
constexpr std::uint32_t kRootSectors = 8;
constexpr std::uint32_t kSubdirSectors = 8;
constexpr std::uint32_t kSlotsPerSector = 8;
constexpr std::uint32_t kSlotSize = 16;
constexpr std::uint32_t kDos25Vtoc = 1024;
constexpr std::uint32_t kDos25HighFreeAt = 122;
constexpr std::uint32_t kBitmapOffset = 10;
constexpr std::uint32_t kMaxListDepth = 16;
constexpr std::uint32_t kNarrowSlotLimit = 64;

// Directory slot layout.
constexpr std::size_t kFlag = 0;
constexpr std::size_t kCount = 1;
constexpr std::size_t kStart = 3;
constexpr std::size_t kName = 5;
constexpr std::size_t kNameBytes = 11;

// Flag bits.
constexpr std::uint8_t kDeleted = 0x80;
constexpr std::uint8_t kInUse = 0x40;
constexpr std::uint8_t kLocked = 0x20;
constexpr std::uint8_t kSubdirectory = 0x10;
constexpr std::uint8_t kWideLinks = 0x04;
constexpr std::uint8_t kDos2Written = 0x02;

constexpr std::uint8_t kDos1Boot[] = {1, 0, 7};
constexpr std::uint8_t kDos2Boot[] = {3, 0, 7};
constexpr std::uint8_t kJmp = 0x4C;

std::uint8_t bitMask(std::uint32_t x) { return static_cast<std::uint8_t>(0x80u >> (x & 7)); }

bool isLive(std::uint8_t flag) { return flag != 0 && (flag & kDeleted) == 0; }

} // namespace

namespace {

// Sector numbers in links and slots have 16 bits: no chain reaches further.
constexpr std::uint32_t kHighestLinkable = 0xFFFF;

// One step along a chain: the sector a trailer links to and the data bytes
// the sector holds.
struct Link {
  std::uint32_t next;
  std::uint32_t taken;
};

Link followLink(std::span<const std::uint8_t> bytes, bool wide, bool dos1) {
  const std::size_t length = bytes.size();
  const std::uint8_t high = bytes[length - 3];
  const std::uint32_t next = ((wide ? high : (high & 3u)) << 8) + bytes[length - 2];
  const auto room = static_cast<std::uint32_t>(length - 3);
  const std::uint8_t used = bytes[length - 1];
  if (dos1) {
    return {next, next != 0 ? room : std::min<std::uint32_t>(room, used & 0x7Fu)};
  }
  return {next, std::min<std::uint32_t>(room, used)};
}

// Chains mostly run through consecutive sectors: asking for the trailer of
// a sector some way ahead while this one is decoded hides the latency of
// memory on big disks. Only a hint: nothing is read, nothing can fail.
void prefetchAhead(const DiskImage& image, std::uint32_t s) {
#if defined(__GNUC__)
  constexpr std::uint32_t kAhead = 16;
  if (s + kAhead <= image.sectorCount) {
    const std::size_t end = image.sectorOffset(s + kAhead) + image.sectorLength(s + kAhead);
    if (end <= image.data.size()) {
      __builtin_prefetch(image.data.data() + end - 3);
    }
  }
#else
  (void)image;
  (void)s;
#endif
}

// What a walk along a chain from some sector yields: the bytes it gathers and
// whether it ends badly. Both depend only on the sector it starts from, so one
// listing works them out once per sector, however many slots share a chain.
struct ChainTotal {
  std::uint64_t bytes = 0;
  bool damaged = false;
};

class ChainTotals {
public:
  ChainTotals(const DiskImage& image, std::uint32_t sectorCount, bool dos1)
      : image_(image), sectorCount_(sectorCount), dos1_(dos1) {}

  // first is a slot's 16-bit start sector, as every link is.
  ChainTotal from(std::uint32_t first, bool wide) {
    if (first == 0 || first > kHighestLinkable) {
      return {};
    }
    std::vector<Known>& known = known_[wide ? 1 : 0];
    if (known.empty()) {
      known.resize(std::size_t{std::min(sectorCount_, kHighestLinkable)} + 1);
    }
    path_.clear();
    ChainTotal rest;
    for (std::uint32_t s = first; s != 0;) {
      if (s > sectorCount_) {
        rest.damaged = true;
        break;
      }
      Known& k = known[s];
      if (k.state == State::Done) {
        rest = {k.bytes, k.damaged};
        break;
      }
      if (k.state == State::OnPath) {
        // A loop: every sector on it gathers the whole loop and then stops.
        const std::size_t loopStart = k.bytes;
        ChainTotal loop{0, true};
        for (std::size_t i = loopStart; i < path_.size(); ++i) {
          loop.bytes += path_[i].taken;
        }
        for (std::size_t i = loopStart; i < path_.size(); ++i) {
          known[path_[i].sector] = {static_cast<std::uint32_t>(loop.bytes), State::Done, true};
        }
        path_.resize(loopStart);
        rest = loop;
        break;
      }
      prefetchAhead(image_, s);
      const Link link = followLink(image_.sector(s), wide, dos1_);
      k = {static_cast<std::uint32_t>(path_.size()), State::OnPath, false};
      path_.push_back({s, link.taken});
      s = link.next;
    }
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
      rest.bytes += step->taken;
      known[step->sector] = {static_cast<std::uint32_t>(rest.bytes), State::Done, rest.damaged};
    }
    return rest;
  }

private:
  enum class State : std::uint8_t { Unknown, OnPath, Done };
  // Per sector: the bytes gathered from it on (while on the current path,
  // its position on that path instead). Totals stay below 2^32: a chain
  // visits each of at most 65535 sectors once.
  struct Known {
    std::uint32_t bytes = 0;
    State state = State::Unknown;
    bool damaged = false;
  };
  struct Step {
    std::uint32_t sector;
    std::uint32_t taken;
  };

  const DiskImage& image_;
  std::uint32_t sectorCount_;
  bool dos1_;
  std::vector<Known> known_[2];
  std::vector<Step> path_;
};

} // namespace

struct Dos2Fs::DirectoryWalk {
  DirectoryWalk(const DiskImage& image, std::uint32_t sectorCount, bool dos1)
      : chains(image, sectorCount, dos1) {}

  bool showDeleted = false;
  std::vector<FileEntry> rows;
  // Directories whose contents were listed already: a disk whose directories
  // point at each other (or share one) lists each of them once.
  std::set<std::uint32_t> listed;
  ChainTotals chains;
};

Dos2Fs::Dos2Fs(DiskImage& image, const Dos2Layout& layout)
    : FileSystem(image), variant_(layout.variant), sectorCount_(layout.sectorCount),
      clusterSize_(std::max<std::uint32_t>(1, layout.clusterSize)),
      vtocSectors_(std::max<std::uint32_t>(1, layout.vtocSectors)), runs_(bitmapRuns()) {}

std::unique_ptr<FileSystem> createDos2Fs(DiskImage& image, const Dos2Layout& layout) {
  return std::make_unique<Dos2Fs>(image, layout);
}

// ---------------------------------------------------------------------------
// Small answers

std::string Dos2Fs::dosName() const {
  switch (variant_) {
  case Dos2Variant::Dos1:
    return "Atari DOS 1";
  case Dos2Variant::Dos2:
    return lumoDos ? "LumoDOS (Atari DOS 2 file system)" : "Atari DOS 2";
  case Dos2Variant::Dos25:
    return lumoDos ? "LumoDOS (Atari DOS 2.5 file system, enhanced density)"
                   : "Atari DOS 2.5 (enhanced density)";
  case Dos2Variant::MyDos:
    if (lumoDos2) {
      return "LumoDOS 2 (MyDOS file system, 16-bit sector links)";
    }
    return dosTag == "WR" ? "WolfDOS" : "MyDOS";
  case Dos2Variant::LiteDos:
    return "LiteDOS (" + std::to_string(clusterSize_) + " sectors/cluster)";
  case Dos2Variant::UnknownVtoc:
    break;
  }
  return "DOS 2 compatible (unknown VTOC, read-only)";
}

bool Dos2Fs::subdirectoriesAllowed() const { return variant_ == Dos2Variant::MyDos && !lumoDos2; }

bool Dos2Fs::hasDirectories() const { return subdirectoriesAllowed(); }

std::uint32_t Dos2Fs::dataBytesPerSector() const { return image.sectorSize - 3u; }

std::uint32_t Dos2Fs::maxSector() const {
  switch (variant_) {
  case Dos2Variant::Dos25:
    return std::min<std::uint32_t>(sectorCount_, 1023);
  case Dos2Variant::MyDos:
  case Dos2Variant::LiteDos:
    return sectorCount_;
  default:
    return std::min<std::uint32_t>(sectorCount_, 719);
  }
}

std::uint32_t Dos2Fs::freeSectors() {
  if (variant_ == Dos2Variant::UnknownVtoc) {
    return 0;
  }
  if (lumoDos2) {
    // Sectors 1 to the last, taken from the units that hold them.
    const std::uint32_t k = sectorsPerUnit();
    const std::uint32_t lastUnit = sectorCount_ / k;
    std::uint32_t count = countFreeUnits(0, lastUnit) * k;
    if (isSectorFree(0)) {
      count -= 1;
    }
    if (isSectorFree(lastUnit * k)) {
      count -= lastUnit * k + k - 1 - sectorCount_;
    }
    return count;
  }
  std::uint32_t count = le::u16(image.sector(kVtocSector), 3);
  if (variant_ == Dos2Variant::Dos25) {
    count += le::u16(image.sector(kDos25Vtoc), kDos25HighFreeAt);
  }
  return count;
}

// ---------------------------------------------------------------------------
// Bitmap

bool Dos2Fs::isSectorFree(std::uint32_t s) const {
  auto bit = [&](std::uint32_t sector, std::uint32_t byte, std::uint32_t x) {
    if (sector == 0 || sector > sectorCount_) {
      return false;
    }
    auto bytes = image.sector(sector);
    return byte < bytes.size() && (bytes[byte] & bitMask(x)) != 0;
  };
  switch (variant_) {
  case Dos2Variant::Dos1:
  case Dos2Variant::Dos2:
  case Dos2Variant::UnknownVtoc:
    return s < 720 && bit(kVtocSector, kBitmapOffset + s / 8, s);
  case Dos2Variant::Dos25:
    if (s < 720) {
      return bit(kVtocSector, kBitmapOffset + s / 8, s);
    }
    return s <= 1023 && bit(kDos25Vtoc, (s - 48) / 8, s);
  case Dos2Variant::MyDos: {
    std::uint64_t p = kBitmapOffset + s / 8;
    std::uint64_t size = image.sectorSize;
    if (p / size >= vtocSectors_ || p / size >= kVtocSector) {
      return false;
    }
    return bit(kVtocSector - static_cast<std::uint32_t>(p / size),
               static_cast<std::uint32_t>(p % size), s);
  }
  case Dos2Variant::LiteDos: {
    std::uint32_t c = s / clusterSize_;
    std::uint64_t byte = kBitmapOffset + c / 8;
    return byte < image.sectorSize && bit(kVtocSector, static_cast<std::uint32_t>(byte), c);
  }
  }
  return false;
}

void Dos2Fs::setSectorFree(std::uint32_t s, bool free) {
  auto change = [&](std::uint32_t sector, std::uint32_t byte, std::uint32_t x) {
    if (sector == 0 || sector > sectorCount_) {
      return;
    }
    auto bytes = image.sector(sector);
    if (byte >= bytes.size()) {
      return;
    }
    if (free) {
      bytes[byte] = static_cast<std::uint8_t>(bytes[byte] | bitMask(x));
    } else {
      bytes[byte] = static_cast<std::uint8_t>(bytes[byte] & ~bitMask(x));
    }
  };
  switch (variant_) {
  case Dos2Variant::Dos1:
  case Dos2Variant::Dos2:
  case Dos2Variant::UnknownVtoc:
    if (s < 720) {
      change(kVtocSector, kBitmapOffset + s / 8, s);
    }
    return;
  case Dos2Variant::Dos25:
    if (s < 720) {
      change(kVtocSector, kBitmapOffset + s / 8, s);
    }
    if (s >= 48 && s <= 1023) {
      change(kDos25Vtoc, (s - 48) / 8, s);
    }
    return;
  case Dos2Variant::MyDos: {
    std::uint64_t p = kBitmapOffset + s / 8;
    std::uint64_t size = image.sectorSize;
    if (p / size < vtocSectors_ && p / size < kVtocSector) {
      change(kVtocSector - static_cast<std::uint32_t>(p / size),
             static_cast<std::uint32_t>(p % size), s);
    }
    return;
  }
  case Dos2Variant::LiteDos: {
    std::uint32_t c = s / clusterSize_;
    std::uint64_t byte = kBitmapOffset + c / 8;
    if (byte < image.sectorSize) {
      change(kVtocSector, static_cast<std::uint32_t>(byte), c);
    }
    return;
  }
  }
}

namespace {

constexpr std::uint8_t kAllBits = 0xFF;

// The bits from..to (inclusive) that are set; bits past the end are clear.
std::uint32_t countSetBits(std::span<const std::uint8_t> bytes, std::uint64_t from,
                           std::uint64_t to) {
  to = std::min<std::uint64_t>(to, bytes.size() * 8 - 1);
  if (bytes.empty() || from > to) {
    return 0;
  }
  const std::uint64_t firstByte = from / 8;
  const std::uint64_t lastByte = to / 8;
  const auto head = static_cast<std::uint8_t>(kAllBits >> (from & 7));
  const auto tail = static_cast<std::uint8_t>(kAllBits << (7 - (to & 7)));
  if (firstByte == lastByte) {
    return static_cast<std::uint32_t>(std::popcount<std::uint8_t>(bytes[firstByte] & head & tail));
  }
  std::uint32_t n =
      static_cast<std::uint32_t>(std::popcount<std::uint8_t>(bytes[firstByte] & head) +
                                 std::popcount<std::uint8_t>(bytes[lastByte] & tail));
  std::uint64_t i = firstByte + 1;
  for (; i + 8 <= lastByte; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    n += static_cast<std::uint32_t>(std::popcount(word));
  }
  for (; i < lastByte; ++i) {
    n += static_cast<std::uint32_t>(std::popcount(bytes[i]));
  }
  return n;
}

// The first set bit from..to (inclusive); bits past the end are clear.
std::optional<std::uint64_t> firstSetBit(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                         std::uint64_t to) {
  to = std::min<std::uint64_t>(to, bytes.size() * 8 - 1);
  if (bytes.empty() || from > to) {
    return std::nullopt;
  }
  for (std::uint64_t i = from / 8; i <= to / 8; ++i) {
    std::uint8_t bits = bytes[i];
    if (i == from / 8) {
      bits = static_cast<std::uint8_t>(bits & (kAllBits >> (from & 7)));
    }
    if (bits != 0) {
      const std::uint64_t bit = i * 8 + static_cast<std::uint64_t>(std::countl_zero(bits));
      return bit <= to ? std::optional<std::uint64_t>(bit) : std::nullopt;
    }
  }
  return std::nullopt;
}

} // namespace

std::uint32_t Dos2Fs::sectorsPerUnit() const {
  return variant_ == Dos2Variant::LiteDos ? clusterSize_ : 1;
}

// The same places as isSectorFree and setSectorFree use.
std::vector<Dos2Fs::BitmapRun> Dos2Fs::bitmapRuns() const {
  constexpr std::uint64_t kFirstBit = kBitmapOffset * 8;
  switch (variant_) {
  case Dos2Variant::Dos1:
  case Dos2Variant::Dos2:
  case Dos2Variant::UnknownVtoc:
    return {{kVtocSector, 0, 719, kFirstBit}};
  case Dos2Variant::Dos25:
    // Sector 48 is the first the second VTOC has a bit for; above 719 only
    // that one counts.
    return {{kVtocSector, 0, 719, kFirstBit}, {kDos25Vtoc, 720, 1023, 720 - 48}};
  case Dos2Variant::MyDos: {
    // One bitmap over as many VTOC sectors as it needs, from 360 downwards.
    std::vector<BitmapRun> runs;
    const std::uint64_t bitsPerSector = std::uint64_t{image.sectorSize} * 8;
    const std::uint32_t sectors = std::min(vtocSectors_, kVtocSector);
    for (std::uint32_t q = 0; q < sectors; ++q) {
      const std::uint64_t start = std::max(q * bitsPerSector, kFirstBit);
      const std::uint64_t end = (q + 1) * bitsPerSector - 1;
      if (start > end) {
        continue;
      }
      runs.push_back({kVtocSector - q, static_cast<std::uint32_t>(start - kFirstBit),
                      static_cast<std::uint32_t>(end - kFirstBit), start - q * bitsPerSector});
    }
    return runs;
  }
  case Dos2Variant::LiteDos: {
    const std::uint64_t bits = std::uint64_t{image.sectorSize} * 8;
    if (bits <= kFirstBit) {
      return {};
    }
    return {{kVtocSector, 0, static_cast<std::uint32_t>(bits - kFirstBit - 1), kFirstBit}};
  }
  }
  return {};
}

// Free units from first to last (inclusive).
std::uint32_t Dos2Fs::countFreeUnits(std::uint32_t first, std::uint32_t last) const {
  std::uint32_t n = 0;
  for (const BitmapRun& run : runs_) {
    const std::uint32_t lo = std::max(first, run.first);
    const std::uint32_t hi = std::min(last, run.last);
    if (lo > hi || run.vtoc == 0 || run.vtoc > sectorCount_) {
      continue;
    }
    n += countSetBits(image.sector(run.vtoc), run.firstBit + (lo - run.first),
                      run.firstBit + (hi - run.first));
  }
  return n;
}

// The first free unit from `from` to last (inclusive), if any.
std::optional<std::uint32_t> Dos2Fs::nextFreeUnit(std::uint32_t from, std::uint32_t last) const {
  for (const BitmapRun& run : runs_) {
    const std::uint32_t lo = std::max(from, run.first);
    const std::uint32_t hi = std::min(last, run.last);
    if (lo > hi || run.vtoc == 0 || run.vtoc > sectorCount_) {
      continue;
    }
    const auto bit = firstSetBit(image.sector(run.vtoc), run.firstBit + (lo - run.first),
                                 run.firstBit + (hi - run.first));
    if (bit) {
      return static_cast<std::uint32_t>(run.first + (*bit - run.firstBit));
    }
  }
  return std::nullopt;
}

// The first free sector from `from` to last (inclusive), if any.
std::optional<std::uint32_t> Dos2Fs::nextFreeSector(std::uint32_t from, std::uint32_t last) const {
  if (from > last) {
    return std::nullopt;
  }
  const std::uint32_t k = sectorsPerUnit();
  const auto unit = nextFreeUnit(from / k, last / k);
  if (!unit) {
    return std::nullopt;
  }
  return std::max(from, *unit * k);
}

void Dos2Fs::recountFree() {
  auto vtoc = image.sector(kVtocSector);
  switch (variant_) {
  case Dos2Variant::Dos1:
  case Dos2Variant::Dos2:
    le::put16(vtoc, 3, countFreeUnits(0, 719));
    return;
  case Dos2Variant::Dos25:
    le::put16(vtoc, 3, countFreeUnits(0, 719));
    le::put16(image.sector(kDos25Vtoc), kDos25HighFreeAt, countFreeUnits(720, 1023));
    return;
  case Dos2Variant::MyDos:
    le::put16(vtoc, 3, countFreeUnits(0, sectorCount_));
    return;
  case Dos2Variant::LiteDos:
    le::put16(vtoc, 3, countFreeUnits(0, sectorCount_ / clusterSize_) * clusterSize_);
    return;
  case Dos2Variant::UnknownVtoc:
    return;
  }
}

// Takes sectors up to highest, first fit from sector 1.
std::vector<std::uint32_t> Dos2Fs::allocateSectors(std::uint64_t count, std::uint32_t highest) {
  std::vector<std::uint32_t> taken;
  // Only the boot sectors of a 256-byte disk are short; a file sector there
  // would not hold a full share of data, so such sectors are never handed out.
  auto usable = [&](std::uint32_t s) { return image.sectorLength(s) == image.sectorSize; };
  if (variant_ != Dos2Variant::LiteDos) {
    for (auto s = nextFreeUnit(1, highest); s && taken.size() < count;
         s = nextFreeUnit(*s + 1, highest)) {
      if (usable(*s)) {
        taken.push_back(*s);
      }
    }
  } else {
    const std::uint32_t k = clusterSize_;
    for (auto c = nextFreeUnit(0, sectorCount_ / k); c && taken.size() < count;
         c = nextFreeUnit(*c + 1, sectorCount_ / k)) {
      std::uint64_t d = static_cast<std::uint64_t>(*c) * k;
      if (d < 1 || d + k - 1 > highest) {
        continue;
      }
      for (std::uint32_t i = 0; i < k && taken.size() < count; ++i) {
        auto s = static_cast<std::uint32_t>(d + i);
        if (usable(s)) {
          taken.push_back(s);
        }
      }
    }
  }
  if (taken.size() < count) {
    throw AtrError("disk full");
  }
  for (std::uint32_t s : taken) {
    setSectorFree(s, false);
  }
  return taken;
}

// ---------------------------------------------------------------------------
// Directories and chains

std::vector<std::uint32_t> Dos2Fs::directorySectors(std::uint32_t dirStart) const {
  std::vector<std::uint32_t> list;
  list.reserve(kSubdirSectors);
  auto add = [&](std::uint64_t s) {
    if (s != 0 && s <= sectorCount_) {
      list.push_back(static_cast<std::uint32_t>(s));
    }
  };
  if (dirStart != 0) {
    for (std::uint32_t i = 0; i < kSubdirSectors; ++i) {
      add(static_cast<std::uint64_t>(dirStart) + i);
    }
  } else if (variant_ == Dos2Variant::LiteDos) {
    // The root fills the rest of the cluster pair around the VTOC: first the
    // sectors after it, then those before it.
    const std::uint32_t pair = 2 * clusterSize_;
    const std::uint32_t base = pair * (kVtocSector / pair);
    for (std::uint32_t s = kRootFirstSector; s < base + pair; ++s) {
      add(s);
    }
    for (std::uint32_t s = base; s < kVtocSector; ++s) {
      add(s);
    }
  } else {
    for (std::uint32_t i = 0; i < kRootSectors; ++i) {
      add(kRootFirstSector + i);
    }
  }
  return list;
}

std::uint32_t Dos2Fs::slotCount(std::uint32_t dirStart) const {
  return kSlotsPerSector * static_cast<std::uint32_t>(directorySectors(dirStart).size());
}

std::span<std::uint8_t> Dos2Fs::directorySlot(std::uint32_t dirStart, std::uint32_t index) {
  auto sectors = directorySectors(dirStart);
  if (index / kSlotsPerSector >= sectors.size()) {
    throw AtrError("directory entry out of range");
  }
  auto bytes = image.sector(sectors[index / kSlotsPerSector]);
  return bytes.subspan(kSlotSize * (index % kSlotsPerSector), kSlotSize);
}

// With data, the chain's bytes are gathered on the way: room is made for
// expectedBytes of them first (a listing's size, so a big file is neither
// walked twice nor moved while it grows).
Dos2Fs::Chain Dos2Fs::walkChain(std::uint32_t first, bool wide, Bytes* data,
                                std::size_t expectedBytes) const {
  Chain chain;
  const bool dos1 = variant_ == Dos2Variant::Dos1;
  if (data) {
    const std::size_t most = std::size_t{sectorCount_} * dataBytesPerSector();
    data->reserve(data->size() + std::min(expectedBytes, most));
  }
  std::vector<bool> visited;
  for (std::uint32_t s = first; s != 0;) {
    if (s > sectorCount_) {
      chain.damaged = true;
      break;
    }
    if (visited.empty()) {
      visited.resize(std::size_t{sectorCount_} + 1);
    }
    if (visited[s]) {
      chain.damaged = true;
      break;
    }
    visited[s] = true;
    chain.sectors.push_back(s);
    prefetchAhead(image, s);
    const auto bytes = image.sector(s);
    const Link link = followLink(bytes, wide, dos1);
    chain.bytes += link.taken;
    if (data) {
      data->insert(data->end(), bytes.begin(), bytes.begin() + link.taken);
    }
    s = link.next;
  }
  return chain;
}

bool Dos2Fs::usesWideLinks() const {
  if (variant_ == Dos2Variant::Dos2 || variant_ == Dos2Variant::Dos25) {
    return false;
  }
  if (lumoDos2) {
    return true;
  }
  auto sectors = directorySectors(0);
  for (std::uint32_t sector : sectors) {
    auto bytes = image.sector(sector);
    for (std::uint32_t i = 0; i < kSlotsPerSector; ++i) {
      std::uint8_t flag = bytes[kSlotSize * i];
      if (flag == 0) {
        return sectorCount_ > 1023;
      }
      if ((flag & kDeleted) || (flag & kSubdirectory)) {
        continue;
      }
      return (flag & kWideLinks) != 0;
    }
  }
  return sectorCount_ > 1023;
}

// Deleted slots do not tell their link width: on the DOSes that can have
// either, the disk's own habit is assumed.
bool Dos2Fs::deletedUsesWideLinks() const {
  return (variant_ == Dos2Variant::MyDos || variant_ == Dos2Variant::LiteDos) && usesWideLinks();
}

// ---------------------------------------------------------------------------
// Listing and reading

std::vector<FileEntry> Dos2Fs::list(bool showDeleted) {
  DirectoryWalk walk(image, sectorCount_, variant_ == Dos2Variant::Dos1);
  walk.showDeleted = showDeleted;
  listDirectory(walk, 0, {}, 0);
  return std::move(walk.rows);
}

// A listing's row for the slot at index of the directory at dirStart, all
// but the size of a file, which takes a walk along its chain.
FileEntry Dos2Fs::slotRow(std::span<const std::uint8_t> slot, std::uint32_t dirStart,
                          std::uint32_t index, const std::string& prefix) const {
  const std::uint8_t flag = slot[kFlag];
  const bool deleted = (flag & kDeleted) != 0;
  FileEntry row;
  row.name = atariToHostName(slot.data() + kName, slot.data() + kName + 8);
  row.path = prefix + row.name;
  row.isDeleted = deleted;
  row.isLocked = !deleted && (flag & kLocked);
  row.isDirectory = !deleted && variant_ == Dos2Variant::MyDos && (flag & kSubdirectory);
  row.sectorCount = le::u16(slot, kCount);
  row.firstSector = le::u16(slot, kStart);
  row.dirLocator = dirStart;
  row.dirIndex = index;
  return row;
}

// Only the root's slots are read, and only the chain of the file found is
// followed: recognising a DOS by its DOS.SYS costs no walk over every file.
std::optional<FileEntry> Dos2Fs::findRootFile(std::string_view name) {
  const std::string wanted = toUpperAscii(name);
  std::optional<FileEntry> found;
  findLiveSlot(0, [&](std::span<const std::uint8_t> slot, std::uint32_t index) {
    FileEntry row = slotRow(slot, 0, index, {});
    if (row.isDirectory || toUpperAscii(row.name) != wanted) {
      return false;
    }
    const Chain chain = walkChain(row.firstSector, (slot[kFlag] & kWideLinks) != 0, nullptr);
    row.size = chain.bytes;
    row.chainDamaged = chain.damaged;
    found = std::move(row);
    return true;
  });
  return found;
}

void Dos2Fs::listDirectory(DirectoryWalk& walk, std::uint32_t dirStart, const std::string& prefix,
                           std::uint32_t depth) {
  if (depth > kMaxListDepth) {
    return;
  }
  walk.listed.insert(dirStart);
  std::optional<bool> wideForDeleted;
  const std::vector<std::uint32_t> sectors = directorySectors(dirStart);
  for (std::uint32_t i = 0; i < kSlotsPerSector * sectors.size(); ++i) {
    std::array<std::uint8_t, kSlotSize> slot{};
    {
      auto raw = image.sector(sectors[i / kSlotsPerSector])
                     .subspan(kSlotSize * (i % kSlotsPerSector), kSlotSize);
      std::copy(raw.begin(), raw.end(), slot.begin());
    }
    const std::uint8_t flag = slot[kFlag];
    if (flag == 0) {
      break;
    }
    const bool deleted = (flag & kDeleted) != 0;
    if (deleted && !walk.showDeleted) {
      continue;
    }
    FileEntry row = slotRow(slot, dirStart, i, prefix);
    if (row.isDirectory) {
      const std::uint32_t f = row.firstSector;
      const bool descend = f >= 1 && f <= sectorCount_ && f + 7 <= sectorCount_ && f != dirStart &&
                           !walk.listed.contains(f);
      std::string path = row.path;
      walk.rows.push_back(std::move(row));
      if (descend) {
        listDirectory(walk, f, path + "\\", depth + 1);
      }
      continue;
    }
    if (deleted && !wideForDeleted) {
      wideForDeleted = deletedUsesWideLinks();
    }
    const bool wide = deleted ? *wideForDeleted : (flag & kWideLinks) != 0;
    const ChainTotal chain = walk.chains.from(row.firstSector, wide);
    row.size = static_cast<std::uint32_t>(chain.bytes);
    row.chainDamaged = chain.damaged;
    walk.rows.push_back(std::move(row));
  }
}

// The directories a listing shows, in its order and with its guards against
// loops and deep nesting, without following any file's chain: visit gets each
// one's path and first sector and ends the walk by returning true.
struct Dos2Fs::TreeWalk {
  std::function<bool(const std::string& path, std::uint32_t firstSector)> visit;
  std::set<std::uint32_t> listed;
};

bool Dos2Fs::walkDirectoryTree(TreeWalk& walk, std::uint32_t dirStart, const std::string& prefix,
                               std::uint32_t depth) {
  if (depth > kMaxListDepth) {
    return false;
  }
  walk.listed.insert(dirStart);
  const std::vector<std::uint32_t> sectors = directorySectors(dirStart);
  for (std::uint32_t i = 0; i < kSlotsPerSector * sectors.size(); ++i) {
    auto slot = image.sector(sectors[i / kSlotsPerSector])
                    .subspan(kSlotSize * (i % kSlotsPerSector), kSlotSize);
    const std::uint8_t flag = slot[kFlag];
    if (flag == 0) {
      break;
    }
    if ((flag & kDeleted) || variant_ != Dos2Variant::MyDos || (flag & kSubdirectory) == 0) {
      continue;
    }
    const std::string path = prefix + atariToHostName(slot.data() + kName, slot.data() + kName + 8);
    const std::uint32_t f = le::u16(slot, kStart);
    const bool descend = f >= 1 && f <= sectorCount_ && f + 7 <= sectorCount_ && f != dirStart &&
                         !walk.listed.contains(f);
    if (walk.visit(path, f) || (descend && walkDirectoryTree(walk, f, path + "\\", depth + 1))) {
      return true;
    }
  }
  return false;
}

Bytes Dos2Fs::read(const FileEntry& entry) {
  if (entry.isDirectory) {
    throw AtrError("is a directory");
  }
  const std::uint8_t flag = directorySlot(entry.dirLocator, entry.dirIndex)[kFlag];
  const bool wide = (flag & kDeleted) ? deletedUsesWideLinks() : (flag & kWideLinks) != 0;
  Bytes data;
  Chain chain = walkChain(entry.firstSector, wide, &data, entry.size);
  if (chain.damaged && !entry.isDeleted) {
    throw AtrError("damaged sector chain in " + entry.path);
  }
  return data;
}

// ---------------------------------------------------------------------------
// Writing

void Dos2Fs::refuseIfReadOnly() const {
  if (variant_ == Dos2Variant::UnknownVtoc) {
    throw AtrError("unknown VTOC format, the disk is read-only");
  }
}

namespace {

std::array<std::uint8_t, 11> storedName(std::string_view name) {
  AtariNameFields fields = splitAtariName(name);
  std::array<std::uint8_t, 11> out{};
  std::copy(fields.name.begin(), fields.name.end(), out.begin());
  std::copy(fields.ext.begin(), fields.ext.end(), out.begin() + 8);
  return out;
}

bool nameEquals(std::span<const std::uint8_t> slot, const std::array<std::uint8_t, 11>& name) {
  return std::equal(name.begin(), name.end(), slot.begin() + kName);
}

} // namespace

std::uint32_t Dos2Fs::findDirectory(std::string_view path) {
  if (path.empty()) {
    return 0;
  }
  if (!subdirectoriesAllowed()) {
    throw AtrError("this DOS has no subdirectories");
  }
  const std::string wanted = toUpperAscii(path);
  std::optional<std::uint32_t> found;
  TreeWalk walk;
  walk.visit = [&](const std::string& rowPath, std::uint32_t firstSector) {
    if (toUpperAscii(rowPath) == wanted) {
      found = firstSector;
    }
    return found.has_value();
  };
  walkDirectoryTree(walk, 0, {}, 0);
  if (!found) {
    throw AtrError("directory not found: " + std::string(path));
  }
  return *found;
}

int Dos2Fs::findLiveSlot(std::uint32_t dir, const SlotMatch& match) {
  const std::uint32_t slots = slotCount(dir);
  for (std::uint32_t i = 0; i < slots; ++i) {
    auto slot = directorySlot(dir, i);
    if (slot[kFlag] == 0) {
      break;
    }
    if ((slot[kFlag] & kDeleted) == 0 && match(slot, i)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int Dos2Fs::findSlotByName(std::uint32_t dir, const Name11& name) {
  return findLiveSlot(dir, [&](std::span<const std::uint8_t> slot, std::uint32_t) {
    return nameEquals(slot, name);
  });
}

int Dos2Fs::findFreeSlot(std::uint32_t dir) {
  const std::uint32_t slots = slotCount(dir);
  // Narrow links carry the slot number in six bits, so only the first 64
  // slots can hold files that use them.
  const std::uint32_t limit =
      (usesWideLinks() || slots <= kNarrowSlotLimit) ? slots : kNarrowSlotLimit;
  for (std::uint32_t i = 0; i < limit; ++i) {
    if (static_cast<std::int8_t>(directorySlot(dir, i)[kFlag]) <= 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Dos2Fs::freeSlot(std::uint32_t dir, std::uint32_t index) {
  auto slot = directorySlot(dir, index);
  const std::uint8_t flag = slot[kFlag];
  if (flag == 0 || (flag & kDeleted)) {
    throw AtrError("file already deleted");
  }
  const std::uint32_t start = le::u16(slot, kStart);
  if (variant_ == Dos2Variant::MyDos && (flag & kSubdirectory)) {
    const std::uint32_t slots = slotCount(start);
    for (std::uint32_t i = 0; i < slots; ++i) {
      const std::uint8_t inner = directorySlot(start, i)[kFlag];
      if (inner == 0) {
        break;
      }
      if ((inner & kDeleted) == 0) {
        throw AtrError("directory not empty");
      }
    }
    for (std::uint32_t s = start; s < start + kSubdirSectors && s <= sectorCount_; ++s) {
      if (s != 0) {
        setSectorFree(s, true);
      }
    }
  } else {
    for (std::uint32_t s : walkChain(start, (flag & kWideLinks) != 0, nullptr).sectors) {
      setSectorFree(s, true);
    }
  }
  directorySlot(dir, index)[kFlag] = kDeleted;
  recountFree();
}

void Dos2Fs::updateBootForDosSys(std::uint32_t firstSector) {
  auto boot = image.sector(1);
  auto matches = [&](const std::uint8_t(&expected)[3]) {
    return boot[1] == expected[0] && boot[2] == expected[1] && boot[3] == expected[2];
  };
  if (variant_ == Dos2Variant::Dos1 && matches(kDos1Boot)) {
    boot[14] = 0xFF;
    le::put16(boot, 16, firstSector);
  } else if (matches(kDos2Boot) && boot[6] == kJmp) {
    boot[14] = image.sectorSize == 128 ? 1 : 2;
    le::put16(boot, 15, firstSector);
  }
}

void Dos2Fs::addFile(std::string_view dirPath, std::string_view name,
                     std::span<const std::uint8_t> data, const DateTime&) {
  refuseIfReadOnly();
  const std::uint32_t dir = findDirectory(dirPath);
  const Name11 stored = storedName(name);

  const int existing = findSlotByName(dir, stored);
  if (existing >= 0) {
    const std::uint8_t flag = directorySlot(dir, static_cast<std::uint32_t>(existing))[kFlag];
    if (variant_ == Dos2Variant::MyDos && (flag & kSubdirectory)) {
      throw AtrError("a directory with this name exists: " + std::string(name));
    }
    if (flag & kLocked) {
      throw AtrError("file is locked: " + std::string(name));
    }
    freeSlot(dir, static_cast<std::uint32_t>(existing));
  }

  const int found = findFreeSlot(dir);
  if (found < 0) {
    throw AtrError("directory full");
  }
  const auto slotIndex = static_cast<std::uint32_t>(found);
  const bool wide = usesWideLinks();
  const std::uint64_t per = dataBytesPerSector();
  const std::uint64_t count = std::max<std::uint64_t>(1, (data.size() + per - 1) / per);
  // A narrow link holds ten bits of the next sector number: a file linked
  // that way must stay below sector 1024 or its chain would be cut.
  const std::uint32_t highest = wide ? maxSector() : std::min<std::uint32_t>(maxSector(), 1023);
  const std::vector<std::uint32_t> sectors = allocateSectors(count, highest);

  std::size_t offset = 0;
  for (std::size_t j = 0; j < sectors.size(); ++j) {
    auto bytes = image.sector(sectors[j]);
    const std::size_t length = bytes.size();
    std::fill(bytes.begin(), bytes.end(), 0);
    const std::size_t take = std::min<std::size_t>(length - 3, data.size() - offset);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), take, bytes.begin());
    offset += take;
    const bool last = j + 1 == sectors.size();
    const std::uint32_t next = last ? 0 : sectors[j + 1];
    if (wide) {
      bytes[length - 3] = static_cast<std::uint8_t>(next >> 8);
    } else {
      bytes[length - 3] = static_cast<std::uint8_t>(((slotIndex << 2) & 0xFC) | ((next >> 8) & 3));
    }
    bytes[length - 2] = static_cast<std::uint8_t>(next);
    if (variant_ == Dos2Variant::Dos1) {
      bytes[length - 1] = static_cast<std::uint8_t>(last ? 0x80 + take : j & 0x7F);
    } else {
      bytes[length - 1] = static_cast<std::uint8_t>(take);
    }
  }

  auto slot = directorySlot(dir, slotIndex);
  if (variant_ == Dos2Variant::Dos1) {
    slot[kFlag] = kInUse;
  } else {
    slot[kFlag] = static_cast<std::uint8_t>(kInUse | kDos2Written | (wide ? kWideLinks : 0));
  }
  le::put16(slot, kCount, static_cast<std::uint32_t>(sectors.size()));
  le::put16(slot, kStart, sectors.front());
  std::copy(stored.begin(), stored.end(), slot.begin() + kName);
  recountFree();

  static constexpr std::uint8_t kDosSys[] = {'D', 'O', 'S', ' ', ' ', ' ', ' ', ' ', 'S', 'Y', 'S'};
  if (dir == 0 && variant_ != Dos2Variant::LiteDos &&
      std::equal(stored.begin(), stored.end(), std::begin(kDosSys))) {
    updateBootForDosSys(sectors.front());
  }
}

void Dos2Fs::remove(const FileEntry& entry) {
  refuseIfReadOnly();
  freeSlot(entry.dirLocator, entry.dirIndex);
}

void Dos2Fs::makeDirectory(std::string_view parentPath, std::string_view name, const DateTime&) {
  if (!subdirectoriesAllowed()) {
    throw AtrError("this DOS has no subdirectories");
  }
  const std::uint32_t parent = findDirectory(parentPath);
  const Name11 stored = storedName(name);
  const int existing = findSlotByName(parent, stored);
  if (existing >= 0) {
    if (directorySlot(parent, static_cast<std::uint32_t>(existing))[kFlag] & kSubdirectory) {
      return;
    }
    throw AtrError("a file with this name exists: " + std::string(name));
  }
  const int found = findFreeSlot(parent);
  if (found < 0) {
    throw AtrError("directory full");
  }
  std::uint32_t start = 0;
  if (sectorCount_ >= 11) {
    const std::uint32_t lastStart = sectorCount_ - (kSubdirSectors - 1);
    for (auto s = nextFreeSector(4, lastStart); s;) {
      std::uint32_t run = 0;
      while (run < kSubdirSectors && isSectorFree(*s + run)) {
        ++run;
      }
      if (run == kSubdirSectors) {
        start = *s;
        break;
      }
      // The sector at s + run is in use: no run can start before it.
      s = nextFreeSector(*s + run + 1, lastStart);
    }
  }
  if (start == 0) {
    throw AtrError("disk full (a directory needs 8 contiguous sectors)");
  }
  for (std::uint32_t s = start; s < start + kSubdirSectors; ++s) {
    setSectorFree(s, false);
    auto bytes = image.sector(s);
    std::fill(bytes.begin(), bytes.end(), 0);
  }
  auto slot = directorySlot(parent, static_cast<std::uint32_t>(found));
  slot[kFlag] = kSubdirectory;
  le::put16(slot, kCount, kSubdirSectors);
  le::put16(slot, kStart, start);
  std::copy(stored.begin(), stored.end(), slot.begin() + kName);
  recountFree();
}

void Dos2Fs::undelete(const FileEntry& entry) {
  refuseIfReadOnly();
  auto slot = directorySlot(entry.dirLocator, entry.dirIndex);
  if ((slot[kFlag] & kDeleted) == 0) {
    throw AtrError("file is not deleted");
  }
  Name11 stored{};
  std::copy_n(slot.begin() + kName, kNameBytes, stored.begin());
  if (findSlotByName(entry.dirLocator, stored) >= 0) {
    throw AtrError("a file with this name exists");
  }
  const bool wide = deletedUsesWideLinks();
  Chain chain = walkChain(le::u16(slot, kStart), wide, nullptr);
  if (chain.damaged || chain.sectors.empty()) {
    throw AtrError("cannot undelete, sector chain is broken");
  }
  for (std::uint32_t s : chain.sectors) {
    if (s > maxSector() || !isSectorFree(s)) {
      throw AtrError("cannot undelete, sectors were reused");
    }
  }
  for (std::uint32_t s : chain.sectors) {
    setSectorFree(s, false);
  }
  slot = directorySlot(entry.dirLocator, entry.dirIndex);
  if (variant_ == Dos2Variant::Dos1) {
    slot[kFlag] = kInUse;
  } else {
    slot[kFlag] = static_cast<std::uint8_t>(kInUse | kDos2Written | (wide ? kWideLinks : 0));
  }
  le::put16(slot, kCount, static_cast<std::uint32_t>(chain.sectors.size()));
  recountFree();
}

void Dos2Fs::rename(const FileEntry& entry, std::string_view newName) {
  refuseIfReadOnly();
  const Name11 stored = storedName(newName);
  auto own = directorySlot(entry.dirLocator, entry.dirIndex);
  for (std::uint32_t i = 0; i < entry.dirIndex; ++i) {
    auto slot = directorySlot(entry.dirLocator, i);
    if (slot[kFlag] == 0) {
      break;
    }
    if ((slot[kFlag] & kDeleted) == 0 && nameEquals(slot, stored)) {
      throw AtrError("a file with this name exists: " + std::string(newName));
    }
  }
  std::copy(stored.begin(), stored.end(), own.begin() + kName);
}

void Dos2Fs::wipeFreeSpace() {
  refuseIfReadOnly();
  const std::uint32_t last = maxSector();
  for (auto s = nextFreeSector(4, last); s; s = nextFreeSector(*s + 1, last)) {
    auto bytes = image.sector(*s);
    std::fill(bytes.begin(), bytes.end(), 0);
  }
  std::vector<std::uint32_t> directories{0};
  TreeWalk walk;
  walk.visit = [&](const std::string&, std::uint32_t firstSector) {
    directories.push_back(firstSector);
    return false;
  };
  walkDirectoryTree(walk, 0, {}, 0);
  for (std::uint32_t dir : directories) {
    const std::uint32_t slots = slotCount(dir);
    std::uint32_t end = 0;
    for (std::uint32_t i = 0; i < slots; ++i) {
      const std::uint8_t flag = directorySlot(dir, i)[kFlag];
      if (flag == 0) {
        break;
      }
      if (isLive(flag)) {
        end = i + 1;
      }
    }
    for (std::uint32_t i = end; i < slots; ++i) {
      auto slot = directorySlot(dir, i);
      std::fill(slot.begin(), slot.end(), 0);
    }
  }
}

} // namespace atr
