#pragma once
// What the POSIX file services share: file times both ways and a descriptor
// that closes itself.
#include "platform/posix/PosixPath.h"

#include <cstdint>
#include <time.h>
#include <unistd.h>

namespace atr::platform {

inline constexpr std::uint64_t kEpochDifference = 11644473600ULL; // 1601 -> 1970, seconds

inline FileTime toFileTime(const struct timespec& ts) {
  if (ts.tv_sec < -static_cast<std::int64_t>(kEpochDifference)) {
    return 0;
  }
  return (static_cast<std::uint64_t>(ts.tv_sec + static_cast<std::int64_t>(kEpochDifference))) *
             10000000ULL +
         static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

inline struct timespec toTimespec(FileTime t) {
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(t / 10000000ULL) -
                                  static_cast<std::int64_t>(kEpochDifference));
  ts.tv_nsec = static_cast<long>((t % 10000000ULL) * 100);
  return ts;
}

// A descriptor closed on every path out.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor over; this one closes nothing.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

private:
  int fd_;
};

} // namespace atr::platform
