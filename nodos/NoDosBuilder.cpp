#include "nodos/NoDosBuilder.h"

#include "image/DiskImage.h"
#include "image/LittleEndian.h"
#include "nodos/InitScan.h"
#include "nodos/LoaderResource.h"
#include "nodos/MenuText.h"
#include "nodos/NoDosFormat.h"
#include "nodos/Preamble.h"
#include "nodos/SegmentCompression.h"
#include "nodos/Xex.h"
#include "platform/AtrError.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace atr {
namespace {

constexpr std::size_t kMaxPrograms = kMenuMaxPrograms;
constexpr std::uint32_t kSmallDisk = 720;
constexpr std::uint32_t kBigDisk = 1040;
constexpr std::uint32_t kLargestDisk = 65535; // sector numbers on the serial bus are 16 bits
constexpr std::size_t kAtrHeader = 16;
constexpr std::uint32_t kFirstPage = 5;
constexpr std::uint32_t kLoaderLimit = 0xA000; // the loader area ends below this
constexpr std::uint32_t kStackPage = 0x0100;
constexpr std::uint32_t kStackPageEnd = 0x01FF;
constexpr std::uint32_t kPageSix = 0x0600;
constexpr std::uint32_t kPageSixEnd = 0x06FF;
// Where the OS puts the loading screen on machines with 48 KB or more.
constexpr std::uint32_t kScreenStart = 0xBC40;
constexpr std::uint32_t kScreenEnd = 0xBFFF;
constexpr std::size_t kLineWidth = 40;
constexpr std::size_t kTitleWidth = 35;
constexpr std::size_t kNamePart = 8;
constexpr std::size_t kExtensionPart = 3;
constexpr std::size_t kMemory = 0x10000;

std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

std::string range(std::uint32_t start, std::uint32_t end) {
  return "$" + hex4(start) + "-$" + hex4(end);
}

bool nameCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

char upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

// "NAME.EXT" from a host file name: letters, digits and "_" only, the name
// part before the last dot (at most 8), the extension after it (at most 3);
// a name given to an earlier program gets a number.
std::string atariNameOf(const std::string& fileName, const std::vector<std::string>& taken) {
  const std::size_t dot = fileName.rfind('.');
  std::string name;
  std::string extension;
  for (std::size_t i = 0; i < fileName.size(); ++i) {
    const auto c = static_cast<unsigned char>(fileName[i]);
    if (!nameCharacter(c)) {
      continue;
    }
    if (dot != std::string::npos && i > dot) {
      if (extension.size() < kExtensionPart) {
        extension.push_back(upper(c));
      }
    } else if (name.size() < kNamePart) {
      name.push_back(upper(c));
    }
  }
  if (name.empty()) {
    name = "PROGRAM";
  }
  if (extension.empty()) {
    extension = "XEX";
  }
  std::string candidate = name + "." + extension;
  for (int c = 2; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++c) {
    const std::string number = std::to_string(c);
    candidate = name.substr(0, kNamePart - number.size()) + number + "." + extension;
  }
  return candidate;
}

// The first Atari line of a host text (a file name), at most width characters.
Bytes atariLineOf(const std::string& text, std::size_t width) {
  bool unmapped = false;
  const std::vector<Bytes> lines = toAtariLines(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), unmapped);
  if (lines.empty()) {
    return {};
  }
  Bytes line = lines.front();
  if (line.size() > width) {
    line.resize(width);
  }
  return line;
}

bool blank(const Bytes& line) {
  return std::all_of(line.begin(), line.end(), [](std::uint8_t c) { return c == ' '; });
}

struct Program {
  platform::HostString path;
  std::string fileName;
  std::string atariName;
  XexFile xex;
};

