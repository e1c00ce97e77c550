// DiskImage::load on whole image files (ATR, XFD, DCM, gzip, ATX, CAS),
// then the file systems on top.
#include "fuzz/HarnessSupport.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  atr::DiskImage image;
  try {
    image.load({data, size});
  } catch (const atr::AtrError&) {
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
  // (headerless, compressed). A headerless disk whose first sectors also
  // read as a DiskComm archive is taken for one: nothing tells them apart.
  if (image.kind == atr::ImageKind::Atr) {
    atr::DiskImage reread;
    reread.load(image.fileBytes());
    const bool takenForDcm =
        reread.kind == atr::ImageKind::Dcm && image.container == atr::ImageContainer::Xfd;
    if (!takenForDcm && (reread.data != image.data || reread.container != image.container ||
                         reread.gzipped != image.gzipped)) {
      std::abort();
    }
  }
  atr::fuzz::exerciseFileSystem(image);
  return 0;
}
