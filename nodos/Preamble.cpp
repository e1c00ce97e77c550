#include "nodos/Preamble.h"

#include "image/LittleEndian.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace atr {
namespace {

// The INIT routines of resources/rcdata.list, assembled from nodos/6502.
constexpr int kBasicOffResource = 280;
constexpr int kTextInitResource = 281;
constexpr int kPictureInitResource = 282;

constexpr std::uint16_t kRunad = 0x02E0;
constexpr std::uint16_t kInitad = 0x02E2;
constexpr std::uint16_t kBasicOffAddress = 0x0600;
constexpr std::size_t kBasicOffLength = 63;
constexpr std::uint16_t kInitAddress = 0x0640;
constexpr std::uint32_t kPageEnd = 0x0700;

// The text routine's fixed places: "Loading /" at row 12, column 15; the bar
// frame two rows below, its cells at row 14, columns 10 to 29.
constexpr std::string_view kLoading = "Loading /";
constexpr std::uint8_t kEol = 0x9B;
constexpr std::size_t kFrameIndent = 7;

constexpr std::size_t kSectorSize = 128;
constexpr std::size_t kInitadSegment = 6; // the $02E2-$02E3 segment after the routine
constexpr std::uint8_t kTextCell = '.';
constexpr std::uint8_t kScreenCell = 0x0E; // "." in screen code
constexpr std::uint8_t kNop = 0xEA;

// A routine that adds an offset to SAVMSC and stores the sum at a pointer:
//   CLC / LDA SAVMSC / ADC #lo / STA ptr / LDA SAVMSC+1 / ADC #hi / STA ptr+1
constexpr std::size_t kPointerLength = 15;
constexpr std::size_t kPointerLow = 4, kPointerHigh = 11;
constexpr std::size_t kPointerTarget = 6, kPointerTargetHigh = 13;
// Four LDA # / STA abs pairs: accumulator low, high, step low, high.
constexpr std::size_t kParameterLength = 20;
constexpr std::size_t kParameterPair = 5;

struct InitTemplate {
  Bytes code;
  std::size_t data = 0; // text: the length operand's instruction; picture: the command block
  std::size_t spinner = 0;
  std::size_t barPointer = 0;
  std::size_t barParameters = 0;
  std::size_t tail = 0;
};

[[noreturn]] void missing() { throw AtrError("NoDOS loader resource missing"); }

bool pointerShape(const Bytes& code, std::size_t at) {
  static constexpr std::uint8_t kShape[] = {0x18, 0xA5, 0x58, 0x69, 0,    0x8D, 0, 0,
                                            0xA5, 0x59, 0x69, 0,    0x8D, 0,    0};
  for (std::size_t i = 0; i < kPointerLength; ++i) {
    if (kShape[i] != 0 && code[at + i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

bool parameterShape(const Bytes& code, std::size_t at) {
  for (std::size_t i = 0; i < kParameterLength; i += kParameterPair) {
    if (code[at + i] != 0xA9 || code[at + i + 2] != 0x8D) {
      return false;
    }
  }
  return true;
}

// Resource layout: code length L, L bytes of code assembled at $0640, then
// the offsets of the data point, the spinner, bar pointer and bar parameter
// code and the final RTS.
InitTemplate loadTemplate(int id) {
  const std::span<const std::uint8_t> r = platform::findResource(id);
  if (r.empty() || r.size() != 1u + r[0] + 5) {
    missing();
  }
  InitTemplate t;
  const std::size_t length = r[0];
  t.code.assign(r.begin() + 1, r.begin() + 1 + static_cast<std::ptrdiff_t>(length));
  const std::span<const std::uint8_t> points = r.subspan(1 + length);
  t.data = points[0];
  t.spinner = points[1];
  t.barPointer = points[2];
  t.barParameters = points[3];
  t.tail = points[4];
  if (t.barPointer != t.spinner + kPointerLength ||
      t.barParameters != t.barPointer + kPointerLength ||
      t.tail != t.barParameters + kParameterLength || t.tail >= length || t.data + 12 > length ||
      !pointerShape(t.code, t.spinner) || !pointerShape(t.code, t.barPointer) ||
      !parameterShape(t.code, t.barParameters)) {
    missing();
  }
  return t;
}

void appendWord(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void appendSegment(Bytes& out, std::uint16_t start, std::span<const std::uint8_t> data) {
  appendWord(out, start);
  appendWord(out, start + data.size() - 1);
  out.insert(out.end(), data.begin(), data.end());
}

void appendWordSegment(Bytes& out, std::uint16_t start, std::uint16_t value) {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(value),
                               static_cast<std::uint8_t>(value >> 8)};
  appendSegment(out, start, data);
}

void setPointer(Bytes& code, std::size_t at, int offset, std::uint16_t pointer) {
  le::put8(code, at + kPointerLow, static_cast<std::uint32_t>(offset));
  le::put8(code, at + kPointerHigh, static_cast<std::uint32_t>(offset) >> 8);
  le::put16(code, at + kPointerTarget, pointer);
  le::put16(code, at + kPointerTargetHigh, pointer + 1u);
}

void fillNops(Bytes& code, std::size_t from, std::size_t to) {
  std::fill(code.begin() + static_cast<std::ptrdiff_t>(from),
            code.begin() + static_cast<std::ptrdiff_t>(to), kNop);
}

} // namespace

void writePreamble(Bytes& stream, std::uint16_t runAddress, bool basicOff, bool textInit,
                   int pictureSector, int spinnerPosition, int barPosition, int barLength,
                   const LoaderResource& loader, ProgressPatch& progress) {
  progress = ProgressPatch{};
  stream.push_back(0xFF);
  stream.push_back(0xFF);
  appendWordSegment(stream, kRunad, runAddress);
  if (basicOff) {
    const std::span<const std::uint8_t> routine = platform::findResource(kBasicOffResource);
    if (routine.size() != kBasicOffLength) {
      missing();
    }
    appendSegment(stream, kBasicOffAddress, routine);
    appendWordSegment(stream, kInitad, kBasicOffAddress);
  }
  const bool picture = pictureSector != 0;
  if (!picture && !textInit) {
    return;
  }

  InitTemplate t = loadTemplate(picture ? kPictureInitResource : kTextInitResource);
  Bytes& code = t.code;
  const bool spinner = loader.spinnerVariable != 0 && (!picture || spinnerPosition >= 0);
  const bool bar =
      loader.progressVariables != 0 && (!picture || (barPosition >= 0 && barLength > 0));
  if (spinner) {
    setPointer(code, t.spinner, picture ? spinnerPosition : kTextSpinnerCell,
               loader.spinnerVariable);
  } else {
    fillNops(code, t.spinner, t.barPointer);
  }
  const int cells = picture ? barLength : kTextBarCells;
  const int barAt = picture ? barPosition : kTextBarCell;
  if (bar) {
    setPointer(code, t.barPointer, barAt, loader.progressVariables + 1u);
    for (std::size_t i = 0; i < 4; ++i) {
      le::put16(code, t.barParameters + i * kParameterPair + 3, loader.progressVariables + 4u + i);
    }
  } else {
    fillNops(code, t.barPointer, t.tail);
  }

  std::optional<std::size_t> cellsInCode;
  if (picture) {
    le::put16(code, t.data + 10, static_cast<std::uint32_t>(pictureSector));
  } else {
    std::string text(kLoading);
    if (bar) {
      text += {static_cast<char>(kEol), static_cast<char>(kEol)};
      text += std::string(kFrameIndent, ' ') + '[';
      cellsInCode = code.size() + text.size();
      text += std::string(kTextBarCells, ' ') + ']';
    }
    le::put8(code, t.data + 1, text.size());
    code.insert(code.end(), text.begin(), text.end());
  }
  if (kInitAddress + code.size() - 1 >= kPageEnd) {
    throw AtrError("internal: the loading INIT does not fit in page 6");
  }

  const std::size_t base = stream.size() + 4;
  appendSegment(stream, kInitAddress, code);
  appendWordSegment(stream, kInitad, kInitAddress);
  progress.initEnd = base + code.size() - 1;
  if (bar) {
    progress.pointerCode = base + t.barPointer;
    progress.parameterCode = base + t.barParameters;
    if (cellsInCode) {
      progress.textCells = base + *cellsInCode;
    }
    progress.barPosition = barAt;
    progress.barLength = cells;
  }
}

void setProgressParameters(Bytes& stream, const ProgressPatch& progress, std::uint32_t firstSector,
                           std::uint32_t lastSector, std::span<std::uint8_t> picture) {
  const int cells = progress.barLength;
  if (cells <= 0) {
    return;
  }
  // The routine runs once the INITAD segment after it has been read; every
  // sector read after that one draws.
  const std::uint32_t ran =
      firstSector + static_cast<std::uint32_t>((progress.initEnd + kInitadSegment) / kSectorSize);
  const std::uint32_t remaining = lastSector > ran ? lastSector - ran : 0;
  const std::uint32_t c = static_cast<std::uint32_t>(cells);
  const std::uint32_t drawn = std::min(remaining, c);
  const std::uint32_t prefill = remaining < c ? c - remaining : 0;
  std::uint32_t accumulator = 0;
  std::uint32_t step = 0;
  if (drawn == 0) {
    accumulator = 0;
    step = 0;
  } else if (drawn == remaining) {
    accumulator = remaining;
    step = 0xFFFF;
  } else {
    step = static_cast<std::uint32_t>((std::uint64_t{c} << 16) / remaining);
    accumulator = (c << 16) - step * remaining;
  }

  const std::uint32_t first = static_cast<std::uint32_t>(progress.barPosition) + prefill;
  le::put8(stream, progress.pointerCode + kPointerLow, first);
  le::put8(stream, progress.pointerCode + kPointerHigh, first >> 8);
  const std::uint32_t values[] = {accumulator, accumulator >> 8, step, step >> 8};
  for (std::size_t i = 0; i < 4; ++i) {
    le::put8(stream, progress.parameterCode + i * kParameterPair + 1, values[i]);
  }
  for (std::uint32_t i = 0; i < prefill; ++i) {
    if (progress.textCells) {
      le::put8(stream, *progress.textCells + i, kTextCell);
    } else {
      le::put8(picture, static_cast<std::size_t>(progress.barPosition) + i, kScreenCell);
    }
  }
}

} // namespace atr
