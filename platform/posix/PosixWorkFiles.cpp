// Replacing files and holding them for a change, on POSIX.
#include "platform/WorkFiles.h"
#include "platform/posix/PosixSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace atr::platform {

namespace {

constexpr int kMostLinks = 40; // as many as the kernel follows
constexpr int kNameAttempts = 100;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::string errorText(int code) { return std::system_category().message(code); }

// The file a path names once every symbolic link in its last step is
// followed; a link to nothing gives the path the file would have.
std::string followLinks(std::string path) {
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      break;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
      break;
    }
    std::string link(buffer, static_cast<std::size_t>(n));
    if (link.front() != '/') {
      const std::size_t cut = path.rfind('/');
      link = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + link;
    }
    path = std::move(link);
  }
  return path;
}

// A file that is no one's to write: without any write permission (which
// stops root too, who could otherwise write anything), or not writable for
// this user, or on a read-only file system.
bool readOnly(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    return true;
  }
  return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
}

void flushFolderOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) {
    ::fsync(fd.get()); // the new name reaches the disk as well
  }
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

WriteStatus ReplacementFile::begin(const HostString& target) {
  discard();
  error_.clear();
  replacing_ = false;
  lastWrite_.reset();
  if (target.empty()) {
    error_ = errorText(ENOENT);
    return WriteStatus::WriteFailed;
  }
  const std::string path = followLinks(nativePath(target));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error_ = errorText(EISDIR);
      return WriteStatus::WriteFailed;
    }
    if (readOnly(path, st)) {
      return WriteStatus::ReadOnly;
    }
    replacing_ = true;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
  } else if (errno != ENOENT) {
    error_ = errorText(errno);
    return WriteStatus::WriteFailed;
  }
  target_ = utf8ToUtf16(path);
  // While it is written only its owner may read the new file: the old one
  // may have been private.
  const mode_t creation = replacing_ ? 0600 : 0666;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    HostString candidate = temporaryNameFor(target_, unpredictableNumber());
    int fd =
        ::open(nativePath(candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creation);
    if (fd >= 0) {
      handle_ = fd;
      temporary_ = std::move(candidate);
      return WriteStatus::Ok;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  error_ = errorText(errno);
  return WriteStatus::WriteFailed;
}

bool ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error_ = errorText(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

WriteStatus ReplacementFile::commit() {
  if (handle_ < 0) {
    return WriteStatus::WriteFailed;
  }
  const int fd = static_cast<int>(handle_);
  if (lastWrite_) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = toTimespec(*lastWrite_);
    ::futimens(fd, times);
  }
  if (replacing_) {
    // The owner first: a change of owner clears the set-user-ID bits that
    // the mode then brings back. Who may not give a file away keeps it.
    if (::fchown(fd, owner_, group_) != 0) {
      ::fchown(fd, static_cast<uid_t>(-1), group_);
    }
    ::fchmod(fd, static_cast<mode_t>(mode_));
  }
  bool flushed = ::fsync(fd) == 0;
  int flushError = errno;
  handle_ = -1;
  if (::close(fd) != 0 && flushed) {
    flushed = false;
    flushError = errno;
  }
  if (!flushed) {
    error_ = errorText(flushError);
    discard();
    return WriteStatus::WriteFailed;
  }
  holdBeforeReplace(temporary_);
  const std::string path = nativePath(target_);
  if (::rename(nativePath(temporary_).c_str(), path.c_str()) != 0) {
    error_ = errorText(errno);
    discard();
    return WriteStatus::ReplaceFailed;
  }
  temporary_.clear();
  flushFolderOf(path);
  return WriteStatus::Ok;
}

void ReplacementFile::discard() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
    handle_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(nativePath(temporary_).c_str());
    temporary_.clear();
  }
}

ChangeLock::Status ChangeLock::acquire(const HostString& target, bool createMissing,
                                       std::chrono::milliseconds wait) {
  release();
  error_.clear();
  const std::string path = followLinks(nativePath(target));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    struct stat named {};
    bool made = false;
    int fd = -1;
    if (::stat(path.c_str(), &named) == 0) {
      if (!S_ISDIR(named.st_mode) && readOnly(path, named)) {
        return Status::ReadOnly;
      }
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } else if (errno == ENOENT) {
      if (!createMissing) {
        return Status::Locked; // nothing there to change
      }
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      made = fd >= 0;
      if (fd < 0 && errno == EEXIST) {
        continue; // another program made it a moment ago
      }
    }
    if (fd < 0) {
      if (errno == ENOENT) {
        continue; // replaced or removed between the look and the open
      }
      error_ = errorText(errno);
      return Status::Failed;
    }
    Fd opened(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A change that ended while this one waited has put a new file in
      // place of the one locked here: then the new one is taken.
      struct stat locked {};
      if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 &&
          sameFile(locked, named)) {
        handle_ = opened.release();
        held_ = utf8ToUtf16(path);
        madeHeld_ = made;
        return Status::Locked;
      }
    } else if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errorText(errno);
      return Status::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::Busy;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
}

void ChangeLock::release() {
  if (handle_ < 0) {
    return;
  }
  const int fd = static_cast<int>(handle_);
  if (madeHeld_) {
    // The empty file made to hold a missing target goes again when the
    // change wrote nothing in its place.
    struct stat locked {};
    struct stat named {};
    const std::string path = nativePath(held_);
    if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && sameFile(locked, named) &&
        named.st_size == 0) {
      ::unlink(path.c_str());
    }
  }
  ::close(fd);
  handle_ = -1;
  madeHeld_ = false;
}

} // namespace atr::platform
