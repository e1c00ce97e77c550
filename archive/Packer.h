#pragma once
// Packing host files and folders into an image through its file system: the
// work that the plugin's PackFiles and zorva add share. Each caller turns its
// own way of naming sources into PackItems, opens or makes the image, and
// saves it once when packIntoImage has done.
#include "fs/FileSystem.h"
#include "image/DiskImage.h"

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

// One host file or folder and the path it takes in the image.
struct PackItem {
  std::u16string source;   // host path
  std::string archivePath; // below the target folder: host names (UTF-8) joined by backslashes
  bool isDirectory = false;
  std::u16string label; // how messages name it
};

struct PackOptions {
  std::u16string subPath; // the target folder in the image as given; "" = the root
  bool keepCase = false;  // names keep their lower-case letters
};

// Refuses (AtrError) a target folder, or an item's path, with a ".", ".." or
// empty component: such a component names no directory of its own.
void refuseRelativePaths(const std::vector<PackItem>& items, const PackOptions& options);

// Refuses (AtrError) a file item that is the image file itself, however its
// path is spelled. A missing image is none of the items.
void refuseTargetAmongItems(const std::u16string& imagePath, const std::vector<PackItem>& items);

// Directories already found or made during one pack, by the upper-cased path
// asked for (and each of its parents). Packing only adds, so what was found
// stays valid for the whole call.
using DirectoryMemo = std::map<std::string, std::string>;

// Finds or creates every directory of path; returns the archive path of the
// last one ("" for the root). With a memo, paths and parents met before are
// not looked up again (the result is the same). A file in the way: "not a directory: ".
std::string ensureDirectoryPath(FileSystem& fs, std::string_view path, bool keepCase,
                                DirectoryMemo* memo = nullptr);

enum class PackOutcome {
  Done,             // every item is in the image
  SourceUnreadable, // a source file could not be read, or is kHostFileLimit or larger
  Stopped,          // progress answered stop
};

struct PackResult {
  PackOutcome outcome = PackOutcome::Done;
  std::u16string source; // the unreadable source
};

// Told about every file before it goes in (its host path and size); answers
// false to stop the pack.
using PackProgress = std::function<bool(const std::u16string& source, std::size_t size)>;

// Adds the items in order: folders are found (without regard to case) or
// made, files added; an unlocked file of the same name already on the disk
// is replaced, two items of this pack that meet on one Atari name (two
// files, two host folders, a file and a folder) are refused. On a DOS
// without directories the target folder and the items' folders play no
// part: everything goes to the root. Only the image in memory changes;
// AtrError escapes.
PackResult packIntoImage(DiskImage& image, const std::vector<PackItem>& items,
                         const PackOptions& options, const PackProgress& progress);

} // namespace atr
