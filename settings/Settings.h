#pragma once
#include "platform/Platform.h"

#include <string>

namespace atr {

// The user's settings, read anew from zorva.ini by every call that needs them.
struct Settings {
  bool ShowDeleted = false;
  bool KeepCase = false;
  std::string NewTemplate = "mydos455";
  bool NoDosLoading = true;
  bool NoDosFlash = true;
  bool NoDosPack = false;
  bool NoDosHs = false;
  platform::HostString IniPath;
};

// "zorva.ini" in the settings folder of the plugin's own module file: its
// folder (on POSIX systems, while it can be written to; see
// platform::settingsDirectory).
platform::HostString settingsPath();

// Defaults, then the INI file at settingsPath(). Never fails.
Settings loadSettings();
// The same from a given INI file (the settings path in production).
Settings loadSettingsFrom(const platform::HostString& iniPath);
// Writes all seven keys to settings.IniPath; does nothing when that is empty.
void saveSettings(const Settings& settings);

} // namespace atr
