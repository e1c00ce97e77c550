#pragma once
// Local calendar times as the C library converts them, for checking the
// plugin's own conversions against.
#include "platform/DateTime.h"
#include "platform/Platform.h"

#include <cstdint>

namespace atr::test {

// Seconds since 1970 (UTC) of a local calendar time, by mktime.
std::int64_t unixSecondsOfLocal(const DateTime& t);

// The same moment as a file time (100-nanosecond intervals since 1601).
platform::FileTime utcOfLocal(const DateTime& t);

} // namespace atr::test
