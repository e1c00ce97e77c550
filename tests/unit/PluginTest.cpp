#include "platform/Text.h"
#include "plugin/Archive.h"
#include "plugin/Exports.h"
#include "support/AtrBuilder.h"
#include "support/FakeFs.h"
#include "support/LocalTime.h"
#include "support/MediaBuilders.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

using namespace atr;
using namespace atr::test;

namespace {

// A file time whose local calendar time is the given one.
platform::FileTime localFileTime(const DateTime& t) { return *platform::fileTimeFromLocal(t); }

// Opens an ATR of blank sectors through the core with a fake file system.
struct FakeArchive {
  TempDir dir;
  std::unique_ptr<ArchiveHandle> handle;
  FakeFs* fs = nullptr;

  explicit FakeArchive(const std::function<void(FakeFs&)>& fill) {
    dir.write("disk.atr", atrFile(92160, 128));
    int result = -1;
    handle = openArchiveCore(dir.host("disk.atr"), result, [&](DiskImage& image) {
      auto made = std::make_unique<FakeFs>(image);
      fill(*made);
      fs = made.get();
      return made;
    });
    EXPECT_EQ(result, 0);
  }
};

int gCalls = 0;
int gStopAt = -1;
std::u16string gLastName;
int gLastSize = -1;
int progressW(char16_t* name, int size) {
  ++gCalls;
  gLastName = name;
  gLastSize = size;
  return gCalls == gStopAt ? 0 : 1;
}
std::string gLastNarrow;
int progressA(char* name, int size) {
  ++gCalls;
  gLastNarrow = name;
  gLastSize = size;
  return 1;
}

struct CallbackReset {
  CallbackReset() {
    gCalls = 0;
    gStopAt = -1;
  }
  ~CallbackReset() {
    setProgressCallback(nullptr);
    setProgressCallbackW(nullptr);
  }
};

} // namespace

