// Replacing files and holding them for a change, on Windows.
#include "platform/Text.h"
#include "platform/WorkFiles.h"
#include "platform/win32/Win32Module.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace atr::platform {

namespace {

constexpr int kNameAttempts = 100;
constexpr auto kPoll = std::chrono::milliseconds(20);
// A reader (the file manager looking at the file, a virus scanner) that has
// the file open stops the replacement for as long as it holds it.
constexpr auto kReplaceWait = std::chrono::milliseconds(2000);
// The attributes a replaced file keeps.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The system's message for an error code, without the line end and the
// full stop that end it.
std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  HostString text;
  if (n > 0 && buffer != nullptr) {
    text.assign(reinterpret_cast<const char16_t*>(buffer), n);
  }
  LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                           text.back() == u'.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : utf16ToUtf8(text);
}

// The file a path names: through a symbolic link or another reparse point,
// the file it leads to.
HostString followLinks(const HostString& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  Handle h(CreateFileW(w(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) {
    return path;
  }
  wchar_t buffer[32768];
  const DWORD n = GetFinalPathNameByHandleW(h.get(), buffer, 32768, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= 32768) {
    return path;
  }
  return HostString(reinterpret_cast<const char16_t*>(buffer), n);
}

bool isBusy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

} // namespace

WriteStatus ReplacementFile::begin(const HostString& target) {
  discard();
  error_.clear();
  replacing_ = false;
  lastWrite_.reset();
  if (target.empty()) {
    error_ = errorText(ERROR_PATH_NOT_FOUND);
    return WriteStatus::WriteFailed;
  }
  DWORD attributes = GetFileAttributesW(w(target));
  target_ = followLinks(target, attributes);
  attributes = GetFileAttributesW(w(target_));
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error_ = errorText(ERROR_ACCESS_DENIED);
      return WriteStatus::WriteFailed;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      return WriteStatus::ReadOnly;
    }
    replacing_ = true;
    mode_ = attributes & kKeptAttributes;
  }
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kNameAttempts && error == ERROR_FILE_EXISTS; ++attempt) {
    HostString candidate = temporaryNameFor(target_, unpredictableNumber());
    HANDLE h = CreateFileW(w(candidate), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      temporary_ = std::move(candidate);
      return WriteStatus::Ok;
    }
    error = GetLastError();
  }
  error_ = errorText(error);
  return WriteStatus::WriteFailed;
}

bool ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  if (handle_ == -1) {
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &n, nullptr)) {
      error_ = errorText(GetLastError());
      return false;
    }
    if (n != chunk) {
      error_ = errorText(ERROR_DISK_FULL);
      return false;
    }
    done += n;
  }
  return true;
}

WriteStatus ReplacementFile::commit() {
  if (handle_ == -1) {
    return WriteStatus::WriteFailed;
  }
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (lastWrite_) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(*lastWrite_ & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(*lastWrite_ >> 32);
    SetFileTime(h, nullptr, nullptr, &ft);
  }
  bool flushed = FlushFileBuffers(h) != 0;
  DWORD flushError = flushed ? 0 : GetLastError();
  handle_ = -1;
  if (!CloseHandle(h) && flushed) {
    flushed = false;
    flushError = GetLastError();
  }
  if (!flushed) {
    error_ = errorText(flushError);
    discard();
    return WriteStatus::WriteFailed;
  }
  if (replacing_) {
    SetFileAttributesW(w(temporary_), mode_ == 0 ? FILE_ATTRIBUTE_NORMAL : mode_);
  }
  holdBeforeReplace(temporary_);
  const auto deadline = std::chrono::steady_clock::now() + kReplaceWait;
  for (;;) {
    if (MoveFileExW(w(temporary_), w(target_),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      temporary_.clear();
      return WriteStatus::Ok;
    }
    const DWORD error = GetLastError();
    if (!isBusy(error) || std::chrono::steady_clock::now() >= deadline) {
      error_ = errorText(error);
      discard();
      return WriteStatus::ReplaceFailed;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void ReplacementFile::discard() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  if (!temporary_.empty()) {
    DeleteFileW(w(temporary_));
    temporary_.clear();
  }
}

ChangeLock::Status ChangeLock::acquire(const HostString& target, bool createMissing,
                                       std::chrono::milliseconds wait) {
  release();
  error_.clear();
  const DWORD named = GetFileAttributesW(w(target));
  const HostString path = followLinks(target, named);
  const DWORD attributes = GetFileAttributesW(w(path));
  if (attributes == INVALID_FILE_ATTRIBUTES && !createMissing) {
    return Status::Locked; // nothing there to change
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return Status::ReadOnly;
  }
  // The lock file is opened by one handle at a time and removed by the
  // system when that handle closes, however the program ends.
  const HostString lock = lockNameFor(path);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE h = CreateFileW(w(lock), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<std::intptr_t>(h);
      held_ = lock;
      return Status::Locked;
    }
    const DWORD error = GetLastError();
    // Access is denied to a lock file that is being removed, too.
    const bool held =
        error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && GetFileAttributesW(w(lock)) != INVALID_FILE_ATTRIBUTES);
    if (!held) {
      error_ = errorText(error);
      return Status::Failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Status::Busy;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

void ChangeLock::release() {
  if (handle_ != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
  }
  madeHeld_ = false;
}

} // namespace atr::platform
