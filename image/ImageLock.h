#pragma once
// One change of an image file at a time: the plugin and zorva hold the image
// from the moment they read it for a change until its new contents are in
// place, so that two programs that change one image at once neither lose a
// change nor the image.
#include "platform/Platform.h"

#include <chrono>
#include <string>

namespace atr {

// How long a change waits for another program's change of the same image.
inline constexpr std::chrono::milliseconds kImageChangeWait{5000};

// Takes the image file at path for one change (see platform::ChangeLock). A
// missing image is held as an empty file when createMissing. Throws AtrError
// "the image is being changed by another program" when another change holds
// it longer than wait, "image file is read-only" for an image that may not
// be written, "cannot write image file: " + the system's reason otherwise.
platform::ChangeLock lockImageForChange(const std::u16string& path, bool createMissing,
                                        std::chrono::milliseconds wait = kImageChangeWait);

} // namespace atr
