#pragma once
// The NoDOS road of packing: the packed files become a whole new bootable
// disk without DOS (programs, a menu text, a loading picture), or join the
// NoDOS disk that the target holds; the disk is built whole and put in the
// target's place only when it is complete.
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "settings/Settings.h"

#include <string>
#include <vector>

namespace atr {

// Where the packed items go on this road: programs in list order, the last
// ".txt" as menu text and the last ".scr" as loading picture (both empty when
// none; when there were more, a warning says which one counts). Folders are
// skipped; their files count wherever they are.
struct NoDosItems {
  std::vector<std::u16string> programs;
  std::u16string menuText;
  std::u16string picture;
  std::vector<std::string> warnings;
};
NoDosItems sortNoDosItems(const std::u16string& srcPath, const std::vector<std::u16string>& items);

// Builds the disk from the items and puts it in place of packedFile; when
// existing (the disk that packedFile holds) is given, the items join what it
// holds. Shows the builder's warnings in one box. Returns a host code (0, or
// 21 when progress answered stop: nothing written); AtrError escapes.
int packNoDosDisk(const std::u16string& packedFile, const std::u16string& srcPath,
                  const std::vector<std::u16string>& items, const Settings& settings,
                  const DiskImage* existing = nullptr);

// Deletes the programs that the rows show from the NoDOS disk that packedFile
// holds (image), as packNoDosDisk does its work.
int deleteNoDosPrograms(const std::u16string& packedFile, const DiskImage& image,
                        const std::vector<FileEntry>& rows, const Settings& settings);

} // namespace atr
