#include "settings/Settings.h"

#include "templates/TemplateCatalog.h"

namespace atr {

namespace {

constexpr std::u16string_view kSection = u"ZORVA";
constexpr std::size_t kTemplateBuffer = 64;

bool readFlag(std::u16string_view key, bool fallback, const platform::HostString& path) {
  return platform::profileInt(kSection, key, fallback ? 1 : 0, path) != 0;
}

void writeFlag(std::u16string_view key, bool value, const platform::HostString& path) {
  platform::profileWrite(kSection, key, value ? u"1" : u"0", path);
}

} // namespace

platform::HostString settingsPath() {
  return platform::settingsDirectory(platform::ownModuleDirectory()) + u"\\zorva.ini";
}

Settings loadSettingsFrom(const platform::HostString& iniPath) {
  Settings s;
  s.IniPath = iniPath;
  s.ShowDeleted = readFlag(u"ShowDeleted", false, iniPath);
  s.KeepCase = readFlag(u"KeepCase", false, iniPath);
  s.NewTemplate = platform::toNarrow(
      platform::profileString(kSection, u"NewTemplate", u"mydos455", kTemplateBuffer, iniPath));
  // A key the catalog does not know falls back to the default; a known one
  // is kept exactly as written, case included.
  if (!findTemplate(s.NewTemplate)) {
    s.NewTemplate = "mydos455";
  }
  s.NoDosLoading = readFlag(u"NoDosLoading", true, iniPath);
  s.NoDosFlash = readFlag(u"NoDosFlash", true, iniPath);
  s.NoDosPack = readFlag(u"NoDosPack", false, iniPath);
  s.NoDosHs = readFlag(u"NoDosHs", false, iniPath);
  return s;
}

Settings loadSettings() { return loadSettingsFrom(settingsPath()); }

void saveSettings(const Settings& s) {
  if (s.IniPath.empty()) {
    return;
  }
  writeFlag(u"ShowDeleted", s.ShowDeleted, s.IniPath);
  writeFlag(u"KeepCase", s.KeepCase, s.IniPath);
  platform::profileWrite(kSection, u"NewTemplate", platform::toWide(s.NewTemplate), s.IniPath);
  writeFlag(u"NoDosLoading", s.NoDosLoading, s.IniPath);
  writeFlag(u"NoDosFlash", s.NoDosFlash, s.IniPath);
  writeFlag(u"NoDosPack", s.NoDosPack, s.IniPath);
  writeFlag(u"NoDosHs", s.NoDosHs, s.IniPath);
}

} // namespace atr
