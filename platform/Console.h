#pragma once
// Services of a console program: its arguments, its standard streams and the
// folders it walks. Only the command-line tool uses them.
#include "platform/Platform.h"

#include <optional>
#include <string_view>
#include <vector>

namespace atr::platform {

// The arguments after the program's name (Windows: from the wide command line,
// so that every name survives; POSIX: argv read as UTF-8).
std::vector<HostString> commandLineArguments(int argc, char** argv);

// The separator of folders in paths the user reads and types.
#if defined(_WIN32)
inline constexpr char kHostSeparator = '\\';
#else
inline constexpr char kHostSeparator = '/';
#endif

enum class Stream { Out, Err };

// Writes UTF-8 text. A Windows console gets it as UTF-16, so that every name
// shows as it is; files and pipes get the UTF-8 bytes.
void writeText(Stream stream, std::string_view text);

// True when the stream goes to a terminal (a console window) rather than to a
// file or a pipe.
bool isTerminal(Stream stream);

struct DirectoryItem {
  HostString name;
  bool isDirectory = false;
  // A symbolic link or another reparse point to a folder: walking into it
  // could lead back up the tree.
  bool isLinkedDirectory = false;
};

// The entries of a folder without "." and "..", in no particular order;
// nullopt when it cannot be read.
std::optional<std::vector<DirectoryItem>> listDirectory(const HostString& path);

} // namespace atr::platform