struct Stream {
  Bytes bytes;
  ProgressPatch progress;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// Counts over the 64 KB address space, summed so that any range is counted
// in constant time.
class AddressCounts {
public:
  AddressCounts() : sums_(kMemory + 1, 0) {}
  void add(std::uint32_t address) { ++sums_[address + 1]; }
  void addRange(std::uint32_t start, std::uint32_t end) {
    for (std::uint32_t a = start; a <= end && a < kMemory; ++a) {
      sums_[a + 1] = 1;
    }
  }
  void accumulate() {
    for (std::size_t a = 1; a <= kMemory; ++a) {
      sums_[a] += sums_[a - 1];
    }
  }
  std::uint32_t count(std::uint32_t start, std::uint32_t end) const {
    return sums_[end + 1] - sums_[start];
  }

private:
  std::vector<std::uint32_t> sums_;
};

// The accesses with a target in start ... end: "N accesses, e.g. $T by the
// code at $C" for the first of them in scan order, or nothing.
std::optional<std::string> describeAccesses(const std::vector<CodeAccess>& accesses,
                                            std::uint32_t start, std::uint32_t end) {
  std::size_t count = 0;
  const CodeAccess* first = nullptr;
  for (const CodeAccess& a : accesses) {
    if (a.targetAddress >= start && a.targetAddress <= end) {
      if (first == nullptr) {
        first = &a;
      }
      ++count;
    }
  }
  if (first == nullptr) {
    return std::nullopt;
  }
  char text[80];
  std::snprintf(text, sizeof text, "%d accesses, e.g. $%04X by the code at $%04X",
                static_cast<int>(count), static_cast<unsigned>(first->targetAddress),
                static_cast<unsigned>(first->codeAddress));
  return std::string(text);
}

int loaderResourceId(const NoDosOptions& options) {
  if (options.highSpeed) {
    return options.pack ? 249 : 248;
  }
  if (options.loadingDisplay) {
    return options.pack ? 246 : 245;
  }
  return options.pack ? 275 : 274;
}

// The program's own file after the preamble: everything between and after
// segments as it stands, each segment raw or, where ZX02 is shorter, as a
// compressed segment.
void appendProgram(Bytes& stream, const XexFile& xex, const std::vector<Bytes>* packed) {
  const Bytes& bytes = xex.bytes;
  std::size_t at = 0;
  for (std::size_t i = 0; i < xex.segments.size(); ++i) {
    const XexSegment& s = xex.segments[i];
    const std::size_t header = static_cast<std::size_t>(s.dataOffset) - 4;
    const std::size_t end = static_cast<std::size_t>(s.dataOffset) + s.length();
    stream.insert(stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(header));
    const Bytes* zx02 = packed != nullptr ? &(*packed)[i] : nullptr;
    if (zx02 != nullptr && !zx02->empty() && zx02->size() < s.length()) {
      stream.insert(stream.end(), {0x00, 0x00, static_cast<std::uint8_t>(s.start),
                                   static_cast<std::uint8_t>(s.start >> 8)});
      stream.insert(stream.end(), zx02->begin(), zx02->end());
    } else {
      stream.insert(stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header),
                    bytes.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at = end;
  }
  stream.insert(stream.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
}

void appendEndMark(Bytes& stream) { stream.insert(stream.end(), 4, 0); }

std::uint32_t sectorsFor(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + kNoDosSectorSize - 1) / kNoDosSectorSize);
}

// The menu lines: the intro text and one title per program.
struct MenuLines {
  std::vector<Bytes> intro;
  std::vector<Bytes> titles;
};

// The bytes of an input file: held in memory, or read from the host.
Bytes contentsOf(const NoDosFile& file) {
  return file.bytes ? *file.bytes : readHostFile(file.path);
}

MenuLines menuLines(const std::optional<NoDosFile>& menuText,
                    const platform::HostString& outputPath, const std::vector<Program>& programs,
                    std::vector<std::string>& warnings) {
  MenuLines m;
  if (menuText) {
    bool unmapped = false;
    std::vector<Bytes> lines = toAtariLines(contentsOf(*menuText), unmapped);
    if (unmapped) {
      warnings.push_back(
          "the menu text has characters the Atari does not have, they are shown as '?'");
    }
    const Bytes separator{'-', '-', '-'};
    const auto cut = std::find(lines.begin(), lines.end(), separator);
    m.intro.assign(lines.begin(), cut);
    if (cut != lines.end()) {
      m.titles.assign(cut + 1, lines.end());
    }
    if (m.titles.size() > programs.size()) {
      throw AtrError(
          "the menu text has " + std::to_string(m.titles.size()) + " titles after ---, but " +
          (programs.size() == 1 ? std::string("there is 1 program")
                                : "there are " + std::to_string(programs.size()) + " programs"));
    }
  } else {
    // The disk's own name, centred.
    std::string name = hostFileName(outputPath);
    name = name.substr(0, name.find('.'));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return upper(static_cast<unsigned char>(c)); });
    Bytes line = atariLineOf(name, kLineWidth);
    line.insert(line.begin(), (kLineWidth - line.size()) / 2, ' ');
    m.intro.push_back(std::move(line));
  }
  m.titles.resize(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!blank(m.titles[i])) {
      continue;
    }
    std::string stem = programs[i].fileName;
    stem = stem.substr(0, stem.rfind('.'));
    Bytes title = atariLineOf(stem, kTitleWidth);
    if (title.empty()) {
      title.assign(programs[i].atariName.begin(), programs[i].atariName.end());
    }
    m.titles[i] = std::move(title);
  }
  return m;
}

