#pragma once
// Opening the image a command works on, and naming things in messages.
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "platform/Platform.h"

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr::cli {

// An image read whole, with the file system on it. The file system views the
// image in place, so the pair is never moved.
struct OpenImage {
  std::u16string path;
  DiskImage image;
  std::unique_ptr<FileSystem> fs;
  platform::FileTime fileTime = 0; // last-write time of the image file
};

// Reads the image and recognises its DOS; errors name the image.
std::unique_ptr<OpenImage> openImage(const std::u16string& path);

// A host path as the user wrote it, for messages.
std::string shown(const std::u16string& hostPath);
// A path inside an image with the host's folder separator.
std::string shownInImage(std::string_view archivePath);

// Runs work; an AtrError it raises gets the image's name in front.
template <class Work> decltype(auto) aboutImage(const std::u16string& image, Work&& work) {
  try {
    return work();
  } catch (const AtrError& e) {
    throw AtrError(shown(image) + ": " + e.what());
  }
}

// The entries that PATHs typed by the user name, in listing order: each
// names a file, or a directory and everything below it (either separator,
// any letter case; an empty PATH or "/" names everything). Throws
// "not found: " + PATH for the first that matches nothing.
std::vector<FileEntry> selectEntries(const std::vector<FileEntry>& entries,
                                     std::span<const std::u16string> paths);

} // namespace atr::cli
