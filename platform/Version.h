#pragma once
// What the program and the plugin say about themselves.
#include <string_view>

namespace atr {

// The version, as "0.1.0": the project's version in the top CMakeLists.txt,
// which the Windows version resource and the Debian package carry too.
std::string_view versionNumber();

// The commit this build was made from and the commit's date, as
// "1b4e210, 2026-12-17" ("1b4e210-dirty" with uncommitted changes); empty
// when the tree was not a git checkout.
std::string_view buildOrigin();

} // namespace atr
