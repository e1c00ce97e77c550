// DiskImage::load on whole image files (ATR, XFD, DCM, gzip, ATX, CAS),
// then the file systems on top.
#include "fuzz/HarnessSupport.h"

#include <cstdlib>

namespace {

// Images above this size (a 1440-sector double-density disk is 368,640
// bytes) are left out: each costs the fuzzer as much as a thousand small
// ones, and an ATR header or a gzip stream of a few bytes asks for up to
// 256 MiB. The big images have tests of their own, and the sector-patch
// harness reaches the big disks' structures.
constexpr std::size_t kMostSectorBytes = 512 * 1024;

// An ATR header that asks for more sector data than that.
bool asksForABigImage(const std::uint8_t* data, std::size_t size) {
  if (size < 16 || data[0] != 0x96 || data[1] != 0x02) {
    return false;
  }
  const std::size_t paragraphs = data[2] | (data[3] << 8) | (std::size_t{data[6]} << 16);
  return paragraphs * 16 > kMostSectorBytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (asksForABigImage(data, size)) {
    return 0;
  }
  atr::DiskImage image;
  try {
    image.load({data, size});
  } catch (const atr::AtrError&) {
    return 0;
  }
  if (image.data.size() > kMostSectorBytes) {
    return 0;
  }
  // Every sector is reachable, and what would be saved loads back the same.
  for (std::uint32_t n = 1; n <= image.sectorCount; ++n) {
    if (image.sector(n).size() != image.sectorLength(n)) {
      std::abort();
    }
  }
  atr::Bytes saved = image.imageBytes();
  atr::DiskImage again;
  again.load(saved);
  if (again.data != image.data || again.sectorCount != image.sectorCount) {
    std::abort();
  }
  // A writable image reads back the same from the file that save writes
  // (headerless, compressed); a plain ATR file is the image as an ATR file,
  // loaded back above. A headerless disk whose first sectors also read as a
  // DiskComm archive is taken for one: nothing tells them apart.
  if (image.kind == atr::ImageKind::Atr) {
    atr::Bytes file = image.fileBytes();
    if (image.container == atr::ImageContainer::Atr && !image.gzipped) {
      if (file != saved) {
        std::abort();
      }
    } else {
      atr::DiskImage reread;
      reread.load(file);
      const bool takenForDcm =
          reread.kind == atr::ImageKind::Dcm && image.container == atr::ImageContainer::Xfd;
      if (!takenForDcm && (reread.data != image.data || reread.container != image.container ||
                           reread.gzipped != image.gzipped)) {
        std::abort();
      }
    }
  }
  atr::fuzz::exerciseFileSystem(image);
  return 0;
}
