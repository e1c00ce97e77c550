#include "archive/HostFiles.h"

namespace atr {

std::optional<HostFile> loadHostFile(const std::u16string& path) {
  auto file = platform::loadFileLimited(path, kHostFileLimit);
  if (!file) {
    return std::nullopt;
  }
  return HostFile{std::move(file->bytes), localDateTime(file->lastWrite)};
}

DateTime localDateTime(platform::FileTime time) {
  return platform::localDateTime(time).value_or(DateTime{});
}

DateTime nowDateTime() { return localDateTime(platform::systemTimeNow()); }

bool writeHostFile(const std::u16string& path, std::span<const std::uint8_t> bytes,
                   const DateTime& time) {
  platform::OutputFile file;
  if (!file.create(path)) {
    return false;
  }
  bool ok = bytes.empty() || file.write(bytes);
  if (ok && time.year > 0) {
    if (auto ft = platform::fileTimeFromLocal(time)) {
      file.setLastWriteTime(*ft);
    }
  }
  file.close();
  return ok;
}

bool writeExtractedFile(const std::u16string& path, std::span<const std::uint8_t> bytes,
                        const FileEntry& entry, platform::FileTime archiveTime) {
  DateTime time = entry.time.year >= 1 ? entry.time : localDateTime(archiveTime);
  return writeHostFile(path, bytes, time);
}

bool isEmptyFile(const std::u16string& path) {
  auto info = platform::fileInfo(path);
  return !info || (!info->isDirectory && info->size == 0);
}

} // namespace atr