// The reader of NoDOS disks rebuilds a program's file whole: one it could
// not take back would make a disk that cannot be listed.
void refuseTooBig(const Program& p) {
  if (p.xex.bytes.size() > kNoDosMaxFileSize) {
    throw AtrError("XEX is too big: " + std::to_string(p.xex.bytes.size()) +
                   " bytes, a program on a NoDOS disk has at most " +
                   std::to_string(kNoDosMaxFileSize) + " (" + p.fileName + ")");
  }
}

void refuseStackPage(const Program& p, bool nameTheFile) {
  for (const XexSegment& s : p.xex.segments) {
    if (s.start <= kStackPageEnd && s.end >= kStackPage) {
      std::string message = "XEX segment " + range(s.start, s.end) +
                            " overlaps the stack page ($0100-$01FF) the NoDOS loader uses";
      if (nameTheFile) {
        message += " (" + p.fileName + ")";
      }
      throw AtrError(message);
    }
  }
}

// The loader's page: its area clear of page 6, of every segment and of the
// menu segment, and touched by as few INIT accesses as can be (the first
// such page; one without any ends the search).
std::uint32_t chooseLoaderPage(const std::vector<Program>& programs, std::size_t menuLength,
                               const std::vector<CodeAccess>& accesses, std::uint32_t areaSize) {
  AddressCounts reserved;
  reserved.addRange(kPageSix, kPageSixEnd);
  for (const Program& p : programs) {
    for (const XexSegment& s : p.xex.segments) {
      reserved.addRange(s.start, s.end);
    }
  }
  if (menuLength > 0) {
    reserved.addRange(kNoDosMenuAddress,
                      kNoDosMenuAddress + static_cast<std::uint32_t>(menuLength) - 1);
  }
  reserved.accumulate();
  AddressCounts touched;
  for (const CodeAccess& a : accesses) {
    touched.add(a.targetAddress);
  }
  touched.accumulate();

  std::optional<std::uint32_t> page;
  std::uint32_t fewest = 0;
  for (std::uint32_t p = kFirstPage; p * 256 + areaSize <= kLoaderLimit; ++p) {
    const std::uint32_t start = p * 256;
    const std::uint32_t end = start + areaSize - 1;
    if (reserved.count(start, end) > 0) {
      continue;
    }
    const std::uint32_t count = touched.count(start, end);
    if (!page || count < fewest) {
      page = p;
      fewest = count;
    }
    if (count == 0) {
      break;
    }
  }
  if (!page) {
    throw AtrError(areaSize <= 256 ? "no page is free for the NoDOS loader"
                                   : "no two pages are free for the NoDOS loader");
  }
  return *page;
}

