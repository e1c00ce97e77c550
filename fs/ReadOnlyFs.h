#pragma once
#include "fs/FileSystem.h"

namespace atr {

// Base of the file systems that cannot be changed: every write operation
// fails with readOnlyMessage(), by default dosName() + " disks are read-only".
class ReadOnlyFs : public FileSystem {
public:
  using FileSystem::FileSystem;

  bool isReadOnly() const override { return true; }
  void addFile(std::string_view dirPath, std::string_view name, std::span<const std::uint8_t> data,
               const DateTime& time) override;
  void remove(const FileEntry& entry) override;
  void undelete(const FileEntry& entry) override;
  void rename(const FileEntry& entry, std::string_view newName) override;
  void makeDirectory(std::string_view parentPath, std::string_view name,
                     const DateTime& time) override;
  void wipeFreeSpace() override;

protected:
  // Why nothing can be changed, for media whose name does not read well
  // before " disks".
  virtual std::string readOnlyMessage() const;

private:
  [[noreturn]] void refuse() const;
};

} // namespace atr
