#include "fs/SpartaFs.h"

#include "fs/Detection.h"
#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <array>
#include <bit>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace atr {

namespace {

// Boot sector fields.
constexpr std::size_t kBootRootMap = 9;
constexpr std::size_t kBootFreeCount = 13;
constexpr std::size_t kBootBitmapCount = 15;
constexpr std::size_t kBootBitmapFirst = 16;
constexpr std::size_t kBootVolumeName = 22;
constexpr std::size_t kBootVersion = 32;
constexpr std::size_t kBootFileMap = 40;

constexpr std::uint8_t kVersion11 = 0x11;
constexpr std::uint8_t kVersion2x = 0x20;

// Directory entries.
constexpr std::size_t kEntrySize = 23;
constexpr std::size_t kEntryMap = 1;
constexpr std::size_t kEntryLength = 3;
constexpr std::size_t kEntryName = 6;
constexpr std::size_t kEntryExt = 14;
constexpr std::size_t kEntryNameBytes = 11;
constexpr std::size_t kEntryDate = 17;
constexpr std::uint32_t kMaxDirectoryLength = 65536;
constexpr std::uint32_t kMaxFileSize = 0xFFFFFF;

constexpr std::uint8_t kLocked = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kArchived = 0x04;
constexpr std::uint8_t kInUse = 0x08;
constexpr std::uint8_t kDeleted = 0x10;
constexpr std::uint8_t kDirectory = 0x20;
constexpr std::uint8_t kLiveMask = kInUse | kDeleted;

// Directories nested deeper than this below the root are shown as entries only.
constexpr std::uint32_t kMaxDepth = 16;
// A chain this long gets a bitmap for its visited set instead of a list.
constexpr std::size_t kShortChain = 32;
// Sectors 1 to 3 hold the boot code and are never allocated.
constexpr std::uint32_t kFirstAllocatable = 4;

using Name11 = std::array<std::uint8_t, kEntryNameBytes>;

Name11 atariName(std::string_view hostName) {
  AtariNameFields fields = splitAtariName(hostName);
  Name11 out{};
  std::copy(fields.name.begin(), fields.name.end(), out.begin());
  std::copy(fields.ext.begin(), fields.ext.end(), out.begin() + 8);
  return out;
}

std::span<std::uint8_t> slot(Bytes& dir, std::uint32_t index) {
  return std::span<std::uint8_t>(dir).subspan(index * kEntrySize, kEntrySize);
}

bool nameEquals(std::span<const std::uint8_t> entry, const Name11& name) {
  return std::equal(name.begin(), name.end(), entry.begin() + kEntryName);
}

bool isLive(std::uint8_t status) { return (status & kLiveMask) == kInUse; }

// Number of entries (header included) in front of the end marker.
std::uint32_t usedSlots(const Bytes& dir) {
  std::uint32_t i = 1;
  while ((i + 1) * kEntrySize <= dir.size() && dir[i * kEntrySize] != 0) {
    ++i;
  }
  return i;
}

DateTime entryTime(std::span<const std::uint8_t> entry) {
  std::uint8_t day = entry[kEntryDate];
  std::uint8_t month = entry[kEntryDate + 1];
  std::uint8_t year = entry[kEntryDate + 2];
  if (month < 1 || month > 12 || day < 1 || day > 31) {
    return {};
  }
  DateTime t;
  t.year = year < 78 ? 2000 + year : 1900 + year;
  t.month = month;
  t.day = day;
  t.hour = entry[kEntryDate + 3] % 24;
  t.minute = entry[kEntryDate + 4] % 60;
  t.second = entry[kEntryDate + 5] % 60;
  return t;
}

void putTime(std::span<std::uint8_t> entry, const DateTime& time) {
  if (time.year <= 0) {
    std::fill_n(entry.begin() + kEntryDate, 6, std::uint8_t{0});
    return;
  }
  entry[kEntryDate] = static_cast<std::uint8_t>(time.day);
  entry[kEntryDate + 1] = static_cast<std::uint8_t>(time.month);
  entry[kEntryDate + 2] = static_cast<std::uint8_t>(time.year % 100);
  entry[kEntryDate + 3] = static_cast<std::uint8_t>(time.hour);
  entry[kEntryDate + 4] = static_cast<std::uint8_t>(time.minute);
  entry[kEntryDate + 5] = static_cast<std::uint8_t>(time.second);
}

std::array<std::uint8_t, kEntrySize> makeEntry(std::uint8_t status, std::uint32_t map,
                                               std::uint32_t size, const Name11& name,
                                               const DateTime& time) {
  std::array<std::uint8_t, kEntrySize> e{};
  e[0] = status;
  le::put16(e, kEntryMap, map);
  le::put24(e, kEntryLength, size);
  std::copy(name.begin(), name.end(), e.begin() + kEntryName);
  putTime(e, time);
  return e;
}

std::uint32_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>((a + b - 1) / b);
}

