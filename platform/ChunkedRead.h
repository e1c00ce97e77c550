#pragma once
// Reading a whole file in 64 KiB chunks until a read returns nothing; a read
// error simply ends the data. Shared by both platform implementations, which
// supply the read of one chunk: read(buffer, count, got) -> false on error,
// where got < count without an error means the file ended.
// When the caller knows the file's size, the first read takes all of it into
// a buffer of that size (with room for a chunk more, should the file have
// grown), so a big file is neither copied nor reallocated on its way in.
// That room is made by reserve(data, count) on the empty buffer: a platform
// may ask there for memory that suits a big buffer.
#include "platform/Bytes.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>

namespace atr::platform {

struct PlainReserve {
  void operator()(Bytes& data, std::size_t count) const { data.reserve(count); }
};

template <class ReadChunk, class Reserve = PlainReserve>
Bytes readInChunks(ReadChunk read, std::size_t expectedSize = 0, Reserve reserve = {}) {
  Bytes data;
  constexpr std::size_t kChunk = 65536;
  std::size_t next = kChunk;
  if (expectedSize > 0) {
    reserve(data, expectedSize + kChunk);
    next = expectedSize;
  }
  for (;;) {
    std::size_t old = data.size();
    data.resize(old + next);
    std::size_t got = 0;
    bool ok = read(data.data() + old, next, got);
    data.resize(old + got);
    if (!ok || got == 0) {
      return data;
    }
    next = kChunk;
  }
}

// The head first, then the rest straight into a buffer of its own. A file
// that ends (or fails) inside the head has no rest.
template <class ReadChunk, class Reserve = PlainReserve>
SplitFile readSplitInChunks(ReadChunk read, std::size_t headCount, std::size_t expectedSize = 0,
                            Reserve reserve = {}) {
  SplitFile file;
  file.head.resize(headCount);
  std::size_t got = 0;
  const bool ok = read(file.head.data(), headCount, got);
  file.head.resize(got);
  if (ok && got == headCount) {
    file.rest =
        readInChunks(read, expectedSize > headCount ? expectedSize - headCount : 0, reserve);
  }
  return file;
}

} // namespace atr::platform
