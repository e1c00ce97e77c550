#pragma once
// Shared checks for the read-only file systems.
#include "fs/FileSystem.h"

#include <string>
#include <vector>

namespace atr::test {

// Tries every write operation on fs (row is a listed entry to use) and
// returns the text each one failed with, "" where one did not fail.
std::vector<std::string> writeRefusals(FileSystem& fs, const FileEntry& row);

} // namespace atr::test
