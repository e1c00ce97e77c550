#pragma once
// Deleting entries by the paths users give for them.
#include "fs/FileSystem.h"

#include <optional>
#include <string_view>

namespace atr {

// The first live entry whose path is path (normalised, without regard to
// case); none for the root or a path that names nothing.
std::optional<FileEntry> findEntry(FileSystem& fs, std::string_view path);

// Removes a file, or a directory with everything below it.
void deleteEntryTree(FileSystem& fs, const FileEntry& entry);

} // namespace atr
