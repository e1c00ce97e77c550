#include "support/ReadOnlyChecks.h"

#include <functional>

namespace atr::test {

std::vector<std::string> writeRefusals(FileSystem& fs, const FileEntry& row) {
  const Bytes data = {1, 2, 3};
  const std::vector<std::function<void()>> writes = {
      [&] { fs.addFile("", "NEW.DAT", data, DateTime{}); },
      [&] { fs.remove(row); },
      [&] { fs.undelete(row); },
      [&] { fs.rename(row, "OTHER.DAT"); },
      [&] { fs.makeDirectory("", "SUB", DateTime{}); },
      [&] { fs.wipeFreeSpace(); },
  };
  std::vector<std::string> messages;
  for (const auto& write : writes) {
    try {
      write();
      messages.emplace_back();
    } catch (const AtrError& e) {
      messages.emplace_back(e.what());
    }
  }
  return messages;
}

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AtrError& e) {
    return e.what();
  }
  return "";
}

} // namespace atr::test
