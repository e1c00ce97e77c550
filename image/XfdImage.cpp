#include "image/XfdImage.h"

#include "image/DiskImage.h"

namespace atr {

namespace {

constexpr std::uint64_t kLargestSingleSized = 1040 * 128;
constexpr std::uint64_t kShortBootSectors = 3 * 128;

} // namespace

std::optional<XfdGeometry> xfdGeometry(std::uint64_t size) {
  if (size < kShortBootSectors || size > kLargestImageFile - 16) {
    return std::nullopt;
  }
  if (size <= kLargestSingleSized) {
    if (size % 128 != 0) {
      return std::nullopt;
    }
    return XfdGeometry{128, static_cast<std::uint32_t>(size / 128)};
  }
  if (size % 256 == 0) {
    return XfdGeometry{256, static_cast<std::uint32_t>(size / 256)};
  }
  if ((size - kShortBootSectors) % 256 == 0) {
    return XfdGeometry{256, static_cast<std::uint32_t>((size - kShortBootSectors) / 256 + 3)};
  }
  return std::nullopt;
}

void DiskImage::loadXfd(std::span<const std::uint8_t> bytes) {
  auto geometry = xfdGeometry(bytes.size());
  if (!geometry) {
    throw AtrError("not an ATR image");
  }
  setBuiltHeader(geometry->sectorSize);
  data.assign(bytes.begin(), bytes.end());
  settleGeometry();
  container = ImageContainer::Xfd;
}

} // namespace atr
