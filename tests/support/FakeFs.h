#pragma once
// A file system that serves a fixed list of entries and contents, for testing
// the layers above the file systems before (and besides) the real ones.
#include "fs/FileSystem.h"

#include <map>

namespace atr::test {

class FakeFs : public FileSystem {
public:
  explicit FakeFs(DiskImage& image) : FileSystem(image) {}

  // Adds a row; its contents are what read() returns (size is set from them).
  FileEntry& addEntry(const std::string& path, const Bytes& contents = {},
                      bool isDirectory = false);
  // read() of this path throws AtrError.
  void makeUnreadable(const std::string& path) { unreadable_[path] = true; }

  int reads = 0;

  std::string dosName() const override { return "Fake DOS"; }
  bool hasDirectories() const override { return true; }
  bool hasDates() const override { return true; }
  bool isReadOnly() const override { return true; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  void addFile(std::string_view, std::string_view, std::span<const std::uint8_t>,
               const DateTime&) override {}
  void remove(const FileEntry&) override {}
  void undelete(const FileEntry&) override {}
  void rename(const FileEntry&, std::string_view) override {}
  void makeDirectory(std::string_view, std::string_view, const DateTime&) override {}
  std::uint32_t freeSectors() override { return 0; }
  std::uint32_t dataBytesPerSector() const override { return 125; }
  void wipeFreeSpace() override {}

private:
  std::vector<FileEntry> entries_;
  std::map<std::string, Bytes> contents_;
  std::map<std::string, bool> unreadable_;
};

} // namespace atr::test
