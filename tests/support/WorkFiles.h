#pragma once
// Helpers for tests of how files are written: the work files a folder holds,
// and a limit on the size of the files this process writes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace atr::test {

// The temporary and lock files of ZORVA below a folder, by name relative to it.
std::vector<std::string> workFilesIn(const std::filesystem::path& folder);

// While it lives, no file this process writes grows past bytes: a write
// beyond fails as on a full disk ("File too large"), instead of stopping the
// process.
class FileSizeLimit {
public:
  explicit FileSizeLimit(std::uint64_t bytes);
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit();

private:
  std::uint64_t previous_ = 0;
  void (*handler_)(int) = nullptr;
};

} // namespace atr::test
