#include "SioDrive.h"

#include <algorithm>

namespace atr::sim {

std::uint8_t sioChecksum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) {
    sum += b;
    sum = (sum & 0xFF) + (sum >> 8);
  }
  return static_cast<std::uint8_t>(sum);
}

bool SioDrive::validSector(std::uint16_t sector) const {
  return sector >= 1 && sector <= image.sectorCount;
}

SioDrive::Answer SioDrive::command(std::uint8_t command, std::uint16_t aux) {
  Answer a;
  switch (command) {
  case 0x52: // read sector
    if (!validSector(aux)) {
      return a;
    }
    a.ack = true;
    a.error = std::ranges::find(opts.failingSectors, aux) != opts.failingSectors.end();
    ++sectorReads[aux];
    {
      auto s = image.sector(aux);
      a.data.assign(s.begin(), s.end());
    }
    return a;
  case 0x57: // write with verify
  case 0x50: // put (write without verify)
    if (!validSector(aux)) {
      return a;
    }
    a.ack = true;
    a.expectData = image.sectorLength(aux);
    return a;
  case 0x53: { // status
    a.ack = true;
    std::uint8_t status = 0x10; // motor on
    if (image.sectorSize == 256) {
      status |= 0x20;
    } else if (image.sectorCount == 1040) {
      status |= 0x80;
    }
    if (opts.writeProtected) {
      status |= 0x08;
    }
    a.data = {status, 0xFF, 0xE0, 0x00};
    return a;
  }
  case 0x3F: // high-speed index
    if (!opts.highSpeedIndex) {
      return a;
    }
    a.ack = true;
    a.data = {*opts.highSpeedIndex};
    return a;
  default:
    return a;
  }
}

SioDrive::Answer SioDrive::writeData(std::uint8_t command, std::uint16_t aux,
                                     std::span<const std::uint8_t> data) {
  Answer a;
  if ((command != 0x57 && command != 0x50) || !validSector(aux) ||
      data.size() != image.sectorLength(aux)) {
    return a;
  }
  a.ack = true;
  if (opts.writeProtected) {
    a.error = true;
    return a;
  }
  std::ranges::copy(data, image.sector(aux).begin());
  return a;
}

} // namespace atr::sim
