#pragma once
#include "image/DiskImage.h"

#include <optional>
#include <string>
#include <string_view>

namespace atr {

// The key of the NoDOS pseudo-template ("nodos", in any letter case): the
// template of no disk, which makes packing build a NoDOS disk instead.
bool isNoDosTemplate(std::string_view key);

// Writes a new image file at path from the template with this key: the
// template disk with only its DOS files kept, free space wiped.
// The user's own template disks (templates\<key>.atr) are looked for in
// platform::userDataDirectory(): the plugin's folder on Windows, the user's
// data folder ($XDG_DATA_HOME/zorva) on POSIX systems, and there next in the
// folder of the program or plugin.
void createFromTemplate(std::string_view key, const std::u16string& path);

// The same with the user's template disks looked for in userDir\templates
// (no user templates when userDir is empty).
void createFromTemplate(std::string_view key, const std::u16string& path,
                        const std::u16string& userDir);

// Gives a new image the form its file name asks for: headerless for .xfd,
// gzip-compressed for .atz, .xfz and .gz (see imageFormForName); ATR for
// every other name. Throws when the disk cannot take that form.
void giveFormOfName(DiskImage& image, const std::u16string& path);

// The new disk of createFromTemplate, in memory only.
DiskImage imageFromTemplate(std::string_view key, const std::u16string& userDir);

// Where the user's own disk for a template would be: userDir\templates\<key>.atr.
std::u16string userTemplatePath(std::string_view key, const std::u16string& userDir);

// The user's own disk for a template: userDir\templates\<key>.atr, or else
// templates\<key>.atr in the folder of the program or plugin (where such disks
// were kept before); nullopt when neither is a file or userDir is empty.
std::optional<std::u16string> findUserTemplate(std::string_view key, const std::u16string& userDir);

} // namespace atr
