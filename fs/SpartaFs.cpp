// SpartaDOS: not built into this version yet.
#include "fs/Detection.h"

namespace atr {

std::unique_ptr<FileSystem> createSpartaFs(DiskImage &, std::uint32_t, std::uint32_t) {
  return nullptr;
}

} // namespace atr