// The bits set in bytes, four bytes at a time where it can.
std::uint32_t setBits(std::span<const std::uint8_t> bytes) {
  std::uint32_t count = 0;
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    count += static_cast<std::uint32_t>(std::popcount(le::u32(bytes, i)));
  }
  for (; i < bytes.size(); ++i) {
    count += static_cast<std::uint32_t>(std::popcount(bytes[i]));
  }
  return count;
}

} // namespace

// What one listing carries along: every directory's contents appear once, the
// rows are bounded by the directory slots that fit on the disk, and each map
// chain is walked once.
struct SpartaFs::ListState {
  bool showDeleted = false;
  std::vector<FileEntry> rows;
  std::unordered_set<std::uint32_t> listedDirectories;
  std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> sectorCounts;
  std::size_t rowBudget = 0;
};

// Drops the cached listings when a change ends, whether it succeeds or not
// (the writing steps themselves drop them as they go).
class SpartaFs::ChangeScope {
public:
  explicit ChangeScope(SpartaFs& fs) : fs(fs), failures(std::uncaught_exceptions()) {}
  ~ChangeScope() {
    drop();
    if (std::uncaught_exceptions() > failures) {
      fs.allocationChecked = false;
    }
  }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

private:
  void drop() { fs.forgetListings(); }
  SpartaFs& fs;
  int failures;
};

SpartaFs::SpartaFs(DiskImage& image, std::uint32_t sectorCount, std::uint32_t sectorSize)
    : FileSystem(image), totalSectors(sectorCount), sectorSize(sectorSize) {}

std::string SpartaFs::dosName() const {
  switch (image.sector(1)[kBootVersion]) {
  case kVersion11:
    return "SpartaDOS 1.1 file system";
  case kVersion2x:
    return "SpartaDOS 2.x/3.x file system";
  default:
    return "SpartaDOS X file system";
  }
}

std::string SpartaFs::volumeName() const {
  auto boot = image.sector(1);
  std::string name(reinterpret_cast<const char*>(boot.data()) + kBootVolumeName, 8);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) {
    name.pop_back();
  }
  return name;
}

std::uint32_t SpartaFs::freeSectors() { return le::u16(image.sector(1), kBootFreeCount); }

std::uint32_t SpartaFs::rootMap() const { return le::u16(image.sector(1), kBootRootMap); }

void SpartaFs::requireWritable() {
  if (image.sector(1)[kBootVersion] == kVersion11) {
    throw AtrError("SpartaDOS 1.1 disks are read-only");
  }
  // On a disk whose bitmap marks sectors of live files free, or gives one
  // sector to two of them, any change could hand those sectors out again or
  // free them under a live file: such a disk is left exactly as it is.
  if (!allocationChecked) {
    if (!allocationAgreesWithFiles()) {
      throw AtrError("damaged sector map");
    }
    allocationChecked = true;
  }
}

// Every sector the live structures use must be in use in the bitmap and
// belong to one of them only: the bitmap's own sectors, and each live
// directory's and file's map sectors and data sectors. What cannot be read
// (a map chain that loops or leaves the disk, a directory of a bad length)
// is taken as far as it goes; damage of that kind is not the bitmap's.
bool SpartaFs::allocationAgreesWithFiles() const {
  std::vector<std::uint32_t> owner(std::size_t{totalSectors} + 1, 0);
  std::uint32_t owners = 0;
  bool agrees = true;
  // Claims sector s for owner id; false when s was this owner's already.
  auto claim = [&](std::uint32_t s, std::uint32_t id) {
    if (s == 0 || s > totalSectors) {
      return true;
    }
    if (owner[s] == id) {
      return false;
    }
    if (owner[s] != 0 || isSectorFree(s)) {
      agrees = false;
    }
    owner[s] = id;
    return true;
  };
  auto claimFile = [&](std::uint32_t firstMap) {
    const std::uint32_t id = ++owners;
    for (std::uint32_t m = firstMap; agrees && m != 0 && m <= totalSectors && claim(m, id);) {
      auto map = image.sector(m);
      for (std::size_t at = 4; at + 1 < map.size(); at += 2) {
        claim(le::u16(map, at), id);
      }
      m = le::u16(map, 0);
    }
  };

  auto boot = image.sector(1);
  const std::uint32_t bitmapFirst = le::u16(boot, kBootBitmapFirst);
  const std::uint32_t bitmapId = ++owners;
  for (std::uint32_t k = 0; k < boot[kBootBitmapCount]; ++k) {
    claim(bitmapFirst + k, bitmapId);
  }
  std::vector<std::uint32_t> directories{rootMap()};
  std::unordered_set<std::uint32_t> walked{rootMap()};
  claimFile(rootMap());
  while (!directories.empty() && agrees) {
    const std::uint32_t dirMap = directories.back();
    directories.pop_back();
    Bytes dir;
    try {
      dir = readDirectory(dirMap);
    } catch (const AtrError&) {
      continue;
    }
    const std::uint32_t used = usedSlots(dir);
    for (std::uint32_t i = 1; i < used && agrees; ++i) {
      auto e = slot(dir, i);
      if (!isLive(e[0])) {
        continue;
      }
      const std::uint32_t first = le::u16(e, kEntryMap);
      claimFile(first);
      if ((e[0] & kDirectory) != 0 && walked.insert(first).second) {
        directories.push_back(first);
      }
    }
  }
  return agrees;
}

