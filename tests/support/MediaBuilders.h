#pragma once
// Builds ATX files, CAS tapes and NoDOS disks byte by byte for tests, written
// from the formats' descriptions (not from the readers under test).
#include "image/DiskImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atr::test {

// ---- ATX ------------------------------------------------------------------------

struct AtxSector {
  std::uint8_t number = 1; // within the track, 1-based
  std::uint8_t status = 0;
  Bytes data; // stored after the sector list; empty = none stored
};

struct AtxTrack {
  std::uint8_t track = 0;
  std::vector<AtxSector> sectors;
};

// A whole ATX file: 48-byte header with the density byte, then one track
// record per track (header, sector list, sector data). A sector without data
// gets data offset 0.
Bytes atxFile(std::uint8_t density, const std::vector<AtxTrack>& tracks);

// The ATX file of a plain image: every sector once, read without error.
// Density 0, 1 or 2 by sector size and count.
Bytes atxFromImage(const DiskImage& image);

// ---- CAS ------------------------------------------------------------------------

struct CasChunk {
  std::string id;
  Bytes data;
  std::uint16_t aux = 0;
};

// "FUJI" with a short description, "baud" 600, then the chunks.
Bytes casFile(const std::vector<CasChunk>& chunks);

// A standard 132-byte record: $55 $55, control byte, 128 data bytes (the
// given ones, zero-padded), and the sum-with-carry checksum.
CasChunk casRecord(std::uint8_t control, const Bytes& data);

// The records of one tape file: full records, a partial last record when the
// length is not a multiple of 128, then the end-of-file record.
std::vector<CasChunk> casTapeFile(const Bytes& contents);

// A Turbo 2000 block: flag byte, data, XOR checksum (spoiled when asked).
CasChunk turboBlock(std::uint8_t flag, const Bytes& data, bool goodChecksum = true);

// A Turbo 2000 header block: type, 10-byte name, load, length, run.
CasChunk turboHeader(std::uint8_t type, std::string_view name10, std::uint16_t load,
                     std::uint16_t length, std::uint16_t run, bool goodChecksum = true);

// ---- NoDOS ------------------------------------------------------------------------

// A disk of `sectors` 128-byte sectors whose boot area (bootSectors long)
// carries the boot header, filler code, the check byte and "NoDOS". With
// highSpeed the filler includes LDA #$3F / STA $0302.
DiskImage noDosDisk(std::uint8_t bootSectors, std::uint32_t sectors, bool highSpeed = false);

// The picture area after the boot area: screen codes and "NoDOS screen".
void putPicture(DiskImage& image);

// Writes bytes from sector `first` onward.
void putStream(DiskImage& image, std::uint32_t first, const Bytes& stream);

// Stream pieces.
Bytes word(std::uint16_t v);
Bytes segment(std::uint16_t start, const Bytes& data);
Bytes compressedSegment(std::uint16_t at, const Bytes& data);
// $FF $FF, RUNAD preset, the BASIC-off INIT at $0600 and its INITAD.
Bytes streamPreamble(std::uint16_t run);
Bytes endMark();
// A small XEX program: one segment at `start` and RUNAD.
Bytes xexProgram(std::uint16_t start, const Bytes& code);
// The menu segment at $0700 with its table for the given programs.
Bytes menuSegment(const std::vector<std::pair<std::uint16_t, std::string>>& programs);

Bytes concat(std::initializer_list<Bytes> parts);

// ---- NoDOS disks laid out whole ---------------------------------------------------

Bytes counting(std::size_t n, std::uint8_t from = 1);

struct Program {
  std::string menuName; // as stored in the menu table
  Bytes streamBody;     // between the RUNAD preset and the end mark
  Bytes xex;            // what reading it back gives
};

// A one-segment program of `length` counting bytes, stored as it stands.
Program plainProgram(std::string name, std::uint16_t start, std::size_t length);
// The same with its segment stored compressed.
Program packedProgram(std::string name, std::uint16_t start, std::size_t length);

struct NoDosLayout {
  std::uint8_t bootSectors = 3;
  bool highSpeed = false;
  bool picture = false;
  std::optional<Bytes> intro;    // its XEX bytes; it runs at $3000
  std::vector<Program> programs; // one without intro: the single program, no menu
  std::uint32_t sectors = 720;
};

struct BuiltNoDosDisk {
  DiskImage disk;
  std::uint32_t firstStream = 0;
  std::uint32_t menuLast = 0; // last sector of the first stream
  std::vector<std::uint32_t> programFirst, programLast;
};

// The disk as the format lays it out: boot area, picture, first stream (the
// single program, or the menu with the intro), then the programs' streams.
BuiltNoDosDisk layOutNoDosDisk(const NoDosLayout& layout);

// What MENU.XEX holds for a disk laid out so.
Bytes menuProgramXex(const BuiltNoDosDisk& built, const NoDosLayout& layout);

} // namespace atr::test
