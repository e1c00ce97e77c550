// The DOS 2 family file system on disks formatted in memory: every variant,
// reading rules, writing with its allocation and VTOC upkeep, and the
// failure messages.
#include "fs/Dos2Fs.h"
#include "support/AtrBuilder.h"
#include "support/Dos2Disks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace {

using atr::AtrError;
using atr::Bytes;
using atr::DiskImage;
using atr::Dos2Variant;
using atr::FileEntry;
using atr::FileSystem;
using atr::test::Dos2Format;

// Builds deterministic bytes that vary by position and seed. The (i >> 8) term shifts each
// 256-byte block by one, so blocks that would otherwise repeat differ; a read that swaps or
// repeats sectors then gives different bytes. For example, with seed 1 the first bytes are 13, 20,
// 27.
Bytes pattern(std::size_t size, unsigned seed = 1) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
  }
  return b;
}

// Reads a little-endian 16-bit value whose low byte is at `at`. For example, bytes 0x34, 0x12 give
// 0x1234.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}

// Goes through family detection rather than building a Dos2Fs directly, so every test that uses it
// also checks that the disk is recognised.
std::unique_ptr<FileSystem> open(DiskImage& image) { return atr::openFileSystem(image); }

// Matches the path exactly, case included, and the deleted flag. On duplicates the first row wins.
// The pointer points into `rows`, so `rows` must outlive it.
const FileEntry* findRow(const std::vector<FileEntry>& rows, const std::string& path,
                         bool deleted = false) {
  for (const auto& row : rows) {
    if (row.path == path && row.isDeleted == deleted) {
      return &row;
    }
  }
  return nullptr;
}

// Lists deleted rows too, so deleted entries can be fetched. A missing row throws
// std::runtime_error, not AtrError, so errorOf lets it through and the test fails instead of
// reading it as an expected refusal.
FileEntry row(FileSystem& fs, const std::string& path, bool deleted = false) {
  auto rows = fs.list(true);
  const FileEntry* found = findRow(rows, path, deleted);
  if (!found) {
    throw std::runtime_error("no row " + path);
  }
  return *found;
}

// Only AtrError is turned into text. Any other exception propagates. A call that returns normally
// gives the marker "(no error)", which never equals a real message.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const AtrError& e) {
    return e.what();
  }
  return "(no error)";
}

// Joins the checker's findings one per line. An empty string means the disk is consistent, and a
// failing EXPECT prints the whole list.
std::string problems(const DiskImage& image) {
  std::string out;
  for (const auto& p : atr::test::dos2Inconsistencies(image)) {
    out += p + "\n";
  }
  return out;
}

// Eight 16-byte slots per directory sector, so index 20 of a directory at 361 is sector 363,
// offset 64.
std::span<std::uint8_t> slotOf(DiskImage& image, std::uint32_t dirSector, std::uint32_t index) {
  return image.sector(dirSector + index / 8).subspan(16 * (index % 8), 16);
}

// Slot layout: flag at byte 0, sector count little-endian at bytes 1-2, first sector little-endian
// at bytes 3-4, and the 11-character space-padded name (8 + 3) at byte 5. name11 must hold at
// least 11 characters.
void putSlot(DiskImage& image, std::uint32_t dirSector, std::uint32_t index, std::uint8_t flag,
             std::uint32_t count, std::uint32_t start, const std::string& name11) {
  auto slot = slotOf(image, dirSector, index);
  slot[0] = flag;
  slot[1] = static_cast<std::uint8_t>(count);
  slot[2] = static_cast<std::uint8_t>(count >> 8);
  slot[3] = static_cast<std::uint8_t>(start);
  slot[4] = static_cast<std::uint8_t>(start >> 8);
  std::copy_n(name11.begin(), 11, slot.begin() + 5);
}

// Writes a trailer (last three bytes) of sector s.
void putTrailer(DiskImage& image, std::uint32_t s, std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  auto bytes = image.sector(s);
  // The trailer is always the last three bytes, so this works for 128- and 256-byte sectors alike.
  // In the chain tests, byte a holds the file number shifted left by two plus the top two bits of
  // the next sector, b holds the next sector's low byte, and c holds the byte count.
  std::size_t l = bytes.size();
  bytes[l - 3] = a;
  bytes[l - 2] = b;
  bytes[l - 1] = c;
}

// ---------------------------------------------------------------------------
// Fresh disks of every variant

struct FreshCase {
  // Name used for the generated test instance.
  const char* label;
  Dos2Format format;
  const char* dosName;
  // Free sectors expected right after formatting.
  std::uint32_t free;
  bool directories;
  // Whether a new file's slot gets flag 0x46 instead of 0x42.
  bool wideLinks;
};

class Dos2Fresh : public ::testing::TestWithParam<FreshCase> {};

// Checks a freshly formatted disk's identity and counters, then adds one file to see which slot
// flag the variant writes.
TEST_P(Dos2Fresh, OpensEmptyAndConsistent) {
  const auto& c = GetParam();
  DiskImage image = atr::test::formatDos2Disk(c.format);
  EXPECT_EQ(problems(image), "");
  auto fs = open(image);
  EXPECT_EQ(fs->dosName(), c.dosName);
  EXPECT_EQ(fs->freeSectors(), c.free);
  EXPECT_EQ(fs->hasDirectories(), c.directories);
  EXPECT_FALSE(fs->isReadOnly());
  EXPECT_FALSE(fs->hasDates());
  EXPECT_EQ(fs->volumeName(), "");
  // Three bytes of every sector go to the trailer, which leaves 125 data bytes on 128-byte sectors
  // and 253 on 256-byte sectors.
  EXPECT_EQ(fs->dataBytesPerSector(), c.format.sectorSize - 3u);
  EXPECT_TRUE(fs->list(true).empty());

  fs->addFile("", "A.TXT", pattern(10), {});
  // The root directory starts at sector 361 on every variant listed here. The first file lands in
  // slot 0.
  auto slot = slotOf(image, 361, 0);
  // DOS 1 writes 0x40, wide-link variants 0x46, and the others 0x42.
  std::uint8_t expected = c.format.variant == Dos2Variant::Dos1 ? 0x40 : c.wideLinks ? 0x46 : 0x42;
  EXPECT_EQ(slot[0], expected);
  EXPECT_EQ(problems(image), "");
}

