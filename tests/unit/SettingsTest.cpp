#include "settings/Settings.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace atr;
using namespace atr::test;

namespace {

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace

TEST(Settings, DefaultsWithoutAFile) {
  TempDir dir;
  Settings s = loadSettingsFrom(dir.host("zorva.ini"));
  EXPECT_FALSE(s.ShowDeleted);
  EXPECT_FALSE(s.KeepCase);
  EXPECT_EQ(s.NewTemplate, "mydos455");
  EXPECT_TRUE(s.NoDosLoading);
  EXPECT_TRUE(s.NoDosFlash);
  EXPECT_FALSE(s.NoDosPack);
  EXPECT_FALSE(s.NoDosHs);
  EXPECT_EQ(s.IniPath, dir.host("zorva.ini"));
}

TEST(Settings, ReadsTheIniFileAsTheProfileFunctionsDo) {
  TempDir dir;
  dir.write("zorva.ini", bytes("; comment\r\n[Other]\r\nShowDeleted=1\r\n[zorva]\r\n"
                               "  showdeleted = 2 \r\nKeepCase=0\r\nNewTemplate = \"Sparta32G\"\r\n"
                               "NoDosLoading=0\r\nNoDosPack=yes\r\nNoDosHs=-1\r\n"));
  Settings s = loadSettingsFrom(dir.host("zorva.ini"));
  EXPECT_TRUE(s.ShowDeleted); // any nonzero value, key and section in any case
  EXPECT_FALSE(s.KeepCase);
  EXPECT_EQ(s.NewTemplate, "Sparta32G"); // a known key keeps its case
  EXPECT_FALSE(s.NoDosLoading);
  EXPECT_TRUE(s.NoDosFlash); // missing key: default
  EXPECT_FALSE(s.NoDosPack); // not a number reads as 0
  EXPECT_TRUE(s.NoDosHs);
}

TEST(Settings, ProfileStringsAreCutToTheBuffer) {
  TempDir dir;
  dir.write("zorva.ini", bytes("[ZORVA]\nNewTemplate=" + std::string(80, 'x') + "\n"));
  EXPECT_EQ(platform::profileString(u"ZORVA", u"NewTemplate", u"d", 64, dir.host("zorva.ini")),
            std::u16string(63, u'x'));
  // The template key read from it is no catalog key: the default stands in.
  EXPECT_EQ(loadSettingsFrom(dir.host("zorva.ini")).NewTemplate, "mydos455");
}

TEST(Settings, SaveWritesAllKeysAndKeepsTheRest) {
  TempDir dir;
  dir.write("zorva.ini", bytes("[Mine]\nkeep=this\n\n[ZORVA]\nShowDeleted=2\nExtra=1\n"));
  Settings s = loadSettingsFrom(dir.host("zorva.ini"));
  s.KeepCase = true;
  s.NewTemplate = "dos25";
  s.NoDosFlash = false;
  s.NoDosHs = true;
  saveSettings(s);

  std::string written = text(dir.read("zorva.ini"));
  EXPECT_NE(written.find("[Mine]\nkeep=this\n"), std::string::npos);
  EXPECT_NE(written.find("ShowDeleted=1\n"), std::string::npos);
  EXPECT_NE(written.find("Extra=1\n"), std::string::npos);
  EXPECT_NE(written.find("NewTemplate=dos25\n"), std::string::npos);

  Settings back = loadSettingsFrom(dir.host("zorva.ini"));
  EXPECT_TRUE(back.ShowDeleted);
  EXPECT_TRUE(back.KeepCase);
  EXPECT_EQ(back.NewTemplate, "dos25");
  EXPECT_TRUE(back.NoDosLoading);
  EXPECT_FALSE(back.NoDosFlash);
  EXPECT_FALSE(back.NoDosPack);
  EXPECT_TRUE(back.NoDosHs);
}

TEST(Settings, SaveCreatesTheFileAndIgnoresAnEmptyPath) {
  TempDir dir;
  Settings s;
  s.IniPath = dir.host("new.ini");
  s.NewTemplate = "";
  saveSettings(s);
  EXPECT_EQ(text(dir.read("new.ini")), "[ZORVA]\nShowDeleted=0\nKeepCase=0\nNewTemplate=\n"
                                       "NoDosLoading=1\nNoDosFlash=1\nNoDosPack=0\nNoDosHs=0\n");
  Settings none;
  EXPECT_NO_THROW(saveSettings(none));
}

TEST(Settings, PathIsNextToTheModule) {
  std::u16string path = settingsPath();
  ASSERT_GE(path.size(), 10u);
  EXPECT_EQ(path.substr(path.size() - 10), u"\\zorva.ini");
  std::u16string module = platform::ownModulePath();
  EXPECT_EQ(path.substr(0, path.size() - 10), module.substr(0, module.find_last_of(u"\\/")));
}
