// The parts of ReplacementFile and ChangeLock that do not depend on the
// operating system; each platform implements the rest.
#include "platform/WorkFiles.h"

#include "platform/Text.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace atr::platform {

namespace {

constexpr std::u16string_view kMark = u"~zorva";
constexpr std::u16string_view kTemporaryEnd = u".tmp";
constexpr std::u16string_view kLockEnd = u".lock";
constexpr std::size_t kNumberDigits = 8;

std::u16string_view lastName(std::u16string_view path) {
  std::size_t cut = path.find_last_of(u"\\/");
  return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

bool isHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

} // namespace

HostString temporaryNameFor(const HostString& target, std::uint32_t number) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  HostString name = target;
  name.append(kMark);
  for (std::size_t i = kNumberDigits; i-- > 0;) {
    name.push_back(kDigits[(number >> (4 * i)) & 0xF]);
  }
  name.append(kTemporaryEnd);
  return name;
}

HostString lockNameFor(const HostString& target) {
  HostString name = target;
  name.append(kMark);
  name.append(kLockEnd);
  return name;
}

std::uint32_t unpredictableNumber() {
  std::random_device device;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  return device() ^ static_cast<std::uint32_t>(now) ^ static_cast<std::uint32_t>(now >> 32);
}

bool isWorkFile(std::u16string_view path) {
  std::u16string_view name = lastName(path);
  if (name.ends_with(kLockEnd)) {
    name.remove_suffix(kLockEnd.size());
    return name.size() > kMark.size() && name.ends_with(kMark);
  }
  if (!name.ends_with(kTemporaryEnd)) {
    return false;
  }
  name.remove_suffix(kTemporaryEnd.size());
  if (name.size() < kMark.size() + kNumberDigits + 1) {
    return false;
  }
  for (char16_t c : name.substr(name.size() - kNumberDigits)) {
    if (!isHexDigit(c)) {
      return false;
    }
  }
  name.remove_suffix(kNumberDigits);
  return name.ends_with(kMark);
}

void holdBeforeReplace(const HostString& temporary) {
  const char* hold = std::getenv("ZORVA_TEST_HOLD_BEFORE_REPLACE");
  if (hold == nullptr || *hold == 0) {
    return;
  }
  if (std::FILE* f = std::fopen(hold, "wb")) {
    const std::string name = utf16ToUtf8(temporary);
    std::fwrite(name.data(), 1, name.size(), f);
    std::fclose(f);
  }
  const HostString holdPath = toWide(hold);
  for (int i = 0; i < 6000 && fileInfo(holdPath); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept { *this = std::move(other); }

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    handle_ = other.handle_;
    lastWrite_ = other.lastWrite_;
    replacing_ = other.replacing_;
    mode_ = other.mode_;
    owner_ = other.owner_;
    group_ = other.group_;
    error_ = std::move(other.error_);
    other.handle_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::setLastWriteTime(FileTime time) { lastWrite_ = time; }

ChangeLock::ChangeLock(ChangeLock&& other) noexcept { *this = std::move(other); }

ChangeLock& ChangeLock::operator=(ChangeLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    held_ = std::move(other.held_);
    madeHeld_ = other.madeHeld_;
    error_ = std::move(other.error_);
    other.handle_ = -1;
    other.madeHeld_ = false;
  }
  return *this;
}

ChangeLock::~ChangeLock() { release(); }

} // namespace atr::platform
