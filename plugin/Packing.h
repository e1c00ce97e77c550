#pragma once
// The write side of the host interface: packing host files into an image and
// deleting entries from it. Each call loads the image, changes it in memory
// and saves it once at the end.
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

// A host list: zero-terminated strings ended by an empty one; null = empty.
std::vector<std::u16string> parseFileList(const char16_t* list);
std::vector<std::u16string> parseFileList(const char* list);

// "/" and ">" become "\", leading and trailing backslashes go.
std::string normaliseArchivePath(std::string_view s);
std::string joinArchivePath(std::string_view a, std::string_view b);
std::string parentPart(std::string_view s);
std::string fileNamePart(std::string_view s);
std::u16string joinSource(const std::u16string& srcPath, const std::u16string& item);

struct HostFile {
  Bytes bytes;
  DateTime time;
};
// A whole host file below 16 MiB with its local last-write time.
std::optional<HostFile> loadHostFile(const std::u16string& path);

// The current local time (all zero when a conversion fails).
DateTime nowDateTime();

// Directories already found or made during one pack, by upper-cased archive
// path. Packing only adds, so what was found stays valid for the whole call.
using DirectoryMemo = std::map<std::string, std::string>;

// Finds or creates every directory of path; returns the archive path of the
// last one ("" for the root). With a memo, paths met before are not looked up
// again (the result is the same).
std::string ensureDirectoryPath(FileSystem& fs, std::string_view path, bool keepCase,
                                DirectoryMemo* memo = nullptr);

// Refuses (AtrError) a SubPath, or an item's stored path, with a ".", ".."
// or empty component: such a component names no directory of its own.
void refuseRelativePaths(const std::u16string& subPath, const std::vector<std::u16string>& items,
                         int flags);

// Refuses (AtrError) a file item that is the target image itself, however
// its path is spelled.
void refuseTargetAmongItems(const std::u16string& packedFile, const std::u16string& srcPath,
                            const std::vector<std::u16string>& items);

// After a successful move: deletes the packed source files, then removes the
// source folders in reverse order where they are empty. The target image is
// never deleted.
void moveSources(const std::u16string& packedFile, const std::u16string& srcPath,
                 const std::vector<std::u16string>& items);

// Removes a file, or a directory with everything below it.
void deleteEntryTree(FileSystem& fs, const FileEntry& entry);

// The cores behind PackFiles(W) and DeleteFiles(W): host return codes.
// packCore loads the settings; the overload takes them (and the folder of
// the user's template disks) from the caller.
int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags,
             const Settings& settings, const std::u16string& userTemplateDir);
int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags);
int deleteCore(const std::u16string& packedFile, const std::vector<std::u16string>& items);

} // namespace atr
