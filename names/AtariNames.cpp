#include "names/AtariNames.h"

#include "names/PlainLetters.h"
#include "platform/Text.h"

#include <algorithm>

namespace atr {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
// Characters that host file names cannot hold, and the escape character.
constexpr std::string_view kHostForbidden = "\\/:*?\"<>|%";
constexpr std::string_view kReservedDevices[] = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtLength = 3;

void appendHexEscape(std::string& out, std::uint8_t b) {
  out.push_back('%');
  out.push_back(kHexDigits[b >> 4]);
  out.push_back(kHexDigits[b & 0x0F]);
}

// A name whose first `baseLength` characters spell a reserved device (in any
// case) gets its first character escaped: CON becomes %43ON.
void escapeReservedDevice(std::string& name, std::size_t baseLength) {
  std::string upper = toUpperAscii(std::string_view(name).substr(0, baseLength));
  for (std::string_view device : kReservedDevices) {
    if (upper == device) {
      std::string escaped;
      appendHexEscape(escaped, static_cast<std::uint8_t>(name[0]));
      name.replace(0, 1, escaped);
      return;
    }
  }
}

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') {
    return static_cast<int>(c - '0');
  }
  if (c >= 'A' && c <= 'F') {
    return static_cast<int>(c - 'A') + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return static_cast<int>(c - 'a') + 10;
  }
  return -1;
}

bool isRetained(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '@' || c == '_' || c >= 0x80;
}

// What an Atari name keeps of one part of a host name (UTF-8), at most limit
// characters. The name is read as Unicode characters, so that it gives the
// same Atari name whatever the host's code page: an escape gives its byte,
// a Latin letter its plain letters ("SS" for the sharp s), and every other
// character beyond ASCII is dropped, as are the ASCII characters outside the retained set.
std::string takeRetained(std::string_view part, std::size_t limit, bool keepCase) {
  const std::u16string text = platform::utf8ToUtf16(part);
  std::string out;
  const auto take = [&](std::uint8_t c) {
    if (!keepCase && c >= 'a' && c <= 'z') {
      c = static_cast<std::uint8_t>(c - 32);
    }
    if (isRetained(c) && out.size() < limit) {
      out.push_back(static_cast<char>(c));
    }
  };
  for (std::size_t i = 0; i < text.size() && out.size() < limit; ++i) {
    const char16_t u = text[i];
    if (u == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      take(static_cast<std::uint8_t>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else if (u < 0x80) {
      take(static_cast<std::uint8_t>(u));
    } else {
      for (char letter : plainLatin(u)) {
        take(static_cast<std::uint8_t>(letter));
      }
    }
  }
  return out;
}

// Splits at the last "."; without a dot the extension is empty. Host names
// are split before their escapes are decoded: an escaped dot belongs to its
// field.
std::pair<std::string_view, std::string_view> splitAtLastDot(std::string_view s) {
  std::size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    return {s, {}};
  }
  return {s.substr(0, dot), s.substr(dot + 1)};
}

} // namespace

void appendEscaped(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && bytes[count - 1] == 0x20) {
    --count;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = bytes[i];
    // A dot inside a field is escaped too: the one literal dot of a host name
    // is the separator before the extension, so every name splits back into
    // the fields it came from.
    if (b >= 0x21 && b <= 0x7E && b != '.' &&
        kHostForbidden.find(static_cast<char>(b)) == std::string::npos) {
      out.push_back(static_cast<char>(b));
    } else {
      appendHexEscape(out, b);
    }
  }
}

std::string atariToHostName(const std::uint8_t* name8, const std::uint8_t* ext3) {
  std::string out;
  appendEscaped(out, name8, kNameLength);
  escapeReservedDevice(out, out.size());
  std::size_t extLength = 3;
  if (ext3[2] == 0x20) {
    extLength = ext3[1] == 0x20 ? (ext3[0] == 0x20 ? 0 : 1) : 2;
  }
  if (extLength > 0) {
    out.push_back('.');
    appendEscaped(out, ext3, extLength);
  }
  // An entry whose fields are all blank still needs a host name: one escaped
  // blank, which splits back into the two blank fields.
  if (out.empty()) {
    appendHexEscape(out, 0x20);
  }
  return out;
}

std::string escapedFreeName(std::string_view raw) {
  while (!raw.empty() && raw.back() == ' ') {
    raw.remove_suffix(1);
  }
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    auto b = static_cast<std::uint8_t>(raw[i]);
    // Hosts drop a trailing dot, and a leading blank is easily lost.
    const bool plain = b >= 0x20 && b <= 0x7E && !(b == ' ' && i == 0) &&
                       !(b == '.' && i + 1 == raw.size()) &&
                       kHostForbidden.find(raw[i]) == std::string_view::npos;
    if (plain) {
      out.push_back(raw[i]);
    } else {
      appendHexEscape(out, b);
    }
  }
  // Hosts take the part before the first dot, without trailing blanks, for
  // the device: "CON.XEX" and "con .bin" are devices too.
  std::size_t base = std::min(out.find('.'), out.size());
  while (base > 0 && out[base - 1] == ' ') {
    --base;
  }
  escapeReservedDevice(out, base);
  return out;
}

std::string decodeEscapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t j = 0; j < s.size(); ++j) {
    if (s[j] == '%' && j + 2 < s.size()) {
      int hi = hexValue(static_cast<unsigned char>(s[j + 1]));
      int lo = hexValue(static_cast<unsigned char>(s[j + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        j += 2;
        continue;
      }
    }
    out.push_back(s[j]);
  }
  return out;
}

std::string hostToAtariName(std::string_view hostName, bool keepCase) {
  std::size_t separator = hostName.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    hostName = hostName.substr(separator + 1);
  }
  auto [base, extension] = splitAtLastDot(hostName);
  std::string name = takeRetained(base, kNameLength, keepCase);
  std::string ext = takeRetained(extension, kExtLength, keepCase);
  if (name.empty()) {
    name = "NONAME";
  }
  return ext.empty() ? name : name + "." + ext;
}

AtariNameFields splitAtariName(std::string_view name) {
  auto [hostBase, hostExtension] = splitAtLastDot(name);
  std::string base = decodeEscapes(hostBase);
  std::string extension = decodeEscapes(hostExtension);
  AtariNameFields fields{};
  fields.name.fill(0x20);
  fields.ext.fill(0x20);
  std::copy_n(base.begin(), std::min(base.size(), kNameLength), fields.name.begin());
  std::copy_n(extension.begin(), std::min(extension.size(), kExtLength), fields.ext.begin());
  return fields;
}

std::string toUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 32);
    }
  }
  return out;
}

} // namespace atr
