#include "support/FakeFs.h"

namespace atr::test {

FileEntry& FakeFs::addEntry(const std::string& path, const Bytes& contents, bool isDirectory) {
  FileEntry e;
  e.path = path;
  e.name =
      path.substr(path.find_last_of('\\') == std::string::npos ? 0 : path.find_last_of('\\') + 1);
  e.isDirectory = isDirectory;
  e.size = static_cast<std::uint32_t>(contents.size());
  e.sectorCount = static_cast<std::uint32_t>((contents.size() + 124) / 125);
  contents_[path] = contents;
  entries_.push_back(e);
  return entries_.back();
}

std::vector<FileEntry> FakeFs::list(bool showDeleted) {
  std::vector<FileEntry> out;
  for (const auto& e : entries_) {
    if (showDeleted || !e.isDeleted) {
      out.push_back(e);
    }
  }
  return out;
}

Bytes FakeFs::read(const FileEntry& entry) {
  ++reads;
  if (unreadable_.count(entry.path)) {
    throw AtrError("sector 999 out of range");
  }
  return contents_.at(entry.path);
}

} // namespace atr::test
