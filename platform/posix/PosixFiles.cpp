// File services on POSIX.
#include "platform/ChunkedRead.h"
#include "platform/posix/PosixSupport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace atr::platform {

namespace {

// Reads until count bytes are there, the file ends or a read fails; at an
// offset when one is given (leaving the descriptor's position alone, so two
// of these may run on one descriptor at once), else on from the position.
bool readFully(int fd, std::uint8_t* out, std::size_t count, std::size_t& got,
               std::optional<std::uint64_t> offset = std::nullopt) {
  got = 0;
  while (got < count) {
    ssize_t n = offset ? ::pread(fd, out + got, count - got, static_cast<off_t>(*offset + got))
                       : ::read(fd, out + got, count - got);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Room for a file read whole. A buffer of megabytes asks for huge pages: the
// first touch of each 4 KiB page is a fault, and for a 16 MB image those
// faults cost more than reading the file.
template <class Buffer> void reserveForFile(Buffer& data, std::size_t count) {
  data.reserve(count);
  constexpr std::size_t kHugePagesFrom = 4u * 1024u * 1024u;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (count < kHugePagesFrom || pageSize <= 0) {
    return;
  }
  const auto page = static_cast<std::uintptr_t>(pageSize);
  const auto at = reinterpret_cast<std::uintptr_t>(data.data());
  const std::uintptr_t begin = (at + page - 1) / page * page;
  const std::uintptr_t end = (at + count) / page * page;
  if (end > begin) {
    // Only advice: where the kernel has no huge pages the buffer stays as it is.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

} // namespace

std::optional<FileInfo> fileInfo(const HostString& path) {
  struct stat st {};
  if (path.empty() || ::stat(nativePath(path).c_str(), &st) != 0) {
    return std::nullopt;
  }
  FileInfo info;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.size = info.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
  info.lastWrite = toFileTime(st.st_mtim);
  return info;
}

std::optional<FileIdentity> fileIdentity(const HostString& path) {
  struct stat st {};
  if (path.empty() || ::stat(nativePath(path).c_str(), &st) != 0) {
    return std::nullopt;
  }
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_size), toFileTime(st.st_mtim)};
}

namespace {

// Opens a file for reading it whole and hands read its chunk reader and the
// size the file should have (0 when it is not a regular file). A regular
// file is read at offsets, which a second thread may do at the same time;
// anything else (a pipe) in order. POSIX has no share modes: other programs
// holding the file open never stop the read.
template <class Result, class Read>
std::optional<Result> readWhole(const HostString& path, Read read) {
  Fd fd(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
    return std::nullopt;
  }
  const bool regular = S_ISREG(st.st_mode);
  const auto expected = regular ? static_cast<std::size_t>(st.st_size) : 0;
  auto readAt = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    return readFully(fd.get(), out, count, got, regular ? std::optional(offset) : std::nullopt);
  };
  return read(readAt, expected);
}

} // namespace

std::optional<Bytes> readWholeFile(const HostString& path) {
  return readWhole<Bytes>(path, [](auto readAt, std::size_t expected) {
    return readInChunks<Bytes>(readAt, readAt, 0, expected,
                               [](auto& data, std::size_t count) { reserveForFile(data, count); });
  });
}

std::optional<SplitFile> readWholeFileSplit(const HostString& path, std::size_t headCount) {
  return readWhole<SplitFile>(path, [&](auto readAt, std::size_t expected) {
    return readSplitInChunks(readAt, readAt, headCount, expected,
                             [](auto& data, std::size_t count) { reserveForFile(data, count); });
  });
}

std::optional<LoadedFile> loadFileLimited(const HostString& path, std::uint64_t maxSize) {
  Fd fd(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) >= maxSize) {
    return std::nullopt;
  }
  LoadedFile file;
  file.bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  if (!readFully(fd.get(), file.bytes.data(), file.bytes.size(), got) || got != file.bytes.size()) {
    return std::nullopt;
  }
  file.lastWrite = toFileTime(st.st_mtim);
  return file;
}

std::optional<Bytes> readFilePrefix(const HostString& path, std::size_t count) {
  Fd fd(::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    return std::nullopt;
  }
  Bytes data(count);
  std::size_t got = 0;
  if (!readFully(fd.get(), data.data(), count, got)) {
    return std::nullopt;
  }
  data.resize(got);
  return data;
}

bool deleteFile(const HostString& path) { return ::unlink(nativePath(path).c_str()) == 0; }

bool createDirectory(const HostString& path) {
  return ::mkdir(nativePath(path).c_str(), 0777) == 0;
}

bool removeDirectory(const HostString& path) { return ::rmdir(nativePath(path).c_str()) == 0; }

FileTime systemTimeNow() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return toFileTime(ts);
}

std::uint32_t tickCount() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(ts.tv_nsec) / 1000000);
}

std::optional<DateTime> localDateTime(FileTime utc) {
  struct timespec ts = toTimespec(utc);
  struct tm tm {};
  if (::localtime_r(&ts.tv_sec, &tm) == nullptr) {
    return std::nullopt;
  }
  DateTime dt;
  dt.year = tm.tm_year + 1900;
  dt.month = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.hour = tm.tm_hour;
  dt.minute = tm.tm_min;
  dt.second = tm.tm_sec;
  if (dt.year < 1601 || dt.year > 30827) {
    return std::nullopt;
  }
  return dt;
}

std::optional<FileTime> fileTimeFromLocal(const DateTime& local) {
  // Same validation as SystemTimeToFileTime: a real calendar date.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (local.year < 1601 || local.year > 30827 || local.month < 1 || local.month > 12 ||
      local.hour < 0 || local.hour > 23 || local.minute < 0 || local.minute > 59 ||
      local.second < 0 || local.second > 59) {
    return std::nullopt;
  }
  bool leap = (local.year % 4 == 0 && local.year % 100 != 0) || local.year % 400 == 0;
  int days = kDays[local.month - 1] + ((local.month == 2 && leap) ? 1 : 0);
  if (local.day < 1 || local.day > days) {
    return std::nullopt;
  }
  struct tm tm {};
  tm.tm_year = local.year - 1900;
  tm.tm_mon = local.month - 1;
  tm.tm_mday = local.day;
  tm.tm_hour = local.hour;
  tm.tm_min = local.minute;
  tm.tm_sec = local.second;
  tm.tm_isdst = -1;
  errno = 0;
  time_t t = ::mktime(&tm);
  if (t == static_cast<time_t>(-1) && errno != 0) {
    return std::nullopt;
  }
  struct timespec ts {};
  ts.tv_sec = t;
  return toFileTime(ts);
}

} // namespace atr::platform
