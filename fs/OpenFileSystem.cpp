// Recognising the DOS on an image: the family tests in their fixed order, the
// construction of the matching file system, and the DOS tag detection.
#include "fs/Detection.h"
#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <array>
#include <optional>

namespace atr {

namespace {

constexpr std::uint32_t kVtocSector = 360;
constexpr std::uint32_t kRootFirstSector = 361;
constexpr std::uint32_t kRootSlots = 64;
constexpr std::size_t kDos2SlotSize = 16;

bool contains(std::span<const std::uint8_t> haystack, std::string_view needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) !=
         haystack.end();
}

// SpartaDOS boot sectors jump to $3080 (byte 7 is the low byte of the JMP
// target). SpartaDOS X disks of 512-byte sectors load their one boot sector at
// $0400 and jump to $0440 instead.
bool isSpartaDos(std::span<const std::uint8_t> boot, std::uint32_t sectorSize) {
  bool version = boot[32] == 0x11 || boot[32] == 0x20 || boot[32] == 0x21;
  bool sdx512 = sectorSize == 512 && boot[32] == 0x21 && boot[7] == 0x40;
  return version && (boot[7] == 0x80 || sdx512);
}

bool isDosXe(const DiskImage& image, std::span<const std::uint8_t> boot) {
  std::uint32_t s = image.sectorSize;
  if (s != 128 && s != 256) {
    return false;
  }
  if (boot[0] != 0x58 || boot[1] != 3 || le::u16(boot, 7) != 0x0730 || (boot[34] & 0x7F) != 0x52 ||
      static_cast<std::uint32_t>(boot[46] * 256 + boot[47]) != s) {
    return false;
  }
  try {
    Bytes cluster = readDosXeCluster(image, 4);
    return le::u16(cluster, 2) == le::u16(boot, 24);
  } catch (const AtrError&) {
    return false;
  }
}

// The root directory of a DOS 2 disk must not point outside the disk.
bool dos2RootIsSane(const DiskImage& image) {
  std::uint32_t n = image.sectorCount;
  for (std::uint32_t i = 0; i < kRootSlots; ++i) {
    auto sector = image.sector(kRootFirstSector + i / 8);
    std::size_t at = kDos2SlotSize * (i % 8);
    std::uint8_t flag = sector[at];
    if (flag == 0) {
      break;
    }
    if (flag & 0x80) {
      continue;
    }
    std::uint32_t count = le::u16(sector, at + 1);
    std::uint32_t start = le::u16(sector, at + 3);
    if (count > n || start > n || (count != 0 && start == 0)) {
      return false;
    }
  }
  return true;
}

std::optional<Dos2Layout> detectDos2(const DiskImage& image, std::span<const std::uint8_t> boot) {
  const std::uint32_t n = image.sectorCount;
  const std::uint32_t s = image.sectorSize;
  if (!dos2RootIsSane(image)) {
    return std::nullopt;
  }
  auto v = image.sector(kVtocSector);
  Dos2Layout layout;
  layout.sectorCount = n;

  std::uint8_t code = v[0];
  if ((code & 0xC0) == 0x40 && (code & (code + 1) & 0x3F) == 0 && le::u16(v, 1) == n) {
    layout.variant = Dos2Variant::LiteDos;
    layout.clusterSize = (code & 0x3Fu) + 1;
    return layout;
  }
  std::uint32_t total = le::u16(v, 1);
  std::uint32_t free = le::u16(v, 3);
  bool plausible = total <= n && free <= total;

  bool lastResort = false;
  // VTOC code 1 is the directory format of DOS 1 whatever boots the disk:
  // its files keep a sequence number, not a count, in their full sectors.
  if (code == 1 && s == 128 && n <= 720 && plausible) {
    layout.variant = Dos2Variant::Dos1;
    return layout;
  }
  if (code == 2 && s == 128 && n >= 1024 && n <= 1040 && plausible &&
      le::u16(image.sector(1024), 122) <= 304) {
    layout.variant = Dos2Variant::Dos25;
    return layout;
  }
  bool myDosCandidate = (boot[0] == 0x4D && code >= 2 && code <= 64) || (code >= 3 && code <= 64);
  if (myDosCandidate) {
    if (plausible) {
      // Code 2 is one VTOC sector. From code 3 up MyDOS counts its VTOC in
      // 256-byte units of (code - 2): pairs of sectors on 128-byte disks,
      // single sectors on 256-byte ones, taken from 360 downwards.
      std::uint32_t bytes = code <= 2 ? s : (code - 2u) * 256u;
      layout.variant = Dos2Variant::MyDos;
      layout.vtocSectors = std::max<std::uint32_t>(1, (bytes + s - 1) / s);
      return layout;
    }
    lastResort = true;
  } else if ((code == 1 || code == 2) && plausible) {
    layout.variant = Dos2Variant::Dos2;
    return layout;
  } else {
    lastResort = true;
  }
  if (lastResort) {
    std::uint8_t flag = image.sector(kRootFirstSector)[0];
    if (flag >= 1 && flag <= 127 && (flag & 0x40)) {
      layout.variant = Dos2Variant::UnknownVtoc;
      return layout;
    }
  }
  return std::nullopt;
}

bool dos4Accepts(const DiskImage& image, const Dos4Geometry& g) {
  const std::uint32_t n = image.sectorCount;
  const std::uint32_t k = g.sectorsPerCluster;
  const std::uint32_t c = g.dirCluster;
  if (n / k + 7 > 255) {
    return false;
  }
  std::uint32_t end = (c - 6) * k - (c + 2 > 128 ? k : 0);
  if (end > n) {
    return false;
  }
  Bytes vtoc;
  std::uint32_t vtocFirst = dos4VtocFirstSector(g);
  for (std::uint32_t i = 0; i < g.vtocSectors; ++i) {
    auto sec = image.sector(vtocFirst + i);
    vtoc.insert(vtoc.end(), sec.begin(), sec.end());
  }
  vtoc.resize(std::max<std::size_t>(vtoc.size(), 256), 0);
  if ((vtoc[0] != 0x52 && vtoc[0] != 0x43) || vtoc[2] != 0 || vtoc[4] != 0 || vtoc[5] != 0 ||
      vtoc[6] != 0 || vtoc[7] != 0 || ((vtoc[1] == 0) != (vtoc[3] == 0))) {
    return false;
  }
  Bytes dir;
  std::uint32_t dirFirst = dos4ClusterFirstSector(c, k);
  for (std::uint32_t i = 0; i < 2 * k - g.vtocSectors; ++i) {
    auto sec = image.sector(dirFirst + i);
    dir.insert(dir.end(), sec.begin(), sec.end());
  }
  bool ended = false;
  for (std::size_t at = 0; at + kDos2SlotSize <= dir.size(); at += kDos2SlotSize) {
    if (dir[at] == 0) {
      ended = true;
    }
    if (ended && std::any_of(dir.begin() + static_cast<std::ptrdiff_t>(at),
                             dir.begin() + static_cast<std::ptrdiff_t>(at + kDos2SlotSize),
                             [](std::uint8_t b) { return b != 0; })) {
      return false;
    }
  }
  std::uint8_t first = dir[0];
  return first == 0x00 || first == 0x40 || first == 0x60 || first == 0x80;
}

std::optional<Dos4Geometry> detectDos4(const DiskImage& image) {
  const std::uint32_t s = image.sectorSize;
  const std::uint32_t n = image.sectorCount;
  if (s != 128 && s != 256) {
    return std::nullopt;
  }
  std::vector<std::array<std::uint32_t, 3>> candidates;
  if (s == 128 && n > 720) {
    candidates = {{6, 92, 2}, {6, 66, 1}};
  } else if (s == 128) {
    candidates = {{6, 66, 1}};
  } else if (n <= 720) {
    candidates = {{3, 126, 1}};
  } else {
    candidates = {{6, 66, 1}};
  }
  for (const auto& [k, c, v] : candidates) {
    Dos4Geometry g{s, n, k, c, v};
    if (dos4Accepts(image, g)) {
      return g;
    }
  }
  return std::nullopt;
}

Bytes bootArea(const DiskImage& image) {
  Bytes joined;
  for (std::uint32_t n = 1; n <= image.sectorCount && n <= 24 && joined.size() < 3072; ++n) {
    auto sec = image.sector(n);
    joined.insert(joined.end(), sec.begin(), sec.end());
  }
  return joined;
}

} // namespace

