#include "archive/ArchivePaths.h"

namespace atr {

std::string normaliseArchivePath(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/' || c == '>') {
      c = '\\';
    }
  }
  std::size_t start = out.find_first_not_of('\\');
  if (start == std::string::npos) {
    return {};
  }
  std::size_t end = out.find_last_not_of('\\');
  return out.substr(start, end - start + 1);
}

std::string joinArchivePath(std::string_view a, std::string_view b) {
  if (b.empty()) {
    return std::string(a);
  }
  if (a.empty()) {
    return std::string(b);
  }
  return std::string(a) + "\\" + std::string(b);
}

std::string parentPart(std::string_view s) {
  std::size_t cut = s.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(s.substr(0, cut));
}

std::string fileNamePart(std::string_view s) {
  std::size_t cut = s.rfind('\\');
  return std::string(cut == std::string_view::npos ? s : s.substr(cut + 1));
}

bool hasRelativeComponent(const std::string& path) {
  if (path.empty()) {
    return false;
  }
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('\\', start);
    std::string_view part = std::string_view(path).substr(
        start, end == std::string::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == "..") {
      return true;
    }
    if (end == std::string::npos) {
      return false;
    }
    start = end + 1;
  }
}

} // namespace atr
