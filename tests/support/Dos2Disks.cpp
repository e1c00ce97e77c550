#include "support/Dos2Disks.h"

#include "support/AtrBuilder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

namespace atr::test {

using atr::Dos2Variant;

namespace {

constexpr std::uint32_t kVtoc = 360;
constexpr std::uint32_t kVtoc2 = 1024;

std::uint32_t word(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8));
}
void putWord(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The VTOC MyDOS itself writes: code 2 (one sector) on disks of up to 720
// sectors; above that, code 2 + the number of 256-byte units its bitmap needs
// (ten header bytes and one bit for each sector 0..N), the units laid out as
// pairs of 128-byte sectors or single 256-byte sectors downwards from 360.
std::uint32_t myDosCode(std::uint32_t sectorCount) {
  if (sectorCount <= 720) {
    return 2;
  }
  const std::uint32_t bytes = 10 + sectorCount / 8 + 1;
  return 2 + (bytes + 255) / 256;
}
std::uint32_t myDosVtocSectors(std::uint32_t code, std::uint32_t sectorSize) {
  if (code <= 2) {
    return 1;
  }
  return std::max<std::uint32_t>(1, ((code - 2) * 256 + sectorSize - 1) / sectorSize);
}

std::vector<std::uint32_t> liteDosRoot(std::uint32_t k, std::uint32_t n) {
  std::vector<std::uint32_t> sectors;
  std::uint32_t base = 2 * k * (360 / (2 * k));
  for (std::uint32_t s = 361; s < base + 2 * k; ++s) {
    sectors.push_back(s);
  }
  for (std::uint32_t s = base; s < 360; ++s) {
    sectors.push_back(s);
  }
  std::erase_if(sectors, [n](std::uint32_t s) { return s > n; });
  return sectors;
}

// The bitmap of one disk as the DOS sees it: where the bit of a sector (or
// a LiteDOS cluster) lives.
struct Bitmap {
  Dos2Variant variant;
  std::uint32_t n;
  std::uint32_t sectorSize;
  std::uint32_t k = 1;
  std::uint32_t vtocSectors = 1;

  // {sector, byte, mask} of a bit.
  struct Place {
    std::uint32_t sector = 0;
    std::uint32_t byte = 0;
    std::uint8_t mask = 0;
  };
  // Where the bit of a sector lives: nowhere, in one place or (DOS 2.5) two.
  struct Places {
    std::array<Place, 2> at{};
    std::size_t count = 0;
    Places() = default;
    Places(std::initializer_list<Place> list) {
      for (const Place& p : list) {
        at[count++] = p;
      }
    }
    void push_back(const Place& p) { at[count++] = p; }
    const Place* begin() const { return at.data(); }
    const Place* end() const { return at.data() + count; }
    bool empty() const { return count == 0; }
    const Place& front() const { return at[0]; }
    const Place& operator[](std::size_t i) const { return at[i]; }
  };
  Places places(std::uint32_t s) const {
    auto mask = [](std::uint32_t x) { return static_cast<std::uint8_t>(0x80 >> (x % 8)); };
    switch (variant) {
    case Dos2Variant::Dos25: {
      Places out;
      if (s < 720) {
        out.push_back({kVtoc, 10 + s / 8, mask(s)});
      }
      if (s >= 48 && s <= 1023) {
        out.push_back({kVtoc2, (s - 48) / 8, mask(s)});
      }
      return out;
    }
    case Dos2Variant::MyDos: {
      std::uint32_t p = 10 + s / 8;
      if (p / sectorSize >= vtocSectors) {
        return {};
      }
      return {{kVtoc - p / sectorSize, p % sectorSize, mask(s)}};
    }
    case Dos2Variant::LiteDos: {
      std::uint32_t c = s / k;
      if (10 + c / 8 >= sectorSize) {
        return {};
      }
      return {{kVtoc, 10 + c / 8, mask(c)}};
    }
    default:
      if (s < 720) {
        return {{kVtoc, 10 + s / 8, mask(s)}};
      }
      return {};
    }
  }
  bool isFree(const atr::DiskImage& image, std::uint32_t s) const {
    auto where = places(s);
    // DOS 2.5 keeps sectors 720..1023 only in the second VTOC.
    if (where.empty()) {
      return false;
    }
    const Place& p = where.front();
    return (image.sector(p.sector)[p.byte] & p.mask) != 0;
  }
  void setFree(atr::DiskImage& image, std::uint32_t s, bool free) const {
    for (const Place& p : places(s)) {
      auto bytes = image.sector(p.sector);
      bytes[p.byte] =
          static_cast<std::uint8_t>(free ? bytes[p.byte] | p.mask : bytes[p.byte] & ~p.mask);
    }
  }
};

Bitmap bitmapFor(const atr::DiskImage& image, const atr::Dos2Layout& layout) {
  Bitmap b{layout.variant, image.sectorCount, image.sectorSize};
  auto v = image.sector(kVtoc);
  if (layout.variant == Dos2Variant::LiteDos) {
    b.k = (v[0] & 0x3Fu) + 1;
  }
  if (layout.variant == Dos2Variant::MyDos) {
    b.vtocSectors = myDosVtocSectors(v[0], image.sectorSize);
  }
  return b;
}

void writeBootHeader(atr::DiskImage& image, Dos2Variant variant) {
  auto boot = image.sector(1);
  // Flags, sector count, load address, init address, JMP to the boot code.
  static constexpr std::uint8_t kDos1[] = {0x00, 0x01, 0x00, 0x07, 0x00, 0x13, 0x4C, 0x12, 0x07};
  static constexpr std::uint8_t kDos2[] = {0x00, 0x03, 0x00, 0x07, 0x40, 0x15, 0x4C, 0x14, 0x07};
  static constexpr std::uint8_t kMyDos[] = {0x4D, 0x03, 0x00, 0x07, 0xE0, 0x07, 0x4C, 0x14, 0x07};
  const std::uint8_t* header = variant == Dos2Variant::Dos1    ? kDos1
                               : variant == Dos2Variant::MyDos ? kMyDos
                                                               : kDos2;
  std::copy_n(header, 9, boot.begin());
  boot[9] = 3; // buffers
}

} // namespace

