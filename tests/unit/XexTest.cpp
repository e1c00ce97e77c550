// Binary load files: parsing, run address, messages, and reading host files.
#include "nodos/Xex.h"

#include "platform/AtrError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace atr {
namespace {

// A segment header and its data bytes (value of each = low byte of its address).
Bytes segment(unsigned start, unsigned end) {
  Bytes b = {static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(start >> 8),
             static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(end >> 8)};
  for (unsigned a = start; a <= end && a >= start; ++a) {
    b.push_back(static_cast<std::uint8_t>(a));
  }
  return b;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

const Bytes kMarker = {0xFF, 0xFF};

struct Expected {
  std::vector<XexSegment> segments;
  std::uint32_t firstAddress;
  bool hasRunAddress;
  std::uint32_t runAddress; // the effective one
};

struct Case {
  const char* name;
  Bytes bytes;
  std::string error; // empty: must parse
  Expected expected{};
};

TEST(Xex, ParseCases) {
  const Bytes runad = {0xE0, 0x02, 0xE1, 0x02, 0x34, 0x12};
  const Bytes runadOnlyLow = {0xE0, 0x02, 0xE0, 0x02, 0x34};
  const std::string notXex = "GAME.XEX is not a binary load file (XEX)";
  const std::vector<Case> cases = {
      {"one segment",
       join({kMarker, segment(0x2000, 0x2003)}),
       "",
       {{{0x2000, 0x2003, 6}}, 0x2000, false, 0x2000}},
      {"markers in a row and at the end",
       join({kMarker, kMarker, segment(0x2000, 0x2000), kMarker, kMarker, segment(0x3000, 0x3001),
             kMarker}),
       "",
       {{{0x2000, 0x2000, 8}, {0x3000, 0x3001, 17}}, 0x2000, false, 0x2000}},
      {"RUNAD segment sets the run address",
       join({kMarker, segment(0x2000, 0x2000), runad}),
       "",
       {{{0x2000, 0x2000, 6}, {0x02E0, 0x02E1, 11}}, 0x2000, true, 0x1234}},
      {"later RUNAD overrides",
       join({kMarker, runad, segment(0x2000, 0x2000), Bytes{0xE0, 0x02, 0xE1, 0x02, 0x00, 0x30}}),
       "",
       {{{0x02E0, 0x02E1, 6}, {0x2000, 0x2000, 12}, {0x02E0, 0x02E1, 17}}, 0x02E0, true, 0x3000}},
      {"$02E0-$02E0 does not set it",
       join({kMarker, runadOnlyLow}),
       "",
       {{{0x02E0, 0x02E0, 6}}, 0x02E0, false, 0x02E0}},
      {"$02D0-$02FF sets it",
       join({kMarker, segment(0x02D0, 0x02FF)}),
       "",
       {{{0x02D0, 0x02FF, 6}}, 0x02D0, true, 0xE1E0}},
      {"$02E1-$02E2 does not set it",
       join({kMarker, segment(0x02E1, 0x02E2)}),
       "",
       {{{0x02E1, 0x02E2, 6}}, 0x02E1, false, 0x02E1}},
      {"segment up to $FFFF",
       join({kMarker, segment(0xFFFE, 0xFFFF)}),
       "",
       {{{0xFFFE, 0xFFFF, 6}}, 0xFFFE, false, 0xFFFE}},
      {"empty file", {}, notXex},
      {"five bytes", {0xFF, 0xFF, 0x00, 0x20, 0x00}, notXex},
      {"no marker", join({segment(0x2000, 0x2001), kMarker}), notXex},
      {"marker only once byte", join({Bytes{0xFF, 0xFE}, segment(0x2000, 0x2001)}), notXex},
      {"six bytes: data missing",
       {0xFF, 0xFF, 0x00, 0x20, 0x00, 0x20},
       "XEX is truncated or damaged (segment $2000-$2000)"},
      {"data one byte short", join({kMarker, Bytes{0x00, 0x20, 0x03, 0x20, 1, 2, 3}}),
       "XEX is truncated or damaged (segment $2000-$2003)"},
      {"end before start", join({kMarker, Bytes{0x00, 0x30, 0xFF, 0x2F, 1, 2}}),
       "XEX is truncated or damaged (segment $3000-$2FFF)"},
      {"stray byte after the last segment", join({kMarker, segment(0x2000, 0x2001), Bytes{0xFF}}),
       "XEX is truncated (segment header)"},
      {"three stray bytes", join({kMarker, segment(0x2000, 0x2001), Bytes{0x00, 0x40, 0x01}}),
       "XEX is truncated (segment header)"},
      {"segment at $0000", join({kMarker, segment(0x0000, 0x0001)}),
       "XEX segment starts at $0000, the NoDOS loader uses that as the end mark"},
      {"segment at $0000 later", join({kMarker, segment(0x2000, 0x2000), segment(0x0000, 0x0001)}),
       "XEX segment starts at $0000, the NoDOS loader uses that as the end mark"},
      {"only markers", join({kMarker, kMarker, kMarker}), notXex + ": it has no segments"},
      {"only a marker and zeros", join({kMarker, Bytes(20, 0)}), notXex + ": it has no segments"},
      {"zero padding after the last segment",
       join({kMarker, segment(0x2000, 0x2001), Bytes(93, 0)}),
       "XEX is padded with 93 zero bytes after its last segment"},
      {"padding of four zeros is no segment at $0000",
       join({kMarker, segment(0x2000, 0x2001), kMarker, Bytes(5, 0)}),
       "XEX is padded with 5 zero bytes after its last segment"},
      {"one zero byte of padding", join({kMarker, segment(0x2000, 0x2001), Bytes(1, 0)}),
       "XEX is padded with 1 zero byte after its last segment"},
      {"a zero segment header with data is no padding",
       join({kMarker, segment(0x2000, 0x2001), Bytes{0, 0, 0, 0, 7}}),
       "XEX segment starts at $0000, the NoDOS loader uses that as the end mark"},
      {"hex digits are upper case", join({kMarker, Bytes{0xAB, 0xBC, 0xCD, 0xDE}}),
       "XEX is truncated or damaged (segment $BCAB-$DECD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.error.empty()) {
      try {
        parseXex(c.bytes, u"GAME.XEX");
        ADD_FAILURE() << "no error";
      } catch (const AtrError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
      continue;
    }
    XexFile xex = parseXex(c.bytes, u"GAME.XEX");
    EXPECT_EQ(xex.bytes, c.bytes);
    ASSERT_EQ(xex.segments.size(), c.expected.segments.size());
    for (std::size_t k = 0; k < xex.segments.size(); ++k) {
      EXPECT_EQ(xex.segments[k].start, c.expected.segments[k].start) << k;
      EXPECT_EQ(xex.segments[k].end, c.expected.segments[k].end) << k;
      EXPECT_EQ(xex.segments[k].dataOffset, c.expected.segments[k].dataOffset) << k;
    }
    EXPECT_EQ(xex.firstAddress, c.expected.firstAddress);
    EXPECT_EQ(xex.hasRunAddress, c.expected.hasRunAddress);
    EXPECT_EQ(xex.runAddress(), c.expected.runAddress);
  }
}

// A menu disk has several programs: each message says which one is damaged.
// The message for a file that is no XEX names it anyway.
TEST(Xex, MessagesNameTheFileWhenAsked) {
  const struct {
    const char* name;
    Bytes bytes;
    std::string error;
  } cases[] = {
      {"truncated header", join({kMarker, segment(0x2000, 0x2001), Bytes{0xFF}}),
       "XEX is truncated (segment header) (RACER.XEX)"},
      {"damaged segment", join({kMarker, Bytes{0x00, 0x20, 0x03, 0x20, 1}}),
       "XEX is truncated or damaged (segment $2000-$2003) (RACER.XEX)"},
      {"padding", join({kMarker, segment(0x2000, 0x2001), Bytes(7, 0)}),
       "XEX is padded with 7 zero bytes after its last segment (RACER.XEX)"},
      {"segment at $0000", join({kMarker, segment(0x0000, 0x0001)}),
       "XEX segment starts at $0000, the NoDOS loader uses that as the end mark (RACER.XEX)"},
      {"no XEX", Bytes(10, 'a'), "C:\\GAMES\\RACER.XEX is not a binary load file (XEX)"},
      {"no segments", join({kMarker, kMarker, kMarker}),
       "C:\\GAMES\\RACER.XEX is not a binary load file (XEX): it has no segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parseXex(c.bytes, u"C:\\GAMES\\RACER.XEX", true);
      ADD_FAILURE() << "no error";
    } catch (const AtrError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

TEST(Xex, SegmentDataIsWhereTheOffsetSays) {
  XexFile xex = parseXex(join({kMarker, segment(0x2000, 0x2005), kMarker, segment(0x4080, 0x4081)}),
                         u"A.XEX");
  ASSERT_EQ(xex.segments.size(), 2U);
  for (const XexSegment& s : xex.segments) {
    for (std::uint32_t k = 0; k < s.length(); ++k) {
      EXPECT_EQ(xex.bytes[s.dataOffset + k], static_cast<std::uint8_t>(s.start + k));
    }
  }
}

TEST(Xex, ReadHostFile) {
  test::TempDir dir;
  Bytes content(10000);
  for (std::size_t k = 0; k < content.size(); ++k) {
    content[k] = static_cast<std::uint8_t>(k * 7);
  }
  dir.write("PROG.XEX", content);
  dir.write("EMPTY.XEX", {});
  EXPECT_EQ(readHostFile(dir.host("PROG.XEX")), content);
  EXPECT_TRUE(readHostFile(dir.host("EMPTY.XEX")).empty());
  const std::u16string missing = dir.host("MISSING.XEX");
  try {
    readHostFile(missing);
    ADD_FAILURE() << "no error";
  } catch (const AtrError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + platform::toNarrow(missing));
  }
}

TEST(Xex, HostFileNameIsThePartAfterTheLastSeparator) {
  EXPECT_EQ(hostFileName(u"C:\\GAMES\\RACER.XEX"), "RACER.XEX");
  EXPECT_EQ(hostFileName(u"/home/a/pic.scr"), "pic.scr");
  EXPECT_EQ(hostFileName(u"D1:MENU.TXT"), "MENU.TXT");
  EXPECT_EQ(hostFileName(u"PLAIN.XEX"), "PLAIN.XEX");
  EXPECT_EQ(hostFileName(u"C:\\GAMES\\"), "");
}

} // namespace
} // namespace atr