// ---------------------------------------------------------------------------
// Reading

std::vector<std::uint32_t> SpartaFs::mapChain(std::uint32_t firstMap) const {
  std::vector<std::uint32_t> chain;
  std::vector<bool> seen; // used once the chain is no longer short
  for (std::uint32_t s = firstMap; s != 0;) {
    if (s > totalSectors) {
      throw AtrError("damaged sector map");
    }
    bool looped = false;
    if (chain.size() < kShortChain) {
      looped = std::find(chain.begin(), chain.end(), s) != chain.end();
    } else {
      if (seen.empty()) {
        seen.assign(static_cast<std::size_t>(totalSectors) + 1, false);
        for (std::uint32_t c : chain) {
          seen[c] = true;
        }
      }
      looped = seen[s];
      seen[s] = true;
    }
    if (looped) {
      throw AtrError("damaged sector map");
    }
    chain.push_back(s);
    s = le::u16(image.sector(s), 0);
  }
  return chain;
}

std::vector<std::uint32_t> SpartaFs::dataSectors(std::uint32_t firstMap) const {
  std::vector<std::uint32_t> list;
  for (std::uint32_t m : mapChain(firstMap)) {
    auto map = image.sector(m);
    for (std::size_t at = 4; at + 1 < map.size(); at += 2) {
      list.push_back(le::u16(map, at));
    }
  }
  while (!list.empty() && list.back() == 0) {
    list.pop_back();
  }
  return list;
}

