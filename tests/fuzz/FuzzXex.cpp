// XEX parsing: every accepted file describes segments that lie inside it; the
// scan of its INIT code ends and keeps to its record limit.
#include "fuzz/HarnessSupport.h"
#include "nodos/InitScan.h"
#include "nodos/Xex.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    atr::XexFile xex = atr::parseXex(atr::Bytes(data, data + size), u"fuzz.xex");
    for (const auto& segment : xex.segments) {
      if (segment.end < segment.start || segment.end > 0xFFFF ||
          segment.dataOffset + segment.length() > xex.bytes.size()) {
        std::abort();
      }
    }
    (void)xex.runAddress();
    if (atr::scanInitCode(xex).size() > atr::kMaxCodeAccesses) {
      std::abort();
    }
  } catch (const atr::AtrError&) {
  }
  return 0;
}
