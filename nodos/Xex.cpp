#include "nodos/Xex.h"

#include "platform/AtrError.h"
#include "platform/Text.h"

#include <algorithm>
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

// A damaged file: the message, and which file it is when there are several.
[[noreturn]] void refuse(std::string message, const platform::HostString& path, bool nameTheFile) {
  if (nameTheFile) {
    message += " (" + hostFileName(path) + ")";
  }
  throw AtrError(message);
}

} // namespace

Bytes readHostFile(const platform::HostString& path) {
  std::optional<Bytes> bytes = platform::readWholeFile(path);
  if (!bytes) {
    throw AtrError("cannot open " + platform::utf16ToUtf8(path));
  }
  return std::move(*bytes);
}

std::string hostFileName(const platform::HostString& path) {
  const std::string narrow = platform::utf16ToUtf8(path);
  const std::size_t cut = narrow.find_last_of("\\/:");
  return cut == std::string::npos ? narrow : narrow.substr(cut + 1);
}

XexFile parseXex(Bytes bytes, const platform::HostString& path, bool nameTheFile) {
  const std::string notXex = platform::utf16ToUtf8(path) + " is not a binary load file (XEX)";
  if (bytes.size() < 6 || bytes[0] != 0xFF || bytes[1] != 0xFF) {
    throw AtrError(notXex);
  }
  XexFile xex;
  const std::size_t size = bytes.size();
  std::size_t p = 0;
  while (p < size) {
    if (size - p >= 2 && bytes[p] == 0xFF && bytes[p + 1] == 0xFF) {
      p += 2;
      continue;
    }
    // Zeros to the end: a file padded to whole sectors, not a segment.
    if (std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.end(),
                    [](std::uint8_t b) { return b == 0; })) {
      if (xex.segments.empty()) {
        break;
      }
      const std::size_t zeros = size - p;
      refuse("XEX is padded with " + std::to_string(zeros) +
                 (zeros == 1 ? " zero byte" : " zero bytes") + " after its last segment",
             path, nameTheFile);
    }
    if (size - p < 4) {
      refuse("XEX is truncated (segment header)", path, nameTheFile);
    }
    const std::uint32_t start = word(bytes, p);
    const std::uint32_t end = word(bytes, p + 2);
    if (end < start || std::size_t{end - start} + 1 > size - p - 4) {
      refuse("XEX is truncated or damaged (segment $" + hex4(start) + "-$" + hex4(end) + ")", path,
             nameTheFile);
    }
    if (start == 0) {
      refuse("XEX segment starts at $0000, the NoDOS loader uses that as the end mark", path,
             nameTheFile);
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
  if (xex.segments.empty()) {
    throw AtrError(notXex + ": it has no segments");
  }
  xex.bytes = std::move(bytes);
  return xex;
}

} // namespace atr
