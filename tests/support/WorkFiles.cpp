#include "support/WorkFiles.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <csignal>
#include <sys/resource.h>

namespace atr::test {

std::vector<std::string> workFilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (platform::isWorkFile(platform::utf8ToUtf16(e.path().filename().string()))) {
      found.push_back(std::filesystem::relative(e.path(), folder).string());
    }
  }
  return found;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  previous_ = limit.rlim_cur;
  handler_ = std::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_;
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, handler_);
}

} // namespace atr::test
