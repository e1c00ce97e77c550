// The NoDOS loader resources as the builder sees them: their validation, the
// patches, the check byte, the preamble and the progress-bar parameters.
#include "nodos/LoaderResource.h"
#include "nodos/Preamble.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using atr::Bytes;
using atr::LoaderResource;

constexpr int kLoaderIds[] = {274, 275, 245, 246, 248, 249};

Bytes resourceBytes(int id) {
  auto r = atr::platform::findResource(id);
  return Bytes(r.begin(), r.end());
}

std::uint8_t xorOf(const Bytes& bytes) {
  std::uint8_t x = 0;
  for (std::uint8_t b : bytes) {
    x ^= b;
  }
  return x;
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// --- the six resources ----------------------------------------------------------

struct LoaderShape {
  int id;
  int bootSectors;
  bool spinner;
  bool highSpeed;
};

const LoaderShape kShapes[] = {
    {274, 2, false, false}, {275, 4, false, false}, {245, 3, true, false},
    {246, 5, true, false},  {248, 6, true, true},   {249, 7, true, true},
};

void expectShape(const LoaderShape& s) {
  const LoaderResource r = atr::loadLoaderResource(s.id);
  ASSERT_EQ(r.bootSectors(), s.bootSectors);
  const Bytes& boot = r.bootCode;
  EXPECT_EQ(boot[0], 0);
  EXPECT_EQ(boot[1], s.bootSectors);
  EXPECT_EQ(boot[2] | (boot[3] << 8), 0x0400) << "assembled at $0400";
  EXPECT_EQ(std::string(boot.end() - 5, boot.end()), "NoDOS");
  EXPECT_EQ(xorOf(boot), 0x5A) << "the resource is a valid boot area as it stands";
  // The resident part and the stack page.
  EXPECT_GE(r.stackValue + 1, 0x86);
  EXPECT_GT(r.sectorVariable, 0x0100 + r.stackValue);
  EXPECT_GT(r.reentryAddress, 0x0100 + r.stackValue);
  EXPECT_EQ(r.spinnerVariable != 0, s.spinner);
  EXPECT_EQ(r.progressVariables != 0, s.spinner);
  EXPECT_EQ(r.spinnerCallOffset != 0, s.spinner);
  // The initial current sector is B: reading starts after the boot sectors.
  EXPECT_EQ(boot[r.sectorPatchOffset] | (boot[r.sectorPatchOffset + 1] << 8), s.bootSectors);
  EXPECT_EQ(boot[r.flashOffset], 0xEE) << "INC COLBK";
  EXPECT_EQ(boot[r.flashOffset + 1] | (boot[r.flashOffset + 2] << 8), 0xD01A);
  // The two header addresses are relocated.
  EXPECT_NE(std::find(r.relocations.begin(), r.relocations.end(), 3), r.relocations.end());
  EXPECT_NE(std::find(r.relocations.begin(), r.relocations.end(), 5), r.relocations.end());
  // High-speed loaders, and only they, hold LDA #$3F / STA $0302.
  EXPECT_EQ(contains(boot, {0xA9, 0x3F, 0x8D, 0x02, 0x03}), s.highSpeed);
}

TEST(NoDosLoaders, ResourcesHaveTheirBootSectorsSignatureAndResidentAddresses) {
  for (const LoaderShape& s : kShapes) {
    SCOPED_TRACE("loader " + std::to_string(s.id));
    expectShape(s);
  }
}

// --- validation ---------------------------------------------------------------------

struct ResourceCase {
  std::string name;
  std::function<void(Bytes&)> change;
  bool valid;
};

const ResourceCase kResourceCases[] = {
    {"Unchanged", [](Bytes&) {}, true},
    {"OneByteLonger", [](Bytes& b) { b.push_back(0); }, false},
    {"OneByteShorter", [](Bytes& b) { b.pop_back(); }, false},
    {"RelocationCountOneMore", [](Bytes& b) { ++b[256]; }, false},
    {"OneBootSector", [](Bytes& b) { b[1] = 1; }, false},
    {"EightBootSectors", [](Bytes& b) { b[1] = 8; }, false},
    {"TwoBytes", [](Bytes& b) { b.resize(2); }, false},
    {"Empty", [](Bytes& b) { b.clear(); }, false},
    {"BootAreaWithoutTrailer", [](Bytes& b) { b.resize(256); }, false},
    {"RelocationPastTheCode", [](Bytes& b) { b[257] = 0xFF; }, false},
};

TEST(NoDosLoaders, ResourceIsCheckedAgainstItsLengthFormula) {
  for (const ResourceCase& c : kResourceCases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = resourceBytes(274);
    ASSERT_EQ(bytes.size(), 256u + 15 + 2 * bytes[256]);
    c.change(bytes);
    if (c.valid) {
      EXPECT_NO_THROW(atr::parseLoaderResource(bytes));
    } else {
      try {
        atr::parseLoaderResource(bytes);
        ADD_FAILURE() << "accepted";
      } catch (const atr::AtrError& e) {
        EXPECT_STREQ(e.what(), "NoDOS loader resource missing");
      }
    }
  }
  EXPECT_THROW(atr::loadLoaderResource(273), atr::AtrError) << "no such resource";
}

// --- patches ------------------------------------------------------------------------

TEST(NoDosLoaders, RelocationToPage5MovesEveryLoaderAddressByOnePage) {
  const LoaderResource original = atr::loadLoaderResource(274);
  LoaderResource r = original;
  r.relocate(5);
  EXPECT_EQ(r.bootCode[2] | (r.bootCode[3] << 8), 0x0500);
  EXPECT_EQ(r.bootCode[5], original.bootCode[5] + 1) << "DOSINI";
  for (std::size_t i = 0; i < r.bootCode.size(); ++i) {
    const bool relocated =
        std::find(r.relocations.begin(), r.relocations.end(), i) != r.relocations.end();
    EXPECT_EQ(r.bootCode[i], static_cast<std::uint8_t>(original.bootCode[i] + (relocated ? 1 : 0)))
        << "offset " << i;
  }
}

struct PatchCase {
  std::string name;
  int id;
  std::function<void(LoaderResource&)> patch;
};

const PatchCase kPatchCases[] = {
    // (A one-page loader's relocated bytes are all equal and even in number:
    // their XOR never changes. Two pages show the check byte at work.)
    {"Relocation", 275, [](LoaderResource& r) { r.relocate(0x9E); }},
    {"FlashOff", 245, [](LoaderResource& r) { r.disableFlash(); }},
    {"SpinnerOff", 248, [](LoaderResource& r) { r.disableSpinner(); }},
    {"FirstSectorAfterPicture", 246, [](LoaderResource& r) { r.setFirstSector(5 + 8); }},
    {"Everything", 249,
     [](LoaderResource& r) {
       r.relocate(0x40);
       r.disableFlash();
       r.disableSpinner();
       r.setFirstSector(7 + 8);
     }},
};

TEST(NoDosLoaders, CheckByteIsSetAfterEveryPatch) {
  for (const PatchCase& c : kPatchCases) {
    SCOPED_TRACE(c.name);
    LoaderResource r = atr::loadLoaderResource(c.id);
    c.patch(r);
    ASSERT_NE(xorOf(r.bootCode), 0x5A) << "the patch changes the area";
    r.setCheckByte();
    EXPECT_EQ(xorOf(r.bootCode), 0x5A);
    EXPECT_EQ(std::string(r.bootCode.end() - 5, r.bootCode.end()), "NoDOS");
  }
}

TEST(NoDosLoaders, FlashAndSpinnerBecomeNopsAndFirstSectorIsSet) {
  LoaderResource r = atr::loadLoaderResource(249);
  r.disableFlash();
  r.disableSpinner();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.bootCode[r.flashOffset + i], 0xEA);
    EXPECT_EQ(r.bootCode[r.spinnerCallOffset + i], 0xEA);
  }
  LoaderResource plain = atr::loadLoaderResource(274);
  const Bytes before = plain.bootCode;
  plain.disableSpinner();
  EXPECT_EQ(plain.bootCode, before) << "a loader without a spinner has no call to remove";
  // With a picture the current sector starts at the last picture sector.
  r.setFirstSector(7 + 8);
  EXPECT_EQ(r.bootCode[r.sectorPatchOffset] | (r.bootCode[r.sectorPatchOffset + 1] << 8), 15);
}

