// Host services on Windows: thin wrappers over the Windows API.
#include "platform/ChunkedRead.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "platform/win32/Win32Module.h"

#include <windows.h>

#include <algorithm>
#include <optional>

namespace atr::platform {

namespace {

FileTime fromFileTime(const FILETIME& ft) {
  return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME toFileTime(FileTime t) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return ft;
}

// Reads until count bytes are there, the file ends or a read fails; at an
// offset when one is given (through a handle opened for synchronous use this
// still waits for the read), else on from the file pointer.
bool readExactly(HANDLE h, std::uint8_t* out, std::size_t count, std::size_t& got,
                 std::optional<std::uint64_t> offset = std::nullopt) {
  got = 0;
  while (got < count) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - got, 1u << 30));
    DWORD n = 0;
    OVERLAPPED at{};
    if (offset) {
      const std::uint64_t from = *offset + got;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
    }
    if (!ReadFile(h, out + got, chunk, &n, offset ? &at : nullptr)) {
      // Reading at or past the end of the file is an end, not an error.
      return GetLastError() == ERROR_HANDLE_EOF;
    }
    if (n == 0) {
      break;
    }
    got += n;
  }
  return true;
}

} // namespace

HostString toWide(std::string_view narrow) {
  if (narrow.empty()) {
    return {};
  }
  int n =
      MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  if (n <= 0) {
    return {};
  }
  HostString out(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                      reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string toNarrow(std::u16string_view wide) {
  if (wide.empty()) {
    return {};
  }
  const wchar_t* src = reinterpret_cast<const wchar_t*>(wide.data());
  int n = WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(wide.size()), nullptr, 0, nullptr,
                              nullptr);
  if (n <= 0) {
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, src, static_cast<int>(wide.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::optional<FileInfo> fileInfo(const HostString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || !GetFileAttributesExW(w(path), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  FileInfo info;
  info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.size = info.isDirectory
                  ? 0
                  : (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  info.lastWrite = fromFileTime(data.ftLastWriteTime);
  return info;
}

std::optional<FileIdentity> fileIdentity(const HostString& path) {
  if (path.empty()) {
    return std::nullopt;
  }
  // Opened for no access at all: only the attributes are asked for, so a
  // file that another program holds open can be looked at too.
  Handle h(CreateFileW(w(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) {
    return std::nullopt;
  }
  // The file index is unique on its volume; size and time take part as well
  // because some file systems give only part of that guarantee.
  FileIdentity id;
  id.volume = info.dwVolumeSerialNumber;
  id.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.lastWrite = fromFileTime(info.ftLastWriteTime);
  return id;
}

namespace {

// Opens a file for reading it whole and hands read its chunk reader and the
// size the file should have (0 when it is not a file on a disk). Shares
// reading and writing, as a C-runtime stream opened for reading does. A file
// on a disk is read at offsets, anything else in order.
template <class Result, class Read>
std::optional<Result> readWhole(const HostString& path, Read read) {
  Handle h(CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) {
    return std::nullopt;
  }
  std::size_t expected = 0;
  LARGE_INTEGER size{};
  const bool onDisk = GetFileType(h.get()) == FILE_TYPE_DISK;
  if (onDisk && GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    expected = static_cast<std::size_t>(size.QuadPart);
  }
  auto readAt = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count, std::size_t& got) {
    return readExactly(h.get(), out, count, got, onDisk ? std::optional(offset) : std::nullopt);
  };
  // Reads through one synchronous handle take turns; a second handle on the
  // same file lets a second thread read beside the first.
  auto readElsewhere = [&](std::uint64_t offset, std::uint8_t* out, std::size_t count,
                           std::size_t& got) {
    Handle own(ReOpenFile(h.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
    return readExactly(own.valid() ? own.get() : h.get(), out, count, got, offset);
  };
  return read(readAt, readElsewhere, expected);
}

} // namespace

std::optional<Bytes> readWholeFile(const HostString& path) {
  return readWhole<Bytes>(path, [](auto readAt, auto readElsewhere, std::size_t expected) {
    return readInChunks<Bytes>(readAt, readElsewhere, 0, expected);
  });
}

std::optional<SplitFile> readWholeFileSplit(const HostString& path, std::size_t headCount) {
  return readWhole<SplitFile>(path, [&](auto readAt, auto readElsewhere, std::size_t expected) {
    return readSplitInChunks(readAt, readElsewhere, headCount, expected);
  });
}

std::optional<LoadedFile> loadFileLimited(const HostString& path, std::uint64_t maxSize) {
  Handle h(CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) {
    return std::nullopt;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) >= maxSize) {
    return std::nullopt;
  }
  LoadedFile file;
  file.bytes.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  if (!readExactly(h.get(), file.bytes.data(), file.bytes.size(), got) ||
      got != file.bytes.size()) {
    return std::nullopt;
  }
  FILETIME lastWrite{};
  if (!GetFileTime(h.get(), nullptr, nullptr, &lastWrite)) {
    return std::nullopt;
  }
  file.lastWrite = fromFileTime(lastWrite);
  return file;
}

std::optional<Bytes> readFilePrefix(const HostString& path, std::size_t count) {
  Handle h(CreateFileW(w(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr));
  if (!h.valid()) {
    return std::nullopt;
  }
  Bytes data(count);
  std::size_t got = 0;
  if (!readExactly(h.get(), data.data(), count, got)) {
    return std::nullopt;
  }
  data.resize(got);
  return data;
}

bool deleteFile(const HostString& path) { return DeleteFileW(w(path)) != 0; }

bool createDirectory(const HostString& path) { return CreateDirectoryW(w(path), nullptr) != 0; }

bool removeDirectory(const HostString& path) { return RemoveDirectoryW(w(path)) != 0; }

FileTime systemTimeNow() {
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  return fromFileTime(ft);
}

std::uint32_t tickCount() { return GetTickCount(); }

std::optional<DateTime> localDateTime(FileTime utc) {
  FILETIME ft = toFileTime(utc);
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) {
    return std::nullopt;
  }
  return DateTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::optional<FileTime> fileTimeFromLocal(const DateTime& t) {
  if (t.year < 0 || t.year > 0xFFFF || t.month < 0 || t.month > 0xFFFF || t.day < 0 ||
      t.day > 0xFFFF || t.hour < 0 || t.hour > 0xFFFF || t.minute < 0 || t.minute > 0xFFFF ||
      t.second < 0 || t.second > 0xFFFF) {
    return std::nullopt;
  }
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(t.year);
  st.wMonth = static_cast<WORD>(t.month);
  st.wDay = static_cast<WORD>(t.day);
  st.wHour = static_cast<WORD>(t.hour);
  st.wMinute = static_cast<WORD>(t.minute);
  st.wSecond = static_cast<WORD>(t.second);
  FILETIME local{};
  FILETIME utc{};
  if (!SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) {
    return std::nullopt;
  }
  return fromFileTime(utc);
}

int profileInt(std::u16string_view section, std::u16string_view key, int fallback,
               const HostString& path) {
  HostString s(section);
  HostString k(key);
  return static_cast<int>(GetPrivateProfileIntW(w(s), w(k), fallback, w(path)));
}

HostString profileString(std::u16string_view section, std::u16string_view key,
                         std::u16string_view fallback, std::size_t bufferSize,
                         const HostString& path) {
  if (bufferSize == 0) {
    return {};
  }
  HostString s(section);
  HostString k(key);
  HostString f(fallback);
  HostString buffer(bufferSize, u'\0');
  DWORD n = GetPrivateProfileStringW(w(s), w(k), w(f), reinterpret_cast<wchar_t*>(buffer.data()),
                                     static_cast<DWORD>(bufferSize), w(path));
  buffer.resize(std::min<std::size_t>(n, bufferSize - 1));
  return buffer;
}

bool profileWrite(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                  const HostString& path) {
  HostString s(section);
  HostString k(key);
  HostString v(value);
  return WritePrivateProfileStringW(w(s), w(k), w(v), w(path)) != 0;
}

HMODULE ownModule() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ownModule), &module)) {
    return nullptr;
  }
  return module;
}

HostString ownModulePath() {
  HMODULE module = ownModule();
  if (module == nullptr) {
    return {};
  }
  wchar_t buffer[520];
  DWORD n = GetModuleFileNameW(module, buffer, 520);
  if (n == 0 || n >= 520) {
    return {};
  }
  return HostString(reinterpret_cast<const char16_t*>(buffer), n);
}

HostString settingsDirectory(const HostString& moduleDirectory) { return moduleDirectory; }

HostString userDataDirectory() { return ownModuleDirectory(); }

std::span<const std::uint8_t> findResource(int id) {
  HMODULE module = ownModule();
  if (module == nullptr) {
    return {};
  }
  HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10)); // RT_RCDATA
  if (info == nullptr) {
    return {};
  }
  HGLOBAL loaded = LoadResource(module, info);
  DWORD size = SizeofResource(module, info);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr || size == 0) {
    return {};
  }
  return {static_cast<const std::uint8_t*>(data), size};
}

void showMessage(std::string_view text, std::string_view caption, MessageKind kind) {
  const HostString t = utf8ToUtf16(text);
  const HostString c = utf8ToUtf16(caption);
  UINT icon = kind == MessageKind::Error ? MB_ICONERROR : MB_ICONWARNING;
  MessageBoxW(GetActiveWindow(), w(t), w(c), MB_OK | icon);
}

unsigned logicalProcessorCount() {
  // Every processor group counts, not only the one of the calling thread.
  DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return n == 0 ? 1 : static_cast<unsigned>(n);
}

} // namespace atr::platform
