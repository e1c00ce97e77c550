// NoDOS disks whose streams come from the input: menus pointing anywhere,
// compressed segments, streams without an end mark. Listing never fails;
// every program listed as sound reads back with the size it was listed with,
// and every one listed as damaged fails alone.
#include "fs/FileSystem.h"
#include "fuzz/HarnessSupport.h"
#include "nodos/NoDosFormat.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  atr::DiskImage image = atr::fuzz::noDosImageFromInput({data, size});
  if (!atr::isNoDosDisk(image)) {
    std::abort();
  }
  auto fs = atr::openFileSystem(image);
  std::string description = fs->dosName();
  if (description.rfind("NoDOS (", 0) != 0) {
    std::abort();
  }
  for (const atr::FileEntry& entry : fs->list(false)) {
    try {
      if (fs->read(entry).size() != entry.size || entry.size > atr::kNoDosMaxFileSize ||
          entry.chainDamaged) {
        std::abort();
      }
    } catch (const atr::AtrError&) {
      if (!entry.chainDamaged) {
        std::abort();
      }
    }
  }
  return 0;
}
