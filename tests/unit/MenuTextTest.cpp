// Host text for the Atari screen: menu lines, screen codes, the loading
// picture and its progress bar, and the menu segment.
#include "nodos/MenuText.h"

#include "nodos/NoDosFormat.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace atr {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::vector<std::string> strings(const std::vector<Bytes>& lines) {
  std::vector<std::string> out;
  for (const Bytes& line : lines) {
    out.emplace_back(line.begin(), line.end());
  }
  return out;
}

// ---- toAtariLines -------------------------------------------------------------

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
  bool unmapped;
};

class AtariLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(AtariLines, ConvertsHostText) {
  bool unmapped = false;
  const std::vector<Bytes> lines = toAtariLines(bytesOf(GetParam().text), unmapped);
  EXPECT_EQ(strings(lines), GetParam().lines);
  EXPECT_EQ(unmapped, GetParam().unmapped);
}

using Lines = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    NoDos, AtariLines,
    ::testing::Values(
        LinesCase{"MenuWithSeparator", "My games\n---\nRacer\nChess\n",
                  Lines{"My games", "---", "Racer", "Chess"}, false},
        LinesCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFHi", Lines{"Hi"}, false},
        LinesCase{"CrDroppedLfEndsALine", "a\r\nb\rc", Lines{"a", "bc"}, false},
        LinesCase{"TabIsASpaceAndTrailingSpacesGo", "\tx \t \ny  ", Lines{" x", "y"}, false},
        LinesCase{"TrailingEmptyLinesGoInnerOnesStay", "a\n\n b\n  \n\n", Lines{"a", "", " b"},
                  false},
        LinesCase{"NothingButBlanksGivesNoLines", " \n\t\r\n", Lines{}, false},
        LinesCase{"EmptyTextGivesNoLines", "", Lines{}, false},
        LinesCase{"UmlautLosesItsDots", "L\xC3\xB6we", Lines{"Lowe"}, false},
        LinesCase{"LetterMissingFromTheTableBecomesQuestionMark",
                  "Na\xC3\xB1"
                  "d\xC3\xBA",
                  Lines{"Na?du"}, true},
        LinesCase{
            "CzechAndSlovakLetters",
            "\xC4\x8D\xC4\x8F\xC3\xA9\xC3\xAD\xC4\xBE\xC5\x88\xC3\xB3\xC5\x99\xC5\xA1\xC5\xA5"
            "\xC3\xBA\xC3\xBD\xC5\xBE \xC4\x8C\xC4\x8E\xC3\x89\xC3\x8D\xC4\xBD\xC5\x87\xC3\x93"
            "\xC5\x98\xC5\xA0\xC5\xA4\xC3\x9A\xC3\x9D\xC5\xBD",
            Lines{"cdeilnorstuyz CDEILNORSTUYZ"}, false},
        LinesCase{"PolishAndHungarianLetters", "\xC5\x82\xC5\x91\xC5\xB1\xC5\xBA\xC5\xBC",
                  Lines{"?ouzz"}, true},
        LinesCase{"ControlCharactersAndDelBecomeQuestionMarks",
                  "a\x01\x7F"
                  "b",
                  Lines{"a??b"}, true},
        LinesCase{"StrayContinuationByte",
                  "a\x80"
                  "b",
                  Lines{"a?b"}, true},
        LinesCase{"MissingContinuationRereadsTheByte",
                  "\xC3"
                  "A\xE2\x82"
                  "B",
                  Lines{"?A?B"}, true},
        LinesCase{"TextEndingInsideASequence", "ab\xE2\x82", Lines{"ab?"}, true},
        LinesCase{"FourByteSequenceIsOneCharacter", "\xF0\x9F\x98\x80!", Lines{"?!"}, true},
        LinesCase{"BytesThatLeadNothing", "\xF8\xFF", Lines{"??"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- screen codes ---------------------------------------------------------------

TEST(ScreenCodes, FollowTheAtariCharacterOrderAndKeepInverse) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {0x00, 0x40}, {0x1F, 0x5F}, {0x20, 0x00}, {0x41, 0x21}, {0x5F, 0x3F}, {0x60, 0x60},
      {0x7F, 0x7F}, {0x80, 0xC0}, {0xA0, 0x80}, {0xB1, 0x91}, {0xE1, 0xE1}, {0x9B, 0xDB}};
  for (const auto& [atascii, screen] : cases) {
    EXPECT_EQ(atasciiToScreenCode(atascii), screen) << "ATASCII " << int(atascii);
  }
}

// ---- loadPicture ----------------------------------------------------------------

struct Cell {
  int offset;
  std::uint8_t screenCode;
};

struct PictureCase {
  const char* name;
  Bytes file;
  std::string error;         // empty: must load
  std::vector<Cell> cells{}; // every other cell must be a space
  int spinner = -1;
  bool unmapped = false;
};

std::string repeatLines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += line + "\n";
  }
  return text;
}

