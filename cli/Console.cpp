#include "cli/Console.h"

#include "platform/Console.h"

#include <algorithm>

namespace atr::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRedraw = std::chrono::milliseconds(50);
constexpr std::size_t kBarWidth = 30;

} // namespace

void printOut(std::string_view text) { platform::writeText(platform::Stream::Out, text); }

void printErr(std::string_view text) { platform::writeText(platform::Stream::Err, text); }

void printMessage(std::string_view text) { printErr("zorva: " + std::string(text) + "\n"); }

ProgressBar::ProgressBar(std::string_view verb, std::size_t total)
    : verb_(verb), total_(total), enabled_(platform::isTerminal(platform::Stream::Err)),
      last_(Clock::now()) {}

ProgressBar::~ProgressBar() {
  if (drawn_) {
    platform::writeText(platform::Stream::Err, "\r" + std::string(kBarWidth + 40, ' ') + "\r");
  }
}

void ProgressBar::step(std::size_t count) {
  done_ += count;
  if (!enabled_) {
    return;
  }
  auto now = Clock::now();
  if (drawn_ && done_ < total_ && now - last_ < kRedraw) {
    return;
  }
  last_ = now;
  draw();
}

void ProgressBar::draw() {
  std::size_t done = std::min(done_, total_);
  std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
  std::string line = "\r" + verb_ + " [" + std::string(filled, '#') +
                     std::string(kBarWidth - filled, '.') + "] " + std::to_string(done) + "/" +
                     std::to_string(total_);
  platform::writeText(platform::Stream::Err, line);
  drawn_ = true;
}

} // namespace atr::cli
