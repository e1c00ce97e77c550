// The user's own places on POSIX systems, where the XDG base directory
// conventions put them: settings under $XDG_CONFIG_HOME, data (template
// disks) under $XDG_DATA_HOME, both with defaults below the home folder.
#include "platform/posix/PosixPath.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace atr::platform {

namespace {

// The value of an environment variable that must hold an absolute path;
// empty when it is unset, empty or relative (the conventions say to ignore
// relative ones).
std::string absolutePathVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') {
    return {};
  }
  return value;
}

// $HOME, or else the home folder of the user's account; empty without one.
std::string homeDirectory() {
  std::string home = absolutePathVariable("HOME");
  if (!home.empty()) {
    return home;
  }
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

// The zorva folder in the base folder that variable names, or in the home
// folder's default for it; empty when there is neither.
HostString zorvaFolder(const char* variable, std::string_view defaultUnderHome) {
  std::string base = absolutePathVariable(variable);
  if (base.empty()) {
    std::string home = homeDirectory();
    if (home.empty()) {
      return {};
    }
    base = home + std::string(defaultUnderHome);
  }
  return utf8ToUtf16(base + "/zorva");
}

} // namespace

HostString settingsDirectory(const HostString& moduleDirectory) {
  if (!moduleDirectory.empty() && ::access(nativePath(moduleDirectory).c_str(), W_OK | X_OK) == 0) {
    return moduleDirectory;
  }
  HostString config = zorvaFolder("XDG_CONFIG_HOME", "/.config");
  return config.empty() ? moduleDirectory : config;
}

HostString userDataDirectory() { return zorvaFolder("XDG_DATA_HOME", "/.local/share"); }

} // namespace atr::platform