Bytes rawPicture() {
  Bytes raw(960, ' ');
  raw[0] = 0x00;
  raw[5] = 0x9B; // no line end in a raw picture
  raw[10] = '\n';
  raw[100] = '|';
  raw[200] = '|';
  raw[959] = 0xC1;
  return raw;
}

class Picture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(Picture, LoadsScreenCodesOrRefuses) {
  const PictureCase& c = GetParam();
  test::TempDir dir;
  dir.write("PIC.SCR", c.file);
  int spinner = 7;
  bool unmapped = false;
  if (!c.error.empty()) {
    try {
      loadPicture(dir.host("PIC.SCR"), spinner, unmapped);
      FAIL() << "no error";
    } catch (const AtrError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    return;
  }
  const Bytes picture = loadPicture(dir.host("PIC.SCR"), spinner, unmapped);
  Bytes expected(960, 0x00);
  for (const Cell& cell : c.cells) {
    expected[static_cast<std::size_t>(cell.offset)] = cell.screenCode;
  }
  EXPECT_EQ(picture, expected);
  EXPECT_EQ(spinner, c.spinner);
  EXPECT_EQ(unmapped, c.unmapped);
}

const std::string kTooMany = "the picture PIC.SCR has more than 24 lines (or is not 960 bytes)";

INSTANTIATE_TEST_SUITE_P(
    NoDos, Picture,
    ::testing::Values(
        PictureCase{"RawFileOf960Bytes",
                    rawPicture(),
                    "",
                    {{0, 0x40}, {5, 0xDB}, {10, 0x4A}, {100, 0x7C}, {200, 0x7C}, {959, 0xA1}},
                    100},
        PictureCase{"EmptyFileRefused", {}, "the picture PIC.SCR is empty"},
        PictureCase{"ByteOrderMarkAloneRefused", bytesOf("\xEF\xBB\xBF"),
                    "the picture PIC.SCR is empty"},
        PictureCase{"TwentyFourEmptyLinesAreABlankScreen", bytesOf(repeatLines(24, "")), ""},
        PictureCase{"TwentyFourLinesAndAFinalLineEnd", bytesOf(repeatLines(24, "A")), "",
                    [] {
                      std::vector<Cell> cells;
                      for (int row = 0; row < 24; ++row) {
                        cells.push_back({row * 40, 0x21});
                      }
                      return cells;
                    }()},
        PictureCase{"TwentyFifthLineRefused", bytesOf(repeatLines(24, "") + "x"), kTooMany},
        PictureCase{"TwentyFifthLineOfASpaceRefused", bytesOf(repeatLines(24, "") + " "), kTooMany},
        PictureCase{"TwentyFifthEmptyLineRefused", bytesOf(repeatLines(24, "A") + "\n"), kTooMany},
        PictureCase{"BlankLinesBeyondTheScreenRefused", bytesOf(repeatLines(30, "")), kTooMany},
        PictureCase{"RawAtasciiLinesBeyondTheScreenRefused", Bytes(25, 0x9B), kTooMany},
        PictureCase{"LineOf40Characters", bytesOf("\n" + std::string(40, 'B')), "",
                    [] {
                      std::vector<Cell> cells;
                      for (int x = 40; x < 80; ++x) {
                        cells.push_back({x, 0x22});
                      }
                      return cells;
                    }()},
        PictureCase{"LineOf41CharactersRefused", bytesOf("\n\n" + std::string(41, 'B')),
                    "line 3 of the picture PIC.SCR is longer than 40 characters"},
        PictureCase{"CrLfCrAndLfEndLines",
                    bytesOf("a\r\nb\rc\nd"),
                    "",
                    {{0, 0x61}, {40, 0x62}, {80, 0x63}, {120, 0x64}}},
        PictureCase{"AtasciiEndOfLineInRawText",
                    {'a', 0x9B, 'b', 0xFF},
                    "",
                    {{0, 0x61}, {40, 0x62}, {41, 0xFF}}},
        PictureCase{"Utf8GraphicsAccentsAndSpinner",
                    bytesOf("\xEF\xBB\xBF\xE2\x94\x8C\xE2\x94\x80\xC3\xA9|\xE2\x96\x88\t|"),
                    "",
                    {{0, 0x51}, {1, 0x52}, {2, 0x65}, {3, 0x7C}, {4, 0x80}, {6, 0x7C}},
                    3},
        PictureCase{
            "Utf8BoxBarIsASpinnerMarkToo", bytesOf("x\xE2\x94\x82"), "", {{0, 0x78}, {1, 0x7C}}, 1},
        PictureCase{
            "Utf8CharacterMissingFromBothTables", bytesOf("\xC3\xB1"), "", {{0, 0x1F}}, -1, true},
        PictureCase{"InvalidUtf8IsTakenAsAtascii",
                    {0xC3, '(', 0x09},
                    "",
                    {{0, 0xA3}, {1, 0x08}, {2, 0x49}}},
        PictureCase{"EncodedReplacementCharacterMeansAtascii",
                    bytesOf("\xEF\xBF\xBD"),
                    "",
                    {{0, 0xEF}, {1, 0x9F}, {2, 0x9D}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Picture, MissingFileCannotBeOpened) {
  test::TempDir dir;
  int spinner = 0;
  bool unmapped = false;
  try {
    loadPicture(dir.host("NONE.SCR"), spinner, unmapped);
    FAIL() << "no error";
  } catch (const AtrError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + platform::toNarrow(dir.host("NONE.SCR")));
  }
}

// ---- findProgressBar ------------------------------------------------------------

struct BarCase {
  const char* name;
  std::vector<std::pair<int, std::string>> text; // screen offset, ATASCII text
  int position;
  int length;
};

class ProgressBar : public ::testing::TestWithParam<BarCase> {};

TEST_P(ProgressBar, FindsTheFirstBracketedRunOfSpaces) {
  Bytes picture(960, atasciiToScreenCode('.'));
  for (const auto& [offset, text] : GetParam().text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      picture[offset + i] = atasciiToScreenCode(static_cast<std::uint8_t>(text[i]));
    }
  }
  int length = 99;
  EXPECT_EQ(findProgressBar(picture, length), GetParam().position);
  EXPECT_EQ(length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    NoDos, ProgressBar,
    ::testing::Values(BarCase{"None", {}, -1, 0}, BarCase{"OneBar", {{203, "[     ]"}}, 204, 5},
                      BarCase{"FirstOfTwoWins", {{300, "[ ]"}, {500, "[    ]"}}, 301, 1},
                      BarCase{"EmptyBracketsAreNoBar", {{0, "[]"}, {40, "[  ]"}}, 41, 2},
                      BarCase{"OtherCharacterInside", {{0, "[ x ]"}, {80, "[ ]"}}, 81, 1},
                      BarCase{"BarMustCloseOnItsRow", {{77, "[  "}, {80, "]"}}, -1, 0},
                      BarCase{"BarEndingInTheLastColumn", {{37, "[ ]"}}, 38, 1},
                      BarCase{"NestedOpeningBracket", {{0, "[ [  ]"}}, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- buildMenuSegment -----------------------------------------------------------

std::vector<Bytes> atari(const std::vector<std::string>& lines) {
  std::vector<Bytes> out;
  for (const std::string& line : lines) {
    out.push_back(bytesOf(line));
  }
  return out;
}

// Row `row` of the menu screen at the end of a segment, back in ATASCII-like
// text (screen codes of plain characters; inverse shown as the plain one).
std::string screenRow(const Bytes& segment, int row) {
  std::string text;
  const std::size_t at = segment.size() - 960 + static_cast<std::size_t>(row) * 40;
  for (std::size_t i = 0; i < 40; ++i) {
    const std::uint8_t code = segment[at + i] & 0x7F;
    text += static_cast<char>(code < 64 ? code + 32 : code < 96 ? code - 64 : code);
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

TEST(MenuSegment, FourLineMenuTextGivesIntroEmptyRowAndTwoPrograms) {
  bool unmapped = false;
  std::vector<Bytes> lines = toAtariLines(bytesOf("My games\n---\nRacer\nChess\n"), unmapped);
  ASSERT_EQ(lines.size(), 4u);
  const std::vector<Bytes> intro(lines.begin(), lines.begin() + 1);
  const std::vector<Bytes> titles(lines.begin() + 2, lines.end());
  const Bytes segment = buildMenuSegment(intro, titles, {"RACER.XEX", "CHESS.COM"});

  const std::span<const std::uint8_t> resource = platform::findResource(247);
  ASSERT_EQ(segment.size(), resource.size() + 960);
  EXPECT_EQ(segment[kMenuCountAt], 2);
  EXPECT_EQ(std::string(segment.begin() + 33, segment.begin() + 45),
            std::string("RACER.XEX\0\0\0", 12));
  EXPECT_EQ(std::string(segment.begin() + 45, segment.begin() + 57),
            std::string("CHESS.COM\0\0\0", 12));
  EXPECT_TRUE(
      std::all_of(segment.begin() + 57, segment.begin() + 153, [](auto b) { return b == 0; }));
  // Everything else is the menu program as it is.
  EXPECT_TRUE(std::equal(resource.begin(), resource.begin() + kMenuCountAt, segment.begin()));
  EXPECT_TRUE(std::equal(resource.begin() + 153, resource.end(), segment.begin() + 153));

  EXPECT_EQ(screenRow(segment, 0), "My games");
  EXPECT_EQ(screenRow(segment, 1), "");
  EXPECT_EQ(screenRow(segment, 2), "  1  Racer");
  EXPECT_EQ(screenRow(segment, 3), "  2  Chess");
  const std::size_t screen = segment.size() - 960;
  EXPECT_EQ(segment[screen + 80 + 2], 0x91); // the key in inverse video
  EXPECT_EQ(segment[screen + 80 + 1], 0x00);
  for (int row = 4; row < 24; ++row) {
    EXPECT_EQ(screenRow(segment, row), "") << row;
  }
}

TEST(MenuSegment, TitlesWithoutIntroStartAtTheTopAndTheTenthHasKey0) {
  std::vector<std::string> titles;
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) {
    titles.push_back("Game " + std::to_string(i));
    names.push_back("GAME" + std::to_string(i) + ".XEX");
  }
  names[9] = "ABCDEFGHIJKLMNOP"; // cut to 12 bytes
  const Bytes segment = buildMenuSegment({}, atari(titles), names);
  EXPECT_EQ(segment[kMenuCountAt], 10);
  EXPECT_EQ(screenRow(segment, 0), "  1  Game 1");
  EXPECT_EQ(screenRow(segment, 9), "  0  Game 10");
  EXPECT_EQ(screenRow(segment, 10), "");
  EXPECT_EQ(std::string(segment.begin() + 33 + 9 * 12, segment.begin() + 153), "ABCDEFGHIJKL");
}

TEST(MenuSegment, AccentedTitlesShowPlainLetters) {
  bool unmapped = false;
  const std::vector<Bytes> titles = toAtariLines(bytesOf("L\xC3\xB6we\nNa\xC3\xB1"
                                                         "d\xC3\xBA"),
                                                 unmapped);
  EXPECT_TRUE(unmapped);
  const Bytes segment = buildMenuSegment({}, titles, {"LOWE.XEX", "NANDU.XEX"});
  EXPECT_EQ(screenRow(segment, 0), "  1  Lowe");
  EXPECT_EQ(screenRow(segment, 1), "  2  Na?du");
}

struct MenuCase {
  const char* name;
  std::vector<Bytes> intro;
  std::vector<Bytes> titles;
  std::string error; // empty: accepted
  int firstTitleRow = 0;
};

std::vector<Bytes> numbered(int count, const std::string& stem) {
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    lines.push_back(stem + std::to_string(i));
  }
  return atari(lines);
}

class MenuChecks : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuChecks, AcceptsWhatFitsTheScreen) {
  const MenuCase& c = GetParam();
  const std::vector<std::string> names(c.titles.size(), "P.XEX");
  if (!c.error.empty()) {
    try {
      buildMenuSegment(c.intro, c.titles, names);
      FAIL() << "no error";
    } catch (const AtrError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    return;
  }
  const Bytes segment = buildMenuSegment(c.intro, c.titles, names);
  std::string title(c.titles.front().begin(), c.titles.front().end());
  EXPECT_EQ(screenRow(segment, c.firstTitleRow), "  1  " + title);
  if (c.firstTitleRow > 0) {
    EXPECT_EQ(screenRow(segment, c.firstTitleRow - 1), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    NoDos, MenuChecks,
    ::testing::Values(
        MenuCase{"NineIntroLinesAndTenPrograms", numbered(9, "i"), numbered(10, "t"), "", 10},
        MenuCase{"ThirteenIntroLinesAndTenProgramsFillTheScreen", numbered(13, "i"),
                 numbered(10, "t"), "", 14},
        MenuCase{"FourteenIntroLinesAndTenProgramsRefused", numbered(14, "i"), numbered(10, "t"),
                 "the menu has 25 lines, the screen 24 (the intro text, an empty line and one line "
                 "for each program)"},
        MenuCase{"ElevenProgramsRefused",
                 {},
                 numbered(11, "t"),
                 "a NoDOS menu has up to 10 programs (keys 1-9 and 0), not 11"},
        MenuCase{"IntroLineOf40Characters", atari({std::string(40, 'x')}), numbered(1, "t"), "", 2},
        MenuCase{"IntroLineOf41CharactersRefused", atari({"ok", std::string(41, 'x')}),
                 numbered(1, "t"),
                 "a line of the menu text is longer than 40 characters: \"" + std::string(41, 'x') +
                     "\""},
        MenuCase{"TitleOf35Characters", {}, atari({std::string(35, 'y')}), "", 0},
        MenuCase{"TitleOf36CharactersRefused",
                 {},
                 atari({"ok", std::string(36, 'y')}),
                 "the title \"" + std::string(36, 'y') + "\" is longer than 35 characters"},
        MenuCase{"LongLineIsCutInTheMessage", atari({std::string(5'000'000, 'z')}),
                 numbered(1, "t"),
                 "a line of the menu text is longer than 40 characters: \"" + std::string(50, 'z') +
                     "...\""},
        MenuCase{"LongTitleIsCutInTheMessage",
                 {},
                 atari({std::string(51, 'y')}),
                 "the title \"" + std::string(50, 'y') + "...\" is longer than 35 characters"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace atr
