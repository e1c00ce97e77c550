#pragma once
// Reading a whole file in 64 KiB chunks until a read returns nothing; a read
// error simply ends the data. Shared by both platform implementations, which
// supply the read of one chunk at an offset: readAt(offset, buffer, count,
// got) -> false on error, where got < count without an error means the file
// ended. Reads come in file order, so a platform may ignore the offset for a
// file it cannot seek in (then the size is unknown, see below).
// When the caller knows the file's size, the first read takes all of it into
// a buffer of that size (with room for a chunk more, should the file have
// grown), so a big file is neither copied nor reallocated on its way in.
// That room is made by reserve(data, count) on the empty buffer: a platform
// may ask there for memory that suits a big buffer. A big file's second half
// is read at the same time as its first, on a thread of its own, through
// readElsewhere (same contract as readAt, callable on another thread while
// readAt runs); where no thread can be had, one read takes it all.
#include "platform/Bytes.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <thread>

namespace atr::platform {

struct PlainReserve {
  template <class Buffer> void operator()(Buffer& data, std::size_t count) const {
    data.reserve(count);
  }
};

constexpr std::size_t kReadChunk = 65536;
// From this size on a file is read in two halves at once: copying megabytes
// out of the system's file cache is limited by one core.
constexpr std::size_t kTwoReadsFrom = 4u * 1024u * 1024u;

template <class ReadAt, class ReadElsewhere>
bool readInHalves(ReadAt& readAt, ReadElsewhere& readElsewhere, std::uint64_t offset,
                  std::uint8_t* out, std::size_t count, std::size_t& got) {
  if (count < kTwoReadsFrom) {
    return readAt(offset, out, count, got);
  }
  const std::size_t half = count / 2 / kReadChunk * kReadChunk;
  bool secondOk = false;
  std::size_t secondGot = 0;
  std::optional<std::jthread> second;
  try {
    second.emplace(
        [&] { secondOk = readElsewhere(offset + half, out + half, count - half, secondGot); });
  } catch (const std::system_error&) {
    return readAt(offset, out, count, got);
  }
  const bool firstOk = readAt(offset, out, half, got);
  second.reset(); // joins
  if (!firstOk || got < half) {
    // The file failed or ended in the first half: what the second half found
    // does not follow on.
    return firstOk;
  }
  got += secondGot;
  return secondOk;
}

template <class Buffer, class ReadAt, class ReadElsewhere, class Reserve = PlainReserve>
Buffer readInChunks(ReadAt readAt, ReadElsewhere readElsewhere, std::uint64_t offset = 0,
                    std::size_t expectedSize = 0, Reserve reserve = {}) {
  Buffer data;
  if (expectedSize > 0) {
    reserve(data, expectedSize + kReadChunk);
    data.resize(expectedSize);
    std::size_t got = 0;
    const bool ok = readInHalves(readAt, readElsewhere, offset, data.data(), expectedSize, got);
    data.resize(got);
    if (!ok || got == 0) {
      return data;
    }
    offset += got;
  }
  for (;;) {
    std::size_t old = data.size();
    data.resize(old + kReadChunk);
    std::size_t got = 0;
    bool ok = readAt(offset, data.data() + old, kReadChunk, got);
    data.resize(old + got);
    if (!ok || got == 0) {
      return data;
    }
    offset += got;
  }
}

// The head first, then the rest straight into a buffer of its own. A file
// that ends (or fails) inside the head has no rest.
template <class ReadAt, class ReadElsewhere, class Reserve = PlainReserve>
SplitFile readSplitInChunks(ReadAt readAt, ReadElsewhere readElsewhere, std::size_t headCount,
                            std::size_t expectedSize = 0, Reserve reserve = {}) {
  SplitFile file;
  file.head.resize(headCount);
  std::size_t got = 0;
  const bool ok = readAt(0, file.head.data(), headCount, got);
  file.head.resize(got);
  if (ok && got == headCount) {
    file.rest =
        readInChunks<SectorBytes>(readAt, readElsewhere, headCount,
                                  expectedSize > headCount ? expectedSize - headCount : 0, reserve);
  }
  return file;
}

} // namespace atr::platform
