// Console services on POSIX.
#include "platform/Console.h"
#include "platform/posix/PosixPath.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace atr::platform {

std::vector<HostString> commandLineArguments(int argc, char** argv) {
  std::vector<HostString> out;
  for (int i = 1; i < argc; ++i) {
    out.push_back(utf8ToUtf16(argv[i]));
  }
  return out;
}

void writeText(Stream stream, std::string_view text) {
  std::FILE* f = stream == Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

bool isTerminal(Stream stream) {
  return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

std::optional<std::vector<DirectoryItem>> listDirectory(const HostString& path) {
  std::string folder = nativePath(path);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return std::nullopt;
  }
  std::vector<DirectoryItem> items;
  while (const struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    std::string full = folder + "/" + name;
    struct stat link {};
    struct stat target {};
    if (::lstat(full.c_str(), &link) != 0) {
      continue;
    }
    bool isLink = S_ISLNK(link.st_mode);
    bool isDirectory = isLink ? ::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode)
                              : S_ISDIR(link.st_mode);
    items.push_back({utf8ToUtf16(name), isDirectory, isLink && isDirectory});
  }
  ::closedir(dir);
  return items;
}

} // namespace atr::platform
