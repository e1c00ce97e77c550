#pragma once
// Runs a program as a user would from a shell, and collects what it says.
#include <filesystem>
#include <string>
#include <vector>

namespace atr::test {

struct ProgramResult {
  int exitCode = -1; // -1: it did not end normally
  std::string out;
  std::string err;
  double cpuSeconds = 0; // user and system time of the program
};

// Runs program with args in folder and waits for it. With errToTerminal its
// standard error is a pseudo-terminal instead of a pipe.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& folder, bool errToTerminal = false);

} // namespace atr::test
