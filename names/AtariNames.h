#pragma once
// The reversible mapping between Atari 8+3 directory names and host file
// names. Anything that is not a plain printable character reaches the host as
// a percent escape ("%" and two upper-case hex digits).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace atr {

// A stored name (8 bytes) and extension (3 bytes) -> the host-side name.
std::string atariToHostName(const std::uint8_t* name8, const std::uint8_t* ext3);

// Appends one field (trailing spaces dropped, the rest escaped) to out.
void appendEscaped(std::string& out, const std::uint8_t* bytes, std::size_t count);

// A name that is not stored as 8+3 fields (a tape header's, a NoDOS menu's)
// -> a host name: trailing blanks dropped; bytes outside printable ASCII, a
// leading blank, a trailing dot and the characters host names cannot hold
// escaped; a reserved device name (the part before the first dot) gets its
// first character escaped. Dots inside the name stay.
std::string escapedFreeName(std::string_view raw);

// A host file name (UTF-8) -> the Atari name in host form (NAME.EXT, up to
// 8+3). Escapes give their bytes; of the other characters beyond ASCII only
// accented letters stay, as their plain letters: one host name gives one
// Atari name on every host.
std::string hostToAtariName(std::string_view hostName, bool keepCase);

struct AtariNameFields {
  std::array<std::uint8_t, 8> name;
  std::array<std::uint8_t, 3> ext;
};
// An Atari name in host form -> the two space-padded directory fields.
AtariNameFields splitAtariName(std::string_view name);

// Replaces each valid "%XX" escape by the byte it denotes.
std::string decodeEscapes(std::string_view s);

// a-z -> A-Z, other bytes unchanged.
std::string toUpperAscii(std::string_view s);

} // namespace atr
