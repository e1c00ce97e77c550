#include "nodos/MenuText.h"

#include "names/PlainLetters.h"
#include "nodos/NoDosFormat.h"
#include "nodos/Xex.h"
#include "platform/AtrError.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace atr {
namespace {

// The menu program, assembled from nodos/6502/menu.s.
constexpr int kMenuResource = 247;

constexpr std::size_t kRows = 24;
constexpr std::size_t kColumns = 40;
constexpr std::size_t kScreenSize = kNoDosPictureBytes;
constexpr std::size_t kMaxTitle = 35;
// A program's row of the menu screen: two spaces, its key, two spaces, its title.
constexpr std::size_t kKeyColumn = 2;
constexpr std::size_t kTitleColumn = 5;

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::uint8_t kUnknown = '?';
constexpr std::uint8_t kSpinner = '|';
constexpr std::uint8_t kAtasciiEol = 0x9B;
constexpr std::uint8_t kInverse = 0x80;
constexpr std::uint8_t kScreenBarOpen = 0x3B;  // "["
constexpr std::uint8_t kScreenSpace = 0x00;    // " "
constexpr std::uint8_t kScreenBarClose = 0x3D; // "]"

struct CharMapping {
  char32_t unicode;
  std::uint8_t atascii;
};

// Box drawing, block and symbol characters of a loading picture become the
// ATASCII graphics characters that look like them.
constexpr CharMapping kGraphics[] = {
    {0x2665, 0x00}, {0x2661, 0x00}, {0x251C, 0x01}, {0x2523, 0x01}, {0x2560, 0x01}, {0x255F, 0x01},
    {0x255E, 0x01}, {0x2595, 0x02}, {0x2518, 0x03}, {0x251B, 0x03}, {0x255D, 0x03}, {0x2524, 0x04},
    {0x252B, 0x04}, {0x2563, 0x04}, {0x2562, 0x04}, {0x2561, 0x04}, {0x2510, 0x05}, {0x2513, 0x05},
    {0x2557, 0x05}, {0x2571, 0x06}, {0x2572, 0x07}, {0x25E2, 0x08}, {0x2597, 0x09}, {0x25E3, 0x0A},
    {0x259D, 0x0B}, {0x2598, 0x0C}, {0x2594, 0x0D}, {0x2581, 0x0E}, {0x2596, 0x0F}, {0x2663, 0x10},
    {0x2667, 0x10}, {0x250C, 0x11}, {0x250F, 0x11}, {0x2554, 0x11}, {0x2500, 0x12}, {0x2501, 0x12},
    {0x2550, 0x12}, {0x253C, 0x13}, {0x254B, 0x13}, {0x256C, 0x13}, {0x25CF, 0x14}, {0x2022, 0x14},
    {0x2584, 0x15}, {0x258E, 0x16}, {0x252C, 0x17}, {0x2533, 0x17}, {0x2566, 0x17}, {0x2534, 0x18},
    {0x253B, 0x18}, {0x2569, 0x18}, {0x258C, 0x19}, {0x2514, 0x1A}, {0x2517, 0x1A}, {0x255A, 0x1A},
    {0x2191, 0x1C}, {0x2193, 0x1D}, {0x2190, 0x1E}, {0x2192, 0x1F}, {0x2666, 0x60}, {0x2662, 0x60},
    {0x2660, 0x7B}, {0x2664, 0x7B}, {0x2502, 0x7C}, {0x2503, 0x7C}, {0x2551, 0x7C}, {0x25C0, 0x7E},
    {0x25B6, 0x7F}, {0x2588, 0xA0}, {0x2580, 0x95}, {0x2590, 0x99},
};

template <std::size_t N>
std::optional<std::uint8_t> lookUp(const CharMapping (&table)[N], char32_t c) {
  for (const CharMapping& m : table) {
    if (m.unicode == c) {
      return m.atascii;
    }
  }
  return std::nullopt;
}

// UTF-8 one character at a time. Anything that is not a well-formed lead and
// continuation sequence gives U+FFFD; a byte that should have continued a
// sequence but does not is read again as the next character.
class Utf8Reader {
public:
  explicit Utf8Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool done() const { return at_ >= bytes_.size(); }
  std::size_t position() const { return at_; }
  std::uint8_t nextByte() { return bytes_[at_++]; }

  void skipByteOrderMark() {
    if (bytes_.size() >= 3 && bytes_[0] == 0xEF && bytes_[1] == 0xBB && bytes_[2] == 0xBF) {
      at_ = 3;
    }
  }

