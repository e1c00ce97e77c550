#pragma once
// Host files as packing reads them and extraction writes them, with their
// dates in local time.
#include "fs/FileSystem.h"
#include "platform/Platform.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace atr {

// Host files of this size or more are not packed.
inline constexpr std::uint64_t kHostFileLimit = 16u * 1024u * 1024u;

struct HostFile {
  Bytes bytes;
  DateTime time;
};
// A whole host file below kHostFileLimit with its local last-write time.
std::optional<HostFile> loadHostFile(const std::u16string& path);

// Local calendar time of a file time; all zero when a conversion fails.
DateTime localDateTime(platform::FileTime time);

// The current local time (all zero when a conversion fails).
DateTime nowDateTime();

// Writes a host file whole and gives it the date (when it has one). An
// existing file is replaced only by the complete new one, in one step
// (platform::ReplacementFile), and never when it is read-only. On failure
// whyNot, when given, says why, and the file is as it was.
bool writeHostFile(const std::u16string& path, std::span<const std::uint8_t> bytes,
                   const DateTime& time, std::string* whyNot = nullptr);

// An entry's bytes written to a host file with the entry's date, or with the
// image file's time (archiveTime) when the entry has none.
bool writeExtractedFile(const std::u16string& path, std::span<const std::uint8_t> bytes,
                        const FileEntry& entry, platform::FileTime archiveTime,
                        std::string* whyNot = nullptr);

// Missing, or not a directory and zero bytes long.
bool isEmptyFile(const std::u16string& path);

} // namespace atr
