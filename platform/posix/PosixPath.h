#pragma once
#include "platform/Platform.h"
#include "platform/Text.h"

namespace atr::platform {

// Host paths reach the core with Windows separators (the plugin joins paths
// with backslashes); on POSIX both separators mean "/".
inline std::string nativePath(const HostString& path) {
  std::string p = utf16ToUtf8(path);
  for (char& c : p) {
    if (c == '\\') {
      c = '/';
    }
  }
  return p;
}

} // namespace atr::platform
