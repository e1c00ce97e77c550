#pragma once
// Atari DOS XE: 256-byte clusters, directories as cluster chains of 49-byte
// slots, files reached through map clusters. Read-only.
#include "fs/ReadOnlyFs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace atr {

class DosXeFs : public ReadOnlyFs {
public:
  explicit DosXeFs(DiskImage& image) : ReadOnlyFs(image) {}

  std::string dosName() const override { return "Atari DOS XE"; }
  bool hasDirectories() const override { return true; }
  bool hasDates() const override { return true; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  std::uint32_t freeSectors() override;
  std::uint32_t dataBytesPerSector() const override;
};

} // namespace atr
