#pragma once
// Paths inside an image in host form: names joined by backslashes, no
// leading or trailing backslash, "" for the root.
#include <string>
#include <string_view>

namespace atr {

// "/" and ">" become "\", leading and trailing backslashes go.
std::string normaliseArchivePath(std::string_view s);
std::string joinArchivePath(std::string_view a, std::string_view b);
std::string parentPart(std::string_view s);
std::string fileNamePart(std::string_view s);

// True when a component of a normalised path is ".", ".." or empty: none of
// them names a folder of its own.
bool hasRelativeComponent(const std::string& path);

} // namespace atr
