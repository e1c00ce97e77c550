#include "support/LocalTime.h"

#include <ctime>

namespace atr::test {

std::int64_t unixSecondsOfLocal(const DateTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

platform::FileTime utcOfLocal(const DateTime& t) {
  return static_cast<platform::FileTime>(unixSecondsOfLocal(t) + 11644473600LL) * 10000000ULL;
}

} // namespace atr::test
