#include "platform/Platform.h"

namespace atr::platform {

HostString ownModuleDirectory() {
  HostString module = ownModulePath();
  std::size_t cut = module.find_last_of(u"\\/");
  return cut == HostString::npos ? HostString() : module.substr(0, cut);
}

} // namespace atr::platform
