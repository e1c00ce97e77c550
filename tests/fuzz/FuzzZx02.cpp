// ZX02: decoding hostile streams, and decode(compress(x)) == x.
#include "fuzz/HarnessSupport.h"
#include "zx02/Zx02.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any stream: a result within the limit, or a clean failure.
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{300}, std::size_t{65536}}) {
    std::size_t consumed = 0;
    atr::Zx02Decoded decoded = atr::zx02Decompress(data, size, limit, consumed);
    if (decoded.ok ? (decoded.bytes.size() > limit || consumed > size) : !decoded.bytes.empty()) {
      std::abort();
    }
  }
  // Round trip on the fuzzer's bytes, kept short: under the sanitizers the
  // optimal parse takes milliseconds from about 100 bytes on (longer inputs
  // have tests of their own).
  if (size > 0 && size <= 64) {
    atr::Bytes packed = atr::zx02Compress({data, size}, atr::kZx02OffsetLimit);
    std::size_t consumed = 0;
    atr::Zx02Decoded back = atr::zx02Decompress(packed.data(), packed.size(), size, consumed);
    if (!back.ok || back.bytes != atr::Bytes(data, data + size) || consumed != packed.size()) {
      std::abort();
    }
  }
  return 0;
}
