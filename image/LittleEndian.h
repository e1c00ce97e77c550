#pragma once
// The one set of little-endian readers and writers for disk structures. Every
// access is bounds-checked: a read or write past the end of the span throws
// instead of touching memory it does not own.
#include "platform/AtrError.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace atr::le {

inline void checkRange(std::size_t size, std::size_t at, std::size_t width) {
  if (at > size || width > size - at) {
    throw AtrError("structure extends beyond its data");
  }
}

inline std::uint8_t u8(std::span<const std::uint8_t> b, std::size_t at) {
  checkRange(b.size(), at, 1);
  return b[at];
}

inline std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) {
  checkRange(b.size(), at, 2);
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

inline std::uint32_t u24(std::span<const std::uint8_t> b, std::size_t at) {
  checkRange(b.size(), at, 3);
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16);
}

inline std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  checkRange(b.size(), at, 4);
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

inline void put8(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  checkRange(b.size(), at, 1);
  b[at] = static_cast<std::uint8_t>(v);
}

inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  checkRange(b.size(), at, 2);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put24(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  checkRange(b.size(), at, 3);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 16);
}

inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  checkRange(b.size(), at, 4);
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 16);
  b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

} // namespace atr::le
