#include "fs/FileSystem.h"

#include "names/AtariNames.h"

#include <algorithm>

namespace atr {

std::optional<FileEntry> FileSystem::findRootFile(std::string_view name) {
  const std::string wanted = toUpperAscii(name);
  auto rows = list(false);
  auto found = std::find_if(rows.begin(), rows.end(), [&](const FileEntry& e) {
    return !e.isDirectory && toUpperAscii(e.path) == wanted;
  });
  if (found == rows.end()) {
    return std::nullopt;
  }
  return std::move(*found);
}

} // namespace atr
