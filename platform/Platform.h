#pragma once
// Host services. Everything the rest of the plugin needs from the operating
// system goes through these functions; platform/win32 implements them with the
// Windows API, platform/posix with POSIX calls and our own INI handling.
#include "platform/Bytes.h"
#include "platform/DateTime.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace atr::platform {

// UTF-16 host paths and texts (the host's WCHAR strings).
using HostString = std::u16string;

// 100-nanosecond intervals since 1601-01-01, as in a Windows FILETIME.
using FileTime = std::uint64_t;

// ---- text -----------------------------------------------------------------
// Conversion between UTF-16 and the system ANSI code page (POSIX: UTF-8), for
// the host's narrow interface. Messages for the user are UTF-8 on every host
// (platform/Text.h), so that every name in them survives.
HostString toWide(std::string_view narrow);
std::string toNarrow(std::u16string_view wide);

// ---- files ----------------------------------------------------------------
struct FileInfo {
  bool isDirectory = false;
  std::uint64_t size = 0;
  FileTime lastWrite = 0;
};

// Attributes of a file or directory; nullopt when it cannot be queried.
std::optional<FileInfo> fileInfo(const HostString& path);

// Which file a path names: two paths of one existing file give equal
// identities, however they are spelled (links, case, relative parts).
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  FileTime lastWrite = 0;
  bool operator==(const FileIdentity&) const = default;
};
// nullopt when the path names nothing that can be queried.
std::optional<FileIdentity> fileIdentity(const HostString& path);

// Reads a whole file in chunks until a read returns nothing; nullopt when the
// file cannot be opened. A read error ends the data. Other programs may hold
// the file open for reading and writing meanwhile (an emulator that has the
// disk image mounted).
std::optional<Bytes> readWholeFile(const HostString& path);

// The same read with the file's first headCount bytes in a buffer of their
// own (fewer when the file is shorter; then rest is empty) and everything
// after them in another, so a caller that keeps the two apart moves no data.
struct SplitFile {
  Bytes head;
  SectorBytes rest;
};
std::optional<SplitFile> readWholeFileSplit(const HostString& path, std::size_t headCount);

// Opens for reading with sharing and returns the file size and its contents up
// to maxSize bytes; nullopt when opening or reading fails or the file is larger
// than maxSize.
struct LoadedFile {
  Bytes bytes;
  FileTime lastWrite = 0;
};
std::optional<LoadedFile> loadFileLimited(const HostString& path, std::uint64_t maxSize);

// Reads up to count bytes from the start of a file; nullopt when it cannot be
// opened or read.
std::optional<Bytes> readFilePrefix(const HostString& path, std::size_t count);

// ---- writing files whole ---------------------------------------------------
// Every file that is written (an image, an extracted file) is written whole
// under a temporary name of its own beside the file it replaces, flushed to
// the disk, and put in place in one atomic step: at no instant is the file
// missing or half written, and a program killed at any point leaves the old
// file or the new one. The temporary files are named NAME~zorva0123abcd.tmp
// and the lock files of ChangeLock (Windows) NAME~zorva.lock, so that a stray
// one is known by its name.

// True when the last name of path has the form of those work files.
bool isWorkFile(std::u16string_view path);

enum class WriteStatus {
  Ok,
  // The file exists and may not be written: it has no write permission at
  // all (then not even for root), none for this user, the read-only
  // attribute, or it lies on a read-only file system.
  ReadOnly,
  WriteFailed,   // the new contents could not be written
  ReplaceFailed, // they were written, but could not take the old file's place
};

// The new version of one file, written beside it and put in its place.
class ReplacementFile {
public:
  ReplacementFile() = default;
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // A temporary file that was not committed is removed.
  ~ReplacementFile();

  // Makes the temporary file beside target, or, when target is a symbolic
  // link, beside the file it links to: the link stays a link.
  WriteStatus begin(const HostString& target);
  // Writes everything or reports false.
  bool write(std::span<const std::uint8_t> bytes);
  // The last-write time the new file gets.
  void setLastWriteTime(FileTime time);
  // Flushes the new file to the disk, gives it the permissions, owner and
  // attributes of the file it replaces, and puts it in that file's place.
  // On failure the old file is as it was and the temporary file is removed.
  WriteStatus commit();
  // Why the last step failed, in the system's words.
  const std::string& error() const { return error_; }

private:
  void discard();

  HostString target_;    // the file replaced, links followed
  HostString temporary_; // empty once committed
  std::intptr_t handle_ = -1;
  std::optional<FileTime> lastWrite_;
  bool replacing_ = false; // target existed when the work began
  std::uint32_t mode_ = 0; // POSIX: permissions of the old file; Windows: its attributes
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  std::string error_;
};

