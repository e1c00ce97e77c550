#pragma once
// Shared checks for the read-only file systems.
#include "fs/FileSystem.h"

#include <functional>
#include <string>
#include <vector>

namespace atr::test {

// Tries every write operation on fs (row is a listed entry to use) and
// returns the text each one failed with, "" where one did not fail.
std::vector<std::string> writeRefusals(FileSystem& fs, const FileEntry& row);

// The text of the AtrError that action throws, "" when it throws none.
std::string failureOf(const std::function<void()>& action);

} // namespace atr::test
