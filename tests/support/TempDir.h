#pragma once
// A scratch folder for one test, removed with everything in it afterwards.
#include "platform/Bytes.h"

#include <filesystem>
#include <string>

namespace atr::test {

class TempDir {
public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // A file name inside the folder, as the UTF-16 host path the plugin takes.
  std::u16string host(const std::string& name) const;
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const Bytes& bytes) const;
  Bytes read(const std::string& name) const;

private:
  std::filesystem::path path_;
};

// The bytes of a file outside any TempDir.
Bytes readFileBytes(const std::filesystem::path& file);

} // namespace atr::test
