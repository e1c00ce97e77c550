#pragma once
#include <stdexcept>
#include <string>

namespace atr {

// The one exception type of the system. Its text is the complete message the
// user sees: English, lower-case start unless it starts with a name, no period.
class AtrError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

} // namespace atr