// One change of a file at a time, held for a whole read, change and write.
// A second program (or a second ChangeLock in this one) that wants to change
// the same file waits; readers are never held up. POSIX locks the file
// itself (a replacement puts a new file in its place, which is why a lock
// that is taken checks that it still holds the file the name names); Windows
// holds a lock file beside it that vanishes when it is closed, also when the
// program is killed. One lock covers one replacement of the file.
class ChangeLock {
public:
  enum class Status {
    Locked,
    Busy,     // another change held the file for the whole wait
    ReadOnly, // as WriteStatus::ReadOnly
    Failed,   // error() says why
  };

  ChangeLock() = default;
  ChangeLock(ChangeLock&& other) noexcept;
  ChangeLock& operator=(ChangeLock&& other) noexcept;
  ChangeLock(const ChangeLock&) = delete;
  ChangeLock& operator=(const ChangeLock&) = delete;
  ~ChangeLock();

  // Takes target (through links, the file they name), waiting while
  // another change holds it. A missing target is made as an empty file to
  // hold it when createMissing (POSIX; removed again when the lock ends and
  // the file is still that empty one); else nothing needs holding.
  Status acquire(const HostString& target, bool createMissing, std::chrono::milliseconds wait);
  const std::string& error() const { return error_; }

private:
  void release();

  std::intptr_t handle_ = -1;
  HostString held_;       // POSIX: the target; Windows: the lock file
  bool madeHeld_ = false; // POSIX: the lock made the target
  std::string error_;
};

bool deleteFile(const HostString& path);
bool createDirectory(const HostString& path);
bool removeDirectory(const HostString& path);

// ---- time -----------------------------------------------------------------
FileTime systemTimeNow();
// UTC file time -> local calendar time; nullopt when a conversion fails.
std::optional<DateTime> localDateTime(FileTime utc);
// Local calendar time -> UTC file time; nullopt when a conversion fails.
std::optional<FileTime> fileTimeFromLocal(const DateTime& local);
std::uint32_t tickCount();

// ---- profile (INI) files ----------------------------------------------------
// Sections and keys are matched without regard to case; a missing file or key
// gives the default.
int profileInt(std::u16string_view section, std::u16string_view key, int fallback,
               const HostString& path);
HostString profileString(std::u16string_view section, std::u16string_view key,
                         std::u16string_view fallback, std::size_t bufferSize,
                         const HostString& path);
bool profileWrite(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                  const HostString& path);

// ---- module, resources, user interface --------------------------------------
// Full path of the file of the module that contains this code.
HostString ownModulePath();
// Its folder: the path cut before the last "\" or "/" (empty without one).
HostString ownModuleDirectory();

// Where the settings file of a module in moduleDirectory lives. Windows: that
// folder. POSIX: that folder while the user may write to it, otherwise
// $XDG_CONFIG_HOME/zorva (~/.config/zorva when the variable is unset, empty or
// relative), so that an installed plugin keeps settings for each user.
HostString settingsDirectory(const HostString& moduleDirectory);

// The folder whose "templates" folder holds the user's own template disks.
// Windows: the own module's folder. POSIX: $XDG_DATA_HOME/zorva
// (~/.local/share/zorva when the variable is unset, empty or relative); empty
// when the user has no home folder.
HostString userDataDirectory();

// Binary resource (RT_RCDATA) of the own module by number; empty when missing.
std::span<const std::uint8_t> findResource(int id);

// The controls of a dialog resource that the caller fills and reads back:
// check boxes, one drop-down list and one static label.
struct DialogFields {
  std::vector<std::pair<int, bool>> checkBoxes; // control id, checked
  int listId = 0;
  std::vector<std::string> listLines; // in this order, system ANSI code page
  int listSelection = -1;             // row number; -1 when none is selected
  int labelId = 0;
  std::string labelText;
};

// True where runModalDialog shows a dialog (Windows).
bool modalDialogsAvailable();

// Shows dialog resource dialogId of the own module as a modal dialog owned by
// parent, with icon 1 of the module as its window icon and its controls filled
// from fields. OK reads the check boxes and the list selection back into
// fields and gives true; Cancel, closing the window or a dialog that cannot
// be created give false and leave fields alone. POSIX: no dialog, false.
bool runModalDialog(void* parent, int dialogId, DialogFields& fields);

enum class MessageKind { Error, Warning };
// A modal message box owned by the active window (POSIX: written to stderr);
// text and caption in UTF-8.
void showMessage(std::string_view text, std::string_view caption, MessageKind kind);

unsigned logicalProcessorCount();

} // namespace atr::platform
