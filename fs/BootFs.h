#pragma once
// Disks and tapes without a file system, shown as pseudo files: the boot
// program, the whole image, the files and Turbo 2000 blocks of a tape, the
// programs of a NoDOS disk. Read-only.
#include "fs/ReadOnlyFs.h"
#include "nodos/NoDosFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace atr {

class BootFs : public ReadOnlyFs {
public:
  explicit BootFs(DiskImage& image);

  std::string dosName() const override;
  bool hasDirectories() const override { return false; }
  bool hasDates() const override { return false; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  std::uint32_t freeSectors() override { return 0; }
  std::uint32_t dataBytesPerSector() const override { return 128; }

protected:
  std::string readOnlyMessage() const override;

private:
  // A program of a NoDOS disk; one that cannot be read keeps the reason.
  struct NoDosFile {
    std::string name;
    NoDosStream stream;
    std::optional<std::string> failure;
  };
  struct TapeBlockFile {
    std::string name;
    Bytes data;
    bool damaged = false;
  };

  Bytes bootData() const;
  // The boot program of a tape comes from its first file: damaged when a
  // record it takes bytes from is.
  bool tapeBootDamaged() const;
  const std::vector<NoDosFile>& noDosFiles() const;
  const std::vector<TapeBlockFile>& tapeBlockFiles() const;
  std::string noDosDescription() const;

  bool noDos_;
  // Worked out once each: the image does not change under a read-only view.
  mutable std::optional<std::vector<NoDosFile>> noDosFiles_;
  mutable std::optional<std::vector<TapeBlockFile>> tapeBlockFiles_;
};

} // namespace atr
