// ATX images turned into plain sector images: density, the best copy of each
// sector, and the record walk over damaged files.
#include "image/DiskImage.h"
#include "support/AtrBuilder.h"
#include "support/MediaBuilders.h"
#include "support/TempDir.h"
#include "support/WorkFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace atr;
using namespace atr::test;

namespace {

Bytes fill(std::uint8_t b, std::size_t n = 128) { return Bytes(n, b); }

std::uint32_t u32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// Track record k (0-based) of a file made by atxFile.
std::size_t recordAt(const Bytes& file, int k) {
  std::size_t at = 48;
  for (int i = 0; i < k; ++i) {
    at += u32(file, at);
  }
  return at;
}

// Data offset field of sector entry i of the track record at `record`.
std::size_t entryOffsetField(std::size_t record, int i) { return record + 32 + 8 + 8 * i + 4; }

// Two tracks: sector 1 of track 0 holds $11, sector 1 of track 1 (sector 19) $22.
Bytes twoTracks() { return atxFile(0, {{0, {{1, 0, fill(0x11)}}}, {1, {{1, 0, fill(0x22)}}}}); }

// Every byte of every sector different from its neighbours'.
DiskImage patternedImage(std::uint32_t count, std::uint16_t size) {
  DiskImage image = blankImage(count, size);
  for (std::size_t i = 0; i < image.data.size(); ++i) {
    image.data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return image;
}

struct AtxCase {
  const char* name;
  std::function<Bytes()> file;
  std::uint16_t sectorSize;
  std::uint32_t sectorCount;
  std::map<std::uint32_t, std::uint8_t> expected; // sector -> the byte filling it
};

class AtxCases : public ::testing::TestWithParam<AtxCase> {};

} // namespace

TEST_P(AtxCases, GiveTheExpectedSectors) {
  const AtxCase& c = GetParam();
  DiskImage image;
  image.load(c.file());
  EXPECT_EQ(image.kind, ImageKind::Atx);
  EXPECT_EQ(image.sectorSize, c.sectorSize);
  EXPECT_EQ(image.sectorCount, c.sectorCount);
  EXPECT_FALSE(image.fullBootSectors);
  for (const auto& [n, b] : c.expected) {
    auto sector = image.sector(n);
    EXPECT_EQ(Bytes(sector.begin(), sector.end()), fill(b, image.sectorLength(n)))
        << "sector " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Atx, AtxCases,
    ::testing::Values(
        AtxCase{"SingleDensity",
                [] {
                  return atxFile(0, {{0, {{1, 0, fill(1)}}}, {39, {{18, 0, fill(2)}}}});
                },
                128,
                720,
                {{1, 1}, {2, 0}, {720, 2}}},
        AtxCase{"EnhancedDensityHas26SectorsPerTrack",
                [] {
                  return atxFile(1, {{1, {{26, 0, fill(3)}, {1, 0, fill(4)}}}});
                },
                128,
                1040,
                {{52, 3}, {27, 4}, {26, 0}}},
        AtxCase{"DoubleDensityKeepsShortBootSectors",
                [] {
                  return atxFile(2, {{0, {{1, 0, fill(5, 256)}, {4, 0, fill(6, 256)}}},
                                     {39, {{18, 0, fill(7, 256)}}}});
                },
                256,
                720,
                {{1, 5}, {4, 6}, {720, 7}}},
        AtxCase{"CleanCopyBeatsAnEarlierCopyWithErrors",
                [] {
                  return atxFile(0, {{2, {{5, 0x08, fill(1)}, {5, 0, fill(2)}}}});
                },
                128,
                720,
                {{41, 2}}},
        AtxCase{"FirstOfTwoCleanCopiesWins",
                [] {
                  return atxFile(0, {{2, {{5, 0, fill(0xFF)}, {5, 0, fill(0xBF)}}}});
                },
                128,
                720,
                {{41, 0xFF}}},
        AtxCase{"FirstCopyWithErrorsServesWhenNoneIsClean",
                [] {
                  return atxFile(0, {{0, {{3, 0x08, fill(7)}, {3, 0x20, fill(8)}}}});
                },
                128,
                720,
                {{3, 7}}},
        AtxCase{"WeakSectorKeepsItsStoredBytes",
                [] {
                  return atxFile(0, {{0, {{4, 0x40, fill(9)}}}});
                },
                128,
                720,
                {{4, 9}}},
        AtxCase{"SectorWithoutDataFieldStaysZero",
                [] {
                  return atxFile(0, {{0, {{4, 0x10, fill(9)}, {5, 0x18, fill(9)}}}});
                },
                128,
                720,
                {{4, 0}, {5, 0}}},
        AtxCase{"SectorNumbersOutsideTheTrackAreIgnored",
                [] {
                  return atxFile(0, {{0, {{0, 0, fill(1)}, {19, 0, fill(2)}}}});
                },
                128,
                720,
                {{1, 0}, {18, 0}, {19, 0}}},
        AtxCase{"TracksBeyondTheDiskAreIgnored",
                [] {
                  return atxFile(0, {{40, {{1, 0, fill(1)}}}, {0, {{1, 0, fill(2)}}}});
                },
                128,
                720,
                {{1, 2}, {720, 0}}},
        AtxCase{"DataPastTheEndOfTheFileIsIgnored",
                [] {
                  Bytes f = twoTracks();
                  set32(f, entryOffsetField(recordAt(f, 1), 0), 0xFFFFFF00u);
                  return f;
                },
                128,
                720,
                {{1, 0x11}, {19, 0}}},
        AtxCase{"ShortRecordEndsTheWalk",
                [] {
                  Bytes f = twoTracks();
                  set32(f, recordAt(f, 1), 11);
                  return f;
                },
                128,
                720,
                {{1, 0x11}, {19, 0}}},
        AtxCase{"RecordRunningPastTheEndEndsTheWalk",
                [] {
                  Bytes f = twoTracks();
                  set32(f, recordAt(f, 1), 0x7FFFFFFFu);
                  return f;
                },
                128,
                720,
                {{1, 0x11}, {19, 0}}},
        AtxCase{"OtherRecordTypesAreSkipped",
                [] {
                  Bytes f = twoTracks();
                  f[recordAt(f, 0) + 4] = 0x00;
                  f[recordAt(f, 0) + 5] = 0x01; // host data record
                  return f;
                },
                128,
                720,
                {{1, 0}, {19, 0x22}}},
        AtxCase{"SectorListOfAnotherTypeSkipsTheTrack",
                [] {
                  Bytes f = twoTracks();
                  f[recordAt(f, 0) + 32 + 4] = 0;
                  return f;
                },
                128,
                720,
                {{1, 0}, {19, 0x22}}},
        AtxCase{"HugeSectorCountSkipsTheTrack",
                [] {
                  Bytes f = twoTracks();
                  f[recordAt(f, 0) + 10] = 0xFF;
                  f[recordAt(f, 0) + 11] = 0xFF;
                  return f;
                },
                128,
                720,
                {{1, 0}, {19, 0x22}}},
        AtxCase{"SectorListOutsideItsRecordSkipsTheTrack",
                [] {
                  Bytes f = twoTracks();
                  // Track 0's list pointer aims at track 1's list.
                  set32(f, recordAt(f, 0) + 20,
                        static_cast<std::uint32_t>(recordAt(f, 1) + 32 - recordAt(f, 0)));
                  return f;
                },
                128,
                720,
                {{1, 0}, {19, 0x22}}},
        AtxCase{"TrackWithoutSectorsIsAnUnformattedDisk",
                [] {
                  return atxFile(0, {{0, {}}});
                },
                128,
                720,
                {{1, 0}, {720, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that gives no track at all is refused with the damage it has, not
// taken for a blank disk.
namespace {

struct DamagedAtxCase {
  const char* name;
  std::function<Bytes()> file;
  const char* failure;
};

void PrintTo(const DamagedAtxCase& c, std::ostream* os) { *os << c.name; }

class DamagedAtx : public ::testing::TestWithParam<DamagedAtxCase> {};

} // namespace

TEST_P(DamagedAtx, IsRefusedWithItsDamage) {
  const DamagedAtxCase& c = GetParam();
  DiskImage image;
  try {
    image.load(c.file());
    ADD_FAILURE() << "loaded";
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Atx, DamagedAtx,
    ::testing::Values(DamagedAtxCase{"HeaderOnly", [] { return atxFile(0, {}); },
                                     "damaged ATX image (no readable track)"},
                      DamagedAtxCase{"FirstRecordOffsetPastTheEnd",
                                     [] {
                                       Bytes f = twoTracks();
                                       set32(f, 28, 0xFFFFFFF0u);
                                       return f;
                                     },
                                     "damaged ATX image (no readable track)"},
                      DamagedAtxCase{"FirstRecordRunningPastTheEnd",
                                     [] {
                                       Bytes f = twoTracks();
                                       set32(f, recordAt(f, 0), 0x7FFFFFFFu);
                                       return f;
                                     },
                                     "damaged ATX image (broken first record)"},
                      DamagedAtxCase{"FirstRecordTooShort",
                                     [] {
                                       Bytes f = twoTracks();
                                       set32(f, recordAt(f, 0), 11);
                                       return f;
                                     },
                                     "damaged ATX image (broken first record)"},
                      DamagedAtxCase{"CutInsideTheFirstRecord",
                                     [] {
                                       Bytes f = twoTracks();
                                       f.resize(recordAt(f, 0) + 100);
                                       return f;
                                     },
                                     "damaged ATX image (broken first record)"},
                      DamagedAtxCase{"OnlyRecordsOfOtherTypes",
                                     [] {
                                       Bytes f = twoTracks();
                                       f[recordAt(f, 0) + 5] = 0x01;
                                       f[recordAt(f, 1) + 5] = 0x01;
                                       return f;
                                     },
                                     "damaged ATX image (no readable track)"},
                      DamagedAtxCase{"EverySectorListBroken",
                                     [] {
                                       Bytes f = twoTracks();
                                       f[recordAt(f, 0) + 32 + 4] = 0;
                                       f[recordAt(f, 1) + 32 + 4] = 0;
                                       return f;
                                     },
                                     "damaged ATX image (no readable track)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Atx, HeaderFailuresAndReadOnly) {
  Bytes bad = atxFile(3, {});
  DiskImage image;
  try {
    image.load(bad);
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "unsupported ATX density");
  }
  Bytes tooShort = atxFile(0, {});
  tooShort.resize(47);
  try {
    image.load(tooShort);
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "not an ATR image");
  }

  image.load(atxFile(2, {{0, {{1, 0, fill(5, 256)}}}}));
  EXPECT_EQ(image.header, (Bytes{0x96, 0x02, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(image.data.size(), 3u * 128 + 717u * 256);
  TempDir dir;
  try {
    image.save(dir.host("copy.atr"));
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "ATX and CAS images are read-only");
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("copy.atr")));
  EXPECT_EQ(workFilesIn(dir.path()), std::vector<std::string>{});
}

// An ATX made from a plain disk gives back the same sectors, in each density.
TEST(Atx, PlainDisksSurviveTheRoundTrip) {
  for (auto [count, size] : {std::pair{720u, 128}, {1040u, 128}, {720u, 256}}) {
    DiskImage plain = patternedImage(count, static_cast<std::uint16_t>(size));
    DiskImage atx;
    atx.load(atxFromImage(plain));
    EXPECT_EQ(atx.data, plain.data) << count << "x" << size;
  }
}