Bytes SpartaFs::readChain(std::uint32_t firstMap, std::uint32_t size) const {
  std::vector<std::uint32_t> list = dataSectors(firstMap);
  // No more room than the map's sectors fill: a directory entry may claim
  // 16 MB for a file of a few sectors (which then fails below).
  Bytes out(std::min<std::uint64_t>(size, std::uint64_t{list.size()} * sectorSize), 0);
  for (std::size_t i = 0; static_cast<std::uint64_t>(i) * sectorSize < size; ++i) {
    if (i >= list.size()) {
      throw AtrError("file is shorter than its directory entry");
    }
    std::uint32_t s = list[i];
    if (s == 0) {
      continue;
    }
    if (s > totalSectors) {
      throw AtrError("damaged sector map");
    }
    auto data = image.sector(s);
    std::size_t at = i * sectorSize;
    // A short boot sector named by a map gives what it holds; the rest stays zero.
    std::size_t count = std::min<std::size_t>({size - at, sectorSize, data.size()});
    std::copy_n(data.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return out;
}

Bytes SpartaFs::readDirectory(std::uint32_t firstMap) const {
  std::vector<std::uint32_t> list = dataSectors(firstMap);
  if (list.empty() || list[0] == 0 || list[0] > totalSectors) {
    throw AtrError("damaged directory");
  }
  std::uint32_t length = le::u24(image.sector(list[0]), kEntryLength);
  if (length < kEntrySize || length > kMaxDirectoryLength) {
    throw AtrError("damaged directory");
  }
  return readChain(firstMap, length);
}

bool SpartaFs::isSectorFree(std::uint32_t sector) const {
  auto boot = image.sector(1);
  std::uint32_t byteIndex = sector / 8;
  std::uint32_t k = byteIndex / sectorSize;
  std::uint32_t bitmapSector = le::u16(boot, kBootBitmapFirst) + k;
  if (k >= boot[kBootBitmapCount] || bitmapSector == 0 || bitmapSector > totalSectors) {
    return false;
  }
  std::uint8_t bits = le::u8(image.sector(bitmapSector), byteIndex % sectorSize);
  return (bits & (0x80u >> (sector % 8))) != 0;
}

void SpartaFs::setSectorFree(std::uint32_t sector, bool isFree) {
  auto boot = image.sector(1);
  std::uint32_t byteIndex = sector / 8;
  std::uint32_t k = byteIndex / sectorSize;
  std::uint32_t bitmapSector = le::u16(boot, kBootBitmapFirst) + k;
  if (k >= boot[kBootBitmapCount] || bitmapSector == 0 || bitmapSector > totalSectors) {
    return; // outside the bitmap: such a sector is never free
  }
  auto bitmap = image.sector(bitmapSector);
  std::uint8_t bits = le::u8(bitmap, byteIndex % sectorSize);
  auto mask = static_cast<std::uint8_t>(0x80u >> (sector % 8));
  bitmap[byteIndex % sectorSize] = isFree ? (bits | mask) : (bits & ~mask);
}

void SpartaFs::listDirectory(ListState& state, std::uint32_t dirMap, const std::string& prefix,
                             std::uint32_t depth) {
  if (depth > kMaxDepth) {
    return;
  }
  Bytes dir = readDirectory(dirMap);
  state.listedDirectories.insert(dirMap);
  for (std::uint32_t i = 1; (i + 1) * kEntrySize <= dir.size(); ++i) {
    auto e = std::span<const std::uint8_t>(dir).subspan(i * kEntrySize, kEntrySize);
    std::uint8_t status = e[0];
    if (status == 0) {
      break;
    }
    bool live = (status & kInUse) != 0;
    bool deleted = !live && (status & kDeleted) != 0;
    if (!live && !(deleted && state.showDeleted)) {
      continue;
    }
    FileEntry row;
    row.name = atariToHostName(e.data() + kEntryName, e.data() + kEntryExt);
    row.path = prefix + row.name;
    row.isDirectory = live && (status & kDirectory) != 0;
    row.isDeleted = deleted;
    row.isLocked = (status & kLocked) != 0;
    row.isHidden = (status & kHidden) != 0;
    row.isArchived = (status & kArchived) != 0;
    row.firstSector = le::u16(e, kEntryMap);
    row.size = (status & kDirectory) != 0 ? 0 : le::u24(e, kEntryLength);
    row.time = entryTime(e);
    row.dirLocator = dirMap;
    row.dirIndex = i;

    auto [known, added] = state.sectorCounts.try_emplace(row.firstSector);
    if (added) {
      try {
        // Zeros at the end of the list are no sectors either, so every
        // nonzero number counts.
        auto chain = mapChain(row.firstSector);
        std::uint32_t count = static_cast<std::uint32_t>(chain.size());
        for (std::uint32_t m : chain) {
          auto map = image.sector(m);
          for (std::size_t at = 4; at + 1 < map.size(); at += 2) {
            count += le::u16(map, at) != 0 ? 1 : 0;
          }
        }
        known->second = count;
      } catch (const AtrError&) {
        known->second.reset();
      }
    }
    row.chainDamaged = !known->second.has_value();
    row.sectorCount = known->second.value_or(0);

    const bool descend = row.isDirectory && !row.chainDamaged && row.firstSector != dirMap;
    const std::uint32_t first = row.firstSector;
    std::string below = descend ? row.path + "\\" : std::string();
    state.rows.push_back(std::move(row));
    if (!descend) {
      continue;
    }
    // A directory reachable a second time (only on a damaged disk) is shown
    // but not listed again, and a listing stops growing once it holds more
    // rows than the disk has room for slots.
    if (state.listedDirectories.count(first) != 0) {
      continue;
    }
    std::size_t at = state.rows.size() - 1;
    if (state.rows.size() > state.rowBudget) {
      state.rows[at].chainDamaged = true;
      continue;
    }
    try {
      listDirectory(state, first, below, depth + 1);
    } catch (const AtrError&) {
      state.rows[at].chainDamaged = true;
    }
  }
}

const std::vector<FileEntry>& SpartaFs::cachedList(bool showDeleted) {
  auto& cached = listing[showDeleted ? 1 : 0];
  if (!cached) {
    ListState state;
    state.showDeleted = showDeleted;
    state.rowBudget = static_cast<std::size_t>(totalSectors) * sectorSize / kEntrySize + 1;
    listDirectory(state, rootMap(), std::string(), 0);
    cached = std::move(state.rows);
  }
  return *cached;
}

void SpartaFs::forgetListings() {
  listing[0].reset();
  listing[1].reset();
}

std::vector<FileEntry> SpartaFs::list(bool showDeleted) { return cachedList(showDeleted); }

Bytes SpartaFs::read(const FileEntry& entry) {
  if (entry.isDirectory) {
    throw AtrError("is a directory");
  }
  return readChain(entry.firstSector, entry.size);
}

// Finds the directory the way a listing would show it, first match in listing
// order, but reads only the directories whose names lie on the path.
std::optional<std::uint32_t> SpartaFs::searchDirectory(std::uint32_t dirMap,
                                                       const std::vector<std::string>& parts,
                                                       std::size_t depth,
                                                       std::vector<std::uint32_t>& ancestors) {
  if (depth > kMaxDepth) {
    return std::nullopt;
  }
  Bytes dir = readDirectory(dirMap);
  ancestors.push_back(dirMap);
  for (std::uint32_t i = 1; (i + 1) * kEntrySize <= dir.size(); ++i) {
    auto e = std::span<const std::uint8_t>(dir).subspan(i * kEntrySize, kEntrySize);
    if (e[0] == 0) {
      break;
    }
    if ((e[0] & kInUse) == 0 || (e[0] & kDirectory) == 0 ||
        toUpperAscii(atariToHostName(e.data() + kEntryName, e.data() + kEntryExt)) !=
            parts[depth]) {
      continue;
    }
    const std::uint32_t first = le::u16(e, kEntryMap);
    if (depth + 1 == parts.size()) {
      return first;
    }
    if (first == dirMap ||
        std::find(ancestors.begin(), ancestors.end(), first) != ancestors.end()) {
      continue;
    }
    try {
      dataSectors(first); // a directory whose map is damaged is not entered
      if (auto found = searchDirectory(first, parts, depth + 1, ancestors)) {
        return found;
      }
    } catch (const AtrError&) {
    }
  }
  ancestors.pop_back();
  return std::nullopt;
}

std::uint32_t SpartaFs::findDirectory(std::string_view path) {
  if (path.empty()) {
    return rootMap();
  }
  std::vector<std::string> parts;
  std::string wanted = toUpperAscii(path);
  for (std::size_t start = 0;;) {
    std::size_t end = wanted.find('\\', start);
    parts.push_back(wanted.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  std::vector<std::uint32_t> ancestors;
  if (auto found = searchDirectory(rootMap(), parts, 0, ancestors)) {
    return *found;
  }
  throw AtrError("directory not found: " + std::string(path));
}

// ---------------------------------------------------------------------------
// Writing

std::vector<std::uint32_t> SpartaFs::allocateSectors(std::uint32_t count) {
  forgetListings();
  std::vector<std::uint32_t> found;
  if (count == 0) {
    return found;
  }
  found.reserve(count);
  auto boot = image.sector(1);
  const std::uint32_t bitmapCount = boot[kBootBitmapCount];
  const std::uint32_t bitmapFirst = le::u16(boot, kBootBitmapFirst);
  for (std::uint32_t s = kFirstAllocatable; s <= totalSectors && found.size() < count;) {
    // Whole bitmap bytes of used sectors are skipped at once.
    std::uint32_t k = (s / 8) / sectorSize;
    if (s % 8 == 0 && k < bitmapCount && bitmapFirst + k != 0 && bitmapFirst + k <= totalSectors &&
        le::u8(image.sector(bitmapFirst + k), (s / 8) % sectorSize) == 0) {
      s += 8;
      continue;
    }
    if (isSectorFree(s)) {
      found.push_back(s);
    }
    ++s;
  }
  if (found.size() < count) {
    throw AtrError("disk full");
  }
  for (std::uint32_t s : found) {
    setSectorFree(s, false);
  }
  return found;
}

void SpartaFs::recountFreeSectors() {
  forgetListings();
  auto boot = image.sector(1);
  const std::uint32_t bitmapCount = boot[kBootBitmapCount];
  const std::uint32_t bitmapFirst = le::u16(boot, kBootBitmapFirst);
  std::uint32_t free = 0;
  for (std::uint32_t s = 0; s <= totalSectors;) {
    std::uint32_t k = (s / 8) / sectorSize;
    if (s % 8 == 0 && s + 7 <= totalSectors && k < bitmapCount && bitmapFirst + k != 0 &&
        bitmapFirst + k <= totalSectors) {
      auto bitmap = image.sector(bitmapFirst + k);
      std::size_t at = (s / 8) % sectorSize;
      if (at < bitmap.size()) {
        // Every byte of this bitmap sector whose eight sectors are all on the disk.
        std::size_t bytes = std::min<std::size_t>(bitmap.size() - at, (totalSectors + 1 - s) / 8);
        free += setBits(bitmap.subspan(at, bytes));
        s += static_cast<std::uint32_t>(bytes * 8);
        continue;
      }
    }
    free += isSectorFree(s) ? 1 : 0;
    ++s;
  }
  le::put16(image.sector(1), kBootFreeCount, free & 0xFFFF);
}

void SpartaFs::writeMapChain(std::uint32_t firstMap, const std::vector<std::uint32_t>& dataList) {
  forgetListings();
  const std::uint32_t perMap = (sectorSize - 4) / 2;
  const std::uint32_t needed = std::max<std::uint32_t>(1, ceilDiv(dataList.size(), perMap));
  std::vector<std::uint32_t> chain = mapChain(firstMap);
  while (chain.size() < needed) {
    chain.push_back(allocateSectors(1)[0]);
  }
  for (std::size_t i = 0; i < chain.size(); ++i) {
    auto map = image.sector(chain[i]);
    std::fill(map.begin(), map.end(), std::uint8_t{0});
    if (i >= needed) {
      setSectorFree(chain[i], true);
      continue;
    }
    le::put16(map, 0, i + 1 < needed ? chain[i + 1] : 0);
    le::put16(map, 2, i > 0 ? chain[i - 1] : 0);
    for (std::size_t j = 0; j < perMap && i * perMap + j < dataList.size(); ++j) {
      le::put16(map, 4 + 2 * j, dataList[i * perMap + j]);
    }
  }
}

void SpartaFs::writeDirectory(std::uint32_t dirMap, Bytes bytes) {
  forgetListings();
  const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
  le::put24(bytes, kEntryLength, length);
  std::vector<std::uint32_t> list = dataSectors(dirMap);
  const std::uint32_t needed = ceilDiv(length, sectorSize);
  if (list.size() < needed) {
    list.resize(needed, 0);
  }
  bool allocated = false;
  for (std::uint32_t i = 0; i < needed; ++i) {
    if (list[i] == 0) {
      list[i] = allocateSectors(1)[0];
      allocated = true;
    }
  }
  if (allocated) {
    writeMapChain(dirMap, list);
  }
  for (std::uint32_t i = 0; i < needed; ++i) {
    auto data = image.sector(list[i]);
    std::fill(data.begin(), data.end(), std::uint8_t{0});
    std::size_t at = static_cast<std::size_t>(i) * sectorSize;
    std::size_t count = std::min<std::size_t>({length - at, sectorSize, data.size()});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), count, data.begin());
  }
}

void SpartaFs::appendEntry(std::uint32_t dirMap, std::span<const std::uint8_t> entry) {
  forgetListings();
  Bytes dir = readDirectory(dirMap);
  std::size_t end = static_cast<std::size_t>(usedSlots(dir)) * kEntrySize;
  if (end + kEntrySize > kMaxDirectoryLength) {
    throw AtrError("directory full");
  }
  dir.resize(end);
  dir.insert(dir.end(), entry.begin(), entry.begin() + kEntrySize);
  writeDirectory(dirMap, std::move(dir));
}

void SpartaFs::removeSlot(std::uint32_t dirMap, std::uint32_t index) {
  Bytes dir = readDirectory(dirMap);
  if (index == 0 || (static_cast<std::size_t>(index) + 1) * kEntrySize > dir.size()) {
    throw AtrError("file already deleted");
  }
  auto e = slot(dir, index);
  if (!isLive(e[0])) {
    throw AtrError("file already deleted");
  }
  std::uint32_t first = le::u16(e, kEntryMap);
  if ((e[0] & kDirectory) != 0) {
    Bytes contents = readDirectory(first);
    std::uint32_t used = usedSlots(contents);
    for (std::uint32_t i = 1; i < used; ++i) {
      if (isLive(slot(contents, i)[0])) {
        throw AtrError("directory not empty");
      }
    }
  }
  std::vector<std::uint32_t> chain = mapChain(first);
  std::vector<std::uint32_t> data = dataSectors(first);
  for (std::uint32_t s : data) {
    if (s != 0 && s <= totalSectors) {
      setSectorFree(s, true);
    }
  }
  for (std::uint32_t s : chain) {
    setSectorFree(s, true);
  }
  e[0] = static_cast<std::uint8_t>((e[0] & kDirectory) | kDeleted);
  writeDirectory(dirMap, std::move(dir));
  recountFreeSectors();
}

void SpartaFs::addFile(std::string_view dirPath, std::string_view name,
                       std::span<const std::uint8_t> data, const DateTime& time) {
  ChangeScope change(*this);
  requireWritable();
  const std::uint32_t dir = findDirectory(dirPath);
  const Name11 atari = atariName(name);
  if (data.size() > kMaxFileSize) {
    throw AtrError("file too large: " + std::string(name));
  }

  Bytes contents = readDirectory(dir);
  const std::uint32_t used = usedSlots(contents);
  if ((static_cast<std::size_t>(used) + 1) * kEntrySize > kMaxDirectoryLength) {
    throw AtrError("directory full");
  }
  bool replacesBootFile = false;
  for (std::uint32_t i = 1; i < used; ++i) {
    auto e = slot(contents, i);
    if (!isLive(e[0]) || !nameEquals(e, atari)) {
      continue;
    }
    if ((e[0] & kDirectory) != 0) {
      throw AtrError("a directory with this name exists: " + std::string(name));
    }
    if ((e[0] & kLocked) != 0) {
      throw AtrError("file is locked: " + std::string(name));
    }
    replacesBootFile = le::u16(image.sector(1), kBootFileMap) == le::u16(e, kEntryMap);
    removeSlot(dir, i);
    break;
  }

  const std::uint32_t perMap = (sectorSize - 4) / 2;
  const std::uint32_t dataCount = ceilDiv(data.size(), sectorSize);
  const std::uint32_t mapCount = std::max<std::uint32_t>(1, ceilDiv(dataCount, perMap));
  if (freeSectors() < static_cast<std::uint64_t>(dataCount) + mapCount + 2) {
    throw AtrError("disk full");
  }
  std::vector<std::uint32_t> maps = allocateSectors(mapCount);
  std::vector<std::uint32_t> sectors = allocateSectors(dataCount);
  for (std::size_t i = 0; i < maps.size(); ++i) {
    auto map = image.sector(maps[i]);
    std::fill(map.begin(), map.end(), std::uint8_t{0});
    le::put16(map, 0, i + 1 < maps.size() ? maps[i + 1] : 0);
  }
  writeMapChain(maps[0], sectors);
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    auto sector = image.sector(sectors[i]);
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    std::size_t at = i * sectorSize;
    std::size_t count = std::min<std::size_t>({data.size() - at, sectorSize, sector.size()});
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), count, sector.begin());
  }
  appendEntry(dir,
              makeEntry(kInUse, maps[0], static_cast<std::uint32_t>(data.size()), atari, time));
  recountFreeSectors();

  // The boot file: a replaced boot file hands the word on; a DOS file copied
  // into the root of a disk whose boot-file word names no file becomes it.
  if (replacesBootFile) {
    le::put16(image.sector(1), kBootFileMap, maps[0]);
  } else if (dir == rootMap() && atari[8] == 'D' && atari[9] == 'O' && atari[10] == 'S') {
    forgetListings();
    const std::uint32_t bootFile = le::u16(image.sector(1), kBootFileMap);
    const auto& rows = cachedList(false);
    bool named = std::any_of(rows.begin(), rows.end(), [&](const FileEntry& row) {
      return !row.isDirectory && row.firstSector == bootFile;
    });
    if (!named) {
      le::put16(image.sector(1), kBootFileMap, maps[0]);
    }
  }
}

