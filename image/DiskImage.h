#pragma once
#include "platform/AtrError.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

enum class ImageKind : std::uint32_t { Atr = 0, Atx = 1, Cas = 2, Dcm = 3 };

// How the sectors of a writable image are stored in its file: after a 16-byte
// ATR header, or headerless (XFD). Either may be gzip-compressed as a whole.
enum class ImageContainer : std::uint8_t { Atr, Xfd };

// The largest image file taken: an ATR header and the most sector data its
// 24-bit paragraph count can describe. A compressed image may not unpack to
// more (a small file that unpacks to gigabytes is refused).
constexpr std::size_t kLargestImageFile = 16 + 16 * std::size_t{0xFFFFFF};

// A file of a tape's standard records. When a record's checksum failed, the
// file holds its bytes as read and damagedAt tells where that record's bytes
// begin (the file's length for a failed end-of-file record).
struct TapeFile {
  Bytes data;
  std::optional<std::size_t> damagedAt;
  bool operator==(const TapeFile&) const = default;
};

// A block of a Turbo 2000 tape.
struct TurboBlock {
  std::uint8_t flagByte = 0;
  bool checksumOk = false;
  Bytes data;
};

// How a disk image is stored in its file.
struct ImageForm {
  ImageContainer container = ImageContainer::Atr;
  bool gzipped = false;
};

// The form that a file name asks for by its ending, in any letter case:
// .atr, .xfd, .atz and .atr.gz, .xfz and .xfd.gz; nullopt for any other.
std::optional<ImageForm> imageFormForName(std::u16string_view path);

// One disk or tape image held whole in memory, with sector access by 1-based
// sector number. ATR images are read and written; ATX and CAS images are
// converted to the same shape and are read-only.
//
// The file kind is told by its first bytes: "AT8X" (ATX, at least 48 bytes),
// "FUJI" (CAS), $96 $02 (ATR), $1F $8B (gzip, holding an ATR or XFD image),
// $FA or $F9 and a first-pass byte (DCM); a file with none of them is a
// headerless XFD image when its size is a whole disk. ATR and XFD images,
// also compressed ones, are written back in the form they were read in; DCM
// images are read-only.
class DiskImage {
public:
  Bytes header;
  // Grows only with a value for the new bytes: resize(n, 0).
  SectorBytes data;
  std::uint16_t sectorSize = 128;
  std::uint32_t sectorCount = 0;
  ImageKind kind = ImageKind::Atr;
  std::vector<TapeFile> tapeFiles;
  std::vector<TurboBlock> turboBlocks;
  bool fullBootSectors = false;
  ImageContainer container = ImageContainer::Atr;
  bool gzipped = false;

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

  // Writes the image file whole beside path and puts it in place of the old
  // one in one step (platform::ReplacementFile): "image file is read-only",
  // "cannot write image file: " or "cannot replace image file: " and the
  // system's reason; the file at path is then as it was.
  void save(const std::u16string& path) const;
  // The image as an ATR file: the header with its sizes refreshed, then the data.
  Bytes imageBytes() const;
  // The whole file as save() writes it: the ATR file, or the headerless
  // sectors of an XFD image, gzip-compressed when the image was read so.
  Bytes fileBytes() const;
  // What the file is, for people: "ATR", "XFD", "DCM", "ATX" or "CAS", with
  // " (gzip)" after a compressed one.
  std::string formatName() const;
  // Makes the image an ATR or XFD image (uncompressed) of the same sectors;
  // the next save writes that form. Refuses a tape.
  void convertTo(ImageContainer target);

private:
  [[noreturn]] static void throwOutOfRange(std::uint32_t n);
  // An ATR image until the file says otherwise: no tape, no XFD, no gzip.
  void resetKind();
  void loadAtr(std::span<const std::uint8_t> bytes);
  // Header and data in place: the data is cut or padded to the header's size.
  void settleAtrData();
  // ATX: the tracks' sector lists turned into a plain sector image.
  void loadAtx(std::span<const std::uint8_t> bytes);
  // CAS: the tape's standard records and turbo blocks, and a small sector
  // image made from the first file.
  void loadCas(std::span<const std::uint8_t> bytes);
  // A disk image by its content: ATR, gzip (when mayBeCompressed), DCM or
  // headerless.
  void loadDisk(std::span<const std::uint8_t> bytes, bool mayBeCompressed);
  // gzip: the file unpacked (bounded by kLargestImageFile) and read as
  // the ATR, XFD or DCM image it holds.
  void loadGzip(std::span<const std::uint8_t> bytes);
  // DCM (DiskComm): the passes decoded into a plain sector image.
  void loadDcm(std::span<const std::uint8_t> bytes);
  // Headerless sectors; the geometry follows from the size.
  void loadXfd(std::span<const std::uint8_t> bytes);
  // The header of a converted image: ATR magic and the sector size.
  void setBuiltHeader(std::uint16_t size);
  void settleGeometry();
  Bytes refreshedHeader() const;
};

} // namespace atr
