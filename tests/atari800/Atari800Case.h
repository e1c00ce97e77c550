#pragma once
// The base of a case that runs in atari800: it skips when the emulator is
// not there (outside the emulator stage). Name the suite Atari800<Something>:
// that name puts it into the emulator stage and out of the native suite.
//
//   class Atari800NoDosMenu : public atr::atari800::Case<testing::TestWithParam<MenuCase>> {};
#include "atari800/Atari800.h"

#include <gtest/gtest.h>

namespace atr::atari800 {

template <class Base = testing::Test> class Case : public Base {
protected:
  void SetUp() override {
    if (auto why = unavailable()) {
      GTEST_SKIP() << *why;
    }
  }
};

} // namespace atr::atari800
