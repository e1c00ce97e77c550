#include "nodos/Xex.h"

#include "platform/AtrError.h"

#include <cstdio>
#include <string>

namespace atr {
namespace {

constexpr std::uint32_t kRunAddress = 0x02E0; // RUNAD

std::uint32_t word(const Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8);
}

std::string hex4(std::uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

} // namespace

Bytes readHostFile(const platform::HostString& path) {
  std::optional<Bytes> bytes = platform::readWholeFile(path);
  if (!bytes) {
    throw AtrError("cannot open " + platform::toNarrow(path));
  }
  return std::move(*bytes);
}

std::string hostFileName(const platform::HostString& path) {
  const std::string narrow = platform::toNarrow(path);
  const std::size_t cut = narrow.find_last_of("\\/:");
  return cut == std::string::npos ? narrow : narrow.substr(cut + 1);
}

XexFile parseXex(Bytes bytes, const platform::HostString& path) {
  if (bytes.size() < 6 || bytes[0] != 0xFF || bytes[1] != 0xFF) {
    throw AtrError(platform::toNarrow(path) + " is not a binary load file (XEX)");
  }
  XexFile xex;
  const std::size_t size = bytes.size();
  std::size_t p = 0;
  while (p < size) {
    if (size - p >= 2 && bytes[p] == 0xFF && bytes[p + 1] == 0xFF) {
      p += 2;
      continue;
    }
    if (size - p < 4) {
      throw AtrError("XEX is truncated (segment header)");
    }
    const std::uint32_t start = word(bytes, p);
    const std::uint32_t end = word(bytes, p + 2);
    if (end < start || std::size_t{end - start} + 1 > size - p - 4) {
      throw AtrError("XEX is truncated or damaged (segment $" + hex4(start) + "-$" + hex4(end) +
                     ")");
    }
    if (start == 0) {
      throw AtrError("XEX segment starts at $0000, the NoDOS loader uses that as the end mark");
    }
    const std::size_t data = p + 4;
    if (start <= kRunAddress && end > kRunAddress) {
      xex.runAddressValue = word(bytes, data + (kRunAddress - start));
      xex.hasRunAddress = true;
    }
    if (xex.segments.empty()) {
      xex.firstAddress = start;
    }
    xex.segments.push_back({start, end, data});
    p = data + (end - start) + 1;
  }
  xex.bytes = std::move(bytes);
  return xex;
}

} // namespace atr
