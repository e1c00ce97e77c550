// NoDOS disks whose streams come from the input: menus pointing anywhere,
// compressed segments, streams without an end mark. Every listed program
// reads back with the size it was listed with.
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
  try {
    for (const atr::FileEntry& entry : fs->list(false)) {
      if (fs->read(entry).size() != entry.size || entry.size > atr::kNoDosMaxFileSize) {
        std::abort();
      }
    }
  } catch (const atr::AtrError&) {
  }
  return 0;
}
