#pragma once
// Reading a whole file in 64 KiB chunks until a read returns nothing; a read
// error simply ends the data. Shared by both platform implementations, which
// supply the read of one chunk: read(buffer, count, got) -> false on error.
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>

namespace atr::platform {

template <class ReadChunk> Bytes readInChunks(ReadChunk read) {
  Bytes data;
  constexpr std::size_t kChunk = 65536;
  for (;;) {
    std::size_t old = data.size();
    data.resize(old + kChunk);
    std::size_t got = 0;
    bool ok = read(data.data() + old, kChunk, got);
    data.resize(old + got);
    if (!ok || got == 0) {
      return data;
    }
  }
}

} // namespace atr::platform
