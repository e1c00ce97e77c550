#pragma once
// Accented Latin letters and the plain ASCII letters they lose their accents
// to: how host text reaches the Atari, whose character set has no accents
// (menu texts and pictures take the letters of Central European languages,
// file names every Latin letter).
#include <optional>
#include <string_view>

namespace atr {

// The plain letter of an accented letter ("a" for U+00E4), or nothing for
// any other character, plain letters included.
std::optional<char> plainLetter(char32_t c);

// The plain letters of any letter of the Latin-1 Supplement and Latin
// Extended-A blocks (U+00C0 to U+017F): "A" for U+00C5, "SS" for U+00DF,
// "OE" for U+0152, lower case for lower case; empty for every other
// character. What the letters of a host file name become in an Atari name.
std::string_view plainLatin(char32_t c);

} // namespace atr
