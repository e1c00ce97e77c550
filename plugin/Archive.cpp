#include "plugin/Archive.h"

#include "image/XfdImage.h"
#include "plugin/HostForm.h"
#include "settings/Settings.h"
#include "templates/NewImage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

namespace atr {

namespace {

constexpr std::uint32_t kDosDate1980 = 0x210000; // 1 January 1980, 00:00:00

// Copies with truncation: at most capacity - 1 units and a terminating zero.
template <class Char, class String>
void copyTruncated(Char* out, std::size_t capacity, const String& text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// Common part of the header variants: the record cleared, then the next
// entry's sizes and host fields set; nullopt at the end of the list.
template <class Record>
std::optional<HostFields> fillCommon(ArchiveHandle& handle, Record& record) {
  std::memset(&record, 0, sizeof record);
  if (handle.cursor >= handle.entries.size()) {
    return std::nullopt;
  }
  const FileEntry& entry = handle.entries[handle.cursor++];
  HostFields fields = hostFields(entry, handle.archiveTime);
  record.PackSize = static_cast<std::uint32_t>(handle.image.sectorSize) * entry.sectorCount;
  record.UnpSize = entry.size;
  record.FileTime = static_cast<int>(fields.time);
  record.FileAttr = fields.attributes;
  return fields;
}

template <class Record> int nextNarrowHeader(ArchiveHandle& handle, Record& record) {
  std::optional<HostFields> fields = fillCommon(handle, record);
  if (!fields) {
    return wcx::kEndArchive;
  }
  copyTruncated(record.ArcName, sizeof record.ArcName, platform::toNarrow(handle.archivePath));
  copyTruncated(record.FileName, sizeof record.FileName,
                platform::toNarrow(platform::toWide(fields->path)));
  return wcx::kOk;
}

std::optional<HostFields> nextWideHeader(ArchiveHandle& handle, wcx::HeaderDataExW& record) {
  std::optional<HostFields> fields = fillCommon(handle, record);
  if (fields) {
    copyTruncated(record.ArcName, std::size(record.ArcName), handle.archivePath);
    copyTruncated(record.FileName, std::size(record.FileName), platform::toWide(fields->path));
  }
  return fields;
}

wcx::ProcessDataProc gProgress = nullptr;
wcx::ProcessDataProcW gProgressW = nullptr;

} // namespace

std::uint32_t packDosDateTime(const DateTime& entryTime, platform::FileTime archiveTime) {
  DateTime t = entryTime.year > 0 ? entryTime : localDateTime(archiveTime);
  if (t.year <= 0 || t.year < 1980) {
    return kDosDate1980;
  }
  auto u = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
  return (u(t.year - 1980) << 25) | (u(t.month) << 21) | (u(t.day) << 16) | (u(t.hour) << 11) |
         (u(t.minute) << 5) | (u(t.second) / 2);
}

std::unique_ptr<ArchiveHandle> openArchiveCore(const std::u16string& path, int& openResult,
                                               const FileSystemOpener& opener) {
  try {
    // The settings file is read anew on every open.
    return openArchiveCore(path, openResult, opener, loadSettings(), platform::userDataDirectory());
  } catch (const std::bad_alloc&) {
    openResult = wcx::kNoMemory;
  } catch (...) {
    openResult = wcx::kUnknownFormat;
  }
  return nullptr;
}

std::unique_ptr<ArchiveHandle> openArchiveCore(const std::u16string& path, int& openResult,
                                               const FileSystemOpener& opener,
                                               const Settings& settings,
                                               const std::u16string& userTemplateDir) {
  try {
    auto handle = std::make_unique<ArchiveHandle>();
    handle->archivePath = path;
    if (platform::isWorkFile(path)) {
      throw AtrError("a temporary file of ZORVA is no image");
    }
    if (platform::fileInfo(path) && isEmptyFile(path)) {
      // An existing empty file shows the new disk that packing into it
      // would make from the chosen template (the NoDOS pseudo-template has
      // no disk: MyDOS stands in). Only packing writes it.
      const std::string& key = settings.NewTemplate;
      handle->image = imageFromTemplate(isNoDosTemplate(key) ? "mydos455" : key, userTemplateDir);
    } else {
      handle->image.open(path);
    }
    handle->fileSystem = opener(handle->image);
    if (!handle->fileSystem) {
      throw AtrError("unknown DOS format");
    }
    handle->entries = handle->fileSystem->list(settings.ShowDeleted);
    if (auto info = platform::fileInfo(path)) {
      handle->archiveTime = info->lastWrite;
    }
    openResult = wcx::kOk;
    return handle;
  } catch (const std::bad_alloc&) {
    openResult = wcx::kNoMemory;
  } catch (...) {
    openResult = wcx::kUnknownFormat;
  }
  return nullptr;
}

int nextHeader(ArchiveHandle& handle, wcx::HeaderData& record) {
  return nextNarrowHeader(handle, record);
}

int nextHeader(ArchiveHandle& handle, wcx::HeaderDataEx& record) {
  return nextNarrowHeader(handle, record);
}

int nextHeader(ArchiveHandle& handle, wcx::HeaderDataExW& record) {
  return nextWideHeader(handle, record) ? wcx::kOk : wcx::kEndArchive;
}

#if !defined(_WIN32)
int nextHeader(ArchiveHandle& handle, wcx::HeaderDataExWTime& record) {
  record.MfileTime = 0;
  std::optional<HostFields> fields = nextWideHeader(handle, record.header);
  if (!fields) {
    return wcx::kEndArchive;
  }
  record.MfileTime = fields->modificationTime;
  return wcx::kOk;
}
#endif

std::u16string joinDestination(const char16_t* destPath, const char16_t* destName) {
  return joinHostPath(destPath ? destPath : u"", destName ? destName : u"");
}

int processCurrentEntry(ArchiveHandle& handle, int operation, const std::u16string& destination) {
  if (operation == wcx::kSkip || handle.cursor == 0) {
    return wcx::kOk;
  }
  const FileEntry& entry = handle.entries[handle.cursor - 1];
  if (entry.isDirectory) {
    if (operation == wcx::kExtract) {
      platform::createDirectory(destination);
    }
    return wcx::kOk;
  }
  try {
    Bytes bytes = handle.fileSystem->read(entry);
    if (!reportProgress(destination, static_cast<int>(bytes.size()))) {
      return wcx::kEAborted;
    }
    // The image itself is never written over, whatever the destination's
    // name (a link, another spelling).
    if (operation == wcx::kExtract && platform::fileIdentity(destination) &&
        platform::fileIdentity(destination) == platform::fileIdentity(handle.archivePath)) {
      return wcx::kEWrite;
    }
    if (operation == wcx::kExtract &&
        !writeExtractedFile(destination, bytes, entry, handle.archiveTime)) {
      return wcx::kEWrite;
    }
    // A damaged file that still reads (a tape record whose checksum failed)
    // is written as read, and reported as bad data all the same.
    return entry.chainDamaged ? wcx::kBadData : wcx::kOk;
  } catch (const std::bad_alloc&) {
    return wcx::kNoMemory;
  } catch (...) {
    return wcx::kBadData;
  }
}

bool looksLikeImage(const std::u16string& path) {
  if (platform::isWorkFile(path)) {
    return false; // a temporary file may hold a whole image, but is none
  }
  auto head = platform::readFilePrefix(path, 16);
  if (!head || head->size() < 16) {
    return false;
  }
  const Bytes& b = *head;
  if ((b[0] == 0x96 && b[1] == 0x02) || std::memcmp(b.data(), "AT8X", 4) == 0 ||
      std::memcmp(b.data(), "FUJI", 4) == 0) {
    return true;
  }
  // The other formats have no signature of their own, or one that other
  // files share (gzip): the file must read as an image, and a headerless one
  // must also show a DOS.
  auto info = platform::fileInfo(path);
  const bool gzip = b[0] == 0x1F && b[1] == 0x8B;
  const bool dcm = b[0] == 0xFA || b[0] == 0xF9;
  if (!info || info->isDirectory || (!gzip && !dcm && !xfdGeometry(info->size)) ||
      info->size > kLargestImageFile) {
    return false;
  }
  try {
    DiskImage image;
    image.open(path);
    if (image.kind == ImageKind::Dcm ||
        (image.container == ImageContainer::Atr && image.kind == ImageKind::Atr)) {
      return true;
    }
    return openFileSystem(image) != nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const AtrError&) {
    return false;
  }
}

void setProgressCallback(wcx::ProcessDataProc callback) { gProgress = callback; }

void setProgressCallbackW(wcx::ProcessDataProcW callback) { gProgressW = callback; }

bool reportProgress(const std::u16string& name, int size) {
  if (gProgressW != nullptr) {
    std::u16string copy = name;
    return gProgressW(copy.data(), size) != 0;
  }
  if (gProgress != nullptr) {
    std::string narrow = platform::toNarrow(name);
    return gProgress(narrow.data(), size) != 0;
  }
  return true;
}

void showError(std::string_view text) {
  platform::showMessage(text, "ZORVA", platform::MessageKind::Error);
}

} // namespace atr
