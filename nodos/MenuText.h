#pragma once
// Text for the Atari screen: host text (UTF-8) becomes ATASCII lines for the
// NoDOS menu, a ".scr" file becomes the 24 x 40 loading picture, and the menu
// segment is put together from the menu program and its screen.
#include "platform/Bytes.h"
#include "platform/Platform.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace atr {

// ATASCII lines of a UTF-8 text: CR dropped, LF ends a line, TAB is a space,
// accented letters lose their accents; a character the Atari does not have
// becomes '?' and sets unmapped. Trailing spaces and trailing empty lines go.
std::vector<Bytes> toAtariLines(std::span<const std::uint8_t> text, bool& unmapped);

// The internal character code the screen memory holds for an ATASCII byte
// (bit 7, inverse video, is kept).
std::uint8_t atasciiToScreenCode(std::uint8_t atascii);

// The loading picture: 960 screen codes (24 rows of 40). A 960-byte file is
// raw ATASCII; anything else is text of at most 24 lines of 40 characters
// (UTF-8 with Atari graphics characters, or ATASCII). spinnerPosition is the
// offset of the first '|', or -1; unmapped is set when a character had to
// become '?'.
Bytes loadPicture(const platform::HostString& path, int& spinnerPosition, bool& unmapped);

// The first progress bar of a picture, "[" then spaces then "]" on one row:
// the offset of its first cell and, in barLength, its number of cells; -1 and
// 0 when the picture has none.
int findProgressBar(std::span<const std::uint8_t> picture, int& barLength);

// The ATASCII byte for a code of the screen memory (bit 7 kept): the
// reverse of atasciiToScreenCode.
std::uint8_t screenCodeToAtascii(std::uint8_t code);

// The text on a menu screen that buildMenuSegment laid out for this many
// programs: the intro lines and the titles, ATASCII without trailing
// spaces; nullopt when the screen does not hold such a menu.
struct MenuScreenText {
  std::vector<Bytes> intro;
  std::vector<Bytes> titles;
};
std::optional<MenuScreenText> readMenuScreen(std::span<const std::uint8_t> screen,
                                             std::size_t programs);

// The spinner of a picture given as screen codes: the offset of its first
// '|', or -1.
int findSpinner(std::span<const std::uint8_t> picture);

// The segment loaded at $0700 on a menu disk: the menu program (RCDATA 247)
// with the number of programs and their names filled in, then the menu
// screen (intro lines, an empty row, one row per program with its key). The
// loader fields and first sectors are left for the builder.
Bytes buildMenuSegment(const std::vector<Bytes>& introLines, const std::vector<Bytes>& titles,
                       const std::vector<std::string>& atariNames);

} // namespace atr