TEST(Plugin, PackDosDateTime) {
  const DateTime none{};
  const platform::FileTime in2001 = localFileTime({2001, 9, 8, 7, 6, 5});
  const platform::FileTime in1979 = localFileTime({1979, 12, 31, 23, 59, 58});
  struct Case {
    DateTime entry;
    platform::FileTime archive;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {{1980, 1, 1, 0, 0, 0}, 0, 0x210000},
      {{2024, 2, 29, 13, 45, 59},
       0,
       (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u},
      {{1979, 6, 1, 0, 0, 0}, in2001, 0x210000}, // dated before 1980
      {{2107, 12, 31, 23, 59, 59},
       0,
       (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},
      {{2108, 1, 1, 0, 0, 0}, 0, (1u << 21) | (1u << 16)}, // wraps in the 7-bit year
      {none, in2001, (21u << 25) | (9u << 21) | (8u << 16) | (7u << 11) | (6u << 5) | 2u},
      {none, in1979, 0x210000}, // archive time before 1980
      {{0, 5, 5, 5, 5, 5},
       in2001,
       (21u << 25) | (9u << 21) | (8u << 16) | (7u << 11) | (6u << 5) | 2u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(packDosDateTime(c.entry, c.archive), c.expected) << c.entry.year;
  }
}

TEST(Plugin, JoinDestination) {
  EXPECT_EQ(joinDestination(u"/out", u"SUB/A.COM"), u"/out/SUB/A.COM");
  EXPECT_EQ(joinDestination(u"/out/", u"A.COM"), u"/out/A.COM");
  EXPECT_EQ(joinDestination(nullptr, u"/x/A.COM"), u"/x/A.COM");
  EXPECT_EQ(joinDestination(u"", u"A"), u"A");
  EXPECT_EQ(joinDestination(u"/out", nullptr), u"/out/");
  EXPECT_EQ(joinDestination(nullptr, nullptr), u"");
}

TEST(Plugin, LooksLikeImageByItsFirstBytes) {
  TempDir dir;
  auto padded = [](std::string start, std::size_t size) {
    Bytes b(start.begin(), start.end());
    b.resize(size, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool expected;
  };
  const Case cases[] = {
      {"a.atr", padded("\x96\x02", 16), true},      {"b.atx", padded("AT8X", 16), true},
      {"c.cas", padded("FUJI", 20), true},          {"d.atr", padded("\x96\x02", 15), false},
      {"e.txt", padded("Hello, world", 40), false}, {"f.atr", padded("\x02\x96", 16), false},
      {"g.cas", padded("FUJ", 16), false},
  };
  for (const auto& c : cases) {
    dir.write(c.name, c.bytes);
    EXPECT_EQ(looksLikeImage(dir.host(c.name)), c.expected) << c.name;
    std::u16string wide = dir.host(c.name);
    std::string narrow = platform::utf16ToUtf8(wide);
    EXPECT_EQ(CanYouHandleThisFileW(wide.data()), c.expected ? 1 : 0) << c.name;
    EXPECT_EQ(CanYouHandleThisFile(narrow.data()), c.expected ? 1 : 0) << c.name;
  }
  EXPECT_FALSE(looksLikeImage(dir.host("missing.atr")));
  EXPECT_FALSE(looksLikeImage(dir.host("")));
  EXPECT_EQ(CanYouHandleThisFileW(nullptr), 0);
}

TEST(Plugin, HeadersCarryTheEntries) {
  FakeArchive archive([](FakeFs& fs) {
    fs.addEntry("SUB", {}, true).time = {2020, 1, 2, 3, 4, 6};
    FileEntry& f = fs.addEntry("SUB\\GAME.XEX", Bytes(300, 7));
    f.isLocked = true;
    f.isArchived = true;
    f.time = {1999, 12, 31, 23, 59, 58};
    fs.addEntry("HIDDEN", Bytes{}).isHidden = true;
  });
  ArchiveHandle& h = *archive.handle;
  // A deleted row, as a listing with deleted entries gives it.
  FileEntry gone;
  gone.path = "GONE.TXT";
  gone.isDeleted = true;
  h.entries.insert(h.entries.begin() + 2, gone);
  ASSERT_EQ(h.entries.size(), 4u);

  // The records as Double Commander reads them on Linux: "/" between folders,
  // POSIX modes, seconds since 1970.
  wcx::HeaderDataExW w{};
  ASSERT_EQ(nextHeader(h, w), 0);
  EXPECT_EQ(std::u16string(w.FileName), u"SUB");
  EXPECT_EQ(w.FileAttr, 040755);
  EXPECT_EQ(w.UnpSize, 0u);
  EXPECT_EQ(std::u16string(w.ArcName), archive.dir.host("disk.atr"));
  EXPECT_EQ(w.FileTime, unixSecondsOfLocal({2020, 1, 2, 3, 4, 6}));

  wcx::HeaderDataEx ex{};
  ASSERT_EQ(nextHeader(h, ex), 0);
  EXPECT_STREQ(ex.FileName, "SUB/GAME.XEX");
  EXPECT_EQ(ex.FileAttr, 0100444);
  EXPECT_EQ(ex.UnpSize, 300u);
  EXPECT_EQ(ex.PackSize, 3u * 128u); // sectors x sector size
  EXPECT_EQ(ex.PackSizeHigh, 0u);

  wcx::HeaderData a{};
  ASSERT_EQ(nextHeader(h, a), 0);
  EXPECT_STREQ(a.FileName, "GONE.TXT");
  EXPECT_EQ(a.FileAttr, 0100644);
  ASSERT_EQ(nextHeader(h, a), 0);
  EXPECT_EQ(a.FileAttr, 0100644);

  // After the end: 10 and a zeroed record, every time.
  for (int i = 0; i < 2; ++i) {
    std::memset(&a, 0x55, sizeof a);
    EXPECT_EQ(nextHeader(h, a), 10);
    const auto* raw = reinterpret_cast<const unsigned char*>(&a);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof a, [](unsigned char c) { return c == 0; }));
  }
}

TEST(Plugin, LongNamesAreCutToTheRecord) {
  std::string longName(1500, 'N');
  FakeArchive archive([&](FakeFs& fs) {
    for (int i = 0; i < 3; ++i) {
      fs.addEntry(longName, Bytes{1});
    }
  });
  wcx::HeaderData a{};
  ASSERT_EQ(nextHeader(*archive.handle, a), 0);
  EXPECT_EQ(std::strlen(a.FileName), 259u);
  wcx::HeaderDataEx ex{};
  ASSERT_EQ(nextHeader(*archive.handle, ex), 0);
  EXPECT_EQ(std::strlen(ex.FileName), 1023u);
  wcx::HeaderDataExW w{};
  ASSERT_EQ(nextHeader(*archive.handle, w), 0);
  EXPECT_EQ(std::u16string(w.FileName).size(), 1023u);
}

TEST(Plugin, ExtractWritesFilesWithTheirDates) {
  CallbackReset reset;
  FakeArchive archive([](FakeFs& fs) {
    fs.addEntry("SUB", {}, true);
    fs.addEntry("SUB\\A.COM", Bytes{1, 2, 3}).time = {1995, 6, 7, 8, 9, 10};
    fs.addEntry("EMPTY", Bytes{}).time = {2001, 2, 3, 4, 5, 6};
    fs.addEntry("NODATE", Bytes{9});
  });
  ArchiveHandle& h = *archive.handle;
  h.archiveTime = localFileTime({2010, 10, 10, 10, 10, 10});
  TempDir out;
  std::u16string dest = out.host("");
  setProgressCallbackW(&progressW);
  wcx::HeaderDataExW w{};
  while (nextHeader(h, w) == 0) {
    EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, joinDestination(dest.c_str(), w.FileName)), 0);
  }
  EXPECT_TRUE(std::filesystem::is_directory(out.file("SUB")));
  EXPECT_EQ(out.read("SUB/A.COM"), (Bytes{1, 2, 3}));
  EXPECT_EQ(out.read("EMPTY"), Bytes{});
  auto dateOf = [&](const std::string& name) {
    return *platform::localDateTime(platform::fileInfo(out.host(name))->lastWrite);
  };
  EXPECT_EQ(dateOf("SUB/A.COM"), (DateTime{1995, 6, 7, 8, 9, 10}));
  EXPECT_EQ(dateOf("EMPTY"), (DateTime{2001, 2, 3, 4, 5, 6}));
  EXPECT_EQ(dateOf("NODATE"), (DateTime{2010, 10, 10, 10, 10, 10}));
  EXPECT_EQ(gCalls, 3); // files only, not the directory
  EXPECT_EQ(gLastSize, 1);
}

