#include "image/DiskImage.h"

#include "image/Gzip.h"
#include "image/LittleEndian.h"
#include "image/XfdImage.h"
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

bool isAtr(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kAtrHeaderSize && bytes[0] == 0x96 && bytes[1] == 0x02;
}

// The first byte of a DCM archive: its type ($FA, $F9 in multi-file ones).
bool looksLikeDcm(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 5 && (bytes[0] == 0xFA || bytes[0] == 0xF9);
}

} // namespace

std::optional<ImageForm> imageFormForName(std::u16string_view path) {
  struct Ending {
    std::u16string_view text;
    ImageForm form;
  };
  static constexpr Ending endings[] = {
      {u".atr.gz", {ImageContainer::Atr, true}}, {u".xfd.gz", {ImageContainer::Xfd, true}},
      {u".atz", {ImageContainer::Atr, true}},    {u".xfz", {ImageContainer::Xfd, true}},
      {u".atr", {ImageContainer::Atr, false}},   {u".xfd", {ImageContainer::Xfd, false}},
  };
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  for (const Ending& e : endings) {
    if (path.size() >= e.text.size() &&
        std::equal(e.text.begin(), e.text.end(), path.end() - e.text.size(),
                   [&](char16_t a, char16_t b) { return a == lower(b); })) {
      return e.form;
    }
  }
  return std::nullopt;
}

void DiskImage::open(const std::u16string& path) {
  auto file = platform::readWholeFileSplit(path, kAtrHeaderSize);
  if (!file) {
    throw AtrError("cannot open image file");
  }
  if (file->head.size() == kAtrHeaderSize && file->head[0] == 0x96 && file->head[1] == 0x02) {
    // The sector data is read straight into its own buffer: a big image is
    // neither copied nor moved on its way in.
    resetKind();
    header = std::move(file->head);
    data = std::move(file->rest);
    settleAtrData();
    return;
  }
  Bytes whole = std::move(file->head);
  whole.insert(whole.end(), file->rest.begin(), file->rest.end());
  load(whole);
}

void DiskImage::resetKind() {
  kind = ImageKind::Atr;
  tapeFiles.clear();
  turboBlocks.clear();
  container = ImageContainer::Atr;
  gzipped = false;
}

void DiskImage::load(std::span<const std::uint8_t> bytes) {
  resetKind();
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
  loadDisk(bytes, true);
}

void DiskImage::loadDisk(std::span<const std::uint8_t> bytes, bool mayBeCompressed) {
  if (isAtr(bytes)) {
    loadAtr(bytes);
    return;
  }
  // gzip and DCM are told by their first bytes, which a headerless disk may
  // begin with too: when the reader refuses such a file, it is the disk.
  const bool wholeDisk = xfdGeometry(bytes.size()).has_value();
  const bool gzip = mayBeCompressed && isGzip(bytes);
  if (gzip || looksLikeDcm(bytes)) {
    try {
      if (gzip) {
        loadGzip(bytes);
      } else {
        loadDcm(bytes);
      }
      return;
    } catch (const AtrError&) {
      if (!wholeDisk) {
        throw;
      }
      resetKind();
    }
  }
  if (wholeDisk) {
    loadXfd(bytes);
    return;
  }
  throw AtrError(mayBeCompressed ? "not an ATR image" : "the compressed file holds no disk image");
}

void DiskImage::loadGzip(std::span<const std::uint8_t> bytes) {
  // A compressed ATR or XFD image, or a compressed DCM archive.
  loadDisk(gunzip(bytes, kLargestImageFile), false);
  gzipped = kind == ImageKind::Atr;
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

Bytes DiskImage::fileBytes() const {
  Bytes plain = container == ImageContainer::Xfd ? Bytes(data.begin(), data.end()) : imageBytes();
  return gzipped ? gzip(plain) : plain;
}

std::string DiskImage::formatName() const {
  switch (kind) {
  case ImageKind::Atx:
    return "ATX";
  case ImageKind::Cas:
    return "CAS";
  case ImageKind::Dcm:
    return "DCM";
  case ImageKind::Atr:
    break;
  }
  std::string name = container == ImageContainer::Xfd ? "XFD" : "ATR";
  return gzipped ? name + " (gzip)" : name;
}

void DiskImage::convertTo(ImageContainer target) {
  if (kind == ImageKind::Cas) {
    throw AtrError("a tape image cannot become a disk image");
  }
  if (target == ImageContainer::Xfd) {
    // Without a header the size alone tells the geometry: it must read back
    // as this disk.
    auto geometry = xfdGeometry(data.size());
    if (!geometry || geometry->sectorSize != sectorSize || geometry->sectorCount != sectorCount) {
      throw AtrError("a disk of " + std::to_string(sectorCount) + " sectors of " +
                     std::to_string(sectorSize) + " bytes cannot be stored without a header (XFD)");
    }
  }
  kind = ImageKind::Atr;
  container = target;
  gzipped = false;
}

void DiskImage::save(const std::u16string& path) const {
  if (kind == ImageKind::Dcm) {
    throw AtrError("DCM images are read-only");
  }
  if (kind != ImageKind::Atr) {
    throw AtrError("ATX and CAS images are read-only");
  }
  platform::ReplacementFile file;
  switch (file.begin(path)) {
  case platform::WriteStatus::Ok:
    break;
  case platform::WriteStatus::ReadOnly:
    throw AtrError("image file is read-only");
  default:
    throw AtrError("cannot write image file: " + file.error());
  }
  // A plain ATR file goes out in its two parts, the sector data unmoved.
  const bool complete = container == ImageContainer::Atr && !gzipped
                            ? file.write(refreshedHeader()) && file.write(data)
                            : file.write(fileBytes());
  if (!complete) {
    throw AtrError("cannot write image file: " + file.error());
  }
  switch (file.commit()) {
  case platform::WriteStatus::Ok:
    return;
  case platform::WriteStatus::ReplaceFailed:
    throw AtrError("cannot replace image file: " + file.error());
  default:
    throw AtrError("cannot write image file: " + file.error());
  }
}

} // namespace atr
