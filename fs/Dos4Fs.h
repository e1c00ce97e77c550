#pragma once
// Atari DOS 4: files in clusters of 3 or 6 sectors, chained through a one-byte
// cluster map in the VTOC. Read-only.
#include "fs/Detection.h"
#include "fs/ReadOnlyFs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace atr {

class Dos4Fs : public ReadOnlyFs {
public:
  Dos4Fs(DiskImage& image, const Dos4Geometry& geometry);

  std::string dosName() const override { return "Atari DOS 4"; }
  bool hasDirectories() const override { return false; }
  bool hasDates() const override { return false; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  std::uint32_t freeSectors() override;
  std::uint32_t dataBytesPerSector() const override { return geometry_.sectorSize; }

private:
  Dos4Geometry geometry_;
};

} // namespace atr