TEST(Plugin, ProcessFileOperationsAndFailures) {
  CallbackReset reset;
  FakeArchive archive([](FakeFs& fs) {
    fs.addEntry("A", Bytes(10, 1));
    fs.addEntry("BAD", Bytes(10, 1));
    fs.makeUnreadable("BAD");
    fs.addEntry("C", Bytes(4, 2));
    fs.addEntry("D", Bytes(4, 2));
  });
  ArchiveHandle& h = *archive.handle;
  TempDir out;
  // Before any header, ProcessFile has nothing to work on.
  EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, out.host("x")), 0);
  EXPECT_EQ(archive.fs->reads, 0);

  wcx::HeaderDataExW w{};
  ASSERT_EQ(nextHeader(h, w), 0); // A
  EXPECT_EQ(processCurrentEntry(h, wcx::kSkip, out.host("A")), 0);
  EXPECT_EQ(archive.fs->reads, 0); // skip never reads
  setProgressCallback(&progressA);
  EXPECT_EQ(processCurrentEntry(h, wcx::kTest, out.host("A")), 0);
  EXPECT_EQ(archive.fs->reads, 1);
  EXPECT_EQ(gLastNarrow, platform::utf16ToUtf8(out.host("A")));
  EXPECT_FALSE(std::filesystem::exists(out.file("A"))); // test writes nothing

  ASSERT_EQ(nextHeader(h, w), 0); // BAD
  EXPECT_EQ(processCurrentEntry(h, wcx::kTest, out.host("BAD")), 12);
  EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, out.host("BAD")), 12);
  EXPECT_FALSE(std::filesystem::exists(out.file("BAD")));

  ASSERT_EQ(nextHeader(h, w), 0); // C: the wide callback wins and answers stop
  setProgressCallbackW(&progressW);
  gStopAt = gCalls + 1;
  EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, out.host("C")), 21);
  EXPECT_FALSE(std::filesystem::exists(out.file("C")));
  EXPECT_EQ(gLastName, out.host("C"));

  ASSERT_EQ(nextHeader(h, w), 0); // D: the destination cannot be created
  EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, out.host("nowhere/D")), 19);
}

