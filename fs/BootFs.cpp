// Pseudo files of images without a recognised file system. Each row's
// dirIndex says what it is:
//   0             BOOT.BIN, the boot program without its 6-byte header
//   1             IMAGE.ATR, the whole image as an ATR file (disks only)
//   2 + i         file i of a NoDOS disk
//   10 + i        TAPE<i+1>.BIN, standard file i of a tape
//   2^31 + i      file i made from a tape's Turbo 2000 blocks
// Every listed name is host-safe and unique without regard to case: the
// fixed names keep theirs, and a name from a tape header or a NoDOS menu
// that clashes with one listed before it gets "~2", "~3", ...
#include "fs/BootFs.h"

#include "fs/Detection.h"
#include "image/LittleEndian.h"
#include "names/AtariNames.h"

#include <algorithm>
#include <map>
#include <set>

namespace atr {

namespace {

constexpr std::uint32_t kBootIndex = 0;
constexpr std::uint32_t kImageIndex = 1;
constexpr std::uint32_t kNoDosFirstIndex = 2;
constexpr std::uint32_t kTapeFirstIndex = 10;
// Far above any tape's count of standard files (a file takes at least one
// 140-byte chunk of a file of at most 256 MiB).
constexpr std::uint32_t kBlockFirstIndex = 0x80000000u;

// The standard boot header: flags, sector count, load address, init address.
constexpr std::size_t kBootHeaderSize = 6;
constexpr std::size_t kBootGatherLimit = 0x8000;

// Turbo 2000: a header block (flag $00, 17 bytes) followed by its data block
// (flag $FF). Header bytes: type, 10 name bytes, load address, length, run
// address.
constexpr std::uint8_t kHeaderFlag = 0x00;
constexpr std::uint8_t kDataFlag = 0xFF;
constexpr std::size_t kHeaderSize = 17;
constexpr std::size_t kNameAt = 1;
constexpr std::size_t kNameLength = 10;
constexpr std::size_t kLoadAt = 11;
constexpr std::size_t kRunAt = 15;
constexpr std::uint8_t kBinaryProgram = 3;

std::uint32_t sectorsFor(std::size_t length) {
  return static_cast<std::uint32_t>((length + 127) / 128);
}

FileEntry pseudoFile(std::string name, std::uint32_t index, std::size_t size, std::uint32_t sectors,
                     bool damaged = false) {
  FileEntry e;
  e.path = name;
  e.name = std::move(name);
  e.dirIndex = index;
  e.size = static_cast<std::uint32_t>(size);
  e.sectorCount = sectors;
  e.chainDamaged = damaged;
  return e;
}

std::string tapeFileName(std::size_t i) { return "TAPE" + std::to_string(i + 1) + ".BIN"; }

void appendWord(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Names compared without regard to case; a clash gets "~2", "~3", ... before
// its extension.
class UniqueNames {
public:
  std::string claim(const std::string& name) {
    std::string key = toUpperAscii(name);
    if (used_.insert(key).second) {
      return name;
    }
    std::size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    // Numbers below the one remembered for this name are all taken already.
    std::uint32_t& n = next_.try_emplace(key, 2).first->second;
    for (;; ++n) {
      std::string candidate = base + "~" + std::to_string(n) + ext;
      if (used_.insert(toUpperAscii(candidate)).second) {
        ++n;
        return candidate;
      }
    }
  }

private:
  std::set<std::string> used_;
  std::map<std::string, std::uint32_t> next_;
};

} // namespace

BootFs::BootFs(DiskImage& image) : ReadOnlyFs(image), noDos_(isNoDosDisk(image)) {}

Bytes BootFs::bootData() const {
  Bytes gathered;
  if (image.kind == ImageKind::Cas) {
    if (!image.tapeFiles.empty()) {
      gathered = image.tapeFiles.front().data;
    }
  } else {
    for (std::uint32_t n = 1; n <= image.sectorCount && gathered.size() < kBootGatherLimit; ++n) {
      auto sector = image.sector(n);
      gathered.insert(gathered.end(), sector.begin(), sector.end());
    }
  }
  if (gathered.size() < kBootHeaderSize || gathered[1] == 0) {
    return {};
  }
  std::size_t end = std::min<std::size_t>(gathered[1] * 128u, gathered.size());
  return Bytes(gathered.begin() + kBootHeaderSize,
               gathered.begin() + static_cast<std::ptrdiff_t>(end));
}

bool BootFs::tapeBootDamaged() const {
  if (image.tapeFiles.empty() || !image.tapeFiles.front().damagedAt) {
    return false;
  }
  const TapeFile& first = image.tapeFiles.front();
  if (first.data.size() < kBootHeaderSize) {
    return false;
  }
  return *first.damagedAt < std::min<std::size_t>(first.data[1] * 128u, first.data.size());
}

const std::vector<BootFs::NoDosFile>& BootFs::noDosFiles() const {
  if (noDosFiles_) {
    return *noDosFiles_;
  }
  std::vector<NoDosFile> files;
  UniqueNames names;
  names.claim("BOOT.BIN");
  auto add = [&](const std::string& name, NoDosStream stream,
                 std::optional<std::string> failure = std::nullopt) {
    files.push_back({names.claim(name), std::move(stream), std::move(failure)});
  };
  std::optional<NoDosStream> first;
  std::optional<NoDosMenu> menu;
  try {
    first = readNoDosStream(image, noDosFirstStreamSector(image));
    menu = findNoDosMenu(first->xex);
  } catch (const AtrError& e) {
    // Without its first stream nothing tells a menu disk from a single
    // program: one program that cannot be read.
    add("PROGRAM.XEX", {}, e.what());
  }
  if (first && !menu) {
    add("PROGRAM.XEX", std::move(*first));
  } else if (first) {
    std::size_t menuStart = menu->programStart;
    auto introEnd = findNoDosIntroEnd(first->xex, menuStart);
    if (introEnd) {
      NoDosStream intro = *first;
      intro.xex.resize(*introEnd);
      add("INTRO.XEX", std::move(intro));
      first->xex.erase(first->xex.begin(),
                       first->xex.begin() + static_cast<std::ptrdiff_t>(menuStart));
    }
    const std::uint32_t menuLast = first->lastSector;
    add("MENU.XEX", std::move(*first));
    // Each program stands alone: one that cannot be read fails by itself.
    const std::size_t count = menu->table[kMenuCountAt];
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = escapedFreeName(noDosMenuProgramName(menu->table, i));
      if (name.empty()) {
        name = "PROGRAM" + std::to_string(i + 1) + ".XEX";
      }
      const std::uint32_t sector = noDosMenuProgramSector(menu->table, i);
      if (sector <= menuLast || sector > image.sectorCount) {
        add(name, {}, "damaged NoDOS disk (menu)");
        continue;
      }
      try {
        add(name, readNoDosStream(image, sector));
      } catch (const AtrError& e) {
        add(name, {}, e.what());
      }
    }
  }
  noDosFiles_ = std::move(files);
  return *noDosFiles_;
}

const std::vector<BootFs::TapeBlockFile>& BootFs::tapeBlockFiles() const {
  if (tapeBlockFiles_) {
    return *tapeBlockFiles_;
  }
  const auto& blocks = image.turboBlocks;
  std::vector<TapeBlockFile> files;
  // The names listed before the blocks keep theirs.
  UniqueNames names;
  if (!bootData().empty()) {
    names.claim("BOOT.BIN");
  }
  for (std::size_t i = 0; i < image.tapeFiles.size(); ++i) {
    names.claim(tapeFileName(i));
  }
  for (std::size_t k = 0; k < blocks.size();) {
    const TurboBlock& block = blocks[k];
    TapeBlockFile file;
    bool pair = block.flagByte == kHeaderFlag && block.data.size() == kHeaderSize &&
                k + 1 < blocks.size() && blocks[k + 1].flagByte == kDataFlag;
    if (!pair) {
      std::string number = std::to_string(k + 1);
      file.name = "BLOCK" + std::string(number.size() < 2 ? 1 : 0, '0') + number + ".BIN";
      file.data = block.data;
      file.damaged = !block.checksumOk;
      k += 1;
    } else {
      const Bytes& h = block.data;
      const TurboBlock& body = blocks[k + 1];
      std::string raw(h.begin() + kNameAt, h.begin() + kNameAt + kNameLength);
      file.name = escapedFreeName(raw);
      if (file.name.empty()) {
        file.name = "TURBO" + std::to_string(k + 1);
      }
      std::uint32_t load = le::u16(h, kLoadAt);
      bool program =
          h[0] == kBinaryProgram && !body.data.empty() && load + body.data.size() <= 0x10000;
      if (file.name.find('.') == std::string::npos) {
        file.name += program ? ".XEX" : ".BIN";
      }
      if (program) {
        // A binary load file: one segment, then RUNAD.
        file.data = {0xFF, 0xFF};
        appendWord(file.data, load);
        appendWord(file.data, load + static_cast<std::uint32_t>(body.data.size()) - 1);
        file.data.insert(file.data.end(), body.data.begin(), body.data.end());
        file.data.insert(file.data.end(), {0xE0, 0x02, 0xE1, 0x02, h[kRunAt], h[kRunAt + 1]});
      } else {
        file.data = body.data;
      }
      file.damaged = !(block.checksumOk && body.checksumOk);
      k += 2;
    }
    file.name = names.claim(file.name);
    files.push_back(std::move(file));
  }
  tapeBlockFiles_ = std::move(files);
  return *tapeBlockFiles_;
}

std::string BootFs::noDosDescription() const {
  std::uint8_t b = noDosBootSectors(image);
  Bytes boot;
  for (std::uint32_t n = 1; n <= b; ++n) {
    auto sector = image.sector(n);
    boot.insert(boot.end(), sector.begin(), sector.end());
  }
  bool highSpeed = std::search(boot.begin(), boot.end(), std::begin(kNoDosHighSpeedCode),
                               std::end(kNoDosHighSpeedCode)) != boot.end();
  bool zx02 = highSpeed ? b == 7 : b >= 4;
  const auto& files = noDosFiles();
  const std::size_t n = files.size();
  const bool intro = files.front().name == "INTRO.XEX";
  std::string flags;
  if (zx02) {
    flags += ", ZX02";
  }
  if (highSpeed) {
    flags += ", high-speed SIO";
  }
  if (hasNoDosPicture(image)) {
    flags += ", loading screen";
  }
  if (n <= 1) {
    return "NoDOS (one XEX program" + flags + ", no DOS)";
  }
  std::size_t programs = n - (intro ? 2 : 1);
  return std::string("NoDOS (") + (intro ? "an intro, " : "") + "a menu and " +
         std::to_string(programs) + (programs == 1 ? " program" : " programs") + flags +
         ", no DOS)";
}

std::string BootFs::dosName() const {
  if (noDos_) {
    return noDosDescription();
  }
  if (image.kind == ImageKind::Cas) {
    return image.turboBlocks.empty() ? "Cassette tape" : "Cassette tape (Turbo 2000)";
  }
  return "No file system (boot disk)";
}

std::string BootFs::readOnlyMessage() const {
  if (noDos_) {
    return "NoDOS disks are read-only";
  }
  return image.kind == ImageKind::Cas ? "cassette tapes are read-only"
                                      : "disks without a file system are read-only";
}

std::vector<FileEntry> BootFs::list(bool) {
  std::vector<FileEntry> rows;
  Bytes boot = bootData();
  if (noDos_) {
    rows.push_back(pseudoFile("BOOT.BIN", kBootIndex, boot.size(), noDosBootSectors(image)));
    const auto& files = noDosFiles();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const NoDosStream& s = files[i].stream;
      const std::uint32_t index = kNoDosFirstIndex + static_cast<std::uint32_t>(i);
      rows.push_back(files[i].failure ? pseudoFile(files[i].name, index, 0, 0, true)
                                      : pseudoFile(files[i].name, index, s.xex.size(),
                                                   s.lastSector - s.firstSector + 1));
    }
    return rows;
  }
  if (!boot.empty()) {
    rows.push_back(pseudoFile("BOOT.BIN", kBootIndex, boot.size(), sectorsFor(boot.size()),
                              image.kind == ImageKind::Cas && tapeBootDamaged()));
  }
  if (image.kind == ImageKind::Cas) {
    for (std::size_t i = 0; i < image.tapeFiles.size(); ++i) {
      const TapeFile& file = image.tapeFiles[i];
      rows.push_back(pseudoFile(tapeFileName(i), kTapeFirstIndex + static_cast<std::uint32_t>(i),
                                file.data.size(), sectorsFor(file.data.size()),
                                file.damagedAt.has_value()));
    }
    const auto& blocks = tapeBlockFiles();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      rows.push_back(pseudoFile(blocks[i].name, kBlockFirstIndex + static_cast<std::uint32_t>(i),
                                blocks[i].data.size(), sectorsFor(blocks[i].data.size()),
                                blocks[i].damaged));
    }
    return rows;
  }
  std::size_t size = 16 + image.data.size();
  rows.push_back(pseudoFile("IMAGE.ATR", kImageIndex, size, sectorsFor(size)));
  return rows;
}

