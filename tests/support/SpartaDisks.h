#pragma once
// Empty SpartaDOS disks (2.x/3.x or X format) built in memory for tests.
#include "image/DiskImage.h"

#include <cstdint>
#include <string>

namespace atr::test {

struct SpartaFormat {
  std::uint16_t sectorSize = 128;  // 128, 256 or 512
  std::uint32_t sectorCount = 720; // up to 65535
  std::uint8_t version = 0x20;     // 0x20 SpartaDOS 2.x/3.x, 0x21 SpartaDOS X, 0x11 version 1.1
  std::string volumeName = "ZORVA";
};

// A freshly formatted disk: boot sectors 1-3, the bitmap from sector 4, then
// the root directory's map sector and its one data sector; everything else
// free. A 256-byte disk keeps its first three sectors at 128 bytes.
DiskImage makeSpartaDisk(const SpartaFormat& format = {});

// The same disk as the bytes of an ATR file.
Bytes makeSpartaAtr(const SpartaFormat& format = {});

} // namespace atr::test
