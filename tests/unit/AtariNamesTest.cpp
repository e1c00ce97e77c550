#include "names/AtariNames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using atr::atariToHostName;
using atr::decodeEscapes;
using atr::hostToAtariName;
using atr::splitAtariName;
using atr::toUpperAscii;

// Builds the two padded fields from strings (which may hold any bytes).
std::string hostName(std::string name, std::string ext) {
  name.resize(8, ' ');
  ext.resize(3, ' ');
  return atariToHostName(reinterpret_cast<const std::uint8_t*>(name.data()),
                         reinterpret_cast<const std::uint8_t*>(ext.data()));
}

struct AtariToHostCase {
  std::string name;
  std::string ext;
  std::string host;
};

TEST(AtariNames, AtariToHost) {
  const AtariToHostCase cases[] = {
      {"DOS", "SYS", "DOS.SYS"},
      {"DOS", "", "DOS"},
      {"MY FILE", "BAS", "MY%20FILE.BAS"},
      {" LEAD", "", "%20LEAD"},
      {"CON", "", "%43ON"},
      {"con", "", "%63on"},
      {"nul", "", "%6Eul"},
      {"Com9", "", "%43om9"},
      {"LPT1", "", "%4CPT1"},
      {"AUX", "DAT", "%41UX.DAT"},
      {"CONX", "", "CONX"},
      {"COM10", "", "COM10"},
      {"LPT", "", "LPT"},
      {"PRN2", "", "PRN2"},
      {std::string("\x00\x1F\x7F\xFF", 4), "", "%00%1F%7F%FF"},
      {"\xC1"
       "BC",
       "COM", "%C1BC.COM"},
      {"EOL\x9B", "", "EOL%9B"},
      {"A", "C", "A.C"},
      {"A", " A", "A.%20A"},
      {"A", "A B", "A.A%20B"},
      {"", "EXT", ".EXT"},
      // A blank entry still gets a name, one that splits back into blanks.
      {"", "", "%20"},
      {"\\/:*?", "\"<>", "%5C%2F%3A%2A%3F.%22%3C%3E"},
      {"|%", "", "%7C%25"},
      // A dot inside a field is escaped: the only literal dot separates the
      // extension, so no name reads as another and none ends in a dot.
      {"a.b", "", "a%2Eb"},
      {"AB.", "", "AB%2E"},
      {"A", "B.", "A.B%2E"},
      {".", "", "%2E"},
      {"..", "", "%2E%2E"},
      {".", ".", "%2E.%2E"},
      {"...A", "", "%2E%2E%2EA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostName(c.name, c.ext), c.host) << c.name << "|" << c.ext;
  }
}

TEST(AtariNames, HostToAtari) {
  const struct {
    std::string host;
    bool keepCase;
    std::string atari;
  } cases[] = {
      {"readme.txt", false, "README.TXT"},
      {"readme.txt", true, "readme.txt"},
      {"my game.xex", false, "MYGAME.XEX"},
      {"VERYLONGNAME.TEXT", false, "VERYLONG.TEX"},
      {"a.b.c", false, "AB.C"},
      {".profile", false, "NONAME.PRO"},
      {"%C1BC.COM", false,
       "\xC1"
       "BC.COM"},
      {"x+y", false, "XY"},
      {"!!!", false, "NONAME"},
      {"%43ON.TXT", false, "CON.TXT"},
      {"C:\\dir\\sub\\game.xex", false, "GAME.XEX"},
      {"dir/sub/game.xex", false, "GAME.XEX"},
      {"a-b@c_d.e-f", false, "A-B@C_D.E-F"},
      {"na%E9me.t%FFt", false, "NA\xE9ME.T\xFFT"},
      {"name.", false, "NAME"},
      {"%2E", false, "NONAME"},
      // An escaped dot belongs to its field; only a literal one separates.
      {"A%2EB", false, "AB"},
      {"x%2Ey.z%2E", false, "XY.Z"},
      {"", false, "NONAME"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostToAtariName(c.host, c.keepCase), c.atari) << c.host;
  }
}

// Host names arrive as UTF-8 from UTF-16 on every host: the same name gives
// the same Atari name on Windows and on Linux, whatever the code page.
TEST(AtariNames, HostNamesAreReadAsUnicodeCharacters) {
  const struct {
    const char* what;
    std::string host;
    bool keepCase;
    std::string atari;
  } cases[] = {
      {"an umlaut loses its dots",
       "\xC3\x9C"
       "ber file.txt",
       false, "UBERFILE.TXT"},
      {"lower case kept",
       "\xC3\xBC"
       "ber.t\xC3\xA9xt",
       true, "uber.tex"},
      {"accents in the extension", "a.\xC5\xA1\xC4\x8D", false, "A.SC"},
      {"a tilde and a cedilla go",
       "\xC3\xB1o\xC3\xB1o.\xC3\xA7"
       "a",
       false, "NONO.CA"},
      {"the sharp s, ligatures and the stroke become plain letters",
       "Stra\xC3\x9F"
       "e\xC5\x93\xC3\xB8\xC5\x82.\xC3\xA6",
       false, "STRASSEO.AE"},
      {"Latin letters in lower case stay lower", "\xC3\x9F\xC3\xA5\xC3\xAA", true, "ssae"},
      {"the multiplication sign is no letter",
       "a\xC3\x97"
       "b",
       false, "AB"},
      {"CJK characters are dropped", "\xE6\x97\xA5\xE6\x9C\xAC.txt", false, "NONAME.TXT"},
      {"a character beyond the BMP is dropped",
       "a\xF0\x9F\x98\x80"
       "b",
       false, "AB"},
      {"bytes that are no UTF-8 are dropped", "na\xE9me.t\xFFt", false, "NAME.TT"},
      {"an escape still gives its byte", "%C3%9C.x", false, "\xC3\x9C.X"},
      {"eight characters, not eight bytes",
       "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA1\xC3\xA9"
       "\xC3\xAD\xC3\xB3\xC3\xBA\xC3\xBD",
       false, "AOUAEIOU"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostToAtariName(c.host, c.keepCase), c.atari) << c.what;
  }
}

TEST(AtariNames, DecodeEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"%4a", "J"},     {"%4A%4b", "JK"}, {"%", "%"},
      {"a%", "a%"},     {"%4", "%4"},     {"%zz1", "%zz1"},
      {"%%41", "%A"},   {"100%", "100%"}, {"%00", std::string(1, '\0')},
      {"x%2Ey", "x.y"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decodeEscapes(in), out) << in;
  }
}