// Each row gives the expected name, free count, directory support and link width for one format.
// Free counts are written as disk size minus the sectors the format reserves.
const FreshCase kFresh[] = {
    {"Dos1", atr::test::dos1Format(), "Atari DOS 1", 709, false, false},
    {"Dos2", atr::test::dos2Format(), "Atari DOS 2", 707, false, false},
    {"Dos2DD", atr::test::dos2Format(256), "Atari DOS 2", 707, false, false},
    {"Dos25", atr::test::dos25Format(), "Atari DOS 2.5 (enhanced density)", 1010, false, false},
    {"MyDosSD", atr::test::myDosFormat(720), "MyDOS", 708, true, false},
    {"MyDosDD", atr::test::myDosFormat(720, 256), "MyDOS", 708, true, false},
    {"MyDosED", atr::test::myDosFormat(1040), "MyDOS", 1027, true, true},
    {"MyDosDD1440", atr::test::myDosFormat(1440, 256), "MyDOS", 1428, true, true},
    {"MyDos4M", atr::test::myDosFormat(16384, 256), "MyDOS", 16384 - 3 - 8 - 9, true, true},
    {"MyDos8MSD", atr::test::myDosFormat(64000, 128), "MyDOS", 64000 - 3 - 8 - 64, true, true},
    {"LiteDos1", atr::test::liteDosFormat(1), "LiteDOS (1 sectors/cluster)", 720 - 5, false, false},
    {"LiteDos2", atr::test::liteDosFormat(2), "LiteDOS (2 sectors/cluster)", 720 - 8, false, false},
    {"LiteDos4", atr::test::liteDosFormat(4), "LiteDOS (4 sectors/cluster)", 720 - 12, false,
     false},
    {"LiteDos8", atr::test::liteDosFormat(8), "LiteDOS (8 sectors/cluster)", 720 - 24, false,
     false},
    {"LiteDos16", atr::test::liteDosFormat(16), "LiteDOS (16 sectors/cluster)", 720 - 48, false,
     false},
    {"LiteDos8Big", atr::test::liteDosFormat(8, 4000), "LiteDOS (8 sectors/cluster)", 4000 - 24,
     false, true},
};