void SpartaFs::makeDirectory(std::string_view parentPath, std::string_view name,
                             const DateTime& time) {
  ChangeScope change(*this);
  requireWritable();
  const std::uint32_t parent = findDirectory(parentPath);
  const Name11 atari = atariName(name);

  Bytes contents = readDirectory(parent);
  const std::uint32_t used = usedSlots(contents);
  for (std::uint32_t i = 1; i < used; ++i) {
    auto e = slot(contents, i);
    if (!isLive(e[0]) || !nameEquals(e, atari)) {
      continue;
    }
    if ((e[0] & kDirectory) == 0) {
      throw AtrError("a file with this name exists: " + std::string(name));
    }
    return;
  }
  if ((static_cast<std::size_t>(used) + 1) * kEntrySize > kMaxDirectoryLength) {
    throw AtrError("directory full");
  }
  if (freeSectors() < 4) {
    throw AtrError("disk full");
  }
  std::vector<std::uint32_t> pair = allocateSectors(2);
  const std::uint32_t map = pair[0];
  const std::uint32_t first = pair[1];
  auto mapSector = image.sector(map);
  std::fill(mapSector.begin(), mapSector.end(), std::uint8_t{0});
  writeMapChain(map, {first});

  auto dataSector = image.sector(first);
  std::fill(dataSector.begin(), dataSector.end(), std::uint8_t{0});
  auto header = makeEntry(kInUse | kDirectory, parent, kEntrySize, atari, time);
  std::copy(header.begin(), header.end(), dataSector.begin());

  appendEntry(parent, makeEntry(kInUse | kDirectory, map, 0, atari, time));
  recountFreeSectors();
}

