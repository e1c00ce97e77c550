// Every file system through openFileSystem, on disks described as sector
// patches so that small inputs reach deep structures.
#include "fuzz/HarnessSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  atr::DiskImage image = atr::fuzz::imageFromPatches({data, size});
  atr::fuzz::exerciseFileSystem(image);
  return 0;
}
