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
                   const DateTime& time, std::string* whyNot) {
  auto fail = [&](std::string reason) {
    if (whyNot != nullptr) {
      *whyNot = std::move(reason);
    }
    return false;
  };
  platform::ReplacementFile file;
  switch (file.begin(path)) {
  case platform::WriteStatus::Ok:
    break;
  case platform::WriteStatus::ReadOnly:
    return fail("the file is read-only");
  default:
    return fail(file.error());
  }
  if (!bytes.empty() && !file.write(bytes)) {
    return fail(file.error());
  }
  if (time.year > 0) {
    if (auto ft = platform::fileTimeFromLocal(time)) {
      file.setLastWriteTime(*ft);
    }
  }
  if (file.commit() != platform::WriteStatus::Ok) {
    return fail(file.error());
  }
  return true;
}

bool writeExtractedFile(const std::u16string& path, std::span<const std::uint8_t> bytes,
                        const FileEntry& entry, platform::FileTime archiveTime,
                        std::string* whyNot) {
  DateTime time = entry.time.year >= 1 ? entry.time : localDateTime(archiveTime);
  return writeHostFile(path, bytes, time, whyNot);
}

bool isEmptyFile(const std::u16string& path) {
  auto info = platform::fileInfo(path);
  return !info || (!info->isDirectory && info->size == 0);
}

} // namespace atr