void SpartaFs::remove(const FileEntry& entry) {
  ChangeScope change(*this);
  requireWritable();
  removeSlot(entry.dirLocator, entry.dirIndex);
}

void SpartaFs::undelete(const FileEntry& entry) {
  ChangeScope change(*this);
  requireWritable();
  Bytes dir = readDirectory(entry.dirLocator);
  const std::uint32_t index = entry.dirIndex;
  if (index == 0 || (static_cast<std::size_t>(index) + 1) * kEntrySize > dir.size()) {
    throw AtrError("file is not deleted");
  }
  auto e = slot(dir, index);
  if ((e[0] & kLiveMask) != kDeleted) {
    throw AtrError("file is not deleted");
  }
  const std::uint32_t used = usedSlots(dir);
  for (std::uint32_t i = 1; i < used; ++i) {
    auto other = std::span<const std::uint8_t>(slot(dir, i));
    if (isLive(other[0]) &&
        std::equal(other.begin() + kEntryName, other.begin() + kEntryName + kEntryNameBytes,
                   e.begin() + kEntryName)) {
      throw AtrError("a file with this name exists");
    }
  }
  const std::uint32_t first = le::u16(e, kEntryMap);
  std::vector<std::uint32_t> sectors;
  try {
    sectors = mapChain(first);
    for (std::uint32_t s : dataSectors(first)) {
      if (s != 0) {
        sectors.push_back(s);
      }
    }
  } catch (const AtrError&) {
    throw AtrError("cannot undelete, sector map is broken");
  }
  for (std::uint32_t s : sectors) {
    if (s < kFirstAllocatable || s > totalSectors || !isSectorFree(s)) {
      throw AtrError("cannot undelete, sectors were reused");
    }
  }
  for (std::uint32_t s : sectors) {
    setSectorFree(s, false);
  }
  e[0] = static_cast<std::uint8_t>((e[0] & ~kDeleted) | kInUse);
  writeDirectory(entry.dirLocator, std::move(dir));
  recountFreeSectors();
}

