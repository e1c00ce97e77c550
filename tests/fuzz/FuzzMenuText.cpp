// Menu text and loading pictures: host text becomes printable ATASCII lines;
// a picture file gives 960 screen codes or a message; the menu segment is
// built or refused with a message.
#include "nodos/MenuText.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void checkLines(const std::vector<atr::Bytes>& lines) {
  if (!lines.empty() && lines.back().empty()) {
    std::abort();
  }
  for (const atr::Bytes& line : lines) {
    if (!line.empty() && line.back() == ' ') {
      std::abort();
    }
    for (std::uint8_t c : line) {
      if (c < 32 || c > 126) {
        std::abort();
      }
    }
  }
}

// The intro before the first "---" line, the titles after it.
void buildMenu(const std::vector<atr::Bytes>& lines) {
  std::vector<atr::Bytes> intro;
  std::vector<atr::Bytes> titles;
  bool separated = false;
  for (const atr::Bytes& line : lines) {
    if (!separated && line == atr::Bytes{'-', '-', '-'}) {
      separated = true;
    } else {
      (separated ? titles : intro).push_back(line);
    }
  }
  const std::vector<std::string> names(titles.size(), "PROGRAM.XEX");
  try {
    (void)atr::buildMenuSegment(intro, titles, names);
  } catch (const atr::AtrError&) {
  }
}

void loadAsPicture(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      ("zorva-fuzz-picture-" + std::to_string(::getpid()) + ".scr");
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  int spinner = 0;
  bool unmapped = false;
  try {
    const atr::Bytes picture =
        atr::loadPicture(atr::platform::utf8ToUtf16(file.string()), spinner, unmapped);
    if (picture.size() != 960 || spinner < -1 || spinner >= 960) {
      std::abort();
    }
    int length = 0;
    const int bar = atr::findProgressBar(picture, length);
    if ((bar < 0) != (length == 0) || bar + length > 960) {
      std::abort();
    }
  } catch (const atr::AtrError&) {
  }
  std::filesystem::remove(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bool unmapped = false;
  const std::vector<atr::Bytes> lines = atr::toAtariLines({data, size}, unmapped);
  checkLines(lines);
  buildMenu(lines);
  loadAsPicture(data, size);
  return 0;
}
