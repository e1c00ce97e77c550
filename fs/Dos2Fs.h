#pragma once
// The Atari DOS 2 family: Atari DOS 1, 2.0 and 2.5, MyDOS (and WolfDOS),
// LiteDOS, the LumoDOS family, and DOS 2 look-alikes whose VTOC fits none of
// these (read-only).
#include "fs/Detection.h"
#include "fs/FileSystem.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

class Dos2Fs : public FileSystem {
public:
  Dos2Fs(DiskImage& image, const Dos2Layout& layout);

  std::string dosName() const override;
  bool hasDirectories() const override;
  bool hasDates() const override { return false; }
  bool isReadOnly() const override { return variant_ == Dos2Variant::UnknownVtoc; }
  std::string volumeName() const override { return {}; }
  std::vector<FileEntry> list(bool showDeleted) override;
  Bytes read(const FileEntry& entry) override;
  void addFile(std::string_view dirPath, std::string_view name, std::span<const std::uint8_t> data,
               const DateTime& time) override;
  void remove(const FileEntry& entry) override;
  void undelete(const FileEntry& entry) override;
  void rename(const FileEntry& entry, std::string_view newName) override;
  void makeDirectory(std::string_view parentPath, std::string_view name,
                     const DateTime& time) override;
  std::uint32_t freeSectors() override;
  std::uint32_t dataBytesPerSector() const override;
  void wipeFreeSpace() override;
  std::optional<FileEntry> findRootFile(std::string_view name) override;

  Dos2Variant variant() const { return variant_; }
  std::uint32_t clusterSize() const { return clusterSize_; }
  std::uint32_t vtocSectors() const { return vtocSectors_; }

private:
  using Name11 = std::array<std::uint8_t, 11>;
  struct Chain {
    std::vector<std::uint32_t> sectors;
    std::uint32_t bytes = 0;
    bool damaged = false;
  };
  struct DirectoryWalk;
  struct TreeWalk;
  // The bitmap, seen as runs of consecutive units (sectors, or clusters on
  // LiteDOS) whose bits follow one another in one VTOC sector: unit u of a
  // run has bit firstBit + (u - first), counted from the top bit of the
  // sector's first byte. Runs come in increasing unit order and do not
  // overlap.
  struct BitmapRun {
    std::uint32_t vtoc;
    std::uint32_t first;
    std::uint32_t last;
    std::uint64_t firstBit;
  };

  std::uint32_t maxSector() const;
  std::vector<std::uint32_t> directorySectors(std::uint32_t dirStart) const;
  std::uint32_t slotCount(std::uint32_t dirStart) const;
  std::span<std::uint8_t> directorySlot(std::uint32_t dirStart, std::uint32_t index);
  bool isSectorFree(std::uint32_t s) const;
  void setSectorFree(std::uint32_t s, bool free);
  std::uint32_t sectorsPerUnit() const;
  std::vector<BitmapRun> bitmapRuns() const;
  std::uint32_t countFreeUnits(std::uint32_t first, std::uint32_t last) const;
  std::optional<std::uint32_t> nextFreeUnit(std::uint32_t from, std::uint32_t last) const;
  std::optional<std::uint32_t> nextFreeSector(std::uint32_t from, std::uint32_t last) const;
  Chain walkChain(std::uint32_t first, bool wide, Bytes* data, std::size_t expectedBytes = 0) const;
  bool usesWideLinks() const;
  bool deletedUsesWideLinks() const;
  bool subdirectoriesAllowed() const;

  FileEntry slotRow(std::span<const std::uint8_t> slot, std::uint32_t dirStart, std::uint32_t index,
                    const std::string& prefix) const;
  void listDirectory(DirectoryWalk& walk, std::uint32_t dirStart, const std::string& prefix,
                     std::uint32_t depth);
  bool walkDirectoryTree(TreeWalk& walk, std::uint32_t dirStart, const std::string& prefix,
                         std::uint32_t depth);
  std::uint32_t findDirectory(std::string_view path);
  // The first slot in use of dir, up to its end mark, that match accepts;
  // -1 when there is none.
  using SlotMatch = std::function<bool(std::span<const std::uint8_t> slot, std::uint32_t index)>;
  int findLiveSlot(std::uint32_t dir, const SlotMatch& match);
  int findSlotByName(std::uint32_t dir, const Name11& name);
  int findFreeSlot(std::uint32_t dir);
  std::vector<std::uint32_t> allocateSectors(std::uint64_t count, std::uint32_t highest);
  void recountFree();
  void freeSlot(std::uint32_t dir, std::uint32_t index);
  void updateBootForDosSys(std::uint32_t firstSector);
  void refuseIfReadOnly() const;

  Dos2Variant variant_;
  std::uint32_t sectorCount_;
  std::uint32_t clusterSize_;
  std::uint32_t vtocSectors_;
  std::vector<BitmapRun> runs_; // fixed by the layout
};

} // namespace atr
