#include "plugin/HostForm.h"

#include "plugin/Archive.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>

namespace atr {

namespace {

// DOS attributes, as Total Commander reads them.
constexpr int kAttrReadOnly = 0x01;
constexpr int kAttrHidden = 0x02;
constexpr int kAttrDirectory = 0x10;
constexpr int kAttrArchive = 0x20;

// POSIX st_mode bits, as Double Commander reads them on Linux.
constexpr int kModeDirectory = 0040000;
constexpr int kModeRegular = 0100000;
constexpr int kModeReadable = 0444;
constexpr int kModeWritable = 0200;
constexpr int kModeSearchable = 0111;

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kSecondsTo1970 = 11644473600; // from 1601-01-01

// Interface 2.22 is the first whose wide header record carries MfileTime.
constexpr std::uint32_t kModificationTimeVersion = 222;
std::uint32_t gHostVersion = 0; // major * 100 + minor, 0 until the host tells

int dosAttributes(const FileEntry& entry) {
  int attr = entry.isDirectory ? kAttrDirectory : 0;
  if (entry.isLocked) {
    attr |= kAttrReadOnly;
  }
  if (entry.isHidden || entry.isDeleted) {
    attr |= kAttrHidden;
  }
  if (entry.isArchived) {
    attr |= kAttrArchive;
  }
  return attr;
}

// A folder is searchable; a locked entry has no write permission. Hidden,
// deleted and archived entries have no mode bit of their own.
int posixMode(const FileEntry& entry) {
  int mode = entry.isDirectory ? kModeDirectory | kModeSearchable : kModeRegular;
  mode |= kModeReadable;
  if (!entry.isLocked) {
    mode |= kModeWritable;
  }
  return mode;
}

std::string withSeparator(std::string path, char separator) {
  std::replace(path.begin(), path.end(), '\\', separator);
  return path;
}

} // namespace

platform::FileTime shownFileTime(const DateTime& entryTime, platform::FileTime archiveTime) {
  constexpr DateTime k1980{1980, 1, 1, 0, 0, 0};
  std::optional<platform::FileTime> entry;
  if (entryTime.year > 0) {
    entry = platform::fileTimeFromLocal(entryTime.year < 1980 ? k1980 : entryTime);
  }
  if (entry) {
    return *entry;
  }
  DateTime archive = localDateTime(archiveTime);
  if (archive.year >= 1980) {
    return archiveTime;
  }
  return platform::fileTimeFromLocal(k1980).value_or(0);
}

std::uint32_t unixFileTime(platform::FileTime time) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::uint64_t seconds = time / kTicksPerSecond;
  if (seconds <= kSecondsTo1970) {
    return 0;
  }
  return static_cast<std::uint32_t>(std::min(seconds - kSecondsTo1970, kMax));
}

HostFields hostFields(const FileEntry& entry, platform::FileTime archiveTime, HostSystem system) {
  HostFields fields;
  if (system == HostSystem::Windows) {
    fields.path = entry.path;
    fields.attributes = dosAttributes(entry);
    fields.time = packDosDateTime(entry.time, archiveTime);
    return fields;
  }
  fields.path = withSeparator(entry.path, '/');
  fields.attributes = posixMode(entry);
  fields.modificationTime = shownFileTime(entry.time, archiveTime);
  fields.time = unixFileTime(fields.modificationTime);
  return fields;
}

bool isHostSeparator(char16_t c, HostSystem system) {
  return c == u'\\' || (system == HostSystem::Linux && c == u'/');
}

char16_t hostSeparator(HostSystem system) { return system == HostSystem::Windows ? u'\\' : u'/'; }

std::u16string joinHostPath(std::u16string_view a, std::u16string_view b, HostSystem system) {
  std::u16string out(a);
  if (!out.empty() && !isHostSeparator(out.back(), system)) {
    out.push_back(hostSeparator(system));
  }
  out += b;
  return out;
}

bool takeWholeDirectoryMark(std::string& item, HostSystem system) {
  constexpr std::string_view kAll = "*.*";
  if (item.size() < kAll.size() + 1 || !item.ends_with(kAll) ||
      !isHostSeparator(static_cast<unsigned char>(item[item.size() - kAll.size() - 1]), system)) {
    return false;
  }
  item.resize(item.size() - kAll.size() - 1);
  return true;
}

void notePackDefaults(const wcx::PackDefaultParamStruct* params) {
  constexpr auto kVersionEnd = offsetof(wcx::PackDefaultParamStruct, PluginInterfaceVersionHi) +
                               sizeof(params->PluginInterfaceVersionHi);
  if (kHostSystem != HostSystem::Linux || params == nullptr || params->size < 0 ||
      static_cast<std::size_t>(params->size) < kVersionEnd) {
    return;
  }
  std::uint32_t major = std::min<std::uint32_t>(params->PluginInterfaceVersionHi, 1000);
  std::uint32_t minor = std::min<std::uint32_t>(params->PluginInterfaceVersionLow, 99);
  gHostVersion = major * 100 + minor;
}

bool hostTakesModificationTime() {
  return kHostSystem == HostSystem::Linux && gHostVersion >= kModificationTimeVersion;
}

} // namespace atr