// --- preamble and progress bar ------------------------------------------------------------

struct Segment {
  std::uint16_t start;
  std::uint16_t end;
  std::size_t data;
};

std::vector<Segment> segmentsOf(const Bytes& stream) {
  std::vector<Segment> out;
  std::size_t at = 2;
  while (at + 4 <= stream.size()) {
    Segment s{static_cast<std::uint16_t>(stream[at] | (stream[at + 1] << 8)),
              static_cast<std::uint16_t>(stream[at + 2] | (stream[at + 3] << 8)), at + 4};
    out.push_back(s);
    at = s.data + (s.end - s.start + 1u);
  }
  EXPECT_EQ(at, stream.size());
  return out;
}

TEST(NoDosPreamble, PreambleHasRunAddressBasicOffAndLoadingTextWhenAsked) {
  const LoaderResource loader = atr::loadLoaderResource(245);
  Bytes stream;
  atr::ProgressPatch progress;
  atr::writePreamble(stream, 0x2345, true, true, 0, -1, -1, 0, loader, progress);
  const auto segments = segmentsOf(stream);
  ASSERT_EQ(segments.size(), 5u);
  EXPECT_EQ(stream[0], 0xFF);
  EXPECT_EQ(segments[0].start, 0x02E0);
  EXPECT_EQ(stream[segments[0].data] | (stream[segments[0].data + 1] << 8), 0x2345);
  EXPECT_EQ(segments[1].start, 0x0600);
  EXPECT_EQ(segments[1].end, 0x063E);
  EXPECT_EQ(segments[2].start, 0x02E2);
  EXPECT_EQ(stream[segments[2].data] | (stream[segments[2].data + 1] << 8), 0x0600);
  EXPECT_EQ(segments[3].start, 0x0640);
  EXPECT_LE(segments[3].end, 0x06FF);
  EXPECT_EQ(segments[4].start, 0x02E2);
  EXPECT_EQ(stream[segments[4].data] | (stream[segments[4].data + 1] << 8), 0x0640);
  EXPECT_EQ(progress.initEnd, segments[3].data + (segments[3].end - segments[3].start));
  EXPECT_EQ(progress.barPosition, 570);
  EXPECT_EQ(progress.barLength, 20);
  ASSERT_TRUE(progress.textCells);
  const std::string text(stream.begin() + static_cast<std::ptrdiff_t>(*progress.textCells - 19),
                         stream.begin() + static_cast<std::ptrdiff_t>(*progress.textCells + 21));
  EXPECT_EQ(text, std::string("Loading /\x9B\x9B       [") + std::string(20, ' ') + "]");

  // Without BASIC-off routine or loading display only the run address.
  stream.clear();
  atr::writePreamble(stream, 0x2000, false, false, 0, -1, -1, 0, atr::loadLoaderResource(274),
                     progress);
  EXPECT_EQ(stream, (Bytes{0xFF, 0xFF, 0xE0, 0x02, 0xE1, 0x02, 0x00, 0x20}));
  EXPECT_EQ(progress.barLength, 0);
}

