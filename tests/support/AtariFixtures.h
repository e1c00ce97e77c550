#pragma once
// Shared pieces of the tests that run 6502 code on the simulated Atari: the
// programs assembled at build time, and ATR images built in memory.
#include "atari/Assembled.h"
#include "platform/Bytes.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace zorva_test {

// A program from tests/atari/fixtures, as assembled for this build.
atr::sim::Assembled atariFixture(std::string_view name);

// An ATR image of `sectors` sectors of `sectorSize` bytes (the first three
// 128 bytes long on a 256-byte disk), all zero.
atr::Bytes blankAtr(std::uint32_t sectors, std::uint16_t sectorSize = 128);

// Writes bytes into the image's data from sector n on, across following sectors.
void putSectors(atr::Bytes& atr, std::uint32_t n, std::span<const std::uint8_t> bytes,
                std::uint16_t sectorSize = 128);

} // namespace zorva_test
