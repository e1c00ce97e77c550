#pragma once
// The NoDOS boot loaders, stored as resources: the boot sectors as they go to
// the disk (assembled to run at $0400) and a trailer with the points the
// builder patches and the addresses it shares with the loader on the Atari.
#include "platform/Bytes.h"

#include <cstdint>
#include <span>
#include <vector>

namespace atr {

struct LoaderResource {
  Bytes bootCode;                         // sectors 1 to B
  std::vector<std::uint16_t> relocations; // offsets of high bytes of loader addresses
  std::uint8_t flashOffset = 0;           // the 3-byte background flash instruction
  std::uint8_t resumeOffset = 0;          // where loading resumes, from the loader's start
  std::uint16_t sectorVariable = 0;       // current sector; the buffer index follows
  std::uint8_t stackValue = 0;            // the loader's stack pointer
  std::uint16_t reentryAddress = 0;       // where INIT routines return to
  std::uint8_t spinnerCallOffset = 0;     // the 3-byte spinner call, 0 = none
  std::uint16_t spinnerVariable = 0;      // pointer the spinner writes through, 0 = none
  std::uint16_t sectorPatchOffset = 0;    // initial current sector in the boot code
  std::uint16_t progressVariables = 0;    // progress-bar variables, 0 = none

  // B, the number of boot sectors.
  int bootSectors() const { return static_cast<int>(bootCode.size() / 128); }

  // The patches, on bootCode; setCheckByte comes last.
  void relocate(int page);
  void disableFlash();
  void disableSpinner();
  // The initial current sector: the loader reads on from the sector after it
  // (B + 8 with a loading picture: the first stream starts at B + 9).
  void setFirstSector(std::uint16_t sector);
  void setCheckByte();
};

// Reads a loader resource; AtrError "NoDOS loader resource missing" when the
// bytes do not form one.
LoaderResource parseLoaderResource(std::span<const std::uint8_t> bytes);

// The RCDATA resource id of the plugin's own module.
LoaderResource loadLoaderResource(int id);

} // namespace atr