// INIT routines that touch the loader's area or the stack page, and the
// program of a single-program disk that loads over its loading screen.
void warnAboutMemory(const std::vector<CodeAccess>& accesses, std::uint32_t areaStart,
                     std::uint32_t areaEnd, const Program* underPicture,
                     std::vector<std::string>& warnings) {
  if (auto a = describeAccesses(accesses, areaStart, areaEnd)) {
    warnings.push_back("an INIT routine uses the area of the NoDOS loader " +
                       range(areaStart, areaEnd) + " (" + *a +
                       "): what it leaves there is lost when the loader is read back from the "
                       "disk");
  }
  if (auto a = describeAccesses(accesses, kStackPage, kStackPageEnd)) {
    warnings.push_back("an INIT routine uses the stack page $0100-$01FF (" + *a +
                       "): the loader keeps its variables at the top of it");
  }
  if (underPicture == nullptr) {
    return;
  }
  for (const XexSegment& s : underPicture->xex.segments) {
    if (s.start <= kScreenEnd && s.end >= kScreenStart) {
      warnings.push_back("the program loads data to " + range(s.start, s.end) +
                         ", where the loading screen is ($BC40-$BFFF with 48 KB or more): the "
                         "picture changes while the program is loaded");
      return;
    }
  }
}

// What the loading display draws into the screen while the programs load:
// the spinner (screen offset or -1) and the bar (first cell or -1, cells).
struct DisplayCells {
  int spinner = -1;
  int bar = -1;
  int barLength = 0;
};

// The first segment of a program with data where the display draws, with
// the screen at $BC40.
std::optional<std::pair<const Program*, XexSegment>>
segmentUnderDisplay(const std::vector<Program>& programs, const DisplayCells& cells) {
  auto hits = [&](const XexSegment& s, int offset, int length) {
    const std::uint32_t first = kScreenStart + static_cast<std::uint32_t>(offset);
    return offset >= 0 && length > 0 && s.start < first + static_cast<std::uint32_t>(length) &&
           s.end >= first;
  };
  for (const Program& p : programs) {
    for (const XexSegment& s : p.xex.segments) {
      if (hits(s, cells.spinner, 1) || hits(s, cells.bar, cells.barLength)) {
        return std::make_pair(&p, s);
      }
    }
  }
  return std::nullopt;
}

std::string describeCells(const DisplayCells& cells) {
  std::string spinner;
  std::string bar;
  if (cells.spinner >= 0) {
    spinner = "$" + hex4(kScreenStart + static_cast<std::uint32_t>(cells.spinner));
  }
  if (cells.bar >= 0 && cells.barLength > 0) {
    const std::uint32_t first = kScreenStart + static_cast<std::uint32_t>(cells.bar);
    bar = range(first, first + static_cast<std::uint32_t>(cells.barLength) - 1);
  }
  if (bar.empty()) {
    return "its spinner (" + spinner;
  }
  return spinner.empty() ? "its bar (" + bar : "its spinner and bar (" + spinner + " and " + bar;
}

// The first stream of a menu disk: its preamble, then the menu segment at
// $0700 (menuData: where its bytes start in the stream).
Stream menuStream(const Bytes& menuSegment, std::size_t& menuData, bool textInit, int pictureSector,
                  int spinnerPosition, int barPosition, int barLength,
                  const LoaderResource& loader) {
  Stream m;
  writePreamble(m.bytes, kNoDosMenuAddress, true, textInit, pictureSector, spinnerPosition,
                barPosition, barLength, loader, m.progress);
  const std::uint32_t menuEnd =
      kNoDosMenuAddress + static_cast<std::uint32_t>(menuSegment.size()) - 1;
  m.bytes.insert(m.bytes.end(),
                 {0xFF, 0xFF, static_cast<std::uint8_t>(kNoDosMenuAddress),
                  static_cast<std::uint8_t>(kNoDosMenuAddress >> 8),
                  static_cast<std::uint8_t>(menuEnd), static_cast<std::uint8_t>(menuEnd >> 8)});
  menuData = m.bytes.size();
  m.bytes.insert(m.bytes.end(), menuSegment.begin(), menuSegment.end());
  appendEndMark(m.bytes);
  return m;
}

