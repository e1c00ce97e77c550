#pragma once
// Accented Latin letters and the plain ASCII letters they lose their accents
// to: how host text reaches the Atari, whose character set has no accents
// (menu texts, pictures and file names alike).
#include <optional>

namespace atr {

// The plain letter of an accented letter ("a" for U+00E4), or nothing for
// any other character, plain letters included.
std::optional<char> plainLetter(char32_t c);

} // namespace atr