Dos2Format dos1Format() { return {Dos2Variant::Dos1, 720, 128, 1}; }
Dos2Format dos2Format(std::uint16_t sectorSize) { return {Dos2Variant::Dos2, 720, sectorSize, 1}; }
Dos2Format dos25Format() { return {Dos2Variant::Dos25, 1040, 128, 1}; }
Dos2Format myDosFormat(std::uint32_t sectorCount, std::uint16_t sectorSize) {
  return {Dos2Variant::MyDos, sectorCount, sectorSize, 1};
}
Dos2Format liteDosFormat(std::uint32_t clusterSize, std::uint32_t sectorCount) {
  return {Dos2Variant::LiteDos, sectorCount, 128, clusterSize};
}

atr::DiskImage formatDos2Disk(const Dos2Format& format) {
  const std::uint32_t n = format.sectorCount;
  atr::DiskImage image = blankImage(n, format.sectorSize);
  writeBootHeader(image, format.variant);
  auto vtoc = image.sector(kVtoc);

  Bitmap bitmap{format.variant, n, format.sectorSize};
  std::set<std::uint32_t> reserved{0, 1};
  if (format.variant != Dos2Variant::Dos1) {
    reserved.insert({2, 3});
  }
  for (std::uint32_t s = 360; s <= 368; ++s) {
    reserved.insert(s);
  }
  std::uint32_t top = std::min<std::uint32_t>(n, 719);

  switch (format.variant) {
  case Dos2Variant::Dos1:
    vtoc[0] = 1;
    break;
  case Dos2Variant::Dos2:
  case Dos2Variant::UnknownVtoc:
    vtoc[0] = 2;
    break;
  case Dos2Variant::Dos25:
    vtoc[0] = 2;
    top = 1023;
    reserved.insert(720); // kept free of files, as DOS 2.0 never had it
    break;
  case Dos2Variant::MyDos: {
    std::uint32_t code = myDosCode(n);
    vtoc[0] = static_cast<std::uint8_t>(code);
    bitmap.vtocSectors = myDosVtocSectors(code, format.sectorSize);
    for (std::uint32_t i = 0; i < bitmap.vtocSectors; ++i) {
      reserved.insert(kVtoc - i);
    }
    top = n;
    break;
  }
  case Dos2Variant::LiteDos: {
    const std::uint32_t k = format.clusterSize;
    bitmap.k = k;
    vtoc[0] = static_cast<std::uint8_t>(0x40 + k - 1);
    top = n;
    reserved = {0, 1, 2, 3, 360};
    for (std::uint32_t s : liteDosRoot(k, n)) {
      reserved.insert(s);
    }
    break;
  }
  }

  if (format.variant == Dos2Variant::LiteDos) {
    const std::uint32_t k = format.clusterSize;
    std::uint32_t freeClusters = 0;
    for (std::uint32_t c = 0; c <= n / k; ++c) {
      bool usable = c * k + k - 1 <= n;
      for (std::uint32_t i = 0; i < k && usable; ++i) {
        usable = !reserved.contains(c * k + i);
      }
      if (usable && !bitmap.places(c * k).empty()) {
        bitmap.setFree(image, c * k, true);
        ++freeClusters;
      }
    }
    putWord(vtoc, 1, n);
    putWord(vtoc, 3, freeClusters * k);
    return image;
  }

  std::uint32_t low = 0;
  std::uint32_t high = 0;
  for (std::uint32_t s = 0; s <= top; ++s) {
    if (reserved.contains(s) || bitmap.places(s).empty()) {
      continue;
    }
    bitmap.setFree(image, s, true);
    (format.variant == Dos2Variant::Dos25 && s >= 720 ? high : low) += 1;
  }
  putWord(vtoc, 1, low + high);
  putWord(vtoc, 3, low);
  if (format.variant == Dos2Variant::Dos25) {
    putWord(image.sector(kVtoc2), 122, high);
  }
  return image;
}

