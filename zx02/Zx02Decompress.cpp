// Host decoder of ZX02 streams, used when NoDOS disks are read back.
#include "zx02/Zx02.h"

namespace atr {
namespace {

// Bit bytes and whole bytes share one stream: a bit byte is fetched at the
// moment its first bit is needed, so both kinds are read in stream order.
class StreamReader {
public:
  StreamReader(const std::uint8_t* input, std::size_t length) : input_(input), length_(length) {}

  bool bit(unsigned& value) {
    if (mask_ == 0) {
      if (position_ >= length_) {
        return false;
      }
      bitByte_ = input_[position_++];
      mask_ = 0x80;
    }
    value = (bitByte_ & mask_) != 0 ? 1U : 0U;
    mask_ >>= 1;
    return true;
  }

  bool byte(std::uint8_t& value) {
    if (position_ >= length_) {
      return false;
    }
    value = input_[position_++];
    return true;
  }

  // Interlaced Elias gamma: each control bit 1 brings one data bit. The first
  // control bit may come from elsewhere (bit 0 of an offset byte).
  bool elias(unsigned& value, int firstControl = -1) {
    value = 1;
    for (int dataBits = 0;; ++dataBits) {
      unsigned control = 0;
      if (dataBits == 0 && firstControl >= 0) {
        control = static_cast<unsigned>(firstControl);
      } else if (!bit(control)) {
        return false;
      }
      if (control == 0) {
        return true;
      }
      unsigned data = 0;
      if (dataBits == 8 || !bit(data)) {
        return false; // more than 8 data bits, or the input ended
      }
      value = value * 2 + data;
    }
  }

  std::size_t position() const { return position_; }

private:
  const std::uint8_t* input_;
  std::size_t length_;
  std::size_t position_ = 0;
  std::uint8_t bitByte_ = 0;
  std::uint8_t mask_ = 0;
};

enum class Block { Literal, LastOffset, NewOffset };

// Byte by byte, so that an offset below the length repeats a pattern.
void copyBack(Bytes& out, std::size_t offset, std::size_t length) {
  for (std::size_t k = 0; k < length; ++k) {
    std::uint8_t value = out[out.size() - offset];
    out.push_back(value);
  }
}

bool decode(const std::uint8_t* input, std::size_t inputLength, std::size_t outputLimit, Bytes& out,
            std::size_t& consumed) {
  StreamReader in(input, inputLength);
  std::size_t lastOffset = 1;
  Block block = Block::Literal;
  for (;;) {
    unsigned selector = 0;
    switch (block) {
    case Block::Literal: {
      unsigned length = 0;
      if (!in.elias(length) || length > outputLimit - out.size()) {
        return false;
      }
      for (unsigned k = 0; k < length; ++k) {
        std::uint8_t value = 0;
        if (!in.byte(value)) {
          return false;
        }
        out.push_back(value);
      }
      if (!in.bit(selector)) {
        return false;
      }
      block = selector != 0 ? Block::NewOffset : Block::LastOffset;
      break;
    }
    case Block::LastOffset: {
      unsigned length = 0;
      if (!in.elias(length) || lastOffset > out.size() || length > outputLimit - out.size()) {
        return false;
      }
      copyBack(out, lastOffset, length);
      if (!in.bit(selector)) {
        return false;
      }
      block = selector != 0 ? Block::NewOffset : Block::Literal;
      break;
    }
    case Block::NewOffset: {
      unsigned high = 0;
      if (!in.elias(high)) {
        return false;
      }
      if (high == 256) {
        consumed = in.position();
        return true;
      }
      std::uint8_t low = 0;
      unsigned code = 0;
      if (!in.byte(low) || !in.elias(code, low & 1)) {
        return false;
      }
      std::size_t offset = (std::size_t{high} - 1) * 128 + (low >> 1) + 1;
      std::size_t length = code == 256 ? 1 : std::size_t{code} + 1;
      if (offset > out.size() || length > outputLimit - out.size()) {
        return false;
      }
      copyBack(out, offset, length);
      lastOffset = offset;
      if (!in.bit(selector)) {
        return false;
      }
      block = selector != 0 ? Block::NewOffset : Block::Literal;
      break;
    }
    }
  }
}

} // namespace

Zx02Decoded zx02Decompress(const std::uint8_t* input, std::size_t inputLength,
                           std::size_t outputLimit, std::size_t& consumed) {
  Zx02Decoded result;
  std::size_t used = 0;
  if (input != nullptr && decode(input, inputLength, outputLimit, result.bytes, used)) {
    result.ok = true;
    consumed = used;
  } else {
    result.bytes = Bytes();
  }
  return result;
}

} // namespace atr