// The ATR file: header, the patched loader, the picture area when there is
// a picture (screen not empty), every stream at its first sector.
Bytes imageBytes(std::uint32_t sectors, const Bytes& bootCode, const Bytes& screen,
                 const std::vector<Stream>& streams) {
  Bytes image(kAtrHeader + std::size_t{sectors} * kNoDosSectorSize, 0);
  const std::uint32_t paragraphs = sectors * (kNoDosSectorSize / 16);
  le::put8(image, 0, 0x96);
  le::put8(image, 1, 0x02);
  le::put16(image, 2, paragraphs & 0xFFFF);
  le::put16(image, 4, kNoDosSectorSize);
  le::put8(image, 6, paragraphs >> 16);
  auto at = [&](std::uint32_t sector) {
    return image.begin() +
           static_cast<std::ptrdiff_t>(kAtrHeader + (sector - 1) * kNoDosSectorSize);
  };
  std::copy(bootCode.begin(), bootCode.end(), at(1));
  if (!screen.empty()) {
    const auto area = at(static_cast<std::uint32_t>(bootCode.size() / kNoDosSectorSize) + 1);
    std::copy(screen.begin(), screen.end(), area);
    std::copy(kNoDosScreenMarker.begin(), kNoDosScreenMarker.end(),
              area + static_cast<std::ptrdiff_t>(kNoDosPictureBytes));
  }
  for (const Stream& s : streams) {
    std::copy(s.bytes.begin(), s.bytes.end(), at(s.first));
  }
  return image;
}

// Sends the bytes of a compression to progress as they are done.
class CompressionReport {
public:
  CompressionReport(const NoDosProgress& progress, const platform::HostString& file)
      : progress_(progress), file_(file) {}
  bool operator()(std::uint64_t done, std::uint64_t) {
    const std::uint64_t news = done - told_;
    told_ = done;
    return progress_(file_, news);
  }

private:
  const NoDosProgress& progress_;
  const platform::HostString& file_;
  std::uint64_t told_ = 0;
};

} // namespace

std::string lastOfSeveralWarning(std::string_view kind, std::size_t count, std::string_view used) {
  return "there are " + std::to_string(count) + " " + std::string(kind) +
         ", the last one is used: " + std::string(used);
}

std::string noDosProgramName(const platform::HostString& path) {
  return atariNameOf(hostFileName(path), {});
}

NoDosResult buildNoDosDisk(const std::vector<platform::HostString>& xexPaths,
                           const platform::HostString& menuTextPath,
                           const platform::HostString& outputPath, const NoDosOptions& options,
                           const NoDosProgress& progress) {
  NoDosInputs inputs;
  for (const platform::HostString& path : xexPaths) {
    inputs.programs.push_back({path, std::nullopt});
  }
  if (!menuTextPath.empty()) {
    inputs.menuText = NoDosFile{menuTextPath, std::nullopt};
  }
  return buildNoDosDisk(inputs, outputPath, options, progress);
}