std::vector<bool> dos2FreeSectors(const atr::DiskImage& image) {
  const Bitmap bitmap = bitmapFor(image, atr::detectFamily(image).dos2);
  std::vector<bool> free(image.sectorCount + 1);
  for (std::uint32_t s = 0; s <= image.sectorCount; ++s) {
    free[s] = bitmap.isFree(image, s);
  }
  return free;
}

void setDos2FreeSectors(atr::DiskImage& image, const std::vector<bool>& free) {
  const Bitmap bitmap = bitmapFor(image, atr::detectFamily(image).dos2);
  for (std::uint32_t s = 0; s < free.size() && s <= image.sectorCount; ++s) {
    bitmap.setFree(image, s, free[s]);
  }
}

std::vector<std::string> dos2Inconsistencies(const atr::DiskImage& image) {
  std::vector<std::string> problems;
  atr::Detected found = atr::detectFamily(image);
  if (found.family != atr::FsFamily::Dos2) {
    return {"not a DOS 2 family disk"};
  }
  const atr::Dos2Layout& layout = found.dos2;
  const Bitmap bitmap = bitmapFor(image, layout);
  const std::uint32_t n = image.sectorCount;
  auto vtoc = image.sector(kVtoc);
  auto count = [&](std::uint32_t from, std::uint32_t to) {
    std::uint32_t c = 0;
    for (std::uint32_t s = from; s <= to; ++s) {
      c += bitmap.isFree(image, s) ? 1 : 0;
    }
    return c;
  };

  // The free counters.
  switch (layout.variant) {
  case Dos2Variant::Dos1:
  case Dos2Variant::Dos2:
    if (word(vtoc, 3) != count(0, 719)) {
      problems.push_back("VTOC free count " + std::to_string(word(vtoc, 3)) + ", bitmap " +
                         std::to_string(count(0, 719)));
    }
    break;
  case Dos2Variant::Dos25: {
    if (word(vtoc, 3) != count(0, 719)) {
      problems.push_back("VTOC free count differs from the bitmap");
    }
    if (word(image.sector(kVtoc2), 122) != count(720, 1023)) {
      problems.push_back("second VTOC free count differs from its bitmap");
    }
    for (std::uint32_t s = 48; s < 720; ++s) {
      auto where = bitmap.places(s);
      bool a = (image.sector(where[0].sector)[where[0].byte] & where[0].mask) != 0;
      bool b = (image.sector(where[1].sector)[where[1].byte] & where[1].mask) != 0;
      if (a != b) {
        problems.push_back("the two VTOCs differ on sector " + std::to_string(s));
      }
    }
    break;
  }
  case Dos2Variant::MyDos:
    if (word(vtoc, 3) != count(0, n)) {
      problems.push_back("VTOC free count " + std::to_string(word(vtoc, 3)) + ", bitmap " +
                         std::to_string(count(0, n)));
    }
    break;
  case Dos2Variant::LiteDos: {
    std::uint32_t clusters = 0;
    for (std::uint32_t c = 0; c <= n / bitmap.k; ++c) {
      clusters += bitmap.isFree(image, c * bitmap.k) ? 1 : 0;
    }
    if (word(vtoc, 3) != clusters * bitmap.k) {
      problems.push_back("VTOC free count differs from the bitmap");
    }
    break;
  }
  case Dos2Variant::UnknownVtoc:
    break;
  }

  // Every sector the DOS itself or a file holds must be in use, and only once.
  std::vector<std::string> owners;          // names, one per run of claims
  std::vector<std::size_t> owner(n + 1, 0); // 1 + index into owners, 0 for none
  auto claim = [&](std::uint32_t s, const std::string& who) {
    if (s == 0 || s > n) {
      problems.push_back(who + ": sector " + std::to_string(s) + " outside the disk");
      return false;
    }
    if (bitmap.isFree(image, s)) {
      problems.push_back(who + ": sector " + std::to_string(s) + " is marked free");
    }
    if (owner[s] != 0) {
      problems.push_back(who + ": sector " + std::to_string(s) + " also belongs to " +
                         owners[owner[s] - 1]);
      return false;
    }
    if (owners.empty() || owners.back() != who) {
      owners.push_back(who);
    }
    owner[s] = owners.size();
    return true;
  };
  claim(kVtoc, "VTOC");
  for (std::uint32_t s = 1; s <= (layout.variant == Dos2Variant::Dos1 ? 1u : 3u); ++s) {
    claim(s, "boot");
  }
  if (layout.variant == Dos2Variant::Dos25) {
    claim(kVtoc2, "VTOC2");
  }
  if (layout.variant == Dos2Variant::MyDos) {
    for (std::uint32_t i = 1; i < bitmap.vtocSectors; ++i) {
      claim(kVtoc - i, "VTOC");
    }
  }

  std::function<void(std::vector<std::uint32_t>, const std::string&, int)> walkDir =
      [&](std::vector<std::uint32_t> sectors, const std::string& name, int depth) {
        for (std::uint32_t s : sectors) {
          claim(s, "directory " + name);
        }
        for (std::uint32_t i = 0; i < 8 * sectors.size(); ++i) {
          auto slot = image.sector(sectors[i / 8]).subspan(16 * (i % 8), 16);
          std::uint8_t flag = slot[0];
          if (flag == 0) {
            break;
          }
          if (flag & 0x80) {
            continue;
          }
          std::string file = name + "/" + std::string(slot.begin() + 5, slot.begin() + 16);
          std::uint32_t start = word(slot, 3);
          if (layout.variant == Dos2Variant::MyDos && (flag & 0x10)) {
            if (word(slot, 1) != 8 || depth > 16) {
              problems.push_back(file + ": bad subdirectory slot");
              continue;
            }
            std::vector<std::uint32_t> sub;
            for (std::uint32_t j = 0; j < 8; ++j) {
              sub.push_back(start + j);
            }
            walkDir(sub, file, depth + 1);
            continue;
          }
          const bool wide = (flag & 0x04) != 0;
          std::uint32_t length = 0;
          std::uint32_t s = start;
          std::uint32_t position = 0;
          while (s != 0) {
            if (!claim(s, file)) {
              break;
            }
            ++length;
            auto bytes = image.sector(s);
            const std::size_t l = bytes.size();
            std::uint32_t next = ((wide ? bytes[l - 3] : bytes[l - 3] & 3u) << 8) + bytes[l - 2];
            if (!wide && (bytes[l - 3] >> 2) != i) {
              problems.push_back(file + ": file number mismatch in sector " + std::to_string(s));
            }
            std::uint8_t used = bytes[l - 1];
            if (layout.variant == Dos2Variant::Dos1) {
              bool ok =
                  next == 0 ? (used & 0x80) && (used & 0x7F) <= l - 3 : used == (position & 0x7F);
              if (!ok) {
                problems.push_back(file + ": bad DOS 1 trailer in sector " + std::to_string(s));
              }
            } else if (used > l - 3 || (next != 0 && used != l - 3)) {
              problems.push_back(file + ": bad byte count in sector " + std::to_string(s));
            }
            ++position;
            s = next;
          }
          if (length != word(slot, 1)) {
            problems.push_back(file + ": slot counts " + std::to_string(word(slot, 1)) +
                               " sectors, chain has " + std::to_string(length));
          }
        }
      };
  std::vector<std::uint32_t> root;
  if (layout.variant == Dos2Variant::LiteDos) {
    root = liteDosRoot(bitmap.k, n);
  } else {
    for (std::uint32_t s = 361; s <= 368; ++s) {
      root.push_back(s);
    }
  }
  walkDir(root, "", 0);
  return problems;
}

} // namespace atr::test
