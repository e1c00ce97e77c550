#include "support/ErrorBox.h"

#include <gtest/gtest.h>

namespace atr::test {

std::pair<int, std::string> withErrorBox(const std::function<int()>& operation) {
  testing::internal::CaptureStderr();
  int rc = operation();
  return {rc, testing::internal::GetCapturedStderr()};
}

} // namespace atr::test
