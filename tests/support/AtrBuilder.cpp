#include "support/AtrBuilder.h"

#include <algorithm>

namespace atr::test {

Bytes atrHeader(std::uint32_t dataLength, std::uint16_t sectorSize) {
  std::uint32_t paragraphs = dataLength / 16;
  Bytes h(16, 0);
  h[0] = 0x96;
  h[1] = 0x02;
  h[2] = static_cast<std::uint8_t>(paragraphs);
  h[3] = static_cast<std::uint8_t>(paragraphs >> 8);
  h[4] = static_cast<std::uint8_t>(sectorSize);
  h[5] = static_cast<std::uint8_t>(sectorSize >> 8);
  h[6] = static_cast<std::uint8_t>(paragraphs >> 16);
  for (std::uint8_t i = 7; i < 16; ++i) {
    h[i] = i;
  }
  return h;
}

Bytes atrFile(std::uint32_t dataLength, std::uint16_t sectorSize) {
  Bytes file = atrHeader(dataLength, sectorSize);
  file.resize(16 + dataLength, 0);
  return file;
}

DiskImage blankImage(std::uint32_t count, std::uint16_t sectorSize) {
  std::uint32_t length =
      sectorSize == 256 && count > 3 ? 384 + (count - 3) * 256 : count * sectorSize;
  DiskImage image;
  image.load(atrFile(length, sectorSize));
  return image;
}

void poke(DiskImage& image, std::uint32_t n, std::size_t offset, std::string_view text) {
  auto sector = image.sector(n);
  std::copy(text.begin(), text.end(), sector.begin() + static_cast<std::ptrdiff_t>(offset));
}

void poke(DiskImage& image, std::uint32_t n, std::size_t offset,
          std::initializer_list<std::uint8_t> bytes) {
  auto sector = image.sector(n);
  std::copy(bytes.begin(), bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(offset));
}

} // namespace atr::test
