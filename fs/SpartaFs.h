#pragma once
// SpartaDOS 1.1, 2.x/3.x and X disks (BW-DOS disks share the format): files
// reached through sector maps, free space in a bitmap, directories made of
// 23-byte entries that nest to any depth.
#include "fs/FileSystem.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

class SpartaFs : public FileSystem {
public:
  // The geometry comes from the image, never from the boot sector.
  SpartaFs(DiskImage& image, std::uint32_t sectorCount, std::uint32_t sectorSize);

  std::string dosName() const override;
  bool hasDirectories() const override { return true; }
  bool hasDates() const override { return true; }
  bool isReadOnly() const override { return false; }
  std::string volumeName() const override;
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
  std::uint32_t dataBytesPerSector() const override { return sectorSize; }
  void wipeFreeSpace() override;

  // Reading the disk structures (sector numbers are 1-based).
  std::vector<std::uint32_t> mapChain(std::uint32_t firstMap) const;
  // Data sector numbers of a file in order: holes (0) kept, trailing zeros cut.
  std::vector<std::uint32_t> dataSectors(std::uint32_t firstMap) const;
  Bytes readChain(std::uint32_t firstMap, std::uint32_t size) const;
  Bytes readDirectory(std::uint32_t firstMap) const;
  bool isSectorFree(std::uint32_t sector) const;
  // First map sector of the directory at path ("" is the root).
  std::uint32_t findDirectory(std::string_view path);

  // Changing the disk structures; callers recount the free sectors afterwards.
  std::vector<std::uint32_t> allocateSectors(std::uint32_t count);
  void writeMapChain(std::uint32_t firstMap, const std::vector<std::uint32_t>& dataList);
  void writeDirectory(std::uint32_t dirMap, Bytes bytes);
  void appendEntry(std::uint32_t dirMap, std::span<const std::uint8_t> entry);
  void recountFreeSectors();

private:
  struct ListState;
  class ChangeScope;

  void listDirectory(ListState& state, std::uint32_t dirMap, const std::string& prefix,
                     std::uint32_t depth);
  const std::vector<FileEntry>& cachedList(bool showDeleted);
  std::optional<std::uint32_t> searchDirectory(std::uint32_t dirMap,
                                               const std::vector<std::string>& parts,
                                               std::size_t depth,
                                               std::vector<std::uint32_t>& ancestors);
  void forgetListings();
  // Refuses changes on SpartaDOS 1.1 disks and on disks whose bitmap
  // disagrees with their files.
  void requireWritable();
  bool allocationAgreesWithFiles() const;
  std::uint32_t rootMap() const;
  void setSectorFree(std::uint32_t sector, bool isFree);
  void removeSlot(std::uint32_t dirMap, std::uint32_t index);

  std::uint32_t totalSectors;
  std::uint32_t sectorSize;
  // Listings between changes; every changing operation drops them, so they
  // always equal a fresh walk of the disk.
  std::optional<std::vector<FileEntry>> listing[2];
  // The bitmap was found to agree with the files; changes made here keep it
  // so, a change that fails half-way has it checked again.
  bool allocationChecked = false;
};

} // namespace atr
