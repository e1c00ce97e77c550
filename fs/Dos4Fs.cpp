// Atari DOS 4: not built into this version yet.
#include "fs/Detection.h"

namespace atr {

std::unique_ptr<FileSystem> createDos4Fs(DiskImage &, const Dos4Geometry &) { return nullptr; }

} // namespace atr