  char32_t next() {
    const std::uint8_t lead = bytes_[at_++];
    if (lead < 0x80) {
      return lead;
    }
    std::size_t more = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      c = lead & 0x07;
    } else {
      return kReplacement;
    }
    for (std::size_t i = 0; i < more; ++i) {
      if (at_ >= bytes_.size() || (bytes_[at_] & 0xC0) != 0x80) {
        return kReplacement;
      }
      c = (c << 6) | (bytes_[at_++] & 0x3F);
    }
    return c;
  }

private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool isCleanUtf8(std::span<const std::uint8_t> bytes) {
  bool high = false;
  Utf8Reader reader(bytes);
  while (!reader.done()) {
    high = high || bytes[reader.position()] >= 0x80;
    if (reader.next() == kReplacement) {
      return false;
    }
  }
  return high;
}

// The key that starts program i on the menu, in inverse video.
std::uint8_t programKey(std::size_t i) {
  return static_cast<std::uint8_t>('0' + (i + 1) % 10) | kInverse;
}

// A line in double quotes for a message; a long one is cut, so that the
// message stays readable whatever the file holds.
std::string quoted(const Bytes& line) {
  constexpr std::size_t kShown = 50;
  if (line.size() <= kShown) {
    return '"' + std::string(line.begin(), line.end()) + '"';
  }
  return '"' + std::string(line.begin(), line.begin() + kShown) + "...\"";
}

} // namespace

