#pragma once
// What the tool says: results on standard output, messages on standard
// error as "zorva: ...", and a progress bar when standard error is a terminal.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace atr::cli {

void printOut(std::string_view text);
void printErr(std::string_view text);
// "zorva: " + text + a line end, on standard error.
void printMessage(std::string_view text);

// A bar on one terminal line, redrawn at most every few hundredths of a
// second; nothing at all when standard error is not a terminal. The line is
// cleared when done.
class ProgressBar {
public:
  ProgressBar(std::string_view verb, std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar();

  // count more items (or bytes) are done.
  void step(std::size_t count = 1);

private:
  void draw();

  std::string verb_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_;
};

} // namespace atr::cli
