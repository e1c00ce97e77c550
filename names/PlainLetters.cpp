#include "names/PlainLetters.h"

namespace atr {

namespace {

struct Accented {
  char32_t unicode;
  char plain;
};

constexpr Accented kAccented[] = {
    {0x00E1, 'a'}, {0x00E4, 'a'}, {0x00E0, 'a'}, {0x00E2, 'a'}, {0x010D, 'c'}, {0x0107, 'c'},
    {0x010F, 'd'}, {0x00E9, 'e'}, {0x011B, 'e'}, {0x00EB, 'e'}, {0x00E8, 'e'}, {0x00ED, 'i'},
    {0x00EE, 'i'}, {0x013E, 'l'}, {0x013A, 'l'}, {0x0148, 'n'}, {0x0144, 'n'}, {0x00F3, 'o'},
    {0x00F4, 'o'}, {0x00F6, 'o'}, {0x0151, 'o'}, {0x0159, 'r'}, {0x0155, 'r'}, {0x0161, 's'},
    {0x015B, 's'}, {0x0165, 't'}, {0x00FA, 'u'}, {0x016F, 'u'}, {0x00FC, 'u'}, {0x0171, 'u'},
    {0x00FD, 'y'}, {0x017E, 'z'}, {0x017A, 'z'}, {0x017C, 'z'}, {0x00C1, 'A'}, {0x00C4, 'A'},
    {0x010C, 'C'}, {0x010E, 'D'}, {0x00C9, 'E'}, {0x011A, 'E'}, {0x00CD, 'I'}, {0x013D, 'L'},
    {0x0139, 'L'}, {0x0147, 'N'}, {0x00D3, 'O'}, {0x00D4, 'O'}, {0x00D6, 'O'}, {0x0158, 'R'},
    {0x0154, 'R'}, {0x0160, 'S'}, {0x0164, 'T'}, {0x00DA, 'U'}, {0x016E, 'U'}, {0x00DC, 'U'},
    {0x00DD, 'Y'}, {0x017D, 'Z'},
};

} // namespace

std::optional<char> plainLetter(char32_t c) {
  for (const Accented& a : kAccented) {
    if (a.unicode == c) {
      return a.plain;
    }
  }
  return std::nullopt;
}

} // namespace atr
