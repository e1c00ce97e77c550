#pragma once
// What a NoDOS disk holds, read back whole so that the disk can be built
// again with a change: its programs byte for byte as they were packed, the
// text of its menu and its loading picture.
#include "image/DiskImage.h"
#include "platform/Bytes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace atr {

struct NoDosDiskProgram {
  std::string name; // as the menu names it ("NAME.EXT"), PROGRAM.XEX on a disk without a menu
  Bytes xex;        // the XEX file, compressed segments unpacked
  Bytes title;      // its line on the menu (ATASCII); empty without a menu
};

struct NoDosDiskContents {
  std::vector<NoDosDiskProgram> programs; // in menu order
  bool menu = false;                      // a menu disk: intro and titles below
  std::vector<Bytes> intro;               // the menu's lines above the programs (ATASCII)
  Bytes picture;                          // the loading picture as screen codes; empty = none
  // Where the programs start among the files a listing shows after BOOT.BIN:
  // after MENU.XEX on a menu disk, at once without a menu.
  std::size_t firstProgramFile = 0;
  // Characters of the menu that a menu text cannot give again (beyond
  // printable ASCII) now read '?'.
  bool replacedCharacters = false;
};

// Reads the whole disk. Throws AtrError with the reason when any part
// cannot be read back: a damaged stream or menu ("damaged NoDOS disk..."),
// an intro program (which a disk built again cannot keep), a menu screen not
// laid out as the builder lays it out.
NoDosDiskContents readNoDosDisk(const DiskImage& image);

// The menu text file that gives a menu these lines: the intro lines, a line
// "---", one title per line.
Bytes noDosMenuText(const std::vector<Bytes>& intro, const std::vector<Bytes>& titles);

} // namespace atr
