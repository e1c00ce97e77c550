#pragma once
#include <string>
#include <vector>

namespace atr::cli {

// The whole tool: the arguments after the program's name -> the exit code
// (0 done, 1 failed, 2 wrong usage).
int run(const std::vector<std::u16string>& args);

} // namespace atr::cli