// The label becomes the instance name, so a failure names the variant.
INSTANTIATE_TEST_SUITE_P(Variants, Dos2Fresh, ::testing::ValuesIn(kFresh),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Write round trips on every variant

class Dos2RoundTrip : public ::testing::TestWithParam<FreshCase> {};

// Runs every variant through add, replace, remove, undelete, a refused undelete and a wipe,
// keeping its own running free count to compare with the file system's.
TEST_P(Dos2RoundTrip, AddReplaceRemoveUndeleteWipe) {
  const auto& c = GetParam();
  DiskImage image = atr::test::formatDos2Disk(c.format);
  auto fs = open(image);
  const std::uint32_t per = fs->dataBytesPerSector();
  // LiteDOS allocates whole clusters of k sectors. The charge below rounds to them.
  const std::uint32_t k = c.format.clusterSize;
  // At least one sector even for an empty file. With per = 125, 126 bytes need 2 sectors and 0
  // bytes need 1.
  auto sectorsFor = [&](std::size_t bytes) {
    std::uint32_t n =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>((bytes + per - 1) / per));
    return n;
  };
  // Rounds up to whole clusters. On LiteDOS with k = 4, a 2-sector file costs 4 sectors of the
  // bitmap; with k = 1 the charge equals the sector count.
  auto charge = [&](std::size_t bytes) { // sectors the bitmap loses
    std::uint32_t n = sectorsFor(bytes);
    return (n + k - 1) / k * k;
  };

  // Covers an empty file, exactly one sector, one byte over, many sectors with a remainder, and a
  // lower-case name.
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"EMPTY.DAT", {}},
      {"ONE.DAT", pattern(per, 2)},
      {"TWO.DAT", pattern(per + 1, 3)},
      {"MANY.DAT", pattern(per * 20 + 17, 4)},
      {"x.y", pattern(3000, 5)},
  };
  std::uint32_t free = fs->freeSectors();
  for (const auto& [name, data] : files) {
    fs->addFile("", name, data, {});
    free -= charge(data.size());
    // Checked after each add, so a wrong counter is pinned to the file that caused it.
    ASSERT_EQ(fs->freeSectors(), free) << name;
    ASSERT_EQ(problems(image), "") << name;
  }
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Rows come back in slot order, and the lower-case name is kept as given.
    EXPECT_EQ(rows[i].path, files[i].first == "x.y" ? "x.y" : files[i].first);
    EXPECT_EQ(rows[i].size, files[i].second.size());
    // An empty file still occupies one sector.
    EXPECT_EQ(rows[i].sectorCount, sectorsFor(files[i].second.size()));
    EXPECT_FALSE(rows[i].chainDamaged);
    EXPECT_EQ(fs->read(rows[i]), files[i].second) << rows[i].path;
  }

  // Reopening finds the same disk.
  auto again = open(image);
  EXPECT_EQ(again->dosName(), c.dosName);
  EXPECT_EQ(again->list(false).size(), files.size());

  // Replace: same name, new contents, old sectors reused first.
  Bytes replacement = pattern(per * 3, 9);
  // Taken before the replace so the test can show that the old first sector is reused.
  std::uint32_t oldFirst = row(*fs, "TWO.DAT").firstSector;
  fs->addFile("", "TWO.DAT", replacement, {});
  // The old charge comes back and the new one is taken. With per = 125 and k = 1, 2 sectors are
  // returned and 3 taken, so free drops by 1.
  free = free + charge(per + 1) - charge(replacement.size());
  EXPECT_EQ(fs->freeSectors(), free);
  ASSERT_EQ(problems(image), "");
  FileEntry two = row(*fs, "TWO.DAT");
  EXPECT_EQ(fs->read(two), replacement);
  EXPECT_EQ(two.firstSector, oldFirst);
  // The replace overwrote the existing slot, so no deleted copy of TWO.DAT is left behind.
  EXPECT_EQ(findRow(fs->list(true), "TWO.DAT", true), nullptr); // its slot was reused
  EXPECT_EQ(fs->list(false).size(), files.size());

  // Remove, then undelete.
  FileEntry many = row(*fs, "MANY.DAT");
  // The row is fetched first because remove takes an entry, not a path.
  fs->remove(many);
  ASSERT_EQ(problems(image), "");
  free += charge(per * 20 + 17);
  EXPECT_EQ(fs->freeSectors(), free);
  EXPECT_EQ(findRow(fs->list(false), "MANY.DAT"), nullptr);
  FileEntry deleted = row(*fs, "MANY.DAT", true);
  // Removing leaves the sectors untouched, so a deleted file still reads back in full.
  EXPECT_EQ(fs->read(deleted), files[3].second);
  fs->undelete(deleted);
  ASSERT_EQ(problems(image), "");
  free -= charge(per * 20 + 17);
  EXPECT_EQ(fs->freeSectors(), free);
  EXPECT_EQ(fs->read(row(*fs, "MANY.DAT")), files[3].second);

  // Remove again and let a new file (in the earlier slot of EMPTY.DAT) reuse
  // the sectors: the undelete must refuse and change nothing.
  fs->remove(row(*fs, "MANY.DAT"));
  fs->remove(row(*fs, "EMPTY.DAT"));
  // NEW.DAT needs k + 1 sectors, more than EMPTY.DAT's one freed cluster, so it spills into other
  // free sectors, which the undelete check below expects to overlap MANY.DAT's.
  fs->addFile("", "NEW.DAT", pattern(per * (k + 1), 11), {});
  ASSERT_EQ(problems(image), "");
  // Slot 0 was EMPTY.DAT's. A new file takes the earliest deleted slot.
  EXPECT_EQ(row(*fs, "NEW.DAT").dirIndex, 0u);
  std::uint32_t before = fs->freeSectors();
  EXPECT_EQ(errorOf([&] { fs->undelete(row(*fs, "MANY.DAT", true)); }),
            "cannot undelete, sectors were reused");
  // The refused undelete must leave the bitmap as it was.
  EXPECT_EQ(fs->freeSectors(), before);

  // Wipe: free sectors become zero; deleted slots after the last live one
  // disappear, those between live ones stay.
  fs->remove(row(*fs, "ONE.DAT"));
  std::uint32_t lastFirst = row(*fs, "x.y").firstSector;
  fs->remove(row(*fs, "x.y"));
  fs->wipeFreeSpace();
  ASSERT_EQ(problems(image), "");
  auto all = fs->list(true);
  EXPECT_NE(findRow(all, "ONE.DAT", true), nullptr);
  EXPECT_EQ(findRow(all, "MANY.DAT", true), nullptr);
  EXPECT_EQ(findRow(all, "x.y", true), nullptr);
  EXPECT_EQ(all.size(), 3u);
  // Every byte of a freed sector is zeroed, the trailer included.
  auto wiped = image.sector(lastFirst);
  EXPECT_TRUE(std::all_of(wiped.begin(), wiped.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(fs->read(row(*fs, "TWO.DAT")), replacement);
  EXPECT_EQ(fs->read(row(*fs, "NEW.DAT")), pattern(per * (k + 1), 11));
  // The removals of ONE.DAT and x.y return their charges on top of the count taken after NEW.DAT.
  EXPECT_EQ(fs->freeSectors(), before + charge(per) + charge(3000));
}

INSTANTIATE_TEST_SUITE_P(Variants, Dos2RoundTrip, ::testing::ValuesIn(kFresh),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// Reading rules on hand-built disks

TEST(Dos2Fs, ChainLoopIsDamaged) {
  // Four chains built by hand: LOOP 400→401→400, OFF 500→1023 beyond a 720-sector disk, TAIL
  // 402→400 into the loop, and MID starting at 401 inside the loop.
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  putSlot(image, 361, 0, 0x42, 3, 400, "LOOP    DAT");
  // File number 0 in the upper six bits and high bits 1, so the next sector is 0x100 | 0x91 = 401.
  putTrailer(image, 400, 0 << 2 | 1, 0x91, 125); // -> 401
  putTrailer(image, 401, 0 << 2 | 1, 0x90, 125); // -> 400 again
  putSlot(image, 361, 1, 0x42, 1, 500, "OFF     DAT");
  // High bits 3 and low byte 0xFF make 0x3FF = 1023.
  putTrailer(image, 500, 1 << 2 | 3, 0xFF, 10); // -> 1023, beyond the disk
  putSlot(image, 361, 2, 0x42, 3, 402, "TAIL    DAT");
  putTrailer(image, 402, 2 << 2 | 1, 0x90, 50); // -> 400, into the loop
  putSlot(image, 361, 3, 0x42, 2, 401, "MID     DAT");
  auto fs = open(image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 4u);
  // The bytes counted before the damage shows: LOOP 125 + 125, OFF 10, TAIL 50 + 125 + 125, and
  // MID 125 + 125 around the loop.
  const std::uint32_t sizes[] = {250, 10, 300, 250};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(rows[i].chainDamaged) << rows[i].path;
    EXPECT_EQ(rows[i].size, sizes[i]) << rows[i].path;
    // A live file with a damaged chain is refused outright, and the message names the path.
    EXPECT_EQ(errorOf([&] { fs->read(rows[i]); }), "damaged sector chain in " + rows[i].path);
  }
  // A deleted file gives what can be followed.
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The edit goes straight into the image. The already open fs sees it because each listing
    // below rereads the directory.
    slotOf(image, 361, i)[0] = 0x80;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    auto deleted = row(*fs, rows[i].path, true);
    EXPECT_EQ(deleted.size, sizes[i]);
    // A deleted file reads whatever the chain yields up to the damage, the same byte count the
    // listing reports.
    EXPECT_EQ(fs->read(deleted).size(), sizes[i]);
  }
}

