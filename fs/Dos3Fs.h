#pragma once
// Atari DOS 3: files in blocks of eight 128-byte sectors (1 KB), chained
// through a one-byte file allocation table in sector 24; the directory fills
// sectors 16 to 23. Read-only.
#include "fs/Detection.h"
#include "fs/ReadOnlyFs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace atr {

class Dos3Fs : public ReadOnlyFs {
public:
  Dos3Fs(DiskImage& image, const Dos3Layout& layout);

  std::string dosName() const override { return "Atari DOS 3"; }
  bool hasDirectories() const override { return false; }
  bool hasDates() const override { return false; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  std::uint32_t freeSectors() override;
  std::uint32_t dataBytesPerSector() const override { return 128; }

private:
  Dos3Layout layout_;
};

} // namespace atr
