#pragma once
// Builds ATR files and images in memory for tests.
#include "image/DiskImage.h"

#include <cstdint>
#include <string_view>

namespace atr::test {

// A 16-byte ATR header for data of the given length; bytes 7..15 carry the
// marker bytes 7, 8, ... so that tests can see them survive.
Bytes atrHeader(std::uint32_t dataLength, std::uint16_t sectorSize);

// Header + dataLength zero bytes.
Bytes atrFile(std::uint32_t dataLength, std::uint16_t sectorSize);

// A loaded image of count zeroed sectors in the usual layout (256-byte disks
// get three short boot sectors).
DiskImage blankImage(std::uint32_t count, std::uint16_t sectorSize);

// Copies text into sector n at offset.
void poke(DiskImage& image, std::uint32_t n, std::size_t offset, std::string_view text);
void poke(DiskImage& image, std::uint32_t n, std::size_t offset,
          std::initializer_list<std::uint8_t> bytes);

} // namespace atr::test
