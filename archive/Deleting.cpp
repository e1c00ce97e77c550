#include "archive/Deleting.h"

#include "archive/ArchivePaths.h"
#include "names/AtariNames.h"

namespace atr {

std::optional<FileEntry> findEntry(FileSystem& fs, std::string_view path) {
  std::string key = toUpperAscii(normaliseArchivePath(path));
  for (const FileEntry& e : fs.list(false)) {
    if (toUpperAscii(e.path) == key) {
      return e;
    }
  }
  return std::nullopt;
}

void deleteEntryTree(FileSystem& fs, const FileEntry& entry) {
  if (!entry.isDirectory) {
    fs.remove(entry);
    return;
  }
  std::string self = toUpperAscii(entry.path);
  std::string prefix = self + "\\";
  auto rows = fs.list(false);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (toUpperAscii(it->path).compare(0, prefix.size(), prefix) == 0) {
      fs.remove(*it);
    }
  }
  for (const FileEntry& e : fs.list(false)) {
    if (toUpperAscii(e.path) == self) {
      fs.remove(e);
      break;
    }
  }
}

} // namespace atr