void SpartaFs::rename(const FileEntry& entry, std::string_view newName) {
  ChangeScope change(*this);
  requireWritable();
  Bytes dir = readDirectory(entry.dirLocator);
  const std::uint32_t index = entry.dirIndex;
  if (index == 0 || (static_cast<std::size_t>(index) + 1) * kEntrySize > dir.size()) {
    throw AtrError("damaged directory");
  }
  const Name11 atari = atariName(newName);
  const std::uint32_t used = usedSlots(dir);
  for (std::uint32_t i = 1; i < used; ++i) {
    auto other = slot(dir, i);
    if (isLive(other[0]) && nameEquals(other, atari)) {
      if (i == index) {
        break;
      }
      throw AtrError("a file with this name exists: " + std::string(newName));
    }
  }
  auto e = slot(dir, index);
  std::copy(atari.begin(), atari.end(), e.begin() + kEntryName);
  writeDirectory(entry.dirLocator, std::move(dir));
}

void SpartaFs::wipeFreeSpace() {
  ChangeScope change(*this);
  requireWritable();
  std::vector<std::uint32_t> directories{rootMap()};
  for (const FileEntry& row : cachedList(false)) {
    if (row.isDirectory) {
      directories.push_back(row.firstSector);
    }
  }
  for (std::uint32_t d : directories) {
    Bytes dir = readDirectory(d);
    Bytes kept(dir.begin(), dir.begin() + kEntrySize);
    const std::uint32_t used = usedSlots(dir);
    for (std::uint32_t i = 1; i < used; ++i) {
      auto e = slot(dir, i);
      if (isLive(e[0])) {
        kept.insert(kept.end(), e.begin(), e.end());
      }
    }
    writeDirectory(d, std::move(kept));
  }
  for (std::uint32_t s = kFirstAllocatable; s <= totalSectors; ++s) {
    if (isSectorFree(s)) {
      auto sector = image.sector(s);
      std::fill(sector.begin(), sector.end(), std::uint8_t{0});
    }
  }
}

std::unique_ptr<FileSystem> createSpartaFs(DiskImage& image, std::uint32_t sectorCount,
                                           std::uint32_t sectorSize) {
  return std::make_unique<SpartaFs>(image, sectorCount, sectorSize);
}

} // namespace atr