// DOS.SYS is looked up in the root's slots alone; what is found is the row a
// listing gives for it, and what a listing would not show is not found.
TEST(Dos2Fs, RootFileLookupAgreesWithTheListing) {
  struct Case {
    const char* what;
    std::function<void(DiskImage&)> build;
    int index; // slot of the row found, -1 for none
  };
  // Puts a DOS.SYS slot at the given index with a 40-byte, one-sector chain at 500 + index. Next
  // sector 0 ends the chain.
  const auto dosSys = [](DiskImage& image, std::uint32_t dir, std::uint32_t index,
                         std::uint8_t flag) {
    putSlot(image, dir, index, flag, 2, 500 + index, "DOS     SYS");
    putTrailer(image, 500 + index, 0, 0, 40);
  };
  // The "past the end" case leaves slot 0 at flag 0 and puts DOS.SYS in slot 1. The case expects
  // no match, so nothing after that empty slot counts.
  const Case cases[] = {
      {"no such file",
       [](DiskImage& image) { putSlot(image, 361, 0, 0x42, 1, 450, "X       DAT"); }, -1},
      {"in the root", [&](DiskImage& image) { dosSys(image, 361, 0, 0x42); }, 0},
      {"after a deleted one",
       [&](DiskImage& image) {
         // A deleted DOS.SYS comes first. The lookup must pass over it to slot 1.
         dosSys(image, 361, 0, 0x80);
         dosSys(image, 361, 1, 0x42);
       },
       1},
      {"only in a subdirectory",
       [&](DiskImage& image) {
         // Flag 0x10 makes SUB a directory at 400. A DOS.SYS inside it must not be found by a root
         // lookup.
         putSlot(image, 361, 0, 0x10, 8, 400, "SUB        ");
         dosSys(image, 400, 0, 0x42);
       },
       -1},
      {"a directory of that name",
       [](DiskImage& image) { putSlot(image, 361, 0, 0x10, 8, 400, "DOS     SYS"); }, -1},
      {"past the end of the directory", [&](DiskImage& image) { dosSys(image, 361, 1, 0x42); }, -1},
      {"damaged chain",
       [&](DiskImage& image) {
         dosSys(image, 361, 0, 0x42);
         // 0x03 and 0xF0 make 0x3F0 = 1008. The file is still found, with the same damage flag the
         // listing gives it.
         putTrailer(image, 500, 0x03, 0xF0, 125); // -> 1008, beyond the disk
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
    c.build(image);
    auto fs = open(image);
    // Lower case on purpose: the lookup ignores case. The base-class call on the next line is the
    // reference the specialised lookup is compared with.
    const auto found = fs->findRootFile("dos.sys");
    const auto listed = fs->FileSystem::findRootFile("dos.sys");
    ASSERT_EQ(found.has_value(), c.index >= 0);
    ASSERT_EQ(listed.has_value(), c.index >= 0);
    if (!found) {
      continue;
    }
    EXPECT_EQ(found->dirIndex, static_cast<std::uint32_t>(c.index));
    EXPECT_EQ(found->path, listed->path);
    EXPECT_EQ(found->dirLocator, listed->dirLocator);
    EXPECT_EQ(found->dirIndex, listed->dirIndex);
    EXPECT_EQ(found->firstSector, listed->firstSector);
    EXPECT_EQ(found->sectorCount, listed->sectorCount);
    EXPECT_EQ(found->size, listed->size);
    EXPECT_EQ(found->chainDamaged, listed->chainDamaged);
  }
}

TEST(Dos2Fs, ByteCountIsCappedAndNarrowLinksIgnoreFileNumber) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  putSlot(image, 361, 0, 0x42, 2, 400, "CAP     DAT");
  // 0xFC | 1 gives file number 63, not slot 0, and high bits 1, so 0x1A0 = 416 is the next sector.
  // The count of 200 is capped to 125.
  putTrailer(image, 400, 0xFC | 1, 0xA0, 200); // wrong file number, count > 125
  // Next sector 0 ends the chain, and the 0xFF count is capped too. The total is 125 + 125 = 250,
  // and the file is not damaged despite the wrong file number.
  putTrailer(image, 416, 0xFC, 0, 0xFF);
  auto fs = open(image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size, 250u);
  EXPECT_FALSE(rows[0].chainDamaged);
  EXPECT_EQ(fs->read(rows[0]).size(), 250u);
}

TEST(Dos2Fs, Dos1TrailersCountOnlyInTheLastSector) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos1Format());
  putSlot(image, 361, 0, 0x40, 2, 400, "OLD     DAT");
  std::fill_n(image.sector(400).begin(), 125, 0x11);
  std::fill_n(image.sector(401).begin(), 125, 0x22);
  // In DOS 1 only the last sector's third trailer byte is a count. Here it is ignored and the
  // sector counts as a full 125 bytes.
  putTrailer(image, 400, 1, 0x91, 0x07); // the trailer byte is no count here
  // 0x85 is 0x80 plus a count of 5, so the file is 125 + 5 = 130 bytes. data[124] and data[125]
  // straddle the sector boundary.
  putTrailer(image, 401, 0, 0, 0x85);
  auto fs = open(image);
  ASSERT_EQ(fs->dosName(), "Atari DOS 1");
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].size, 130u);
  Bytes data = fs->read(rows[0]);
  ASSERT_EQ(data.size(), 130u);
  EXPECT_EQ(data[124], 0x11);
  EXPECT_EQ(data[125], 0x22);

  // What DOS 1 writes: 0x80 + count last, the position in the others.
  fs->addFile("", "NEW.DAT", pattern(300), {});
  auto added = row(*fs, "NEW.DAT");
  EXPECT_EQ(slotOf(image, 361, 1)[0], 0x40);
  std::uint32_t s = added.firstSector;
  std::vector<std::uint8_t> trailers;
  for (int i = 0; i < 3; ++i) {
    auto b = image.sector(s);
    trailers.push_back(b[127]);
    // Follows the chain from the low two bits of byte 125 and all of byte 126, as in the trailers
    // built above.
    s = ((b[125] & 3) << 8) | b[126];
  }
  // Position 0, position 1, then 0x80 + 50 for the last sector.
  EXPECT_EQ(trailers, (std::vector<std::uint8_t>{0, 1, 0x80 + 50}));
  EXPECT_EQ(fs->read(added), pattern(300));
}

TEST(Dos2Fs, ShortRootListsFewerSlots) {
  // 367 sectors: the root's eighth sector lies beyond the end.
  DiskImage image = atr::test::blankImage(367, 128);
  // Writes the VTOC's first byte, the byte the read-only test zeroes to make the VTOC unknown.
  image.sector(360)[0] = 2;
  for (std::uint32_t i = 0; i < 56; ++i) {
    // Names are "F" plus the number right-aligned in ten places. For i = 5 that is "F", nine
    // spaces and "5".
    putSlot(image, 361, i, 0x42, 0, 0,
            "F" + std::string(10 - std::to_string(i).size(), ' ') + std::to_string(i));
  }
  // The layout is given by hand, so the truncated image is opened without detection.
  auto fs = atr::createDos2Fs(image, {Dos2Variant::Dos2, 367, 1, 1});
  auto rows = fs->list(false);
  EXPECT_EQ(rows.size(), 56u);
  FileEntry beyond = rows.back();
  // 60 is past the 56 slots that exist.
  beyond.dirIndex = 60;
  EXPECT_EQ(errorOf([&] { fs->read(beyond); }), "directory entry out of range");
}