std::vector<Bytes> toAtariLines(std::span<const std::uint8_t> text, bool& unmapped) {
  std::vector<Bytes> lines(1);
  Utf8Reader reader(text);
  reader.skipByteOrderMark();
  while (!reader.done()) {
    const char32_t c = reader.next();
    if (c == '\r') {
      continue;
    }
    if (c == '\n') {
      lines.emplace_back();
      continue;
    }
    if (c == '\t') {
      lines.back().push_back(' ');
    } else if (c >= 32 && c <= 126) {
      lines.back().push_back(static_cast<std::uint8_t>(c));
    } else if (const auto letter = plainLetter(c)) {
      lines.back().push_back(static_cast<std::uint8_t>(*letter));
    } else {
      lines.back().push_back(kUnknown);
      unmapped = true;
    }
  }
  for (Bytes& line : lines) {
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
  }
  while (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

std::uint8_t atasciiToScreenCode(std::uint8_t atascii) {
  const std::uint8_t low = atascii & 0x7F;
  std::uint8_t code = low;
  if (low < 32) {
    code = static_cast<std::uint8_t>(low + 64);
  } else if (low < 96) {
    code = static_cast<std::uint8_t>(low - 32);
  }
  return static_cast<std::uint8_t>(code | (atascii & kInverse));
}

Bytes loadPicture(const platform::HostString& path, int& spinnerPosition, bool& unmapped) {
  const Bytes file = readHostFile(path);
  spinnerPosition = -1;
  Bytes picture(kScreenSize, ' ');
  const std::string name = hostFileName(path);
  if (file.size() == kScreenSize) {
    picture = file;
  } else {
    const bool utf8 = isCleanUtf8(file);
    Utf8Reader reader(file);
    if (utf8) {
      reader.skipByteOrderMark();
    }
    if (reader.done()) {
      throw AtrError("the picture " + name + " is empty");
    }
    const std::string tooManyLines =
        "the picture " + name + " has more than 24 lines (or is not 960 bytes)";
    std::size_t row = 0;
    std::size_t column = 0;
    bool afterCr = false;
    while (!reader.done()) {
      const char32_t c = utf8 ? reader.next() : reader.nextByte();
      if (c == '\n' && afterCr) {
        afterCr = false; // CR LF is one line end
        continue;
      }
      afterCr = c == '\r';
      if (c == '\n' || c == '\r' || (!utf8 && c == kAtasciiEol)) {
        // The end of the 24th line may close the file; one more ends a 25th.
        if (row >= kRows) {
          throw AtrError(tooManyLines);
        }
        ++row;
        column = 0;
        continue;
      }
      if (row >= kRows) {
        throw AtrError(tooManyLines);
      }
      if (column >= kColumns) {
        throw AtrError("line " + std::to_string(row + 1) + " of the picture " + name +
                       " is longer than 40 characters");
      }
      std::uint8_t value = kUnknown;
      if (!utf8 || c < 0x80) {
        value = c == '\t' && utf8 ? ' ' : static_cast<std::uint8_t>(c);
      } else if (const auto graphic = lookUp(kGraphics, c)) {
        value = *graphic;
      } else if (const auto letter = plainLetter(c)) {
        value = static_cast<std::uint8_t>(*letter);
      } else {
        unmapped = true;
      }
      picture[row * kColumns + column] = value;
      ++column;
    }
  }
  const auto spinner = std::find(picture.begin(), picture.end(), kSpinner);
  if (spinner != picture.end()) {
    spinnerPosition = static_cast<int>(spinner - picture.begin());
  }
  for (std::uint8_t& b : picture) {
    b = atasciiToScreenCode(b);
  }
  return picture;
}

int findProgressBar(std::span<const std::uint8_t> picture, int& barLength) {
  barLength = 0;
  for (std::size_t at = 0; at < picture.size(); ++at) {
    if (picture[at] != kScreenBarOpen) {
      continue;
    }
    const std::size_t rowEnd = std::min(picture.size(), (at / kColumns + 1) * kColumns);
    std::size_t cell = at + 1;
    while (cell < rowEnd && picture[cell] == kScreenSpace) {
      ++cell;
    }
    if (cell > at + 1 && cell < rowEnd && picture[cell] == kScreenBarClose) {
      barLength = static_cast<int>(cell - at - 1);
      return static_cast<int>(at + 1);
    }
  }
  return -1;
}

int findSpinner(std::span<const std::uint8_t> picture) {
  // '|' has the same code on the screen as in ATASCII.
  const auto spinner = std::find(picture.begin(), picture.end(), kSpinner);
  return spinner == picture.end() ? -1 : static_cast<int>(spinner - picture.begin());
}

Bytes buildMenuSegment(const std::vector<Bytes>& introLines, const std::vector<Bytes>& titles,
                       const std::vector<std::string>& atariNames) {
  const std::span<const std::uint8_t> resource = platform::findResource(kMenuResource);
  if (resource.size() < kMenuTableSize ||
      std::string_view(reinterpret_cast<const char*>(resource.data()) + kMenuMarkerAt,
                       kNoDosMenuMarker.size()) != kNoDosMenuMarker) {
    throw AtrError("NoDOS menu resource missing");
  }
  const std::size_t programs = titles.size();
  if (programs > kMenuMaxPrograms) {
    throw AtrError("a NoDOS menu has up to 10 programs (keys 1-9 and 0), not " +
                   std::to_string(programs));
  }
  const std::size_t lines = programs + introLines.size() + (introLines.empty() ? 0 : 1);
  if (lines > kRows) {
    throw AtrError("the menu has " + std::to_string(lines) +
                   " lines, the screen 24 (the intro text, an empty line and one line for each "
                   "program)");
  }

  Bytes segment(resource.begin(), resource.end());
  segment[kMenuCountAt] = static_cast<std::uint8_t>(programs);
  for (std::size_t k = 0; k < programs && k < atariNames.size(); ++k) {
    const std::string& name = atariNames[k];
    std::copy_n(name.begin(), std::min(name.size(), kMenuNameLength),
                segment.begin() + static_cast<std::ptrdiff_t>(kMenuNamesAt + k * kMenuNameLength));
  }

  Bytes screen(kMenuScreenBytes, kScreenSpace);
  const auto put = [&screen](std::size_t row, std::size_t column, std::uint8_t atascii) {
    screen[row * kColumns + column] = atasciiToScreenCode(atascii);
  };
  for (std::size_t j = 0; j < introLines.size(); ++j) {
    const Bytes& line = introLines[j];
    if (line.size() > kColumns) {
      throw AtrError("a line of the menu text is longer than 40 characters: " + quoted(line));
    }
    for (std::size_t x = 0; x < line.size(); ++x) {
      put(j, x, line[x]);
    }
  }
  for (std::size_t i = 0; i < programs; ++i) {
    const Bytes& title = titles[i];
    if (title.size() > kMaxTitle) {
      throw AtrError("the title " + quoted(title) + " is longer than 35 characters");
    }
    const std::size_t row = lines - programs + i;
    put(row, kKeyColumn, programKey(i));
    for (std::size_t x = 0; x < title.size(); ++x) {
      put(row, kTitleColumn + x, title[x]);
    }
  }
  segment.insert(segment.end(), screen.begin(), screen.end());
  return segment;
}

std::uint8_t screenCodeToAtascii(std::uint8_t code) {
  const std::uint8_t low = code & 0x7F;
  std::uint8_t atascii = low;
  if (low < 64) {
    atascii = static_cast<std::uint8_t>(low + 32);
  } else if (low < 96) {
    atascii = static_cast<std::uint8_t>(low - 64);
  }
  return static_cast<std::uint8_t>(atascii | (code & kInverse));
}

std::optional<MenuScreenText> readMenuScreen(std::span<const std::uint8_t> screen,
                                             std::size_t programs) {
  if (screen.size() != kScreenSize || programs == 0 || programs > kMenuMaxPrograms) {
    return std::nullopt;
  }
  const auto line = [&](std::size_t row, std::size_t from) {
    Bytes text;
    for (std::size_t x = from; x < kColumns; ++x) {
      text.push_back(screenCodeToAtascii(screen[row * kColumns + x]));
    }
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    return text;
  };
  // The programs' rows follow the intro lines and an empty row, or stand
  // first when there is no intro; each has its key and nothing else before
  // its title.
  const auto programsFrom = [&](std::size_t first) {
    if (first + programs > kRows || (first > 0 && (first < 2 || !line(first - 1, 0).empty()))) {
      return false;
    }
    for (std::size_t i = 0; i < programs; ++i) {
      const std::size_t at = (first + i) * kColumns;
      for (std::size_t x = 0; x < kTitleColumn; ++x) {
        const std::uint8_t expected =
            x == kKeyColumn ? atasciiToScreenCode(programKey(i)) : kScreenSpace;
        if (screen[at + x] != expected) {
          return false;
        }
      }
    }
    return true;
  };
  for (std::size_t first = 0; first + programs <= kRows; ++first) {
    if (!programsFrom(first)) {
      continue;
    }
    MenuScreenText text;
    for (std::size_t row = 0; row + 1 < first; ++row) {
      text.intro.push_back(line(row, 0));
    }
    for (std::size_t i = 0; i < programs; ++i) {
      text.titles.push_back(line(first + i, kTitleColumn));
    }
    return text;
  }
  return std::nullopt;
}

} // namespace atr
