#pragma once
#include <cstdint>

namespace atr {

// A local date and time. A year below 1 means "no date".
struct DateTime {
  std::int32_t year = 0;
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;

  bool operator==(const DateTime&) const = default;
};

} // namespace atr
