#pragma once
#include "platform/AtrError.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace atr {

enum class ImageKind : std::uint32_t { Atr = 0, Atx = 1, Cas = 2 };

// A block of a Turbo 2000 tape.
struct TurboBlock {
  std::uint8_t flagByte = 0;
  bool checksumOk = false;
  Bytes data;
};

// One disk or tape image held whole in memory, with sector access by 1-based
// sector number. ATR images are read and written; ATX and CAS images are
// converted to the same shape and are read-only.
//
// The file kind is told by its first bytes: "AT8X" (ATX, at least 48 bytes),
// "FUJI" (CAS), $96 $02 (ATR).
class DiskImage {
public:
  Bytes header;
  // Grows only with a value for the new bytes: resize(n, 0).
  SectorBytes data;
  std::uint16_t sectorSize = 128;
  std::uint32_t sectorCount = 0;
  ImageKind kind = ImageKind::Atr;
  std::vector<Bytes> tapeFiles;
  std::vector<TurboBlock> turboBlocks;
  bool fullBootSectors = false;

  // Reads and parses an image file.
  void open(const std::u16string& path);
  // Parses a whole image file held in memory.
  void load(std::span<const std::uint8_t> bytes);

  // Sector access is defined here, small enough to be inlined: walks along
  // sector chains call it once per sector.
  std::size_t sectorOffset(std::uint32_t n) const {
    if (n == 0 || n > sectorCount) {
      throwOutOfRange(n);
    }
    if (sectorSize == 256 && !fullBootSectors) {
      return n <= 3 ? (n - 1) * 128u : 384u + static_cast<std::size_t>(n - 4) * 256u;
    }
    return static_cast<std::size_t>(n - 1) * sectorSize;
  }
  std::uint32_t sectorLength(std::uint32_t n) const {
    return (sectorSize == 256 && n <= 3) ? 128 : sectorSize;
  }
  // The logical bytes of sector n (sectorLength(n) of them), in place.
  std::span<std::uint8_t> sector(std::uint32_t n) {
    const std::size_t at = sectorOffset(n);
    const std::size_t length = sectorLength(n);
    if (at + length > data.size()) {
      // Only a DiskImage filled by hand can get here; loading keeps the data whole.
      throwOutOfRange(n);
    }
    return {data.data() + at, length};
  }
  std::span<const std::uint8_t> sector(std::uint32_t n) const {
    return const_cast<DiskImage*>(this)->sector(n);
  }

  // Writes the image through path + ".tmp", which then replaces path.
  void save(const std::u16string& path) const;
  // The whole file as save() writes it.
  Bytes imageBytes() const;

private:
  [[noreturn]] static void throwOutOfRange(std::uint32_t n);
  void loadAtr(std::span<const std::uint8_t> bytes);
  // Header and data in place: the data is cut or padded to the header's size.
  void settleAtrData();
  // ATX: the tracks' sector lists turned into a plain sector image.
  void loadAtx(std::span<const std::uint8_t> bytes);
  // CAS: the tape's standard records and turbo blocks, and a small sector
  // image made from the first file.
  void loadCas(std::span<const std::uint8_t> bytes);
  // The header of a converted image: ATR magic and the sector size.
  void setBuiltHeader(std::uint16_t size);
  void settleGeometry();
  Bytes refreshedHeader() const;
};

} // namespace atr
