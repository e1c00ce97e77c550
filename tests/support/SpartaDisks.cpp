#include "tests/support/SpartaDisks.h"

#include "image/LittleEndian.h"

#include <algorithm>
#include <stdexcept>

namespace atr::test {

namespace {

constexpr std::uint32_t kBitmapFirst = 4;

std::size_t offsetOf(std::uint32_t sector, std::uint32_t size) {
  if (size == 256) {
    return sector <= 3 ? (sector - 1) * 128u : 384u + (sector - 4) * 256u;
  }
  return static_cast<std::size_t>(sector - 1) * size;
}

} // namespace

Bytes makeSpartaAtr(const SpartaFormat& format) {
  const std::uint32_t size = format.sectorSize;
  const std::uint32_t total = format.sectorCount;
  if ((size != 128 && size != 256 && size != 512) || total < 16 || total > 0xFFFF) {
    throw std::invalid_argument("unsupported SpartaDOS test geometry");
  }
  const std::size_t dataLength =
      size == 256 ? 384u + (total - 3u) * 256u : static_cast<std::size_t>(total) * size;
  const std::size_t paragraphs = dataLength / 16;
  Bytes atr(16 + dataLength, 0);
  atr[0] = 0x96;
  atr[1] = 0x02;
  le::put16(atr, 2, paragraphs & 0xFFFF);
  le::put16(atr, 4, size);
  atr[6] = static_cast<std::uint8_t>(paragraphs >> 16);
  auto sector = [&](std::uint32_t n) {
    std::size_t length = (size == 256 && n <= 3) ? 128 : size;
    return std::span<std::uint8_t>(atr).subspan(16 + offsetOf(n, size), length);
  };

  const std::uint32_t bitmapBytes = (total + 1 + 7) / 8;
  const std::uint32_t bitmapSectors = (bitmapBytes + size - 1) / size;
  const std::uint32_t rootMap = kBitmapFirst + bitmapSectors;
  const std::uint32_t rootData = rootMap + 1;
  const std::uint32_t free = total - rootData;

  // Boot sector: the loader header and JMP $3080 put $80 in byte 7.
  auto boot = sector(1);
  const std::uint8_t head[] = {0x00, 0x03, 0x00, 0x30, 0xE0, 0x07, 0x4C, 0x80, 0x30};
  std::copy(std::begin(head), std::end(head), boot.begin());
  le::put16(boot, 9, rootMap);
  le::put16(boot, 11, total);
  le::put16(boot, 13, free);
  boot[15] = static_cast<std::uint8_t>(bitmapSectors);
  le::put16(boot, 16, kBitmapFirst);
  le::put16(boot, 18, rootData + 1); // search hints
  le::put16(boot, 20, rootData + 1);
  std::fill_n(boot.begin() + 22, 8, std::uint8_t{' '});
  std::copy_n(format.volumeName.begin(), std::min<std::size_t>(8, format.volumeName.size()),
              boot.begin() + 22);
  boot[30] = total <= 1040 ? 40 : 1;
  boot[31] = size == 128 ? 0x80 : (size == 256 ? 0x00 : 0x01);
  boot[32] = format.version;
  boot[38] = 1;    // volume sequence
  boot[39] = 0x5A; // volume random

  // Bitmap: a set bit is a free sector.
  for (std::uint32_t s = rootData + 1; s <= total; ++s) {
    std::uint32_t byte = s / 8;
    auto bitmap = sector(kBitmapFirst + byte / size);
    bitmap[byte % size] |= static_cast<std::uint8_t>(0x80u >> (s % 8));
  }

  // Root directory: one map sector naming one data sector with the header.
  auto map = sector(rootMap);
  le::put16(map, 4, rootData);
  auto dir = sector(rootData);
  dir[0] = 0x28;
  le::put16(dir, 1, 0);
  le::put24(dir, 3, 23);
  std::fill_n(dir.begin() + 6, 11, std::uint8_t{' '});
  std::copy_n("MAIN", 4, dir.begin() + 6);
  return atr;
}

DiskImage makeSpartaDisk(const SpartaFormat& format) {
  DiskImage image;
  image.load(makeSpartaAtr(format));
  return image;
}

} // namespace atr::test
