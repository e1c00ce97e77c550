#include "nodos/NoDosContents.h"

#include "image/LittleEndian.h"
#include "nodos/MenuText.h"
#include "nodos/NoDosFormat.h"
#include "platform/AtrError.h"

#include <algorithm>

namespace atr {

namespace {

constexpr std::uint8_t kUnknown = '?';

// The menu screen: the last 960 bytes of the menu segment at $0700, which
// starts at `at` in the rebuilt first stream.
std::span<const std::uint8_t> menuScreen(std::span<const std::uint8_t> xex, std::size_t at) {
  if (at + 2 <= xex.size() && xex[at] == 0xFF && xex[at + 1] == 0xFF) {
    at += 2;
  }
  const std::uint32_t start = le::u16(xex, at);
  const std::uint32_t end = le::u16(xex, at + 2);
  const std::size_t data = at + 4;
  if (start != kNoDosMenuAddress || end < start) {
    throw AtrError("damaged NoDOS disk (menu)");
  }
  const std::size_t length = end - start + 1;
  if (length < kMenuTableSize + kMenuScreenBytes || length > xex.size() - data) {
    throw AtrError("damaged NoDOS disk (menu)");
  }
  return xex.subspan(data + length - kMenuScreenBytes, kMenuScreenBytes);
}

// A line of the menu as a menu text gives it again: printable ASCII only.
Bytes keptLine(Bytes line, bool& replaced) {
  for (std::uint8_t& c : line) {
    if (c < 0x20 || c > 0x7E) {
      c = kUnknown;
      replaced = true;
    }
  }
  return line;
}

} // namespace

NoDosDiskContents readNoDosDisk(const DiskImage& image) {
  NoDosDiskContents contents;
  if (hasNoDosPicture(image)) {
    const std::uint32_t first = noDosBootSectors(image) + 1u;
    for (std::uint32_t n = first; n < first + kNoDosPictureSectors; ++n) {
      auto sector = image.sector(n);
      contents.picture.insert(contents.picture.end(), sector.begin(), sector.end());
    }
    contents.picture.resize(kNoDosPictureBytes);
  }
  NoDosStream first = readNoDosStream(image, noDosFirstStreamSector(image));
  auto menu = findNoDosMenu(first.xex);
  if (!menu) {
    contents.programs.push_back({"PROGRAM.XEX", std::move(first.xex), {}});
    return contents;
  }
  if (findNoDosIntroEnd(first.xex, menu->programStart)) {
    throw AtrError("the intro program (INTRO.XEX) would be lost");
  }
  contents.menu = true;
  contents.firstProgramFile = 1;
  const std::size_t count = menu->table[kMenuCountAt];
  auto text = readMenuScreen(menuScreen(first.xex, menu->programStart), count);
  if (!text) {
    throw AtrError("the menu's text cannot be read back");
  }
  for (Bytes& line : text->intro) {
    contents.intro.push_back(keptLine(std::move(line), contents.replacedCharacters));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t sector = noDosMenuProgramSector(menu->table, i);
    if (sector <= first.lastSector || sector > image.sectorCount) {
      throw AtrError("damaged NoDOS disk (menu)");
    }
    std::string name = noDosMenuProgramName(menu->table, i);
    if (name.empty()) {
      name = "PROGRAM" + std::to_string(i + 1) + ".XEX";
    }
    contents.programs.push_back(
        {std::move(name), readNoDosStream(image, sector).xex,
         keptLine(std::move(text->titles[i]), contents.replacedCharacters)});
  }
  return contents;
}

Bytes noDosMenuText(const std::vector<Bytes>& intro, const std::vector<Bytes>& titles) {
  Bytes text;
  auto add = [&](const Bytes& line) {
    text.insert(text.end(), line.begin(), line.end());
    text.push_back('\n');
  };
  for (const Bytes& line : intro) {
    add(line);
  }
  add({'-', '-', '-'});
  for (const Bytes& title : titles) {
    add(title);
  }
  return text;
}

} // namespace atr
