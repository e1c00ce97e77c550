#include "image/DiskImage.h"

#include "image/LittleEndian.h"
#include "platform/Platform.h"

#include <algorithm>

namespace atr {

namespace {

constexpr std::size_t kAtrHeaderSize = 16;
constexpr std::size_t kAtxMinimumSize = 48;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

void DiskImage::open(const std::u16string& path) {
  auto file = platform::readWholeFileSplit(path, kAtrHeaderSize);
  if (!file) {
    throw AtrError("cannot open image file");
  }
  if (file->head.size() == kAtrHeaderSize && file->head[0] == 0x96 && file->head[1] == 0x02) {
    // The sector data is read straight into its own buffer: a big image is
    // neither copied nor moved on its way in.
    kind = ImageKind::Atr;
    tapeFiles.clear();
    turboBlocks.clear();
    header = std::move(file->head);
    data = std::move(file->rest);
    settleAtrData();
    return;
  }
  Bytes whole = std::move(file->head);
  whole.insert(whole.end(), file->rest.begin(), file->rest.end());
  load(whole);
}

void DiskImage::load(std::span<const std::uint8_t> bytes) {
  kind = ImageKind::Atr;
  tapeFiles.clear();
  turboBlocks.clear();
  if (bytes.size() >= kAtxMinimumSize && startsWith(bytes, "AT8X")) {
    loadAtx(bytes);
    return;
  }
  if (bytes.size() < 8) {
    throw AtrError("not an ATR image");
  }
  if (startsWith(bytes, "FUJI")) {
    loadCas(bytes);
    return;
  }
  if (bytes.size() >= kAtrHeaderSize && bytes[0] == 0x96 && bytes[1] == 0x02) {
    loadAtr(bytes);
    return;
  }
  throw AtrError("not an ATR image");
}

void DiskImage::loadAtr(std::span<const std::uint8_t> bytes) {
  header.assign(bytes.begin(), bytes.begin() + kAtrHeaderSize);
  data.assign(bytes.begin() + kAtrHeaderSize, bytes.end());
  settleAtrData();
}

void DiskImage::settleAtrData() {
  std::uint32_t paragraphs = le::u16(header, 2) + 65536u * header[6];
  if (paragraphs != 0) {
    data.resize(static_cast<std::size_t>(paragraphs) * 16, 0);
  }
  settleGeometry();
}

void DiskImage::setBuiltHeader(std::uint16_t size) {
  header.assign(kAtrHeaderSize, 0);
  header[0] = 0x96;
  header[1] = 0x02;
  le::put16(header, 4, size);
}

void DiskImage::settleGeometry() {
  std::uint16_t size = le::u16(header, 4);
  if (size != 128 && size != 256 && size != 512) {
    throw AtrError("unsupported sector size " + std::to_string(size));
  }
  sectorSize = size;
  fullBootSectors = false;
  std::size_t length = data.size();
  std::size_t count = 0;
  if (size != 256) {
    count = length / size;
    data.resize(count * size, 0);
  } else if (length % 256 == 0 && length >= 768) {
    fullBootSectors = true;
    count = length / 256;
  } else {
    count = length >= 384 ? (length - 384) / 256 + 3 : length / 128;
    data.resize(count > 3 ? (count - 3) * 256 + 384 : count * 128, 0);
  }
  if (count < 3) {
    throw AtrError("image too small");
  }
  sectorCount = static_cast<std::uint32_t>(count);
}

void DiskImage::throwOutOfRange(std::uint32_t n) {
  throw AtrError("sector " + std::to_string(n) + " out of range");
}

Bytes DiskImage::refreshedHeader() const {
  Bytes h = header;
  h.resize(kAtrHeaderSize, 0);
  std::size_t length = data.size();
  h[2] = static_cast<std::uint8_t>((length >> 4) & 0xFF);
  h[3] = static_cast<std::uint8_t>((length >> 12) & 0xFF);
  h[6] = static_cast<std::uint8_t>((length >> 20) & 0xFF);
  return h;
}

Bytes DiskImage::imageBytes() const {
  Bytes out = refreshedHeader();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

void DiskImage::save(const std::u16string& path) const {
  if (kind != ImageKind::Atr) {
    throw AtrError("ATX and CAS images are read-only");
  }
  Bytes h = refreshedHeader();
  std::u16string temporary = path + u".tmp";
  platform::OutputFile file;
  if (!file.create(temporary)) {
    throw AtrError("cannot write image file");
  }
  bool complete = file.write(h) && file.write(data);
  complete = file.close() && complete;
  if (!complete) {
    platform::deleteFile(temporary);
    throw AtrError("error writing image file");
  }
  platform::deleteFile(path);
  if (!platform::renameFile(temporary, path)) {
    throw AtrError("cannot replace image file");
  }
}

} // namespace atr
