#include "cli/ImageAccess.h"

#include "archive/ArchivePaths.h"
#include "names/AtariNames.h"
#include "platform/Console.h"
#include "platform/Text.h"

#include <algorithm>

namespace atr::cli {

std::unique_ptr<OpenImage> openImage(const std::u16string& path) {
  auto opened = std::make_unique<OpenImage>();
  opened->path = path;
  aboutImage(path, [&] {
    opened->image.open(path);
    opened->fs = openFileSystem(opened->image);
  });
  if (auto info = platform::fileInfo(path)) {
    opened->fileTime = info->lastWrite;
  }
  return opened;
}

std::string shown(const std::u16string& hostPath) {
  // Host paths travel with backslashes inside; POSIX reads them as "/".
  std::string out = platform::utf16ToUtf8(hostPath);
  std::replace(out.begin(), out.end(), '\\', platform::kHostSeparator);
  return out;
}

std::string shownInImage(std::string_view archivePath) {
  std::string out(archivePath);
  std::replace(out.begin(), out.end(), '\\', platform::kHostSeparator);
  return out;
}

std::vector<FileEntry> selectEntries(const std::vector<FileEntry>& entries,
                                     std::span<const std::u16string> paths) {
  if (paths.empty()) {
    return entries;
  }
  std::vector<bool> chosen(entries.size(), false);
  for (const std::u16string& path : paths) {
    std::string key = toUpperAscii(normaliseArchivePath(platform::utf16ToUtf8(path)));
    std::string below = key + "\\";
    bool found = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string upper = toUpperAscii(entries[i].path);
      if (key.empty() || upper == key || upper.starts_with(below)) {
        chosen[i] = true;
        found = true;
      }
    }
    if (!found && !key.empty()) {
      throw AtrError("not found: " + shown(path));
    }
  }
  std::vector<FileEntry> out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (chosen[i]) {
      out.push_back(entries[i]);
    }
  }
  return out;
}

} // namespace atr::cli
