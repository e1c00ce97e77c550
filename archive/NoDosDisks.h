#pragma once
// Packing into and deleting from a NoDOS disk, which has no file system to
// change: the disk is built again from what it holds (its programs read
// back byte for byte, as extraction gives them, its menu text and its
// loading picture) with the change made, and the new disk replaces the old
// one. What cannot be read back whole is refused before anything changes.
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "nodos/NoDosBuilder.h"

#include <string>
#include <string_view>
#include <vector>

namespace atr {

// What a packed file becomes on the NoDOS road, by its extension in any
// letter case: ".txt" the menu text, ".scr" the loading picture, anything
// else a program.
enum class NoDosPart { Program, MenuText, Picture };
NoDosPart noDosPartOf(std::u16string_view path);

// Adds programs (host files, in order) to the NoDOS disk `disk` and writes the
// new disk to path. A program that gets the Atari name of one on the disk
// takes its place and its title; the others follow those on the disk. A new
// menu text (menuText not empty) or picture (options.picturePath) takes the
// place of the disk's own; otherwise the disk's are kept.
NoDosResult addToNoDosDisk(const DiskImage& disk, const std::vector<std::u16string>& programs,
                           const std::u16string& menuText, const std::u16string& path,
                           const NoDosOptions& options, const NoDosProgress& progress = {});

// Deletes the programs that these rows of the disk's listing show and writes
// the disk again without them, to path. Refuses a row that is no program
// (BOOT.BIN, MENU.XEX) and the deletion of every program.
NoDosResult deleteFromNoDosDisk(const DiskImage& disk, const std::vector<FileEntry>& rows,
                                const std::u16string& path, const NoDosOptions& options,
                                const NoDosProgress& progress = {});

} // namespace atr
