// Disks and tapes without a file system: not built into this version yet.
#include "fs/Detection.h"

namespace atr {

std::unique_ptr<FileSystem> createBootFs(DiskImage&) { return nullptr; }

} // namespace atr