struct ProgressCase {
  std::string name;
  std::uint32_t sectorsAfterInit; // R
  int cells;                      // C
  std::uint32_t prefill;
  std::uint16_t accumulator;
  std::uint16_t step;
};

const ProgressCase kProgressCases[] = {
    {"TenSectorsTwentyCells", 10, 20, 10, 10, 0xFFFF},
    {"HundredSectorsTwentyCells", 100, 20, 0, 20, 13107},
    {"AsManySectorsAsCells", 20, 20, 0, 20, 0xFFFF},
    {"NoSectorAfterTheInit", 0, 20, 20, 0, 0},
    {"ThreeSectorsSevenCells", 3, 7, 4, 3, 0xFFFF},
    {"ThousandSectorsTwelveCells", 1000, 12, 0, 12 * 65536 - 786 * 1000, 786},
};

void expectProgress(const ProgressCase& c) {
  const LoaderResource loader = atr::loadLoaderResource(246);
  Bytes stream;
  atr::ProgressPatch progress;
  Bytes picture(960, 0);
  atr::writePreamble(stream, 0x2000, true, false, 6, 100, 400, c.cells, loader, progress);
  ASSERT_EQ(progress.barLength, c.cells);
  ASSERT_FALSE(progress.textCells);
  // The INIT segment and the INITAD segment after it end in the stream's
  // second sector: R counts the sectors after that one.
  ASSERT_EQ((progress.initEnd + 6) / 128, 1u);
  const std::uint32_t first = 14;
  atr::setProgressParameters(stream, progress, first, first + 1 + c.sectorsAfterInit, picture);
  auto at = [&](std::size_t offset) { return stream[progress.parameterCode + offset]; };
  EXPECT_EQ(at(1) | (at(6) << 8), c.accumulator);
  EXPECT_EQ(at(11) | (at(16) << 8), c.step);
  const std::uint32_t pointer =
      stream[progress.pointerCode + 4] | (stream[progress.pointerCode + 11] << 8);
  EXPECT_EQ(pointer, 400 + c.prefill);
  for (int i = 0; i < 960; ++i) {
    const bool cell = i >= 400 && i < 400 + static_cast<int>(c.prefill);
    EXPECT_EQ(picture[i], cell ? 0x0E : 0) << "screen offset " << i;
  }
  // Stepping the 16-bit accumulator as the loader does draws C cells in all,
  // the last one with the last sector.
  std::uint32_t acc = c.accumulator;
  std::uint32_t drawn = c.prefill;
  for (std::uint32_t s = 1; s <= c.sectorsAfterInit; ++s) {
    acc += c.step;
    drawn += acc >> 16;
    acc &= 0xFFFF;
    if (s + 1 == c.sectorsAfterInit) {
      EXPECT_EQ(drawn, static_cast<std::uint32_t>(c.cells) - 1);
    }
  }
  EXPECT_EQ(drawn, static_cast<std::uint32_t>(c.cells));
}

