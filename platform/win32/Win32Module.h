#pragma once
// The plugin's own module on Windows, shared by the Win32 platform sources.
#include <windows.h>

namespace atr::platform {

// The module (DLL) that contains this code, not the host's executable; null
// when it cannot be found.
HMODULE ownModule();

} // namespace atr::platform
