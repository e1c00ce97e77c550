// zorva list and zorva info: what is on a disk.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "cli/Json.h"
#include "names/AtariNames.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdio>

namespace atr::cli {

namespace {

// Everything about the disk that does not depend on single entries.
struct DiskSummary {
  std::string dos;
  std::string volume;
  std::string kind;
  std::uint32_t sectorCount = 0;
  std::uint32_t sectorSize = 0;
  std::uint32_t freeSectors = 0;
  std::uint64_t freeBytes = 0;
  bool hasDates = false;
};

struct Totals {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
};

// Volume names are raw bytes on the disk: anything unprintable is escaped
// the way file names are.
std::string printableVolume(const std::string& raw) {
  std::string out;
  appendEscaped(out, reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  return out;
}

DiskSummary summarise(OpenImage& opened) {
  FileSystem& fs = *opened.fs;
  DiskSummary s;
  s.dos = fs.dosName();
  s.volume = printableVolume(fs.volumeName());
  s.kind = opened.image.formatName();
  s.sectorCount = opened.image.sectorCount;
  s.sectorSize = opened.image.sectorSize;
  s.freeSectors = aboutImage(opened.path, [&] { return fs.freeSectors(); });
  s.freeBytes = static_cast<std::uint64_t>(s.freeSectors) * fs.dataBytesPerSector();
  s.hasDates = fs.hasDates();
  return s;
}

Totals count(const std::vector<FileEntry>& entries) {
  Totals t;
  for (const FileEntry& e : entries) {
    if (e.isDeleted) {
      continue;
    }
    if (e.isDirectory) {
      ++t.directories;
    } else {
      ++t.files;
      t.bytes += e.size;
    }
  }
  return t;
}

std::string two(int v) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", v);
  return buffer;
}

// "YYYY-MM-DD HH:MM:SS" (separator between date and time given), or empty.
std::string dateText(const DateTime& t, char between) {
  if (t.year < 1) {
    return {};
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%s-%s%c%s:%s:%s", t.year, two(t.month).c_str(),
                two(t.day).c_str(), between, two(t.hour).c_str(), two(t.minute).c_str(),
                two(t.second).c_str());
  return buffer;
}

std::string attributes(const FileEntry& e) {
  std::string a = "-----";
  a[0] = e.isDirectory ? 'D' : '-';
  a[1] = e.isLocked ? 'L' : '-';
  a[2] = e.isHidden ? 'H' : '-';
  a[3] = e.isArchived ? 'A' : '-';
  a[4] = e.isDeleted ? 'X' : '-';
  return a;
}

std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padRight(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string headerText(const std::u16string& image, const DiskSummary& s) {
  std::string out = "image:   " + shown(image) + "\n";
  out += "DOS:     " + s.dos + "\n";
  if (!s.volume.empty()) {
    out += "volume:  " + s.volume + "\n";
  }
  out += "disk:    " + s.kind + ", " + std::to_string(s.sectorCount) + " sectors of " +
         std::to_string(s.sectorSize) + " bytes\n";
  out += "free:    " + std::to_string(s.freeSectors) + " sectors, " + std::to_string(s.freeBytes) +
         " bytes\n";
  return out;
}

std::string totalsText(const Totals& t) {
  return std::to_string(t.files) + (t.files == 1 ? " file, " : " files, ") +
         std::to_string(t.bytes) + " bytes, " + std::to_string(t.directories) +
         (t.directories == 1 ? " directory\n" : " directories\n");
}

std::string entryLine(const FileEntry& e, bool withDates) {
  std::string line;
  if (withDates) {
    line += padRight(dateText(e.time, ' '), 19) + "  ";
  }
  line += attributes(e) + "  ";
  line += padLeft(e.isDirectory ? "<DIR>" : std::to_string(e.size), 8) + "  ";
  line += padLeft(std::to_string(e.sectorCount), 5) + "  ";
  line += shownInImage(e.path);
  line += e.chainDamaged && !e.isDirectory ? "  (damaged)\n" : "\n";
  return line;
}

// Paths in JSON take "/" on every host, so that a script reads one form.
std::string jsonPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

JsonObject summaryJson(const std::u16string& image, const DiskSummary& s) {
  JsonObject o;
  o.text("image", jsonPath(platform::utf16ToUtf8(image)))
      .text("dos", s.dos)
      .text("volume", s.volume)
      .text("format", s.kind)
      .number("sectorCount", s.sectorCount)
      .number("sectorSize", s.sectorSize)
      .number("freeSectors", s.freeSectors)
      .number("freeBytes", s.freeBytes);
  return o;
}

std::string entryJson(const FileEntry& e) {
  JsonObject o(4);
  std::string date = dateText(e.time, 'T');
  o.text("path", jsonPath(e.path))
      .text("name", e.name)
      .boolean("directory", e.isDirectory)
      .number("size", e.size)
      .number("sectors", e.sectorCount)
      .raw("date", date.empty() ? "null" : jsonString(date))
      .boolean("locked", e.isLocked)
      .boolean("hidden", e.isHidden)
      .boolean("archived", e.isArchived)
      .boolean("deleted", e.isDeleted)
      .boolean("damaged", e.chainDamaged && !e.isDirectory);
  return o.close();
}

} // namespace

int listCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  auto opened = openImage(image);
  auto entries = aboutImage(image, [&] { return opened->fs->list(line.has("--deleted")); });
  if (line.operands.size() > 1) {
    auto paths = std::span(line.operands).subspan(1);
    entries = aboutImage(image, [&] { return selectEntries(entries, paths); });
  }
  DiskSummary summary = summarise(*opened);
  if (line.has("--json")) {
    std::string list = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      list += (i == 0 ? "\n    " : ",\n    ") + entryJson(entries[i]);
    }
    list += entries.empty() ? "]" : "\n  ]";
    printOut(summaryJson(image, summary).raw("entries", list).close() + "\n");
    return 0;
  }
  std::string out = headerText(image, summary) + "\n";
  if (summary.hasDates) {
    out += padRight("date", 19) + "  ";
  }
  out += "attr      bytes  sect.  name\n";
  for (const FileEntry& e : entries) {
    out += entryLine(e, summary.hasDates);
  }
  out += totalsText(count(entries));
  printOut(out);
  return 0;
}

int infoCommand(const ParsedLine& line) {
  const std::u16string& image = line.operands[0];
  auto opened = openImage(image);
  auto entries = aboutImage(image, [&] { return opened->fs->list(false); });
  DiskSummary summary = summarise(*opened);
  Totals totals = count(entries);
  if (line.has("--json")) {
    printOut(summaryJson(image, summary)
                 .number("files", totals.files)
                 .number("directories", totals.directories)
                 .number("bytes", totals.bytes)
                 .close() +
             "\n");
    return 0;
  }
  printOut(headerText(image, summary) + "files:   " + totalsText(totals));
  return 0;
}

} // namespace atr::cli
