// The parts of OutputFile that do not depend on the operating system; each
// platform implements create, write, setLastWriteTime and close.
#include "platform/Platform.h"

namespace atr::platform {

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { close(); }

} // namespace atr::platform