TEST(NoDosPreamble, BarIsFullExactlyWithTheLastSector) {
  for (const ProgressCase& c : kProgressCases) {
    SCOPED_TRACE(c.name);
    expectProgress(c);
  }
}

TEST(NoDosPreamble, PrefilledCellsGoIntoTheLoadingText) {
  const LoaderResource loader = atr::loadLoaderResource(245);
  Bytes stream;
  atr::ProgressPatch progress;
  atr::writePreamble(stream, 0x2000, true, true, 0, -1, -1, 0, loader, progress);
  const std::uint32_t ran = 4 + static_cast<std::uint32_t>((progress.initEnd + 6) / 128);
  atr::setProgressParameters(stream, progress, 4, ran + 15, {});
  const std::string cells(stream.begin() + static_cast<std::ptrdiff_t>(*progress.textCells),
                          stream.begin() + static_cast<std::ptrdiff_t>(*progress.textCells + 21));
  EXPECT_EQ(cells, "..... " + std::string(14, ' ') + "]");
}

TEST(NoDosPreamble, InitAdSegmentInTheNextSectorIsNotCountedTwice) {
  // The routine runs only once its INITAD segment has been read: when that
  // segment ends in the next sector, the bar starts counting after it.
  atr::ProgressPatch progress;
  progress.pointerCode = 0;
  progress.parameterCode = 20;
  progress.barPosition = 100;
  progress.barLength = 10;
  progress.initEnd = 124; // INITAD segment 125-130: the next sector
  Bytes stream(40, 0);
  for (int i = 0; i < 4; ++i) {
    stream[20 + 5 * i] = 0xA9;
  }
  Bytes picture(960, 0);
  atr::setProgressParameters(stream, progress, 10, 16, picture); // sectors 12 to 16 draw
  EXPECT_EQ(stream[21], 5) << "accumulator: 5 sectors";
  EXPECT_EQ(stream[4], 105) << "5 cells drawn in advance";
}

// --- the INIT routines and the menu program -------------------------------------------------

TEST(NoDosResources, BasicOffRoutineAndMenuProgramKeepTheirFixedPoints) {
  EXPECT_EQ(resourceBytes(280).size(), 63u);
  const Bytes menu = resourceBytes(247);
  ASSERT_GT(menu.size(), 153u);
  EXPECT_EQ(menu[0], 0x4C) << "JMP over the table";
  EXPECT_EQ(menu[1] | (menu[2] << 8), 0x0700 + 153);
  EXPECT_EQ(std::string(menu.begin() + 3, menu.begin() + 7), "MENU");
  for (int i = 7; i < 153; ++i) {
    EXPECT_EQ(menu[i], 0) << "table byte " << i;
  }
  EXPECT_LT(0x0700 + menu.size() + 960, 0x1000u);
}

} // namespace
