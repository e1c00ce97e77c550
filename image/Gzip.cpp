#include "image/Gzip.h"

#include "platform/AtrError.h"

#include <algorithm>
#include <limits>
#include <string>
#include <zlib.h>

namespace atr {

namespace {

// zlib counts in 32-bit units: longer buffers go in and out in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;
// Window bits for a gzip wrapper (and nothing else).
constexpr int kGzipWindow = 15 + 16;

// Owns a z_stream set up for inflating or deflating.
class Stream {
public:
  explicit Stream(bool inflating) : inflating_(inflating) {
    int rc = inflating ? inflateInit2(&z_, kGzipWindow)
                       : deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, 8,
                                      Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
      throw std::bad_alloc();
    }
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (inflating_) {
      inflateEnd(&z_);
    } else {
      deflateEnd(&z_);
    }
  }
  z_stream* operator->() { return &z_; }
  z_stream* get() { return &z_; }

private:
  z_stream z_{};
  bool inflating_;
};

uInt pieceOf(std::size_t left) { return static_cast<uInt>(std::min(left, kPiece)); }

} // namespace

Bytes gunzip(std::span<const std::uint8_t> packed, std::size_t limit) {
  Stream z(true);
  Bytes out;
  std::size_t in = 0;
  std::size_t produced = 0;
  bool member = true; // inside a gzip member
  while (member) {
    if (z->avail_in == 0 && in < packed.size()) {
      z->next_in = const_cast<Bytef*>(packed.data() + in);
      z->avail_in = pieceOf(packed.size() - in);
      in += z->avail_in;
    }
    if (out.size() == produced) {
      // Room to grow, and one byte past the limit to see it crossed.
      std::size_t grow = std::max<std::size_t>(out.size(), 65536);
      out.resize(std::min(out.size() + grow, limit + 1));
    }
    z->next_out = out.data() + produced;
    z->avail_out = pieceOf(out.size() - produced);
    const uInt before = z->avail_out;
    int rc = inflate(z.get(), Z_NO_FLUSH);
    produced += before - z->avail_out;
    if (produced > limit) {
      throw AtrError("compressed image unpacks to more than " + std::to_string(limit) + " bytes");
    }
    if (rc == Z_STREAM_END) {
      // Another member may follow; anything else after the first is ignored.
      std::size_t rest = in - z->avail_in;
      if (packed.size() - rest >= 2 && isGzip(packed.subspan(rest))) {
        inflateReset(z.get());
      } else {
        member = false;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && z->avail_in == 0 && in == packed.size()) {
      throw AtrError("damaged compressed image");
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (rc == Z_MEM_ERROR) {
        throw std::bad_alloc();
      }
      throw AtrError("damaged compressed image");
    }
  }
  out.resize(produced);
  return out;
}

Bytes gzip(std::span<const std::uint8_t> plain) {
  Stream z(false);
  Bytes out(deflateBound(z.get(), static_cast<uLong>(std::min<std::size_t>(
                                      plain.size(), std::numeric_limits<uLong>::max()))) +
            64);
  std::size_t in = 0;
  std::size_t produced = 0;
  for (;;) {
    if (z->avail_in == 0 && in < plain.size()) {
      z->next_in = const_cast<Bytef*>(plain.data() + in);
      z->avail_in = pieceOf(plain.size() - in);
      in += z->avail_in;
    }
    if (out.size() == produced) {
      out.resize(out.size() * 2);
    }
    z->next_out = out.data() + produced;
    z->avail_out = pieceOf(out.size() - produced);
    const uInt before = z->avail_out;
    int rc = deflate(z.get(), in == plain.size() ? Z_FINISH : Z_NO_FLUSH);
    produced += before - z->avail_out;
    if (rc == Z_STREAM_END) {
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      throw std::bad_alloc();
    }
  }
  out.resize(produced);
  return out;
}

} // namespace atr
