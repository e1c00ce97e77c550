// Console services on Windows.
#include "platform/Console.h"
#include "platform/Text.h"

#include <windows.h>

#include <shellapi.h>

namespace atr::platform {

namespace {

HANDLE streamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

} // namespace

std::vector<HostString> commandLineArguments(int, char**) {
  std::vector<HostString> out;
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) {
    return out;
  }
  for (int i = 1; i < count; ++i) {
    out.emplace_back(reinterpret_cast<const char16_t*>(words[i]));
  }
  LocalFree(words);
  return out;
}

void writeText(Stream stream, std::string_view text) {
  HANDLE h = streamHandle(stream);
  if (text.empty() || h == nullptr || h == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  if (isTerminal(stream)) {
    HostString wide = utf8ToUtf16(text);
    WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  // Files and pipes get the UTF-8 bytes, with the line ends of the system.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') {
      crlf.push_back('\r');
    }
    crlf.push_back(c);
  }
  WriteFile(h, crlf.data(), static_cast<DWORD>(crlf.size()), &written, nullptr);
}

bool isTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(streamHandle(stream), &mode) != 0;
}

std::optional<std::vector<DirectoryItem>> listDirectory(const HostString& path) {
  HostString pattern = path;
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') {
    pattern.push_back(u'\\');
  }
  pattern += u"*";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(reinterpret_cast<const wchar_t*>(pattern.c_str()), &data);
  if (find == INVALID_HANDLE_VALUE) {
    return GetLastError() == ERROR_FILE_NOT_FOUND ? std::optional(std::vector<DirectoryItem>{})
                                                  : std::nullopt;
  }
  std::vector<DirectoryItem> items;
  do {
    HostString name(reinterpret_cast<const char16_t*>(data.cFileName));
    if (name == u"." || name == u"..") {
      continue;
    }
    bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool isReparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    items.push_back({name, isDirectory, isDirectory && isReparse});
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return items;
}

} // namespace atr::platform
