// Where the plugin and the tool look for the user's own files on Linux: the
// template disks in $XDG_DATA_HOME/zorva/templates, searched before the
// built-in disks; the settings beside the plugin, or in $XDG_CONFIG_HOME/zorva
// when the plugin's folder cannot be written to.
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "plugin/Archive.h"
#include "settings/Settings.h"
#include "support/Dos2Disks.h"
#include "support/RunProgram.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "templates/NewImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace atr::test {
namespace {

namespace fs = std::filesystem;
using Value = std::optional<std::string>;

std::string narrow(const std::u16string& s) { return platform::utf16ToUtf8(s); }

// text with every "{tmp}" replaced by folder.
std::string inFolder(std::string text, const fs::path& folder) {
  const std::string mark = "{tmp}";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), folder.string());
  }
  return text;
}

Value maybeInFolder(const Value& text, const fs::path& folder) {
  return text ? Value(inFolder(*text, folder)) : std::nullopt;
}

// ---- the user's data folder -------------------------------------------------

struct DataCase {
  const char* name;
  Value xdgDataHome;
  const char* expected;
};

class DataFolder : public testing::TestWithParam<DataCase> {};

TEST_P(DataFolder, IsZorvaInXdgDataHome) {
  const DataCase& c = GetParam();
  ScopedEnvironment env;
  env.set("HOME", "/home/ann");
  env.set("XDG_DATA_HOME", c.xdgDataHome);
  EXPECT_EQ(narrow(platform::userDataDirectory()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataFolder,
    testing::Values(DataCase{"AbsoluteXdgDataHome", "/data/ann", "/data/ann/zorva"},
                    DataCase{"UnsetMeansLocalShare", std::nullopt, "/home/ann/.local/share/zorva"},
                    DataCase{"EmptyMeansLocalShare", "", "/home/ann/.local/share/zorva"},
                    DataCase{"RelativeIsIgnored", "data", "/home/ann/.local/share/zorva"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserPlaces, WithoutHomeTheAccountsHomeFolderCounts) {
  passwd* account = ::getpwuid(::getuid());
  if (account == nullptr || account->pw_dir == nullptr || account->pw_dir[0] != '/') {
    GTEST_SKIP() << "this account has no home folder";
  }
  std::string expected = std::string(account->pw_dir) + "/.local/share/zorva";
  ScopedEnvironment env;
  env.set("HOME", std::nullopt);
  env.set("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(narrow(platform::userDataDirectory()), expected);
}

// ---- the settings folder ----------------------------------------------------

enum class Module { Writable, Missing, ReadOnly };

struct SettingsCase {
  const char* name;
  Module module;
  Value xdgConfigHome;  // "{tmp}" stands for the test's folder
  const char* expected; // "{module}" for the plugin's own folder
};

class SettingsFolder : public testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFolder, IsThePluginsFolderWhileItCanBeWritten) {
  const SettingsCase& c = GetParam();
  if (c.module == Module::ReadOnly && ::geteuid() == 0) {
    GTEST_SKIP() << "root writes to read-only folders";
  }
  TempDir dir;
  fs::path module = dir.file("plugin");
  if (c.module != Module::Missing) {
    fs::create_directory(module);
  }
  if (c.module == Module::ReadOnly) {
    fs::permissions(module, fs::perms::owner_read | fs::perms::owner_exec);
  }
  ScopedEnvironment env;
  env.set("HOME", inFolder("{tmp}/home", dir.path()));
  env.set("XDG_CONFIG_HOME", maybeInFolder(c.xdgConfigHome, dir.path()));
  std::string expected =
      c.expected == std::string("{module}") ? module.string() : inFolder(c.expected, dir.path());
  EXPECT_EQ(narrow(platform::settingsDirectory(platform::utf8ToUtf16(module.string()))), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFolder,
    testing::Values(
        SettingsCase{"WritableFolder", Module::Writable, "{tmp}/config", "{module}"},
        SettingsCase{"MissingFolder", Module::Missing, "{tmp}/config", "{tmp}/config/zorva"},
        SettingsCase{"ReadOnlyFolder", Module::ReadOnly, "{tmp}/config", "{tmp}/config/zorva"},
        SettingsCase{"UnsetXdgConfigHomeMeansDotConfig", Module::Missing, std::nullopt,
                     "{tmp}/home/.config/zorva"},
        SettingsCase{"RelativeXdgConfigHomeIsIgnored", Module::Missing, "config",
                     "{tmp}/home/.config/zorva"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserPlaces, SettingsOfAnUnwritableFolderAreReadFromXdgConfigHome) {
  TempDir dir;
  fs::create_directories(dir.file("config/zorva"));
  std::string ini = "[ZORVA]\nKeepCase=1\nNewTemplate=mydos180k\n";
  dir.write("config/zorva/zorva.ini", Bytes(ini.begin(), ini.end()));
  ScopedEnvironment env;
  env.set("XDG_CONFIG_HOME", dir.file("config").string());
  std::u16string missing = dir.host("gone");
  Settings s = loadSettingsFrom(platform::settingsDirectory(missing) + u"\\zorva.ini");
  EXPECT_TRUE(s.KeepCase);
  EXPECT_EQ(s.NewTemplate, "mydos180k");
}

// ---- the user's template disks ----------------------------------------------

// A MyDOS disk with its DOS files and one that a new disk does not keep.
Bytes userMyDosDisk() {
  DiskImage image = formatDos2Disk(myDosFormat());
  auto disk = openFileSystem(image);
  disk->addFile("", "DOS.SYS", Bytes(300, 1), {});
  disk->addFile("", "DUP.SYS", Bytes(500, 2), {});
  disk->addFile("", "NOTES.TXT", Bytes(50, 3), {});
  disk.reset();
  return image.imageBytes();
}

// $XDG_DATA_HOME in a folder of the test's own; settings of its own too.
struct UserData {
  TempDir dir;
  ScopedEnvironment env;
  UserData() {
    env.set("XDG_DATA_HOME", dir.file("data").string());
    env.set("XDG_CONFIG_HOME", dir.file("config").string());
  }
  void put(const std::string& key, const Bytes& disk) const {
    fs::create_directories(dir.file("data/zorva/templates"));
    dir.write("data/zorva/templates/" + key + ".atr", disk);
  }
};

std::vector<std::string> filesOn(const std::u16string& image) {
  DiskImage disk;
  disk.open(image);
  std::vector<std::string> names;
  for (const FileEntry& e : openFileSystem(disk)->list(false)) {
    names.push_back(e.path);
  }
  return names;
}

const std::vector<std::string> kDosFiles = {"DOS.SYS", "DUP.SYS"};

TEST(UserPlaces, NewImagesComeFromTheUsersTemplateInXdgDataHome) {
  UserData user;
  user.put("mydos455", userMyDosDisk());
  TempDir out;
  createFromTemplate("mydos455", out.host("new.atr"));
  EXPECT_EQ(filesOn(out.host("new.atr")), kDosFiles);
}

TEST(UserPlaces, WithoutTheUsersFileTheBuiltInDiskIsTaken) {
  UserData user;
  user.put("mydos180k", userMyDosDisk());
  TempDir out;
  createFromTemplate("mydos455", out.host("new.atr"));
  EXPECT_EQ(filesOn(out.host("new.atr")), std::vector<std::string>{});
}

TEST(UserPlaces, PluginFormatsAnEmptyFileFromTheUsersTemplate) {
  UserData user;
  user.put("mydos455", userMyDosDisk());
  TempDir out;
  out.write("new.atr", {});
  int result = -1;
  auto handle = openArchiveCore(out.host("new.atr"), result);
  ASSERT_EQ(result, 0);
  ASSERT_NE(handle, nullptr);
  std::vector<std::string> listed;
  for (const FileEntry& e : handle->entries) {
    listed.push_back(e.path);
  }
  EXPECT_EQ(listed, kDosFiles);
}

TEST(UserPlaces, ZorvaTakesTheUsersTemplateAndNamesItsFolder) {
  UserData user;
  user.put("mydos455", userMyDosDisk());
  TempDir work;
  ProgramResult made = runProgram(ZORVA_CLI, {"new", "n.atr"}, work.path());
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(filesOn(work.host("n.atr")), kDosFiles);
  ProgramResult listed = runProgram(ZORVA_CLI, {"templates"}, work.path());
  EXPECT_NE(listed.out.find("\nmydos455            your file  "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(user.dir.file("data/zorva/templates/KEY.atr").string()),
            std::string::npos)
      << listed.out;
}

// Disks kept in templates/ next to the program, where they lived before there
// was a data folder, still count; the data folder comes first.
TEST(UserPlaces, TemplatesBesideTheProgramCountAfterTheDataFolder) {
  UserData user;
  TempDir work;
  fs::create_directories(work.file("bin/templates"));
  fs::copy_file(ZORVA_CLI, work.file("bin/zorva"));
  DiskImage other = formatDos2Disk(myDosFormat());
  openFileSystem(other)->addFile("", "DOS.SYS", Bytes(100, 4), {});
  work.write("bin/templates/mydos455ed.atr", userMyDosDisk());
  work.write("bin/templates/mydos455.atr", other.imageBytes());
  user.put("mydos455", userMyDosDisk());
  const auto zorva = work.file("bin/zorva");
  ASSERT_EQ(
      runProgram(zorva, {"new", "beside.atr", "--template", "mydos455ed"}, work.path()).exitCode,
      0);
  EXPECT_EQ(filesOn(work.host("beside.atr")), kDosFiles) << "the disk beside the program";
  ASSERT_EQ(runProgram(zorva, {"new", "data.atr"}, work.path()).exitCode, 0);
  EXPECT_EQ(filesOn(work.host("data.atr")), kDosFiles) << "the data folder's disk first";
  ProgramResult listed = runProgram(zorva, {"templates"}, work.path());
  EXPECT_NE(listed.out.find("\nmydos455ed          your file  "), std::string::npos) << listed.out;
}

} // namespace
} // namespace atr::test
