#pragma once
// The work files of ReplacementFile and ChangeLock: their names, and the
// pause before a replacement that tests use to stop a program there.
#include "platform/Platform.h"

#include <cstdint>

namespace atr::platform {

// NAME~zorva0123abcd.tmp beside target: its folder, its name, the number in
// eight hexadecimal digits.
HostString temporaryNameFor(const HostString& target, std::uint32_t number);
// NAME~zorva.lock beside target.
HostString lockNameFor(const HostString& target);
// A number that differs from one call (and one program) to the next.
std::uint32_t unpredictableNumber();

// For tests only: when the environment variable ZORVA_TEST_HOLD_BEFORE_REPLACE
// names a file, every replacement first writes the temporary file's name
// into it, then waits until that file is gone (at most two minutes), so that
// a test can stop or kill the program at that point.
void holdBeforeReplace(const HostString& temporary);

} // namespace atr::platform
