#include "plugin/HostForm.h"
#include "plugin/Archive.h"
#include "plugin/Exports.h"
#include "support/AtrBuilder.h"
#include "support/FakeFs.h"
#include "support/LocalTime.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using namespace atr;
using namespace atr::test;

namespace {

struct FieldsCase {
  const char* name;
  HostSystem system;
  bool directory, locked, hidden, deleted, archived;
  const char* path;
  const char* hostPath;
  int attributes;
};

class HostFieldsTable : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(HostFieldsTable, PathAndAttributesInTheHostsForm) {
  const FieldsCase& c = GetParam();
  FileEntry e;
  e.path = c.path;
  e.isDirectory = c.directory;
  e.isLocked = c.locked;
  e.isHidden = c.hidden;
  e.isDeleted = c.deleted;
  e.isArchived = c.archived;
  HostFields fields = hostFields(e, 0, c.system);
  EXPECT_EQ(fields.path, c.hostPath);
  EXPECT_EQ(fields.attributes, c.attributes);
}

const FieldsCase kFieldsCases[] = {
    {"WindowsFolder", HostSystem::Windows, true, false, false, false, false, "SUB\\IN", "SUB\\IN",
     0x10},
    {"WindowsLockedArchivedFile", HostSystem::Windows, false, true, false, false, true,
     "SUB\\A.COM", "SUB\\A.COM", 0x21},
    {"WindowsHiddenFile", HostSystem::Windows, false, false, true, false, false, "H", "H", 0x02},
    {"WindowsDeletedFile", HostSystem::Windows, false, false, false, true, false, "D", "D", 0x02},
    {"LinuxFolder", HostSystem::Linux, true, false, false, false, false, "SUB\\IN", "SUB/IN",
     040755},
    {"LinuxLockedFolder", HostSystem::Linux, true, true, false, false, false, "L", "L", 040555},
    {"LinuxFile", HostSystem::Linux, false, false, false, false, false, "A\\B\\C.COM", "A/B/C.COM",
     0100644},
    {"LinuxLockedFile", HostSystem::Linux, false, true, false, false, false, "R", "R", 0100444},
    // A mode has no bit for these: they list as plain files.
    {"LinuxHiddenDeletedArchivedFile", HostSystem::Linux, false, false, true, true, true, "X", "X",
     0100644},
};

INSTANTIATE_TEST_SUITE_P(HostForm, HostFieldsTable, ::testing::ValuesIn(kFieldsCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TimeCase {
  const char* name;
  DateTime entry;
  DateTime archive; // year 0: the image file's time is unknown
  DateTime shown;
};

class LinuxTimeTable : public ::testing::TestWithParam<TimeCase> {};

TEST_P(LinuxTimeTable, SecondsSince1970OfTheShownLocalTime) {
  const TimeCase& c = GetParam();
  FileEntry e;
  e.time = c.entry;
  platform::FileTime archive = c.archive.year > 0 ? utcOfLocal(c.archive) : 0;
  HostFields fields = hostFields(e, archive, HostSystem::Linux);
  platform::FileTime expected = utcOfLocal(c.shown);
  EXPECT_EQ(fields.modificationTime, expected);
  std::uint64_t seconds = expected / 10000000ULL - 11644473600ULL;
  std::uint64_t held = std::min<std::uint64_t>(seconds, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(fields.time, held);
}

const TimeCase kTimeCases[] = {
    {"DatedEntryToTheSecond",
     {2024, 2, 29, 13, 45, 59},
     {2010, 1, 1, 0, 0, 0},
     {2024, 2, 29, 13, 45, 59}},
    {"UndatedEntryShowsTheImageTime", {}, {2001, 9, 8, 7, 6, 5}, {2001, 9, 8, 7, 6, 5}},
    {"ImpossibleDateShowsTheImageTime",
     {1999, 2, 30, 1, 2, 3},
     {2001, 9, 8, 7, 6, 5},
     {2001, 9, 8, 7, 6, 5}},
    {"DatedBefore1980", {1979, 6, 1, 12, 0, 0}, {2001, 9, 8, 7, 6, 5}, {1980, 1, 1, 0, 0, 0}},
    {"UndatedInAnOldImage", {}, {1975, 3, 3, 3, 3, 3}, {1980, 1, 1, 0, 0, 0}},
    {"UndatedWithoutImageTime", {}, {}, {1980, 1, 1, 0, 0, 0}},
    // Past 2038 the 32-bit field stays at its largest value; MfileTime is exact.
    {"DatedAfter2038", {2079, 12, 31, 23, 59, 58}, {}, {2079, 12, 31, 23, 59, 58}},
};

INSTANTIATE_TEST_SUITE_P(HostForm, LinuxTimeTable, ::testing::ValuesIn(kTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostForm, WindowsTimeIsThePackedDosDate) {
  FileEntry e;
  e.time = {2024, 2, 29, 13, 45, 59};
  HostFields fields = hostFields(e, 0, HostSystem::Windows);
  EXPECT_EQ(fields.time, (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u);
  EXPECT_EQ(fields.modificationTime, 0u);
}

struct JoinCase {
  const char* name;
  HostSystem system;
  std::u16string path, item, joined;
};

class JoinTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTable, OneSeparatorBetween) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(joinHostPath(c.path, c.item, c.system), c.joined);
}

const JoinCase kJoinCases[] = {
    {"WindowsAddsABackslash", HostSystem::Windows, u"C:\\out", u"SUB\\A.COM",
     u"C:\\out\\SUB\\A.COM"},
    {"WindowsKeepsItsBackslash", HostSystem::Windows, u"C:\\out\\", u"A", u"C:\\out\\A"},
    {"WindowsSlashIsNoSeparator", HostSystem::Windows, u"C:/out/", u"A", u"C:/out/\\A"},
    {"LinuxAddsASlash", HostSystem::Linux, u"/tmp/out", u"SUB/A.COM", u"/tmp/out/SUB/A.COM"},
    {"LinuxKeepsItsSlash", HostSystem::Linux, u"/tmp/out/", u"A", u"/tmp/out/A"},
    {"LinuxTakesABackslashToo", HostSystem::Linux, u"/tmp/out\\", u"A", u"/tmp/out\\A"},
    {"EmptyPathGivesTheItem", HostSystem::Linux, u"", u"/tmp/x/A", u"/tmp/x/A"},
};

INSTANTIATE_TEST_SUITE_P(HostForm, JoinTable, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct MarkCase {
  const char* name;
  HostSystem system;
  std::string item;
  bool whole;
  std::string rest;
};

class WholeDirectoryTable : public ::testing::TestWithParam<MarkCase> {};

TEST_P(WholeDirectoryTable, MarkIsRecognisedAndRemoved) {
  const MarkCase& c = GetParam();
  std::string item = c.item;
  EXPECT_EQ(takeWholeDirectoryMark(item, c.system), c.whole);
  EXPECT_EQ(item, c.rest);
}

const MarkCase kMarkCases[] = {
    {"WindowsBackslash", HostSystem::Windows, "SUB\\IN\\*.*", true, "SUB\\IN"},
    {"WindowsSlashIsAName", HostSystem::Windows, "SUB/*.*", false, "SUB/*.*"},
    {"LinuxSlash", HostSystem::Linux, "SUB/IN/*.*", true, "SUB/IN"},
    {"LinuxBackslash", HostSystem::Linux, "SUB\\*.*", true, "SUB"},
    {"NoSeparator", HostSystem::Linux, "SUB*.*", false, "SUB*.*"},
    {"MarkAlone", HostSystem::Linux, "*.*", false, "*.*"},
    {"PlainFile", HostSystem::Linux, "SUB/A.COM", false, "SUB/A.COM"},
};

INSTANTIATE_TEST_SUITE_P(HostForm, WholeDirectoryTable, ::testing::ValuesIn(kMarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the records through the exports, laid out as Double Commander reads them

void announce(unsigned hi, unsigned low, int size = sizeof(wcx::PackDefaultParamStruct)) {
  wcx::PackDefaultParamStruct params{};
  params.size = size;
  params.PluginInterfaceVersionHi = hi;
  params.PluginInterfaceVersionLow = low;
  PackSetDefaultParams(&params);
}

// Back to a host that said nothing newer than 2.10.
struct InterfaceReset {
  ~InterfaceReset() { announce(2, 10); }
};

struct RecordCase {
  const char* name;
  int (*read)(wcx::Handle, void*);
  unsigned hi, low;
  std::size_t size;       // what the host hands over
  std::size_t nameOffset; // FileName
  bool wide;
  std::size_t fields; // Flags; FileTime and FileAttr follow as published
  bool ex;
};

int viaReadHeader(wcx::Handle h, void* r) {
  return ReadHeader(h, static_cast<wcx::HeaderData*>(r));
}
int viaReadHeaderEx(wcx::Handle h, void* r) {
  return ReadHeaderEx(h, static_cast<wcx::HeaderDataEx*>(r));
}
int viaReadHeaderExW(wcx::Handle h, void* r) {
  return ReadHeaderExW(h, static_cast<wcx::HeaderDataExW*>(r));
}

class HostRecordTable : public ::testing::TestWithParam<RecordCase> {};

TEST_P(HostRecordTable, FilledAsTheHostReadsItAndNoFurther) {
  const RecordCase& c = GetParam();
  InterfaceReset reset;
  announce(c.hi, c.low);
  TempDir dir;
  dir.write("disk.atr", atrFile(92160, 128));
  int result = -1;
  auto handle = openArchiveCore(dir.host("disk.atr"), result, [](DiskImage& image) {
    auto fs = std::make_unique<FakeFs>(image);
    FileEntry& f = fs->addEntry("SUB\\GAME.XEX", Bytes(300, 7));
    f.isLocked = true;
    f.time = {2040, 6, 7, 8, 9, 11};
    return fs;
  });
  ASSERT_EQ(result, 0);
  constexpr std::size_t kGuard = 32;
  for (int round = 0; round < 2; ++round) { // the entry, then the end of the list
    std::vector<unsigned char> record(c.size + kGuard, 0xA5);
    std::memset(record.data(), 0x5A, c.size);
    int rc = c.read(handle.get(), record.data());
    EXPECT_EQ(rc, round == 0 ? 0 : 10);
    for (std::size_t i = c.size; i < record.size(); ++i) {
      ASSERT_EQ(record[i], 0xA5) << "byte " << i << " past the record";
    }
    auto at = [&](std::size_t offset) {
      std::int32_t v;
      std::memcpy(&v, record.data() + offset, sizeof v);
      return v;
    };
    std::size_t step = c.ex ? 8 : 4;
    std::size_t fileTime = c.fields + 4 + 2 * step + 8;
    std::size_t fileAttr = fileTime + 12;
    if (round == 1) {
      EXPECT_TRUE(std::all_of(record.begin(), record.begin() + c.size,
                              [](unsigned char b) { return b == 0; }));
      continue;
    }
    std::string name;
    for (std::size_t i = c.nameOffset; record[i] != 0; i += c.wide ? 2 : 1) {
      name.push_back(static_cast<char>(record[i]));
    }
    EXPECT_EQ(name, "SUB/GAME.XEX");
    EXPECT_EQ(at(c.fields + 4 + step), 300); // UnpSize
    EXPECT_EQ(at(c.fields + 4), 3 * 128);    // PackSize
    EXPECT_EQ(at(fileAttr), 0100444);
    EXPECT_EQ(at(fileTime), std::numeric_limits<std::int32_t>::max());
    if (c.size == 5192) {
      std::uint64_t mfileTime;
      std::memcpy(&mfileTime, record.data() + 5184, sizeof mfileTime);
      EXPECT_EQ(mfileTime, utcOfLocal({2040, 6, 7, 8, 9, 11}));
    }
  }
}

const RecordCase kRecordCases[] = {
    {"ReadHeader", viaReadHeader, 2, 22, 576, 260, false, 520, false},
    {"ReadHeaderEx", viaReadHeaderEx, 2, 22, 3136, 1024, false, 2048, true},
    {"ReadHeaderExWBefore222", viaReadHeaderExW, 2, 10, 5184, 2048, true, 4096, true},
    {"ReadHeaderExWFrom222", viaReadHeaderExW, 2, 22, 5192, 2048, true, 4096, true},
    {"ReadHeaderExWLaterVersion", viaReadHeaderExW, 3, 0, 5192, 2048, true, 4096, true},
};

INSTANTIATE_TEST_SUITE_P(HostForm, HostRecordTable, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostForm, ShortParameterRecordsAreNotRead) {
  InterfaceReset reset;
  announce(2, 22, 8); // too short to hold the version
  EXPECT_FALSE(hostTakesModificationTime());
  PackSetDefaultParams(nullptr);
  EXPECT_FALSE(hostTakesModificationTime());
  announce(2, 22);
  EXPECT_TRUE(hostTakesModificationTime());
  announce(2, 21);
  EXPECT_FALSE(hostTakesModificationTime());
}

} // namespace