TEST(Dos2Fs, MyDosSubdirectoriesAndLumoDos2) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  auto fs = open(image);
  fs->makeDirectory("", "GAMES", {});
  fs->makeDirectory("GAMES", "OLD", {});
  fs->addFile("GAMES\\OLD", "PAC.XEX", pattern(1000), {});
  // "games" finds the directory created as "GAMES": paths compare without case.
  fs->addFile("games", "ROOT.TXT", pattern(5), {});
  ASSERT_EQ(problems(image), "");
  auto rows = fs->list(false);
  std::vector<std::string> paths;
  for (const auto& r : rows) {
    paths.push_back(r.path);
  }
  // Depth first: each directory comes right before its contents.
  EXPECT_EQ(paths, (std::vector<std::string>{"GAMES", "GAMES\\OLD", "GAMES\\OLD\\PAC.XEX",
                                             "GAMES\\ROOT.TXT"}));
  EXPECT_TRUE(rows[0].isDirectory);
  EXPECT_EQ(rows[0].sectorCount, 8u);
  // A row's dirLocator is the first sector of the directory that holds it.
  EXPECT_EQ(rows[2].dirLocator, rows[1].firstSector);
  EXPECT_EQ(fs->read(rows[2]), pattern(1000));
  EXPECT_EQ(errorOf([&] { fs->read(rows[0]); }), "is a directory");

  // A directory of that name exists already: no change.
  atr::SectorBytes before = image.data;
  fs->makeDirectory("Games", "OLD", {});
  EXPECT_EQ(image.data, before);

  EXPECT_EQ(errorOf([&] { fs->addFile("GAMES", "OLD", pattern(1), {}); }),
            "a directory with this name exists: OLD");
  EXPECT_EQ(errorOf([&] { fs->makeDirectory("GAMES", "ROOT.TXT", {}); }),
            "a file with this name exists: ROOT.TXT");
  EXPECT_EQ(errorOf([&] { fs->addFile("NOPE", "A", pattern(1), {}); }),
            "directory not found: NOPE");
  EXPECT_EQ(errorOf([&] { fs->remove(rows[1]); }), "directory not empty");

  // LumoDOS 2: no directories offered, but still listed; wide links; the
  // free count comes from the bitmap.
  fs->lumoDos2 = true;
  EXPECT_FALSE(fs->hasDirectories());
  EXPECT_EQ(fs->dosName(), "LumoDOS 2 (MyDOS file system, 16-bit sector links)");
  EXPECT_EQ(fs->list(false).size(), 4u);
  std::uint32_t free = fs->freeSectors();
  // Bytes 3-4 of sector 360 hold the free counter that the narrow-link test writes. Zeroing it
  // leaves freeSectors unchanged, which shows the count comes from the bitmap.
  image.sector(360)[3] = 0;
  image.sector(360)[4] = 0;
  EXPECT_EQ(fs->freeSectors(), free);
  EXPECT_EQ(errorOf([&] { fs->makeDirectory("", "X", {}); }), "this DOS has no subdirectories");
  EXPECT_EQ(errorOf([&] { fs->addFile("GAMES", "X", pattern(1), {}); }),
            "this DOS has no subdirectories");
  fs->addFile("", "WIDE.DAT", pattern(10), {});
  EXPECT_EQ(row(*fs, "WIDE.DAT").sectorCount, 1u);
  // Even on a 720-sector disk, LumoDOS 2 writes the wide-link flag.
  EXPECT_EQ(slotOf(image, 361, 1)[0], 0x46);
  fs->lumoDos2 = false;

  // Empty the tree again.
  fs->remove(row(*fs, "GAMES\\OLD\\PAC.XEX"));
  fs->remove(row(*fs, "GAMES\\OLD"));
  fs->remove(row(*fs, "GAMES\\ROOT.TXT"));
  fs->remove(row(*fs, "GAMES"));
  fs->remove(row(*fs, "WIDE.DAT"));
  ASSERT_EQ(problems(image), "");
  // Back to the fresh MyDOS single-density count.
  EXPECT_EQ(fs->freeSectors(), 708u);
  // GAMES is fetched as a deleted row, so removing it a second time is refused.
  EXPECT_EQ(errorOf([&] { fs->remove(row(*fs, "GAMES", true)); }), "file already deleted");

  // Setting the tag by hand is enough to change the reported name.
  fs->dosTag = "WR";
  EXPECT_EQ(fs->dosName(), "WolfDOS");
}

TEST(Dos2Fs, TagsChangeTheName) {
  // DOS.SYS carries the tag of the DOS that wrote it.
  DiskImage wolf = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  {
    auto fs = open(wolf);
    // The tag sits inside the file's bytes, not at a fixed offset, and detection still finds it in
    // DOS.SYS.
    std::string code = "xx*.AR0 yy *WR0 zz";
    fs->addFile("", "DOS.SYS", Bytes(code.begin(), code.end()), {});
  }
  EXPECT_EQ(open(wolf)->dosName(), "WolfDOS");

  // LumoDOS announces itself in the boot code.
  const struct {
    Dos2Format format;
    std::string boot;
    const char* name;
    bool directories;
  } cases[] = {
      {atr::test::dos2Format(), "????????AR0 LumoDOS", "LumoDOS (Atari DOS 2 file system)", false},
      {atr::test::dos25Format(), "????????AR0 LumoDOS",
       "LumoDOS (Atari DOS 2.5 file system, enhanced density)", false},
      {atr::test::myDosFormat(720), "????????AR0 LumoDOS 2",
       "LumoDOS 2 (MyDOS file system, 16-bit sector links)", false},
      {atr::test::myDosFormat(720), "LumoDOS 2", "MyDOS", true},
  };
  for (const auto& c : cases) {
    DiskImage image = atr::test::formatDos2Disk(c.format);
    std::copy(c.boot.begin(), c.boot.end(), image.sector(2).begin() + 20);
    auto fs = open(image);
    EXPECT_EQ(fs->dosName(), c.name);
    EXPECT_EQ(fs->hasDirectories(), c.directories);
  }
}

