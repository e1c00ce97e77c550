#pragma once
// NoDOS disks laid out in tests from the loader resources, the generated
// preambles and program bytes the test writes (the builder's own layout rules,
// kept small), and the pieces tests write programs with: XEX segments,
// compressed segments and hand-made ZX02 streams.
#include "nodos/LoaderResource.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorva_test {

// Data that ZX02 packs somewhat: runs, repeats and noise, different for
// each seed.
atr::Bytes packablePattern(std::size_t size, unsigned seed);

// A program's own XEX bytes, built segment by segment.
class XexWriter {
public:
  XexWriter& pair(); // $FF $FF
  XexWriter& segment(std::uint16_t start, std::span<const std::uint8_t> data);
  XexWriter& packed(std::uint16_t start, std::span<const std::uint8_t> zx02);
  XexWriter& init(std::uint16_t address); // INITAD segment
  XexWriter& run(std::uint16_t address);  // RUNAD segment
  const atr::Bytes& bytes() const { return bytes_; }

private:
  atr::Bytes bytes_ = atr::Bytes(2, 0xFF);
};

// A ZX02 stream written block by block (no search: the test says what to code).
class Zx02Writer {
public:
  Zx02Writer& literal(std::span<const std::uint8_t> bytes); // 1 to 256 bytes
  Zx02Writer& lastOffset(int length);                       // 1 to 256
  Zx02Writer& newOffset(int offset, int length);            // offset 1 to 32640, length 1 to 256
  atr::Bytes finish();                                      // end marker

private:
  void bit(int value);
  void elias(int value, int firstControl = -1);
  atr::Bytes out_;
  std::size_t bitByte_ = 0;
  int bitMask_ = 0;
};

struct NoDosProgram {
  atr::Bytes xex; // from the first $FF $FF on
  std::uint16_t runAddress = 0;
  std::string name; // the menu's "NAME.EXT"
};

struct NoDosLayout {
  int loaderId = 274;
  int page = 0x20; // tests keep their programs away from $2000-$23FF
  bool flash = true;
  bool loadingDisplay = true;
  bool menu = false;        // a menu even for one program
  atr::Bytes picture;       // 960 screen codes, or empty
  int spinnerPosition = -1; // in the picture
  int barPosition = -1;
  int barLength = 0;
  std::uint32_t sectors = 720;
};

struct NoDosDisk {
  atr::Bytes atr;
  atr::LoaderResource loader; // patched as on the disk
  struct Stream {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };
  std::vector<Stream> streams;  // the menu stream first on menu disks
  std::uint16_t menuScreen = 0; // where the menu screen lies in memory
};

NoDosDisk layNoDosDisk(const NoDosLayout& layout, std::span<const NoDosProgram> programs);

} // namespace zorva_test
