// The Atari DOS 2 family: not built into this version yet.
#include "fs/Detection.h"

namespace atr {

std::unique_ptr<FileSystem> createDos2Fs(DiskImage &, const Dos2Layout &) { return nullptr; }

} // namespace atr
