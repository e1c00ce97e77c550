#include "image/ImageLock.h"

#include "platform/AtrError.h"

namespace atr {

platform::ChangeLock lockImageForChange(const std::u16string& path, bool createMissing,
                                        std::chrono::milliseconds wait) {
  platform::ChangeLock lock;
  switch (lock.acquire(path, createMissing, wait)) {
  case platform::ChangeLock::Status::Locked:
    return lock;
  case platform::ChangeLock::Status::Busy:
    throw AtrError("the image is being changed by another program");
  case platform::ChangeLock::Status::ReadOnly:
    throw AtrError("image file is read-only");
  case platform::ChangeLock::Status::Failed:
    break;
  }
  throw AtrError("cannot write image file: " + lock.error());
}

} // namespace atr