void detectDosTags(FileSystem& fs, const DiskImage& image) {
  fs.dosTag.clear();
  fs.lumoDos = false;
  fs.lumoDos2 = false;
  try {
    Bytes boot = bootArea(image);
    if (contains(boot, "????????AR0") && contains(boot, "LumoDOS")) {
      fs.dosTag = "AR";
      fs.lumoDos = true;
      fs.lumoDos2 = contains(boot, "LumoDOS 2");
      return;
    }
    const auto dosSys = fs.findRootFile("DOS.SYS");
    if (!dosSys) {
      return;
    }
    Bytes code = fs.read(*dosSys);
    for (std::size_t p = 0; p + 4 < code.size(); ++p) {
      if (code[p] != '*') {
        continue;
      }
      std::size_t letter = code[p + 1] == '.' ? p + 2 : p + 1;
      if (letter + 2 < code.size() && code[letter + 1] == 'R' && code[letter + 2] == '0') {
        if (code[letter] == 'W') {
          fs.dosTag = "WR";
        } else if (code[letter] == 'A' && fs.dosTag.empty()) {
          fs.dosTag = "AR";
        }
      }
    }
  } catch (const AtrError&) {
    // A disk whose DOS code cannot be read simply has no tag.
  }
}

Bytes readDosXeCluster(const DiskImage& image, std::uint32_t cluster) {
  if (image.sectorSize == 256) {
    auto sec = image.sector(cluster);
    return Bytes(sec.begin(), sec.end());
  }
  std::uint64_t first = 2ull * cluster;
  if (cluster == 0 || first + 1 > image.sectorCount) {
    throw AtrError("sector " + std::to_string(first + 1) + " out of range");
  }
  auto a = image.sector(static_cast<std::uint32_t>(first));
  auto b = image.sector(static_cast<std::uint32_t>(first + 1));
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Detected detectFamily(const DiskImage& image) {
  Detected found;
  if (image.kind == ImageKind::Cas || isNoDosDisk(image)) {
    found.family = FsFamily::Boot;
    return found;
  }
  auto boot = image.sector(1);
  if (isSpartaDos(boot, image.sectorSize)) {
    found.family = FsFamily::Sparta;
  } else if (isDosXe(image, boot)) {
    found.family = FsFamily::DosXe;
  } else if (auto dos3 = detectDos3(image)) {
    found.family = FsFamily::Dos3;
    found.dos3 = *dos3;
  } else if (auto dos2 = image.sectorCount >= 368 ? detectDos2(image, boot) : std::nullopt) {
    found.family = FsFamily::Dos2;
    found.dos2 = *dos2;
  } else if (auto dos4 = detectDos4(image)) {
    found.family = FsFamily::Dos4;
    found.dos4 = *dos4;
  }
  return found;
}

std::unique_ptr<FileSystem> openFileSystem(DiskImage& image) {
  Detected found = detectFamily(image);
  std::unique_ptr<FileSystem> fs;
  switch (found.family) {
  case FsFamily::Boot:
    fs = createBootFs(image);
    break;
  case FsFamily::Sparta:
    fs = createSpartaFs(image, image.sectorCount, image.sectorSize);
    break;
  case FsFamily::DosXe:
    fs = createDosXeFs(image);
    break;
  case FsFamily::Dos2:
    fs = createDos2Fs(image, found.dos2);
    break;
  case FsFamily::Dos4:
    fs = createDos4Fs(image, found.dos4);
    break;
  case FsFamily::Dos3:
    fs = createDos3Fs(image, found.dos3);
    break;
  case FsFamily::None:
    break;
  }
  if (fs && image.kind == ImageKind::Atx && fs->list(false).empty()) {
    fs.reset();
  }
  if (!fs && image.kind == ImageKind::Atx) {
    fs = createBootFs(image);
  }
  if (!fs) {
    throw AtrError("unknown DOS format");
  }
  detectDosTags(*fs, image);
  return fs;
}

} // namespace atr
