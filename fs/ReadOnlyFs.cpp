#include "fs/ReadOnlyFs.h"

namespace atr {

std::string ReadOnlyFs::readOnlyMessage() const { return dosName() + " disks are read-only"; }

void ReadOnlyFs::refuse() const { throw AtrError(readOnlyMessage()); }

void ReadOnlyFs::addFile(std::string_view, std::string_view, std::span<const std::uint8_t>,
                         const DateTime&) {
  refuse();
}

void ReadOnlyFs::remove(const FileEntry&) { refuse(); }

void ReadOnlyFs::undelete(const FileEntry&) { refuse(); }

void ReadOnlyFs::rename(const FileEntry&, std::string_view) { refuse(); }

void ReadOnlyFs::makeDirectory(std::string_view, std::string_view, const DateTime&) { refuse(); }

void ReadOnlyFs::wipeFreeSpace() { refuse(); }

} // namespace atr