// Damaged disks: whatever the bytes of the VTOC, the directories and the
// sector trailers say, every operation either works or raises AtrError.
TEST(Dos2Fs, SurvivesDamagedDisks) {
  const Dos2Format formats[] = {atr::test::myDosFormat(720), atr::test::dos25Format(),
                                atr::test::liteDosFormat(2), atr::test::dos1Format(),
                                atr::test::myDosFormat(1440, 256)};
  // A fixed seed makes the damage the same on every run, so a failure can be reproduced.
  std::mt19937 random(99);
  for (const auto& format : formats) {
    // Each format gets a subdirectory where possible, files of 20 to 770 bytes, and a deleted F2,
    // so damage can hit every kind of structure.
    DiskImage pristine = atr::test::formatDos2Disk(format);
    {
      auto fs = open(pristine);
      if (fs->hasDirectories()) {
        fs->makeDirectory("", "SUB", {});
        fs->addFile("SUB", "IN.DAT", pattern(700), {});
      }
      for (int i = 0; i < 6; ++i) {
        fs->addFile("", "F" + std::to_string(i), pattern(150 * i + 20), {});
      }
      fs->remove(row(*fs, "F2"));
    }
    for (int round = 0; round < 60; ++round) {
      DiskImage image = pristine;
      // Hit the VTOC, the root and the first data sectors hardest.
      for (int hit = 0; hit < 12; ++hit) {
        // Three of the five targets are fixed (sectors 360, 361, 362), so each hit lands there
        // three times in five. The others are one of sectors 4-43 and any sector of the disk.
        const std::uint32_t targets[] = {
            360, 361, 362, 4 + static_cast<std::uint32_t>(random() % 40),
            1 + static_cast<std::uint32_t>(random() % image.sectorCount)};
        auto bytes = image.sector(targets[random() % 5]);
        bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
      }
      std::unique_ptr<FileSystem> fs;
      try {
        // A disk too damaged to open is skipped. Only an AtrError is allowed here.
        fs = open(image);
      } catch (const AtrError&) {
        continue;
      }
      // Swallows AtrError alone. Any other exception or a crash fails the test.
      auto attempt = [](const std::function<void()>& f) {
        try {
          f();
        } catch (const AtrError&) {
        }
      };
      attempt([&] {
        // The sizes of the listing agree with what reading finds.
        for (const auto& r : fs->list(true)) {
          if (r.isDirectory) {
            continue;
          }
          std::string error;
          std::size_t size = 0;
          try {
            size = fs->read(r).size();
          } catch (const AtrError& e) {
            error = e.what();
          }
          // A live row marked damaged must refuse with exactly this message. Any other row that
          // reads must match its listed size.
          if (r.chainDamaged && !r.isDeleted) {
            EXPECT_EQ(error, "damaged sector chain in " + r.path);
          } else if (error.empty()) {
            EXPECT_EQ(size, r.size) << r.path;
          }
        }
      });
      attempt([&] { fs->addFile("", "NEW.DAT", pattern(900), {}); });
      attempt([&] { fs->makeDirectory("", "NEWDIR", {}); });
      attempt([&] {
        for (const auto& r : fs->list(true)) {
          // Each row gets its own attempt, so one refusal does not stop the others.
          attempt([&] { r.isDeleted ? fs->undelete(r) : fs->remove(r); });
        }
      });
      attempt([&] { fs->wipeFreeSpace(); });
      attempt([&] { fs->freeSectors(); });
    }
  }
}

// A big disk whose files use narrow links: a new file links the same way, so
// it may only take sectors whose numbers fit in ten bits.
TEST(Dos2Fs, NarrowLinksStayBelowSector1024) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(1040));
  // One narrow-link (0x42) file of 5 bytes at 400 makes later files use narrow links too.
  putSlot(image, 361, 0, 0x42, 1, 400, "OLD     DAT");
  putTrailer(image, 400, 0, 0, 5);
  // The bitmap starts at byte 10 of the VTOC, high bit first. Sector 400 is byte 60, mask 0x80.
  image.sector(360)[10 + 400 / 8] &= static_cast<std::uint8_t>(~(0x80 >> (400 & 7)));
  // The free counter goes from the fresh 1027 to 1026, little-endian at bytes 3-4, so the checker
  // still finds the disk consistent.
  image.sector(360)[3] = static_cast<std::uint8_t>(1026);
  image.sector(360)[4] = static_cast<std::uint8_t>(1026 >> 8);
  ASSERT_EQ(problems(image), "");
  auto fs = open(image);
  // Free sectors below 1024 number 1010. OLD.DAT holds one of them, which leaves 1009.
  const std::uint32_t below1024 = 1023 - 3 - 10; // boot, two VTOC and eight directory sectors
  // One byte over 1009 sectors needs 1010 below sector 1024, so the add fails although 1026
  // sectors are free.
  EXPECT_EQ(errorOf([&] { fs->addFile("", "BIG.DAT", pattern(125 * (below1024 - 1) + 1), {}); }),
            "disk full");
  Bytes fits = pattern(125 * (below1024 - 1));
  fs->addFile("", "FITS.DAT", fits, {});
  EXPECT_EQ(slotOf(image, 361, 1)[0], 0x42);
  EXPECT_EQ(fs->read(row(*fs, "FITS.DAT")), fits);
  // Only the 17 sectors from 1024 to 1040 stay free: 1026 - 1009.
  EXPECT_EQ(fs->freeSectors(), 1040u - 1023u);
  EXPECT_EQ(problems(image), "");
}

TEST(Dos2Fs, SubdirectoryNearTheEndHasNoContents) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  // A directory at 714 would need sectors 714 to 721 on a 720-sector disk. Its slot is still
  // listed, but nothing inside it is.
  putSlot(image, 361, 0, 0x10, 8, 714, "EDGE       ");
  putSlot(image, 714, 0, 0x42, 0, 0, "INSIDE     ");
  auto fs = open(image);
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].isDirectory);
}

TEST(Dos2Fs, DirectoryLoopsListFinitely) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  // A points at B, B points back at A and at the root's sectors, 64 times.
  putSlot(image, 361, 0, 0x10, 8, 400, "A          ");
  for (std::uint32_t i = 0; i < 64; ++i) {
    putSlot(image, 400, i, 0x10, 8, i % 2 ? 361 : 410, "B          ");
    putSlot(image, 410, i, 0x10, 8, i % 2 ? 400 : 361, "C          ");
  }
  auto fs = open(image);
  auto rows = fs->list(false);
  // The only requirement is a finite listing, not any exact row count.
  EXPECT_LT(rows.size(), 1000u);
}

TEST(Dos2Fs, DeletedFilesOnBigMyDosFollowWideLinks) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(1040));
  auto fs = open(image);
  Bytes data = pattern(2000);
  fs->addFile("", "GONE.DAT", data, {});
  fs->remove(row(*fs, "GONE.DAT"));
  // The root holds no live file: wide links are assumed from the disk size.
  EXPECT_EQ(fs->read(row(*fs, "GONE.DAT", true)), data);
  fs->undelete(row(*fs, "GONE.DAT", true));
  // The undelete rewrites the slot with the wide-link flag.
  EXPECT_EQ(slotOf(image, 361, 0)[0], 0x46);
  EXPECT_EQ(problems(image), "");
}

