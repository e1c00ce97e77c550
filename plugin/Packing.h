#pragma once
// The write side of the host interface: packing host files into an image and
// deleting entries from it. Each call loads the image, changes it in memory
// and saves it once at the end; the work itself is shared with zorva in
// archive/.
#include "archive/ArchivePaths.h"
#include "archive/Deleting.h"
#include "archive/HostFiles.h"
#include "archive/Packer.h"
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "settings/Settings.h"

#include <string>
#include <vector>

namespace atr {

// A host list: zero-terminated strings ended by an empty one; null = empty.
std::vector<std::u16string> parseFileList(const char16_t* list);
std::vector<std::u16string> parseFileList(const char* list);
// SrcPath and an item below it, joined in the host's form.
std::u16string joinSource(const std::u16string& srcPath, const std::u16string& item);

// The AddList items below SrcPath as items to pack: an item ending in a
// backslash or slash is a folder; without the save-paths flag only its last
// name is kept.
std::vector<PackItem> packItems(const std::u16string& srcPath,
                                const std::vector<std::u16string>& items, int flags);

// After a successful move: deletes the packed source files, then removes the
// source folders in reverse order where they are empty. The target image is
// never deleted.
void moveSources(const std::u16string& packedFile, const std::u16string& srcPath,
                 const std::vector<std::u16string>& items);

// The cores behind PackFiles(W) and DeleteFiles(W): host return codes.
// packCore loads the settings; the overload takes them (and the folder of
// the user's template disks) from the caller.
int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags,
             const Settings& settings, const std::u16string& userTemplateDir);
int packCore(const std::u16string& packedFile, const std::u16string& subPath,
             const std::u16string& srcPath, const std::vector<std::u16string>& items, int flags);
// deleteCore loads the settings (the NoDOS loader options of a NoDOS disk
// that is built again); the overload takes them from the caller.
int deleteCore(const std::u16string& packedFile, const std::vector<std::u16string>& items);
int deleteCore(const std::u16string& packedFile, const std::vector<std::u16string>& items,
               const Settings& settings);

} // namespace atr
