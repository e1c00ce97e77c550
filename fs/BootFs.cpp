// Pseudo files of images without a recognised file system. Each row's
// dirIndex says what it is:
//   0             BOOT.BIN, the boot program without its 6-byte header
//   1             IMAGE.ATR, the whole image as an ATR file (disks only)
//   2 + i         file i of a NoDOS disk
//   10 + i        TAPE<i+1>.BIN, standard file i of a tape
//   65536 + i     file i made from a tape's Turbo 2000 blocks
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
constexpr std::uint32_t kBlockFirstIndex = 65536;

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

constexpr std::string_view kForbidden = "\\/:*?\"<>|%";
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::uint32_t sectorsFor(std::size_t length) {
  return static_cast<std::uint32_t>((length + 127) / 128);
}

FileEntry pseudoFile(std::string name, std::uint32_t index, std::size_t size,
                     std::uint32_t sectors) {
  FileEntry e;
  e.path = name;
  e.name = std::move(name);
  e.dirIndex = index;
  e.size = static_cast<std::uint32_t>(size);
  e.sectorCount = sectors;
  return e;
}

// Name bytes from a tape header or a NoDOS menu as a host name: trailing
// blanks dropped; control and non-ASCII bytes, a leading blank and the
// characters that host file names cannot hold become "%" and two hex digits.
std::string escapedName(std::string_view raw) {
  while (!raw.empty() && raw.back() == ' ') {
    raw.remove_suffix(1);
  }
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto b = static_cast<std::uint8_t>(raw[i]);
    if (b < 0x20 || b > 0x7E || (b == ' ' && i == 0) ||
        kForbidden.find(raw[i]) != kForbidden.npos) {
      out.push_back('%');
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 0x0F]);
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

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
      gathered = image.tapeFiles.front();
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

const std::vector<BootFs::NoDosFile>& BootFs::noDosFiles() const {
  if (!noDosListing_) {
    NoDosListing listing;
    try {
      NoDosStream first = readNoDosStream(image, noDosFirstStreamSector(image));
      auto menu = findNoDosMenu(first.xex);
      if (!menu) {
        listing.files.push_back({"PROGRAM.XEX", std::move(first)});
      } else {
        std::size_t menuStart = menu->programStart;
        auto introEnd = findNoDosIntroEnd(first.xex, menuStart);
        if (introEnd) {
          NoDosStream intro = first;
          intro.xex.resize(*introEnd);
          listing.files.push_back({"INTRO.XEX", std::move(intro)});
          first.xex.erase(first.xex.begin(),
                          first.xex.begin() + static_cast<std::ptrdiff_t>(menuStart));
        }
        std::uint32_t menuLast = first.lastSector;
        listing.files.push_back({"MENU.XEX", std::move(first)});
        std::size_t count = menu->table[kMenuCountAt];
        for (std::size_t i = 0; i < count; ++i) {
          std::uint32_t sector = noDosMenuProgramSector(menu->table, i);
          if (sector <= menuLast || sector > image.sectorCount) {
            throw AtrError("damaged NoDOS disk (menu)");
          }
          std::string name = escapedName(noDosMenuProgramName(menu->table, i));
          if (name.empty()) {
            name = "PROGRAM" + std::to_string(i + 1) + ".XEX";
          }
          listing.files.push_back({std::move(name), readNoDosStream(image, sector)});
        }
      }
    } catch (const AtrError& e) {
      listing.files.clear();
      listing.failure = e.what();
    }
    noDosListing_ = std::move(listing);
  }
  if (noDosListing_->failure) {
    throw AtrError(*noDosListing_->failure);
  }
  return noDosListing_->files;
}

const std::vector<BootFs::TapeBlockFile>& BootFs::tapeBlockFiles() const {
  if (tapeBlockFiles_) {
    return *tapeBlockFiles_;
  }
  const auto& blocks = image.turboBlocks;
  std::vector<TapeBlockFile> files;
  UniqueNames names;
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
      file.name = escapedName(raw);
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
  std::size_t n = 1;
  bool intro = false;
  try {
    const auto& files = noDosFiles();
    n = files.size();
    intro = !files.empty() && files.front().name == "INTRO.XEX";
  } catch (const AtrError&) {
    // A disk whose streams cannot be read is still described.
  }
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
      rows.push_back(pseudoFile(files[i].name, kNoDosFirstIndex + static_cast<std::uint32_t>(i),
                                s.xex.size(), s.lastSector - s.firstSector + 1));
    }
    return rows;
  }
  if (!boot.empty()) {
    rows.push_back(pseudoFile("BOOT.BIN", kBootIndex, boot.size(), sectorsFor(boot.size())));
  }
  if (image.kind == ImageKind::Cas) {
    for (std::size_t i = 0; i < image.tapeFiles.size(); ++i) {
      std::size_t size = image.tapeFiles[i].size();
      rows.push_back(pseudoFile("TAPE" + std::to_string(i + 1) + ".BIN",
                                kTapeFirstIndex + static_cast<std::uint32_t>(i), size,
                                sectorsFor(size)));
    }
    const auto& blocks = tapeBlockFiles();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      FileEntry row = pseudoFile(blocks[i].name, kBlockFirstIndex + static_cast<std::uint32_t>(i),
                                 blocks[i].data.size(), sectorsFor(blocks[i].data.size()));
      row.chainDamaged = blocks[i].damaged;
      rows.push_back(std::move(row));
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
        return files[x - kNoDosFirstIndex].stream.xex;
      }
    }
  } else if (x == kImageIndex && image.kind != ImageKind::Cas) {
    return image.imageBytes();
  } else if (x >= kTapeFirstIndex && x < kBlockFirstIndex) {
    if (x - kTapeFirstIndex < image.tapeFiles.size()) {
      return image.tapeFiles[x - kTapeFirstIndex];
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
