#pragma once
// Just enough JSON for the tool's --json output.
#include <cstdint>
#include <string>
#include <string_view>

namespace atr::cli {

// A JSON string literal. Bytes that do not form valid UTF-8 (names on the
// Atari side are ASCII; host paths may carry anything) become \u00XX.
std::string jsonString(std::string_view text);

// A JSON object written member by member, on one line per member.
class JsonObject {
public:
  explicit JsonObject(int indent = 0);

  JsonObject& text(std::string_view key, std::string_view value);
  JsonObject& number(std::string_view key, std::uint64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  // A value that is JSON already (an array, an object, null).
  JsonObject& raw(std::string_view key, std::string_view json);
  std::string close();

private:
  void key(std::string_view name);

  std::string text_;
  std::string pad_;
  bool first_ = true;
};

} // namespace atr::cli