TEST(Dos2Fs, WideLinksReachHighSectorsOnBigMyDos) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(16384, 256));
  auto fs = open(image);
  // 1501 sectors of 253 bytes fill everything below 1024, so the next file must start above that.
  Bytes big = pattern(253 * 1500 + 1, 7);
  fs->addFile("", "BIG.DAT", big, {});
  fs->addFile("", "AFTER.DAT", pattern(600), {});
  ASSERT_EQ(problems(image), "");
  auto after = row(*fs, "AFTER.DAT");
  EXPECT_GT(after.firstSector, 1023u);
  EXPECT_EQ(fs->read(row(*fs, "BIG.DAT")), big);
  EXPECT_EQ(fs->read(after), pattern(600));
  // A subdirectory and a file in it must also work among high sector numbers.
  fs->makeDirectory("", "DIR", {});
  fs->addFile("DIR", "IN.DAT", pattern(300), {});
  ASSERT_EQ(problems(image), "");
  EXPECT_EQ(fs->read(row(*fs, "DIR\\IN.DAT")), pattern(300));
}

TEST(Dos2Fs, Dos25UsesBothVtocs) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos25Format());
  auto fs = open(image);
  // Tests one bitmap bit, high bit first, in the given sector and byte.
  auto bit = [&](std::uint32_t sector, std::uint32_t byte, std::uint32_t s) {
    return (image.sector(sector)[byte] & (0x80 >> (s & 7))) != 0;
  };
  ASSERT_TRUE(bit(360, 10 + 100 / 8, 100));
  // The second VTOC at sector 1024 maps sectors from 48 at its byte 0, so sector 100 is byte 6
  // there.
  ASSERT_TRUE(bit(1024, (100 - 48) / 8, 100));
  // Fill everything below 720, then one more sector goes above it.
  Bytes data = pattern(125 * 708, 3);
  fs->addFile("", "FILL.DAT", data, {});
  EXPECT_FALSE(bit(360, 10 + 100 / 8, 100));
  EXPECT_FALSE(bit(1024, (100 - 48) / 8, 100));
  // The one extra sector is 721 and 722 stays free, which the next file confirms.
  EXPECT_FALSE(bit(1024, (721 - 48) / 8, 721));
  EXPECT_TRUE(bit(1024, (722 - 48) / 8, 722));
  EXPECT_EQ(fs->freeSectors(), 1010u - 708u);
  // Sector 360's counter reaches 0 while 302 sectors stay free, so it counts only the sectors
  // below 720.
  EXPECT_EQ(le16(image.sector(360), 3), 0u);
  ASSERT_EQ(problems(image), "");
  fs->addFile("", "HIGH.DAT", pattern(300), {});
  EXPECT_EQ(row(*fs, "HIGH.DAT").firstSector, 722u);
  EXPECT_EQ(fs->read(row(*fs, "FILL.DAT")), data);
  ASSERT_EQ(problems(image), "");
}

TEST(Dos2Fs, LiteDosClusters) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::liteDosFormat(4));
  auto fs = open(image);
  std::uint32_t free = fs->freeSectors();
  fs->addFile("", "ONE", pattern(10), {});
  // A 10-byte file costs a whole 4-sector cluster.
  EXPECT_EQ(fs->freeSectors(), free - 4);
  fs->addFile("", "TWO", pattern(10), {});
  auto one = row(*fs, "ONE");
  auto two = row(*fs, "TWO");
  EXPECT_EQ(one.firstSector % 4, 0u);
  // Clusters start on multiples of 4, and the next file takes the cluster right after.
  EXPECT_EQ(two.firstSector, one.firstSector + 4);
  ASSERT_EQ(problems(image), "");
  fs->remove(one);
  // Removing ONE returns its cluster, but TWO still holds one, so the count stays 4 below the
  // start.
  EXPECT_EQ(fs->freeSectors(), free - 4);
  ASSERT_EQ(problems(image), "");
}

TEST(Dos2Fs, LiteDosBigRootWithNarrowLinksUsesSixtyFourSlots) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::liteDosFormat(8));
  auto fs = open(image);
  // Empty files need no data sectors beyond one each. Only the 64 root slots limit them.
  for (int i = 0; i < 64; ++i) {
    fs->addFile("", "F" + std::to_string(i), {}, {});
  }
  EXPECT_EQ(errorOf([&] { fs->addFile("", "LAST", {}, {}); }), "directory full");
  EXPECT_EQ(fs->list(false).size(), 64u);
  ASSERT_EQ(problems(image), "");
}

TEST(Dos2Fs, RootFullAndDiskFull) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  auto fs = open(image);
  Bytes vtoc(image.sector(360).begin(), image.sector(360).end());
  // 708 sectors against 707 free. The refusal must leave the VTOC and the directory untouched.
  EXPECT_EQ(errorOf([&] { fs->addFile("", "HUGE", pattern(125 * 708), {}); }), "disk full");
  EXPECT_TRUE(std::equal(vtoc.begin(), vtoc.end(), image.sector(360).begin()));
  EXPECT_TRUE(fs->list(true).empty());
  for (int i = 0; i < 64; ++i) {
    fs->addFile("", "F" + std::to_string(i), {}, {});
  }
  EXPECT_EQ(errorOf([&] { fs->addFile("", "LAST", {}, {}); }), "directory full");
  // A replace reuses the existing slot, so it works in a full root.
  fs->addFile("", "F7", pattern(5), {}); // replacing still works
  ASSERT_EQ(problems(image), "");
  EXPECT_EQ(errorOf([&] { fs->makeDirectory("", "D", {}); }), "this DOS has no subdirectories");
}

TEST(Dos2Fs, MakeDirectoryNeedsEightContiguousSectors) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  auto fs = open(image);
  // Leave only every second sector free.
  auto vtoc = image.sector(360);
  // Every even sector is marked used, so no run of eight free sectors remains.
  for (std::uint32_t s = 0; s < 720; ++s) {
    if (s % 2 == 0) {
      vtoc[10 + s / 8] &= static_cast<std::uint8_t>(~(0x80 >> (s & 7)));
    }
  }
  EXPECT_EQ(errorOf([&] { fs->makeDirectory("", "D", {}); }),
            "disk full (a directory needs 8 contiguous sectors)");
}

TEST(Dos2Fs, LockedFilesAndNameClashes) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  auto fs = open(image);
  fs->addFile("", "A.TXT", pattern(5), {});
  fs->addFile("", "B.TXT", pattern(6), {});
  // 0x20 in the flag byte marks the file locked.
  slotOf(image, 361, 0)[0] |= 0x20;
  EXPECT_TRUE(row(*fs, "A.TXT").isLocked);
  EXPECT_EQ(errorOf([&] { fs->addFile("", "A.TXT", pattern(1), {}); }), "file is locked: A.TXT");
  EXPECT_EQ(errorOf([&] { fs->rename(row(*fs, "B.TXT"), "A.TXT"); }),
            "a file with this name exists: A.TXT");
  fs->rename(row(*fs, "A.TXT"), "C.BAS"); // a locked file takes a new name
  EXPECT_NE(findRow(fs->list(false), "C.BAS"), nullptr);
  fs->remove(row(*fs, "C.BAS")); // locked files are not protected here
  fs->rename(row(*fs, "B.TXT"), "C.BAS");
  EXPECT_EQ(errorOf([&] { fs->undelete(row(*fs, "C.BAS", true)); }),
            "a file with this name exists");
  EXPECT_EQ(errorOf([&] { fs->undelete(row(*fs, "C.BAS")); }), "file is not deleted");
  ASSERT_EQ(problems(image), "");
}