// A damaged file that still reads (a tape record with a bad checksum) fails
// the test operation and its extraction with bad data, and extraction still
// leaves its bytes; a damaged file that cannot be read leaves nothing.
TEST(Plugin, DamagedFilesAreBadData) {
  struct Case {
    const char* what;
    bool damaged;
    bool unreadable;
    int result;
    bool written;
  };
  const Case cases[] = {
      {"sound", false, false, 0, true},
      {"damaged, readable", true, false, 12, true},
      {"damaged, unreadable", true, true, 12, false},
  };
  for (const Case& c : cases) {
    CallbackReset reset;
    FakeArchive archive([&](FakeFs& fs) {
      fs.addEntry("F", Bytes{5, 6, 7}).chainDamaged = c.damaged;
      if (c.unreadable) {
        fs.makeUnreadable("F");
      }
    });
    ArchiveHandle& h = *archive.handle;
    TempDir out;
    wcx::HeaderDataExW w{};
    ASSERT_EQ(nextHeader(h, w), 0);
    EXPECT_EQ(processCurrentEntry(h, wcx::kTest, out.host("F")), c.result) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out.file("F"))) << c.what;
    EXPECT_EQ(processCurrentEntry(h, wcx::kExtract, out.host("F")), c.result) << c.what;
    EXPECT_EQ(std::filesystem::exists(out.file("F")), c.written) << c.what;
    if (c.written) {
      EXPECT_EQ(out.read("F"), (Bytes{5, 6, 7})) << c.what;
    }
  }
}

// The same through the real file system of a tape with one spoilt record.
TEST(Plugin, TapeFileWithABadChecksumIsBadData) {
  std::vector<CasChunk> chunks = casTapeFile(Bytes(200, 1));
  chunks[1].data.back() ^= 0x01;
  for (const CasChunk& c : casTapeFile(Bytes(20, 2))) {
    chunks.push_back(c);
  }
  TempDir dir;
  dir.write("tape.cas", casFile(chunks));
  int result = -1;
  auto handle = openArchiveCore(dir.host("tape.cas"), result);
  ASSERT_EQ(result, 0);
  TempDir out;
  std::map<std::string, int> results;
  wcx::HeaderDataExW w{};
  while (nextHeader(*handle, w) == 0) {
    const std::string name = platform::utf16ToUtf8(w.FileName);
    EXPECT_EQ(processCurrentEntry(*handle, wcx::kTest, out.host(name)),
              processCurrentEntry(*handle, wcx::kExtract, out.host(name)))
        << name;
    results[name] = processCurrentEntry(*handle, wcx::kTest, out.host(name));
  }
  EXPECT_EQ(results,
            (std::map<std::string, int>{{"BOOT.BIN", 0}, {"TAPE1.BIN", 12}, {"TAPE2.BIN", 0}}));
  EXPECT_EQ(out.read("TAPE1.BIN"), Bytes(200, 1));
  EXPECT_EQ(out.read("TAPE2.BIN"), Bytes(20, 2));
}

TEST(Plugin, OpenFailuresGiveUnknownFormat) {
  TempDir dir;
  dir.write("text.txt", Bytes(100, 'x'));
  dir.write("blank.atr", atrFile(92160, 128));
  std::filesystem::create_directory(dir.file("folder.atr"));
  for (const char* name : {"missing.atr", "text.txt", "blank.atr", "folder.atr"}) {
    std::u16string path = dir.host(name);
    wcx::OpenArchiveDataW data{};
    data.ArcName = path.data();
    data.OpenResult = -1;
    EXPECT_EQ(OpenArchiveW(&data), nullptr) << name;
    EXPECT_EQ(data.OpenResult, 14) << name;
    std::string narrow = platform::utf16ToUtf8(path);
    wcx::OpenArchiveData a{};
    a.ArcName = narrow.data();
    EXPECT_EQ(OpenArchive(&a), nullptr) << name;
    EXPECT_EQ(a.OpenResult, 14) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.atr"))); // nothing is created
  EXPECT_EQ(OpenArchiveW(nullptr), nullptr);
}

TEST(Plugin, ExportShellsCheckTheirArguments) {
  // No setup dialog on this system: no options capability (16).
  EXPECT_EQ(GetPackerCaps(), 207);
  EXPECT_EQ(GetBackgroundFlags(), 0);
  EXPECT_EQ(CloseArchive(nullptr), 0);
  wcx::HeaderDataExW w{};
  EXPECT_NE(ReadHeaderExW(nullptr, &w), 0);
  EXPECT_NE(ProcessFileW(nullptr, 2, nullptr, nullptr), 0);
}

TEST(Plugin, ArchiveOpensWithTheFileTimeAndShowDeletedSetting) {
  FakeArchive archive([](FakeFs& fs) {
    fs.addEntry("LIVE", Bytes{1});
    fs.addEntry("DEAD", Bytes{1}).isDeleted = true;
  });
  // The settings file next to the test program has no ShowDeleted.
  EXPECT_EQ(archive.handle->entries.size(), 1u);
  EXPECT_EQ(archive.handle->archiveTime,
            platform::fileInfo(archive.dir.host("disk.atr"))->lastWrite);
  EXPECT_EQ(archive.handle->image.sectorCount, 720u);
}
