#pragma once
// The words of one command line, sorted into options and operands by the
// command's own table of options.
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace atr::cli {

// A mistake in how the program was called: exit code 2 and the usage line.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct OptionRule {
  enum class Kind {
    Flag,  // --pack
    Value, // --to DIR, --to=DIR (the last one given counts)
    List,  // -x A B C: every following word up to the next option
  };
  std::string_view name; // with its dashes: "--to", "-C"
  Kind kind = Kind::Flag;
};

struct ParsedLine {
  std::vector<std::u16string> operands;
  std::map<std::string, std::vector<std::u16string>, std::less<>> values;
  std::vector<std::string> flags;
  bool help = false; // --help or -h anywhere

  bool has(std::string_view flag) const;
  // The value of a Value option, or fallback when it was not given.
  std::u16string value(std::string_view option, std::u16string_view fallback = {}) const;
  const std::vector<std::u16string>& list(std::string_view option) const;
};

// Options may stand anywhere among the operands; "--" ends them, so that a
// file whose name starts with "-" can be given. Throws UsageError.
ParsedLine parseLine(const std::vector<std::u16string>& words,
                     const std::vector<OptionRule>& rules);

} // namespace atr::cli
