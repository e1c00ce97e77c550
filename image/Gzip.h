#pragma once
// gzip streams (RFC 1952) through zlib: compressed disk images (.atr.gz,
// .atz, .xfd.gz, .xfz) are one gzip file holding a whole ATR or XFD file.
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace atr {

inline bool isGzip(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// Unpacks a gzip file (several members one after another are joined).
// Throws AtrError "damaged compressed image" for a broken or truncated
// stream and "compressed image unpacks to more than " + limit + " bytes"
// when the output would grow past limit.
Bytes gunzip(std::span<const std::uint8_t> packed, std::size_t limit);

// Packs bytes as one gzip member.
Bytes gzip(std::span<const std::uint8_t> plain);

} // namespace atr
