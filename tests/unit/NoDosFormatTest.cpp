// The NoDOS layout: recognition, the boot-area check byte, streams with
// their preamble and compressed segments, the menu table.
#include "nodos/NoDosFormat.h"
#include "support/AtrBuilder.h"
#include "support/MediaBuilders.h"
#include "support/ReadOnlyChecks.h"

#include <gtest/gtest.h>

#include <functional>

using namespace atr;
using namespace atr::test;

namespace {

struct RecognitionCase {
  const char* name;
  std::function<DiskImage()> disk;
  bool noDos;
};

class Recognition : public ::testing::TestWithParam<RecognitionCase> {};

} // namespace

TEST_P(Recognition, FollowsTheBootArea) {
  DiskImage image = GetParam().disk();
  EXPECT_EQ(isNoDosDisk(image), GetParam().noDos);
}

namespace {

DiskImage markedDisk(std::uint8_t bootSectors, std::uint32_t sectors, std::uint32_t markerSector,
                     std::size_t markerAt) {
  DiskImage d = blankImage(sectors, 128);
  poke(d, 1, 0, {0, bootSectors});
  poke(d, markerSector, markerAt, "NoDOS");
  return d;
}

const RecognitionCase kRecognitionCases[] = {
    {"TwoBootSectors", [] { return markedDisk(2, 720, 2, 123); }, true},
    {"SevenBootSectorsOnNineSectors", [] { return markedDisk(7, 9, 7, 123); }, true},
    {"EightSectorsAreTooFew", [] { return markedDisk(2, 8, 2, 123); }, false},
    {"OneBootSector", [] { return markedDisk(1, 720, 1, 123); }, false},
    {"EightBootSectors", [] { return markedDisk(8, 720, 8, 123); }, false},
    {"MarkerOneByteEarly", [] { return markedDisk(4, 720, 4, 122); }, false},
    {"BootFlagsNotZero",
     [] {
       DiskImage d = markedDisk(3, 720, 3, 123);
       poke(d, 1, 0, {1});
       return d;
     },
     false},
    {"ConvertedFromAnAtxFile",
     [] {
       DiskImage d = markedDisk(3, 720, 3, 123);
       d.kind = ImageKind::Atx;
       return d;
     },
     false},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(NoDos, Recognition, ::testing::ValuesIn(kRecognitionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NoDos, CheckByteMakesTheBootAreaXorTo5A) {
  for (std::uint8_t b = 2; b <= 7; ++b) {
    DiskImage disk = noDosDisk(b, 720, b % 2 == 0);
    Bytes area(disk.data.begin(), disk.data.begin() + b * 128);
    std::uint8_t x = 0;
    for (std::uint8_t v : area) {
      x ^= v;
    }
    EXPECT_EQ(x, 0x5A);
    EXPECT_EQ(noDosCheckByte(area), area[b * 128 - 6]);
    area[b * 128 - 6] ^= 0x33; // the byte's own value does not count
    EXPECT_EQ(noDosCheckByte(area), static_cast<std::uint8_t>(area[b * 128 - 6] ^ 0x33));
    area[10] ^= 0x01; // every other byte does
    EXPECT_EQ(noDosCheckByte(area), static_cast<std::uint8_t>(area[b * 128 - 6] ^ 0x32));
  }
}

TEST(NoDos, PictureMovesTheFirstStream) {
  DiskImage plain = noDosDisk(3, 720);
  EXPECT_FALSE(hasNoDosPicture(plain));
  EXPECT_EQ(noDosFirstStreamSector(plain), 4u);
  DiskImage pictured = noDosDisk(3, 720);
  putPicture(pictured);
  EXPECT_TRUE(hasNoDosPicture(pictured));
  EXPECT_EQ(noDosFirstStreamSector(pictured), 12u);
  // The marker needs sector B + 8 to exist.
  DiskImage tiny = noDosDisk(2, 9);
  EXPECT_FALSE(hasNoDosPicture(tiny));
  EXPECT_EQ(noDosFirstStreamSector(tiny), 3u);
}

namespace {

struct StreamCase {
  const char* name;
  Bytes stream; // laid out from sector 4 of a disk of `sectors` sectors
  Bytes xex;    // what the stream rebuilds
  bool compressed;
  std::uint32_t sectors = 720;
  std::uint32_t lastSector = 0; // 0: the sector of the stream's last byte
};

class Streams : public ::testing::TestWithParam<StreamCase> {};

const Bytes kProgram = xexProgram(0x2000, counting(200));
const std::size_t kPreamble = streamPreamble(0x2000).size();
// Sectors 4 to 20 of a 20-sector disk.
constexpr std::size_t kTo20 = 17 * 128;

// Preamble + program + end mark, padded with a segment so that the whole
// stream is exactly `length` bytes long.
Bytes streamOfLength(std::size_t length) {
  Bytes body = concat({{0xFF, 0xFF}, segment(0x3000, Bytes(length - kPreamble - 2 - 4 - 4, 7))});
  return concat({streamPreamble(0x2000), body, endMark()});
}

Bytes bodyOf(std::size_t length) {
  Bytes s = streamOfLength(length);
  return Bytes(s.begin() + static_cast<std::ptrdiff_t>(kPreamble), s.end() - 4);
}

} // namespace

TEST_P(Streams, RebuildTheProgram) {
  const StreamCase& c = GetParam();
  DiskImage disk = noDosDisk(3, c.sectors);
  putStream(disk, 4, c.stream);
  NoDosStream s = readNoDosStream(disk, 4);
  EXPECT_EQ(s.firstSector, 4u);
  EXPECT_EQ(s.xex, c.xex);
  EXPECT_EQ(s.lastSector, c.lastSector ? c.lastSector
                                       : 4 + static_cast<std::uint32_t>(c.stream.size() - 1) / 128);
  EXPECT_EQ(s.compressed, c.compressed);
}

INSTANTIATE_TEST_SUITE_P(
    NoDos, Streams,
    ::testing::Values(
        StreamCase{"PlainProgram", concat({streamPreamble(0x2000), kProgram, endMark()}), kProgram,
                   false},
        StreamCase{"PairsBetweenSegmentsStay",
                   concat({streamPreamble(0x2000), xexProgram(0x2000, {1}),
                           xexProgram(0x3000, {2, 3}), endMark()}),
                   concat({xexProgram(0x2000, {1}), xexProgram(0x3000, {2, 3})}), false},
        StreamCase{"CompressedSegmentsAreDecoded",
                   concat({streamPreamble(0x2000),
                           {0xFF, 0xFF},
                           compressedSegment(0x4000, Bytes(3000, 0x55)),
                           segment(0x02E0, word(0x4000)),
                           endMark()}),
                   concat({{0xFF, 0xFF},
                           segment(0x4000, Bytes(3000, 0x55)),
                           segment(0x02E0, word(0x4000))}),
                   true},
        StreamCase{
            "OnlyCompressedSegments",
            concat({streamPreamble(0x2000),
                    {0xFF, 0xFF},
                    compressedSegment(0x2000, counting(250)),
                    compressedSegment(0xFF00, Bytes(256, 9)),
                    endMark()}),
            concat({{0xFF, 0xFF}, segment(0x2000, counting(250)), segment(0xFF00, Bytes(256, 9))}),
            true},
        StreamCase{"EndMarkClosingTheFirstSector", streamOfLength(128), bodyOf(128), false, 720, 4},
        StreamCase{"EndMarkOneByteIntoTheNextSector", streamOfLength(129), bodyOf(129), false, 720,
                   5},
        StreamCase{"StreamWithoutEndMarkRunsToTheDisksEnd",
                   concat({streamPreamble(0x2000),
                           {0xFF, 0xFF},
                           segment(0x1000, Bytes(kTo20 - kPreamble - 6, 1))}),
                   concat({{0xFF, 0xFF}, segment(0x1000, Bytes(kTo20 - kPreamble - 6, 1))}), false,
                   20, 20},
        StreamCase{
            "PreambleRunningToTheEndGivesNoProgram",
            concat({streamPreamble(0x2000), segment(0x1000, Bytes(kTo20 - kPreamble - 4, 1))}),
            {},
            false,
            20,
            20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NoDos, DamagedStreams) {
  struct Case {
    const char* what;
    Bytes stream;
    const char* message;
  };
  const Case cases[] = {
      {"no $FF $FF at the start", concat({{0xFE, 0xFF}, segment(0x2000, {1}), endMark()}),
       "damaged NoDOS disk"},
      {"preamble segment at $0000", concat({{0xFF, 0xFF}, {0, 0, 5, 0}, endMark()}),
       "damaged NoDOS disk"},
      {"preamble segment ending below its start", concat({{0xFF, 0xFF}, {0, 0x20, 0, 0x1F}}),
       "damaged NoDOS disk"},
      {"preamble segment beyond the disk", concat({{0xFF, 0xFF}, word(0x1000), word(0xFFFF)}),
       "damaged NoDOS disk"},
      {"program segment ending below its start",
       concat({streamPreamble(0x2000), {0xFF, 0xFF, 0, 0x20, 0xFF, 0x1F}}), "damaged NoDOS disk"},
      {"program segment beyond the disk",
       concat({streamPreamble(0x2000), {0xFF, 0xFF}, word(0x0001), word(0xFFFF)}),
       "damaged NoDOS disk"},
      {"ZX02 data that does not decode",
       concat({streamPreamble(0x2000), {0xFF, 0xFF, 0, 0, 0, 0x20, 0xFF, 0xFF, 0xFF}}),
       "damaged NoDOS disk (ZX02 data)"},
      {"ZX02 data decoding past $FFFF",
       concat({streamPreamble(0x2000),
               {0xFF, 0xFF},
               compressedSegment(0xFF01, Bytes(256, 3)),
               endMark()}),
       "damaged NoDOS disk (ZX02 data)"},
  };
  for (const Case& c : cases) {
    DiskImage disk = noDosDisk(3, 720);
    // Laid out to end in the disk's last sector.
    std::uint32_t first = 721 - static_cast<std::uint32_t>((c.stream.size() + 127) / 128);
    putStream(disk, first, c.stream);
    EXPECT_EQ(failureOf([&] { readNoDosStream(disk, first); }), c.message) << c.what;
  }
  DiskImage disk = noDosDisk(3, 720);
  EXPECT_EQ(failureOf([&] { readNoDosStream(disk, 721); }), "damaged NoDOS disk")
      << "a stream beyond the disk";
}

// No program file the packer takes is larger than 16 MiB, so no stream
// rebuilds to more; a disk that would is damaged.
TEST(NoDos, StreamRebuildingBeyond16MiBIsRefused) {
  const Bytes full = segment(0x0001, Bytes(0xFFFF, 0xEA)); // 65539 bytes
  Bytes stream = concat({streamPreamble(0x2000), {0xFF, 0xFF}});
  for (int i = 0; i < 255; ++i) {
    stream.insert(stream.end(), full.begin(), full.end());
  }
  ASSERT_LT(stream.size() - kPreamble, kNoDosMaxFileSize);
  std::uint32_t sectors = 3 + static_cast<std::uint32_t>((stream.size() + 70000) / 256);
  DiskImage disk;
  disk.load(atrFile(384 + (sectors - 3) * 256, 256));
  putStream(disk, 1, {0, 3});
  poke(disk, 3, 123, "NoDOS");
  auto at = disk.data.begin() + 384;
  std::copy(stream.begin(), stream.end(), at);
  EXPECT_EQ(readNoDosStream(disk, 4).xex.size(), stream.size() - kPreamble);
  std::copy(full.begin(), full.end(), at + static_cast<std::ptrdiff_t>(stream.size()));
  EXPECT_EQ(failureOf([&] { readNoDosStream(disk, 4); }), "damaged NoDOS disk");
}

// Sectors 1 to 3 of some double-density images sit in full 256-byte slots;
// a stream that starts there still reads its 128 logical bytes.
TEST(NoDos, StreamAcrossShortBootSectorsInFullSlots) {
  Bytes stream = concat({streamPreamble(0x2000), kProgram, endMark()});
  Bytes file = atrFile(720 * 256, 256);
  DiskImage disk;
  disk.load(file);
  ASSERT_TRUE(disk.fullBootSectors);
  putStream(disk, 3, Bytes(stream.begin(), stream.begin() + 128));
  auto rest = disk.sector(4);
  std::copy(stream.begin() + 128, stream.end(), rest.begin());
  NoDosStream s = readNoDosStream(disk, 3);
  EXPECT_EQ(s.xex, kProgram);
}

TEST(NoDos, MenuAndIntroAreFound) {
  const Bytes menu = menuSegment({{30, "GAME.XEX"}, {40, ""}});
  const Bytes intro = xexProgram(0x3000, counting(20));
  const Bytes handOver = segment(0x02E0, concat({word(0x0700), word(0x3000)}));
  struct Case {
    const char* what;
    Bytes xex;
    std::optional<std::size_t> programStart;
    std::optional<std::size_t> introEnd;
  };
  Bytes noMarker = menu;
  noMarker[4 + 3] = 'm';
  Bytes shortMenu = segment(0x0700, Bytes(menu.begin() + 4, menu.begin() + 4 + 152));
  Bytes zeroPrograms = menu;
  zeroPrograms[4 + 12] = 0;
  Bytes elevenPrograms = menu;
  elevenPrograms[4 + 12] = 11;
  const Case cases[] = {
      {"menu alone", concat({{0xFF, 0xFF}, menu}), 0, std::nullopt},
      {"intro, hand-over and menu", concat({intro, handOver, {0xFF, 0xFF}, menu}),
       intro.size() + handOver.size(), intro.size()},
      {"menu after a segment without a pair", concat({intro, menu}), intro.size(), std::nullopt},
      {"no MENU letters", concat({{0xFF, 0xFF}, noMarker}), std::nullopt, std::nullopt},
      {"152 bytes at $0700", concat({{0xFF, 0xFF}, shortMenu}), std::nullopt, std::nullopt},
      {"no programs", concat({{0xFF, 0xFF}, zeroPrograms}), std::nullopt, std::nullopt},
      {"eleven programs", concat({{0xFF, 0xFF}, elevenPrograms}), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = findNoDosMenu(c.xex);
    ASSERT_EQ(found.has_value(), c.programStart.has_value()) << c.what;
    if (!found) {
      continue;
    }
    EXPECT_EQ(found->programStart, *c.programStart) << c.what;
    EXPECT_EQ(found->table, Bytes(menu.begin() + 4, menu.begin() + 4 + 153)) << c.what;
    EXPECT_EQ(findNoDosIntroEnd(c.xex, found->programStart), c.introEnd) << c.what;
    EXPECT_EQ(noDosMenuProgramSector(found->table, 0), 30u);
    EXPECT_EQ(noDosMenuProgramName(found->table, 0), "GAME.XEX");
    EXPECT_EQ(noDosMenuProgramSector(found->table, 1), 40u);
    EXPECT_EQ(noDosMenuProgramName(found->table, 1), "");
  }
}