NoDosResult buildNoDosDisk(const NoDosInputs& inputs, const platform::HostString& outputPath,
                           const NoDosOptions& options, const NoDosProgress& progress) {
  const std::vector<NoDosFile>& xexPaths = inputs.programs;
  NoDosResult result;
  std::vector<std::string>& warnings = result.warnings;
  const NoDosProgress tell =
      progress ? progress : [](const platform::HostString&, std::uint64_t) { return true; };
  if (xexPaths.empty()) {
    throw AtrError("a NoDOS disk is made from XEX files");
  }

  // Kind of disk.
  const bool menu = xexPaths.size() >= 2 || inputs.menuText.has_value();
  if (xexPaths.size() > kMaxPrograms) {
    throw AtrError("a NoDOS menu has up to 10 programs (keys 1-9 and 0), not " +
                   std::to_string(xexPaths.size()));
  }

  // Loader variant and the memory it takes.
  LoaderResource loader = loadLoaderResource(loaderResourceId(options));
  const auto b = static_cast<std::uint32_t>(loader.bootSectors());
  const std::uint32_t areaSize =
      b * kNoDosSectorSize + (loader.spinnerVariable != 0 ? kNoDosSectorSize : 0);

  // Loading picture.
  const bool picture = !options.picturePath.empty() || !inputs.pictureScreen.empty();
  Bytes screen;
  int spinnerPosition = -1;
  int barPosition = -1;
  int barLength = 0;
  if (picture) {
    if (!options.picturePath.empty()) {
      bool unmapped = false;
      screen = loadPicture(options.picturePath, spinnerPosition, unmapped);
      if (unmapped) {
        warnings.push_back(
            "the picture has characters the Atari does not have, they are shown as '?'");
      }
    } else {
      screen = inputs.pictureScreen;
      screen.resize(kNoDosPictureBytes, 0);
      spinnerPosition = findSpinner(screen);
    }
    barPosition = findProgressBar(screen, barLength);
    if (!options.loadingDisplay) {
      spinnerPosition = -1;
      barPosition = -1;
      barLength = 0;
    }
  }

  // XEX files.
  std::vector<Program> programs;
  std::vector<std::string> names;
  for (const NoDosFile& file : xexPaths) {
    const platform::HostString& path = file.path;
    Program p;
    p.path = path;
    p.fileName = hostFileName(path);
    p.xex = parseXex(contentsOf(file), path, xexPaths.size() >= 2);
    refuseTooBig(p);
    refuseStackPage(p, xexPaths.size() >= 2);
    p.atariName = atariNameOf(p.fileName, names);
    names.push_back(p.atariName);
    const std::uint64_t size = p.xex.bytes.size();
    programs.push_back(std::move(p));
    if (!tell(path, options.pack ? 0 : size)) {
      result.stopped = true;
      return result;
    }
  }

  // Menu text, titles and the menu segment.
  Bytes menuSegment;
  if (menu) {
    MenuLines lines = menuLines(inputs.menuText, outputPath, programs, warnings);
    menuSegment = buildMenuSegment(lines.intro, lines.titles, names);
  }

  // What the INIT routines touch, and the loader's place.
  std::vector<CodeAccess> accesses;
  for (const Program& p : programs) {
    std::vector<CodeAccess> found = scanInitCode(p.xex);
    accesses.insert(accesses.end(), found.begin(), found.end());
  }
  const std::uint32_t page = chooseLoaderPage(programs, menuSegment.size(), accesses, areaSize);
  const std::uint32_t areaStart = page * 256;
  const std::uint32_t areaEnd = areaStart + areaSize - 1;

  warnAboutMemory(accesses, areaStart, areaEnd, !menu && picture ? &programs.front() : nullptr,
                  warnings);

  // The loading display draws its spinner and bar while the programs load:
  // over a program's data it would change it, and the disk goes without.
  bool loadingDisplay = options.loadingDisplay;
  const bool ownPicture = !menu && picture;
  const DisplayCells cells = ownPicture
                                 ? DisplayCells{spinnerPosition, barPosition, barLength}
                                 : DisplayCells{kTextSpinnerCell, kTextBarCell, kTextBarCells};
  if (loadingDisplay) {
    if (const auto hit = segmentUnderDisplay(programs, cells)) {
      loadingDisplay = false;
      spinnerPosition = -1;
      barPosition = -1;
      barLength = 0;
      warnings.push_back("the program loads data to " + range(hit->second.start, hit->second.end) +
                         (menu ? " (" + hit->first->fileName + ")" : "") +
                         ", where the loading display draws " + describeCells(cells) +
                         " with 48 KB or more): the disk is made without the display, so that "
                         "it does not change these bytes");
    }
  }

  // Compression, on every processor; progress hears of it all along.
  CompressedSegments packed;
  if (options.pack) {
    std::vector<XexFile> files;
    files.reserve(programs.size());
    for (Program& p : programs) {
      files.push_back(std::move(p.xex));
    }
    CompressionReport report(tell, programs.front().path);
    std::optional<CompressedSegments> done =
        compressSegments(files, platform::logicalProcessorCount(), std::ref(report));
    for (std::size_t i = 0; i < programs.size(); ++i) {
      programs[i].xex = std::move(files[i]);
    }
    if (!done) {
      result.stopped = true;
      return result;
    }
    packed = std::move(*done);
  }

  // Streams: the menu's first on a menu disk, then the programs'.
  const int pictureSector = picture ? static_cast<int>(b + 1) : 0;
  std::vector<Stream> programStreams(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Stream& s = programStreams[i];
    const XexFile& xex = programs[i].xex;
    writePreamble(s.bytes, static_cast<std::uint16_t>(xex.runAddress()), !menu,
                  !ownPicture && loadingDisplay, ownPicture ? pictureSector : 0, spinnerPosition,
                  barPosition, barLength, loader, s.progress);
    appendProgram(s.bytes, xex, options.pack ? &packed[i] : nullptr);
    appendEndMark(s.bytes);
  }
  std::vector<Stream> streams;
  std::size_t menuData = 0;
  if (menu) {
    streams.push_back(menuStream(menuSegment, menuData, !picture && loadingDisplay, pictureSector,
                                 spinnerPosition, barPosition, barLength, loader));
  }
  for (Stream& s : programStreams) {
    streams.push_back(std::move(s));
  }

  // Sectors, one stream after the other from a fresh sector each.
  std::uint32_t next = b + 1 + (picture ? kNoDosPictureSectors : 0);
  for (Stream& s : streams) {
    s.first = next;
    s.last = next + sectorsFor(s.bytes.size()) - 1;
    next = s.last + 1;
  }
  if (menu) {
    Bytes& m = streams.front().bytes;
    le::put16(m, menuData + kMenuResumeAt, areaStart + loader.resumeOffset);
    le::put16(m, menuData + kMenuSectorVariableAt, loader.sectorVariable);
    le::put8(m, menuData + kMenuStackAt, loader.stackValue);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const std::uint32_t first = streams[i + 1].first;
      le::put8(m, menuData + kMenuSectorLowAt + i, first & 0xFF);
      le::put8(m, menuData + kMenuSectorHighAt + i, first >> 8);
    }
  }
  for (Stream& s : streams) {
    setProgressParameters(s.bytes, s.progress, s.first, s.last, screen);
  }

  // Disk size.
  const std::uint32_t used = streams.back().last;
  if (used > (options.big ? kLargestDisk : kBigDisk)) {
    const std::string density =
        options.bigOption.empty()
            ? "enhanced density"
            : "enhanced density, " + options.bigOption + " makes a larger image";
    const std::string tail =
        options.big ? " sectors, the largest disk has " + std::to_string(kLargestDisk)
                    : " sectors, the disk has " + std::to_string(kBigDisk) + " (" + density + ")";
    if (menu) {
      throw AtrError("the programs are too big: they need " + std::to_string(used) + tail);
    }
    throw AtrError("XEX is too big: " + std::to_string(programs.front().xex.bytes.size()) +
                   " bytes need " + std::to_string(used) + tail);
  }
  const std::uint32_t sectors = used <= kSmallDisk ? kSmallDisk : std::max(used, kBigDisk);

  if (!tell(programs.front().path, 0)) {
    result.stopped = true;
    return result;
  }

  // The image, written once.
  loader.relocate(static_cast<int>(page));
  if (!options.flash) {
    loader.disableFlash();
  }
  if (loader.spinnerVariable != 0 && !loadingDisplay) {
    loader.disableSpinner();
  }
  if (picture) {
    loader.setFirstSector(static_cast<std::uint16_t>(b + kNoDosPictureSectors));
  }
  loader.setCheckByte();
  const Bytes image = imageBytes(sectors, loader.bootCode, screen, streams);
  DiskImage disk;
  disk.load(image);
  disk.save(outputPath);
  return result;
}

} // namespace atr
