#pragma once
// The abstract file-system interface over a DiskImage, and its listing row.
#include "image/DiskImage.h"
#include "platform/AtrError.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

// One row of a listing.
struct FileEntry {
  std::string name; // host-side name of the entry itself
  std::string path; // enclosing directories and name, joined by backslashes
  bool isDirectory = false;
  bool isDeleted = false;
  bool isLocked = false;
  bool isHidden = false;
  bool isArchived = false;
  std::uint32_t size = 0;
  std::uint32_t sectorCount = 0;
  std::uint32_t firstSector = 0;
  DateTime time{};
  // The file is damaged: its chain left the disk or looped, a checksum
  // failed, or it cannot be read. read() then fails or gives the bytes as
  // found; either way callers report the file as damaged.
  bool chainDamaged = false;
  // Opaque to callers: where the raw directory slot of this row lives.
  std::uint32_t dirLocator = 0;
  std::uint32_t dirIndex = 0;
};

// A DOS's view of an image. It keeps no copy of the disk: reads and writes go
// straight to the image's sector bytes, and only the caller saves the image.
class FileSystem {
public:
  explicit FileSystem(DiskImage& image) : image(image) {}
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  virtual std::string dosName() const = 0;
  virtual bool hasDirectories() const = 0;
  virtual bool hasDates() const = 0;
  virtual bool isReadOnly() const = 0;
  virtual std::string volumeName() const = 0;
  virtual std::vector<FileEntry> list(bool showDeleted) = 0;
  virtual Bytes read(const FileEntry& entry) = 0;
  virtual void addFile(std::string_view dirPath, std::string_view name,
                       std::span<const std::uint8_t> data, const DateTime& time) = 0;
  virtual void remove(const FileEntry& entry) = 0;
  virtual void undelete(const FileEntry& entry) = 0;
  virtual void rename(const FileEntry& entry, std::string_view newName) = 0;
  virtual void makeDirectory(std::string_view parentPath, std::string_view name,
                             const DateTime& time) = 0;
  virtual std::uint32_t freeSectors() = 0;
  virtual std::uint32_t dataBytesPerSector() const = 0;
  virtual void wipeFreeSpace() = 0;
  // The file of the root directory called name (in any case), if there is
  // one. Here it is looked up in a listing; a DOS whose root can be searched
  // without the sizes of every file finds it cheaper.
  virtual std::optional<FileEntry> findRootFile(std::string_view name);

  // Filled by openFileSystem after the class is chosen (Dos2Fs reads them).
  std::string dosTag;
  bool lumoDos = false;
  bool lumoDos2 = false;

protected:
  DiskImage& image;
};

// Recognises the DOS on an image and returns its file system, or throws
// "unknown DOS format".
std::unique_ptr<FileSystem> openFileSystem(DiskImage& image);

} // namespace atr
