#pragma once
// What a plugin operation shows: its return code and the error or warning
// boxes it showed (written to standard error on POSIX).
#include <functional>
#include <string>
#include <utility>

namespace atr::test {

std::pair<int, std::string> withErrorBox(const std::function<int()>& operation);

} // namespace atr::test
