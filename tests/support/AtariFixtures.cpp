#include "support/AtariFixtures.h"

#include "image/LittleEndian.h"

#include <algorithm>
#include <string>

namespace zorva_test {

namespace {

std::size_t sectorOffset(std::uint32_t n, std::uint16_t sectorSize) {
  if (sectorSize == 256) {
    return 16 + (n <= 3 ? (n - 1) * 128u : 384u + (n - 4) * 256u);
  }
  return 16 + static_cast<std::size_t>(n - 1) * sectorSize;
}

} // namespace

atr::sim::Assembled atariFixture(std::string_view name) {
  return atr::sim::loadAssembled(std::string(ZORVA_ATARI_FIXTURES) + "/atari_" + std::string(name));
}

atr::Bytes blankAtr(std::uint32_t sectors, std::uint16_t sectorSize) {
  const std::size_t size = sectorOffset(sectors + 1, sectorSize) - 16;
  atr::Bytes atr(16 + size, 0);
  atr::le::put16(atr, 0, 0x0296);
  atr::le::put16(atr, 2, static_cast<std::uint32_t>((size >> 4) & 0xFFFF));
  atr::le::put16(atr, 4, sectorSize);
  atr[6] = static_cast<std::uint8_t>(size >> 20);
  return atr;
}

void putSectors(atr::Bytes& atr, std::uint32_t n, std::span<const std::uint8_t> bytes,
                std::uint16_t sectorSize) {
  const std::size_t at = sectorOffset(n, sectorSize);
  if (at > atr.size() || bytes.size() > atr.size() - at) {
    throw atr::AtrError("fixture does not fit the image");
  }
  std::copy(bytes.begin(), bytes.end(), atr.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace zorva_test
