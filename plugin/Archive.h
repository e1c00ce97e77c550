#pragma once
// Open archives: what the host walks with ReadHeader/ProcessFile pairs.
#include "archive/HostFiles.h"
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "platform/Platform.h"
#include "plugin/WcxApi.h"
#include "settings/Settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace atr {

struct ArchiveHandle {
  std::u16string archivePath;
  DiskImage image;
  std::unique_ptr<FileSystem> fileSystem;
  std::vector<FileEntry> entries;
  std::uint64_t cursor = 0;
  platform::FileTime archiveTime = 0;
};

using FileSystemOpener = std::function<std::unique_ptr<FileSystem>(DiskImage&)>;

// Reads the image, recognises its DOS and lists it. On failure returns null
// and sets openResult (14, or 11 when memory ran out); nothing is shown.
std::unique_ptr<ArchiveHandle> openArchiveCore(const std::u16string& path, int& openResult,
                                               const FileSystemOpener& opener = openFileSystem);

// The same with the settings given instead of read from zorva.ini, and the
// user's template disks looked for in userTemplateDir.
std::unique_ptr<ArchiveHandle> openArchiveCore(const std::u16string& path, int& openResult,
                                               const FileSystemOpener& opener,
                                               const Settings& settings,
                                               const std::u16string& userTemplateDir);

// The next entry into one of the three header records; 10 at the end.
int nextHeader(ArchiveHandle& handle, wcx::HeaderData& record);
int nextHeader(ArchiveHandle& handle, wcx::HeaderDataEx& record);
int nextHeader(ArchiveHandle& handle, wcx::HeaderDataExW& record);
#if !defined(_WIN32)
// The wide record of newer Linux hosts, with the modification time appended.
int nextHeader(ArchiveHandle& handle, wcx::HeaderDataExWTime& record);
#endif

// Skips, tests or extracts the entry last returned by nextHeader.
int processCurrentEntry(ArchiveHandle& handle, int operation, const std::u16string& destination);

// DestPath and DestName joined with one host separator; null counts as empty.
std::u16string joinDestination(const char16_t* destPath, const char16_t* destName);

// The entry's date in the host's packed DOS format (archiveTime when it has none).
std::uint32_t packDosDateTime(const DateTime& entryTime, platform::FileTime archiveTime);

// The first 16 bytes carry the ATR, ATX or CAS signature; or the file reads
// as a DCM archive or a compressed ATR image; or it is a headerless (XFD)
// disk, plain or compressed, with a DOS that is recognised.
bool looksLikeImage(const std::u16string& path);

// The process-wide progress callbacks and the report through them. Answers
// true to continue, false when the user asked to stop.
void setProgressCallback(wcx::ProcessDataProc callback);
void setProgressCallbackW(wcx::ProcessDataProcW callback);
bool reportProgress(const std::u16string& name, int size);

// An error box with the caption "ZORVA".
void showError(std::string_view text);

} // namespace atr