TEST(Dos2Fs, UndeleteOfABrokenChain) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  putSlot(image, 361, 0, 0x80, 2, 400, "BROKEN  DAT");
  // Next sector 0 ends the chain after one sector, although the slot says 2. The undelete accepts
  // this and records one sector.
  putTrailer(image, 400, 0, 0, 0); // ends at once: fine
  putSlot(image, 361, 1, 0x80, 2, 500, "LOOP    DAT");
  // 0x100 | 0xF4 = 500, a chain that loops back on itself.
  putTrailer(image, 500, 1 << 2 | 1, 0xF4, 125); // -> 500
  // First sector 0 gives no chain to follow.
  putSlot(image, 361, 2, 0x80, 2, 0, "EMPTY   DAT");
  auto fs = open(image);
  EXPECT_EQ(errorOf([&] { fs->undelete(row(*fs, "LOOP.DAT", true)); }),
            "cannot undelete, sector chain is broken");
  EXPECT_EQ(errorOf([&] { fs->undelete(row(*fs, "EMPTY.DAT", true)); }),
            "cannot undelete, sector chain is broken");
  fs->undelete(row(*fs, "BROKEN.DAT", true));
  EXPECT_EQ(row(*fs, "BROKEN.DAT").sectorCount, 1u);
  // The restored slot gets the DOS 2 live flag.
  EXPECT_EQ(slotOf(image, 361, 0)[0], 0x42);
}

TEST(Dos2Fs, DosSysUpdatesTheBootSector) {
  // flag is the value expected at boot byte 14. at is the offset of DOS.SYS's first sector,
  // little-endian.
  struct Case {
    Dos2Format format;
    std::uint8_t flag;
    std::size_t at;
  };
  const Case cases[] = {
      {atr::test::dos2Format(), 1, 15},     {atr::test::dos2Format(256), 2, 15},
      {atr::test::myDosFormat(720), 1, 15}, {atr::test::dos25Format(), 1, 15},
      {atr::test::dos1Format(), 0xFF, 16},
  };
  for (const auto& c : cases) {
    DiskImage image = atr::test::formatDos2Disk(c.format);
    auto fs = open(image);
    fs->addFile("", "X", pattern(3), {});
    // A lower-case name leaves boot byte 14 at 0. Only the upper-case add below changes it.
    fs->addFile("", "dos.sys", pattern(4000), {}); // lower case is stored as given
    EXPECT_EQ(image.sector(1)[14], 0);
    fs->addFile("", "DOS.SYS", pattern(4000), {});
    auto dos = row(*fs, "DOS.SYS");
    EXPECT_EQ(image.sector(1)[14], c.flag);
    EXPECT_EQ(image.sector(1)[c.at] | image.sector(1)[c.at + 1] << 8, dos.firstSector);
  }
  // Not in a subdirectory, and not with another boot sector.
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  auto fs = open(image);
  fs->makeDirectory("", "D", {});
  fs->addFile("D", "DOS.SYS", pattern(10), {});
  EXPECT_EQ(image.sector(1)[14], 0);
  // Once boot byte 6 differs from the formatted value, even a root DOS.SYS leaves the boot sector
  // alone.
  image.sector(1)[6] = 0x60;
  fs->addFile("", "DOS.SYS", pattern(10), {});
  EXPECT_EQ(image.sector(1)[14], 0);
}

TEST(Dos2Fs, UnknownVtocIsReadOnly) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::dos2Format());
  auto fs0 = open(image);
  fs0->addFile("", "KEEP.DAT", pattern(400), {});
  // Only this byte changes. The file, bitmap and directory stay readable.
  image.sector(360)[0] = 0; // no variant has VTOC code 0
  auto fs = open(image);
  EXPECT_EQ(fs->dosName(), "DOS 2 compatible (unknown VTOC, read-only)");
  EXPECT_TRUE(fs->isReadOnly());
  // With the VTOC unreadable, the free count is 0.
  EXPECT_EQ(fs->freeSectors(), 0u);
  auto keep = row(*fs, "KEEP.DAT");
  EXPECT_EQ(fs->read(keep), pattern(400));
  const std::string refused = "unknown VTOC format, the disk is read-only";
  EXPECT_EQ(errorOf([&] { fs->addFile("", "A", {}, {}); }), refused);
  EXPECT_EQ(errorOf([&] { fs->remove(keep); }), refused);
  EXPECT_EQ(errorOf([&] { fs->undelete(keep); }), refused);
  EXPECT_EQ(errorOf([&] { fs->rename(keep, "B"); }), refused);
  EXPECT_EQ(errorOf([&] { fs->wipeFreeSpace(); }), refused);
  // makeDirectory refuses for a different reason, because plain DOS 2 has no subdirectories.
  EXPECT_EQ(errorOf([&] { fs->makeDirectory("", "D", {}); }), "this DOS has no subdirectories");
}

TEST(Dos2Fs, WipeKeepsDeletedSlotsBetweenLiveOnes) {
  DiskImage image = atr::test::formatDos2Disk(atr::test::myDosFormat(720));
  auto fs = open(image);
  fs->makeDirectory("", "D", {});
  // Slots 0-3 of D hold A, B, C, E. After removing B and E, B lies between live slots and E after
  // the last.
  for (const char* name : {"A", "B", "C", "E"}) {
    fs->addFile("D", name, pattern(300), {});
  }
  fs->remove(row(*fs, "D\\B"));
  fs->remove(row(*fs, "D\\E"));
  // Taken before the wipe, since E's slot disappears with it.
  std::uint32_t freedFirst = row(*fs, "D\\E", true).firstSector;
  fs->wipeFreeSpace();
  auto rows = fs->list(true);
  EXPECT_NE(findRow(rows, "D\\B", true), nullptr);
  EXPECT_EQ(findRow(rows, "D\\E", true), nullptr);
  auto freed = image.sector(freedFirst);
  EXPECT_TRUE(std::all_of(freed.begin(), freed.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(fs->read(row(*fs, "D\\C")), pattern(300));
  ASSERT_EQ(problems(image), "");
}

} // namespace
