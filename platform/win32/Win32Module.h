#pragma once
// What the Win32 platform sources share: the plugin's own module, wide
// strings as the API takes them, and a handle that closes itself.
#include "platform/Platform.h"

#include <windows.h>

namespace atr::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

inline const wchar_t* w(const HostString& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

// A handle closed on every path out.
class Handle {
public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) {
      CloseHandle(h_);
    }
  }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }

private:
  HANDLE h_;
};

// The module (DLL) that contains this code, not the host's executable; null
// when it cannot be found.
HMODULE ownModule();

} // namespace atr::platform
