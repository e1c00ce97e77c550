// CAS cassette images: a sequence of chunks, each a 4-byte identifier, a
// 16-bit data length, a 16-bit parameter (baud rate, gap length) and the data.
// The tape's standard files are read from "data" chunks (one 132-byte record
// each: two sync bytes $55 $55, a control byte, 128 data bytes and a
// checksum); Turbo 2000 blocks come from "pwmd" chunks (flag byte, data, XOR
// checksum). Every other chunk ("FUJI", "baud", "fsk ", "pwms", "pwmc",
// "pwml", ...) describes the signal and carries no data that is read here.
#include "image/DiskImage.h"
#include "image/LittleEndian.h"

#include <algorithm>
#include <string_view>

namespace atr {

namespace {

constexpr std::size_t kChunkHeaderSize = 8;
constexpr std::size_t kRecordSize = 132;
constexpr std::size_t kRecordData = 128;
constexpr std::size_t kRecordDataAt = 3;
constexpr std::uint8_t kSync = 0x55;

// Control bytes of a standard record.
constexpr std::uint8_t kEndOfFile = 0xFE;
constexpr std::uint8_t kPartialRecord = 0xFA;

bool isChunk(std::span<const std::uint8_t> chunk, std::string_view id) {
  return std::equal(id.begin(), id.end(), chunk.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The checksum of a standard record covers the sync bytes, the control byte
// and the data: their sum, each carry out of bit 7 added back in.
bool recordChecksumOk(std::span<const std::uint8_t> record) {
  unsigned sum = 0;
  for (std::size_t i = 0; i + 1 < record.size(); ++i) {
    sum += record[i];
    if (sum > 0xFF) {
      sum = (sum & 0xFF) + 1;
    }
  }
  return sum == record.back();
}

} // namespace

void DiskImage::loadCas(std::span<const std::uint8_t> bytes) {
  TapeFile current;
  bool open = false;
  std::size_t pos = 0;
  while (bytes.size() - pos >= kChunkHeaderSize) {
    std::size_t length = le::u16(bytes, pos + 4);
    if (length > bytes.size() - pos - kChunkHeaderSize) {
      break;
    }
    auto chunk = bytes.subspan(pos, kChunkHeaderSize + length);
    auto body = chunk.subspan(kChunkHeaderSize);
    if (isChunk(chunk, "data") && length == kRecordSize && body[0] == kSync && body[1] == kSync) {
      std::uint8_t control = body[2];
      auto record = body.subspan(kRecordDataAt, kRecordData);
      if (!recordChecksumOk(body) && !current.damagedAt) {
        current.damagedAt = current.data.size();
      }
      if (control == kEndOfFile) {
        tapeFiles.push_back(std::move(current));
        current = {};
        open = false;
      } else if (control == kPartialRecord) {
        // The last data byte tells how many of the others are used.
        std::size_t used = std::min<std::size_t>(record.back(), kRecordData - 1);
        current.data.insert(current.data.end(), record.begin(),
                            record.begin() + static_cast<std::ptrdiff_t>(used));
        open = true;
      } else {
        current.data.insert(current.data.end(), record.begin(), record.end());
        open = true;
      }
    } else if (isChunk(chunk, "pwmd") && length >= 2) {
      TurboBlock block;
      block.flagByte = body[0];
      block.data.assign(body.begin() + 1, body.end() - 1);
      std::uint8_t x = 0;
      for (std::size_t i = 0; i + 1 < body.size(); ++i) {
        x ^= body[i];
      }
      block.checksumOk = x == body.back();
      turboBlocks.push_back(std::move(block));
    }
    pos += kChunkHeaderSize + length;
  }
  if (open) {
    // A tape that ends without an end-of-file record still has its last file.
    tapeFiles.push_back(std::move(current));
  }
  if (tapeFiles.empty() && turboBlocks.empty()) {
    throw AtrError("no data records in the CAS file");
  }

  setBuiltHeader(128);
  const Bytes& first = !tapeFiles.empty() ? tapeFiles.front().data : turboBlocks.front().data;
  data.assign(first.begin(), first.end());
  std::size_t length = std::max<std::size_t>((data.size() + 127) / 128 * 128, 3 * 128);
  data.resize(length, 0);
  settleGeometry();
  kind = ImageKind::Cas;
}

} // namespace atr
