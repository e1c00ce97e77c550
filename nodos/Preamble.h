#pragma once
// The preamble of a NoDOS stream: the run address, the INIT routine that
// switches BASIC off, and the loading display (the "Loading /" text or the
// loading picture, with the loader's spinner and progress bar pointed at the
// screen). The progress bar's parameters depend on where the stream lies on
// the disk and are filled in once that is known.
#include "nodos/LoaderResource.h"
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace atr {

// Where the "Loading /" text puts the loader's spinner and bar: screen
// offsets of the "/" and of the first of its bar cells, and their number.
inline constexpr int kTextSpinnerCell = 12 * 40 + 15 + 8;
inline constexpr int kTextBarCell = 14 * 40 + 10;
inline constexpr int kTextBarCells = 20;

struct ProgressPatch {
  std::size_t pointerCode = 0;          // INIT code that sets the bar pointer
  std::size_t parameterCode = 0;        // INIT code that sets accumulator and step
  std::optional<std::size_t> textCells; // first bar cell in the INIT's text
  std::size_t initEnd = 0;              // last byte of the loading INIT segment
  int barPosition = -1;                 // screen offset of the first cell
  int barLength = 0;                    // cells; 0 = no progress bar
};

// Appends the preamble to stream. pictureSector != 0 makes the picture INIT
// (reading the 8 sectors from there to the screen; spinnerPosition and
// barPosition are screen offsets or -1); otherwise textInit makes the text
// INIT. Spinner and bar are only set up when the loader has them. AtrError
// "internal: the loading INIT does not fit in page 6" when it is too long.
void writePreamble(Bytes& stream, std::uint16_t runAddress, bool basicOff, bool textInit,
                   int pictureSector, int spinnerPosition, int barPosition, int barLength,
                   const LoaderResource& loader, ProgressPatch& progress);

// Fills in the progress bar of a stream that occupies firstSector to
// lastSector, so that the last cell is drawn when the last sector is read;
// cells the stream is too short for are drawn in advance, into the INIT's
// text or into picture (the 960 screen codes of the loading picture).
void setProgressParameters(Bytes& stream, const ProgressPatch& progress, std::uint32_t firstSector,
                           std::uint32_t lastSector, std::span<std::uint8_t> picture);

} // namespace atr
