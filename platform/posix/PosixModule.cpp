// Module path, resources, dialogs, message boxes, text conversion and processors
// on POSIX.
#include "platform/posix/PosixPath.h"

#include <dlfcn.h>
#include <iostream>
#include <thread>

#include "resources/RcData.h"

namespace atr::platform {

HostString toWide(std::string_view narrow) { return utf8ToUtf16(narrow); }

std::string toNarrow(std::u16string_view wide) { return utf16ToUtf8(wide); }

HostString ownModulePath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ownModulePath), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  std::string name = info.dli_fname;
  if (!name.empty() && name.front() != '/') {
    // An executable found through PATH reports a relative name; settle it.
    if (char* resolved = ::realpath(name.c_str(), nullptr)) {
      name = resolved;
      ::free(resolved);
    }
  }
  return utf8ToUtf16(name);
}

std::span<const std::uint8_t> findResource(int id) { return rcdata::find(id); }

bool modalDialogsAvailable() { return false; }

bool runModalDialog(void*, int, DialogFields&) { return false; }

void showMessage(std::string_view text, std::string_view caption, MessageKind kind) {
  std::cerr << caption << (kind == MessageKind::Error ? " error: " : " warning: ") << text
            << std::endl;
}

unsigned logicalProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

} // namespace atr::platform