TEST(AtariNames, SplitAtariName) {
  const struct {
    std::string in;
    std::string name;
    std::string ext;
  } cases[] = {
      {"ABCDEFGHIJ.EXTRA", "ABCDEFGH", "EXT"},
      {"A", "A       ", "   "},
      {"a.b", "a       ", "b  "},
      {"%C1.%9B", "\xC1       ", "\x9B  "},
      {"MY%20FILE.BAS", "MY FILE ", "BAS"},
      {".EXT", "        ", "EXT"},
      {"A.B.C", "A.B     ", "C  "},
      {"A%2EB", "A.B     ", "   "},
      {"A.B%2E", "A       ", "B. "},
      {"AB%2E", "AB.     ", "   "},
      {"%20", "        ", "   "},
  };
  for (const auto& c : cases) {
    auto fields = splitAtariName(c.in);
    EXPECT_EQ(std::string(fields.name.begin(), fields.name.end()), c.name) << c.in;
    EXPECT_EQ(std::string(fields.ext.begin(), fields.ext.end()), c.ext) << c.in;
  }
}

TEST(AtariNames, ToUpperAscii) { EXPECT_EQ(toUpperAscii("abz{`AZ09\xE9"), "ABZ{`AZ09\xE9"); }

// Every 8+3 pair of retained characters survives the trip to the host and
// back; every pair of any bytes, blanks and dots included, survives
// atariToHostName + splitAtariName.
TEST(AtariNames, RoundTrips) {
  const std::string retained =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-@_\x80\x9B\xC1\xFF";
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string name(1 + random() % 8, ' ');
    std::string ext(random() % 4, ' ');
    for (char& c : name) {
      c = retained[random() % retained.size()];
    }
    for (char& c : ext) {
      c = retained[random() % retained.size()];
    }
    std::string host = hostName(name, ext);
    EXPECT_EQ(hostToAtariName(host, true), ext.empty() ? name : name + "." + ext) << host;
  }
  for (int round = 0; round < 2000; ++round) {
    std::string name(8, ' ');
    std::string ext(3, ' ');
    for (char& c : name) {
      c = static_cast<char>(random() % 256);
    }
    for (char& c : ext) {
      c = static_cast<char>(random() % 256);
    }
    if (round % 4 == 0) { // blanks and dots, the characters most easily lost
      for (char& c : name) {
        c = " ."[random() % 2];
      }
      for (char& c : ext) {
        c = " .A"[random() % 3];
      }
    }
    std::string host = hostName(name, ext);
    ASSERT_EQ(host.find_first_of("\\/:*?\"<>|"), std::string::npos) << host;
    ASSERT_FALSE(host.empty());
    ASSERT_NE(host.back(), '.') << host;
    auto fields = splitAtariName(host);
    EXPECT_EQ(std::string(fields.name.begin(), fields.name.end()), name) << host;
    EXPECT_EQ(std::string(fields.ext.begin(), fields.ext.end()), ext) << host;
  }
}

TEST(AtariNames, DroppedCharactersAreLost) {
  EXPECT_EQ(hostToAtariName(hostName("MY FILE", "B S"), false), "MYFILE.BS");
}

} // namespace

// Names from tape headers and NoDOS menus, which are not 8+3 fields: what a
// host could drop, misread or refuse is escaped, dots inside stay.
TEST(AtariNames, FreeNamesBecomeHostSafe) {
  struct Case {
    std::string raw;
    std::string host;
  };
  const Case cases[] = {
      {"GAME.XEX", "GAME.XEX"},
      {"BIG ONE", "BIG ONE"},
      {"GAME   ", "GAME"},
      {" X", "%20X"},
      {"..", ".%2E"},
      {".", "%2E"},
      {"...", "..%2E"},
      {"TRAIL.", "TRAIL%2E"},
      {"A. ", "A%2E"},
      {".PROFILE", ".PROFILE"},
      {"A.B.C", "A.B.C"},
      {"CON", "%43ON"},
      {"CON.XEX", "%43ON.XEX"},
      {"con.xex", "%63on.xex"},
      {"AUX.A.B", "%41UX.A.B"},
      {"LPT1 .BIN", "%4CPT1 .BIN"},
      {"nul", "%6Eul"},
      {"COM10.XEX", "COM10.XEX"},
      {"CONX.XEX", "CONX.XEX"},
      {"A:B*C?", "A%3AB%2AC%3F"},
      {"%\\/|<>\"", "%25%5C%2F%7C%3C%3E%22"},
      {std::string("\x01\x7F\x80\xFF", 4), "%01%7F%80%FF"},
      {"", ""},
      {"   ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(atr::escapedFreeName(c.raw), c.host) << c.raw;
  }
}
