#pragma once
// Environment variables set (or unset) for one test and restored afterwards.
#include <map>
#include <optional>
#include <string>

namespace atr::test {

class ScopedEnvironment {
public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment();

  // value nullopt unsets the variable. Programs started meanwhile see it too.
  void set(const std::string& name, const std::optional<std::string>& value);

private:
  std::map<std::string, std::optional<std::string>> saved_; // the values before
};

} // namespace atr::test
