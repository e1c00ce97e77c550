#pragma once
#include <string>
#include <string_view>

namespace atr::platform {

// Strict UTF-8 <-> UTF-16; malformed input becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view in);
std::string utf16ToUtf8(std::u16string_view in);

} // namespace atr::platform
