#pragma once
// How the host reads entries and writes paths. Total Commander on Windows
// takes DOS attributes and packed DOS dates with backslashes between folders;
// Double Commander on Linux takes POSIX modes and seconds since 1970 with "/".
// Every conversion between the plugin's own form (FileEntry, archive paths
// joined by backslashes) and the host's form happens here.
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "plugin/WcxApi.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace atr {

enum class HostSystem { Windows, Linux };

#if defined(_WIN32)
inline constexpr HostSystem kHostSystem = HostSystem::Windows;
#else
inline constexpr HostSystem kHostSystem = HostSystem::Linux;
#endif

// The header fields of one entry as the host reads them.
struct HostFields {
  std::string path;                        // FileName
  int attributes = 0;                      // FileAttr
  std::uint32_t time = 0;                  // FileTime
  platform::FileTime modificationTime = 0; // MfileTime of newer Linux hosts (UTC)
};

HostFields hostFields(const FileEntry& entry, platform::FileTime archiveTime,
                      HostSystem system = kHostSystem);

// The moment a Linux host shows for an entry, as a UTC file time: the entry's
// date, else the image file's; an invalid calendar date counts as none, and
// everything before 1980 shows as 1 January 1980, 00:00, as on Windows.
platform::FileTime shownFileTime(const DateTime& entryTime, platform::FileTime archiveTime);

// Seconds since 1970 in the 32-bit FileTime field, held to its range.
std::uint32_t unixFileTime(platform::FileTime time);

// Separators between folders in host paths: Windows takes the backslash only,
// Linux takes both and writes "/".
bool isHostSeparator(char16_t c, HostSystem system = kHostSystem);
char16_t hostSeparator(HostSystem system = kHostSystem);

// a, the host's separator unless a is empty or already ends in one, then b.
std::u16string joinHostPath(std::u16string_view a, std::u16string_view b,
                            HostSystem system = kHostSystem);

// A delete item that asks for a directory with everything in it ends in
// "\*.*" ("/*.*" too on Linux); the mark is removed and true returned.
bool takeWholeDirectoryMark(std::string& item, HostSystem system = kHostSystem);

// What the host announced through PackSetDefaultParams. From interface 2.22
// on, Linux hosts pass the wide header record with MfileTime appended.
void notePackDefaults(const wcx::PackDefaultParamStruct* params);
bool hostTakesModificationTime();

} // namespace atr
