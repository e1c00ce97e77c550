// Atari DOS XE: not built into this version yet.
#include "fs/Detection.h"

namespace atr {

std::unique_ptr<FileSystem> createDosXeFs(DiskImage &) { return nullptr; }

} // namespace atr
