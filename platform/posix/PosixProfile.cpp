// Profile (INI) files on POSIX, with the semantics of the Windows profile
// functions that the settings rely on: sections and keys are matched without
// regard to case, whitespace around keys and values is ignored, a value in
// matching quotes loses them, lines we do not touch are written back as they
// were, and a missing file reads as empty.
#include "platform/posix/PosixPath.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace atr::platform {

namespace {

std::string trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) {
    ++b;
  }
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) {
    --e;
  }
  return std::string(s.substr(b, e - b));
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') {
      x = static_cast<char>(x - 32);
    }
    if (y >= 'a' && y <= 'z') {
      y = static_cast<char>(y - 32);
    }
    if (x != y) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> readLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// "[name]" -> name, or nullopt when the line is no section header.
std::optional<std::string> sectionName(const std::string& line) {
  std::string t = trim(line);
  if (t.size() < 2 || t.front() != '[') {
    return std::nullopt;
  }
  std::size_t close = t.find(']');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  return trim(std::string_view(t).substr(1, close - 1));
}

// Splits "key = value"; nullopt for lines without "=".
std::optional<std::pair<std::string, std::string>> keyValue(const std::string& line) {
  std::size_t eq = line.find('=');
  if (eq == std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(trim(std::string_view(line).substr(0, eq)),
                        trim(std::string_view(line).substr(eq + 1)));
}

// Index range of the section's lines (after its header), or nullopt.
struct SectionRange {
  std::size_t header;
  std::size_t end;
};
std::optional<SectionRange> findSection(const std::vector<std::string>& lines,
                                        std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto name = sectionName(lines[i]);
    if (name && equalNoCase(*name, section)) {
      std::size_t end = i + 1;
      while (end < lines.size() && !sectionName(lines[end])) {
        ++end;
      }
      return SectionRange{i, end};
    }
  }
  return std::nullopt;
}

std::optional<std::string> lookup(const HostString& path, std::u16string_view section,
                                  std::u16string_view key) {
  if (path.empty()) {
    return std::nullopt;
  }
  auto lines = readLines(nativePath(path));
  std::string sec = utf16ToUtf8(section);
  std::string k = utf16ToUtf8(key);
  auto range = findSection(lines, sec);
  if (!range) {
    return std::nullopt;
  }
  for (std::size_t i = range->header + 1; i < range->end; ++i) {
    auto kv = keyValue(lines[i]);
    if (kv && equalNoCase(kv->first, k)) {
      std::string v = kv->second;
      if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
      }
      return v;
    }
  }
  return std::nullopt;
}

} // namespace

int profileInt(std::u16string_view section, std::u16string_view key, int fallback,
               const HostString& path) {
  auto value = lookup(path, section, key);
  if (!value) {
    return fallback;
  }
  // Leading decimal digits (or 0x and hex digits); anything else reads as 0.
  const std::string& v = *value;
  std::size_t i = 0;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) {
    negative = v[i] == '-';
    ++i;
  }
  long long n = 0;
  if (i + 1 < v.size() && v[i] == '0' && (v[i + 1] == 'x' || v[i + 1] == 'X')) {
    for (i += 2; i < v.size() && std::isxdigit(static_cast<unsigned char>(v[i])); ++i) {
      int d = std::isdigit(static_cast<unsigned char>(v[i])) ? v[i] - '0'
                                                             : (std::toupper(v[i]) - 'A' + 10);
      n = (n * 16 + d) & 0xFFFFFFFFLL;
    }
  } else {
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
      n = (n * 10 + (v[i] - '0')) & 0xFFFFFFFFLL;
    }
  }
  return static_cast<int>(static_cast<std::uint32_t>(negative ? -n : n));
}

HostString profileString(std::u16string_view section, std::u16string_view key,
                         std::u16string_view fallback, std::size_t bufferSize,
                         const HostString& path) {
  HostString result;
  if (auto value = lookup(path, section, key)) {
    result = utf8ToUtf16(*value);
  } else {
    result = HostString(fallback);
  }
  if (bufferSize == 0) {
    return {};
  }
  if (result.size() > bufferSize - 1) {
    result.resize(bufferSize - 1);
  }
  return result;
}

bool profileWrite(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                  const HostString& path) {
  if (path.empty()) {
    return false;
  }
  std::string file = nativePath(path);
  auto lines = readLines(file);
  std::string sec = utf16ToUtf8(section);
  std::string k = utf16ToUtf8(key);
  std::string line = k + "=" + utf16ToUtf8(value);
  auto range = findSection(lines, sec);
  if (!range) {
    if (!lines.empty() && !trim(lines.back()).empty()) {
      lines.emplace_back();
    }
    lines.push_back("[" + sec + "]");
    lines.push_back(line);
  } else {
    bool replaced = false;
    std::size_t lastKey = range->header;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
      auto kv = keyValue(lines[i]);
      if (!kv) {
        continue;
      }
      lastKey = i;
      if (equalNoCase(kv->first, k)) {
        lines[i] = line;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastKey + 1), line);
    }
  }
  std::ostringstream out;
  for (const auto& l : lines) {
    out << l << "\n";
  }
  std::string text = out.str();
  ReplacementFile f;
  return f.begin(path) == WriteStatus::Ok &&
         f.write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) &&
         f.commit() == WriteStatus::Ok;
}

} // namespace atr::platform