Bytes BootFs::read(const FileEntry& entry) {
  const std::uint32_t x = entry.dirIndex;
  if (x == kBootIndex) {
    return bootData();
  }
  if (noDos_) {
    if (x >= kNoDosFirstIndex) {
      const auto& files = noDosFiles();
      if (x - kNoDosFirstIndex < files.size()) {
        const NoDosFile& file = files[x - kNoDosFirstIndex];
        if (file.failure) {
          throw AtrError(*file.failure + ": " + file.name);
        }
        return file.stream.xex;
      }
    }
  } else if (x == kImageIndex && image.kind != ImageKind::Cas) {
    return image.imageBytes();
  } else if (x >= kTapeFirstIndex && x < kBlockFirstIndex) {
    if (x - kTapeFirstIndex < image.tapeFiles.size()) {
      return image.tapeFiles[x - kTapeFirstIndex].data;
    }
  } else if (x >= kBlockFirstIndex) {
    const auto& blocks = tapeBlockFiles();
    if (x - kBlockFirstIndex < blocks.size()) {
      return blocks[x - kBlockFirstIndex].data;
    }
  }
  throw AtrError("file not found");
}

std::unique_ptr<FileSystem> createBootFs(DiskImage& image) {
  return std::make_unique<BootFs>(image);
}

} // namespace atr
