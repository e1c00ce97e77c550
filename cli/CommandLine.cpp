#include "cli/CommandLine.h"

#include "platform/Platform.h"
#include "platform/Text.h"

#include <algorithm>
#include <optional>

namespace atr::cli {

namespace {

bool looksLikeOption(std::u16string_view word) { return word.size() > 1 && word[0] == u'-'; }

const OptionRule* findRule(const std::vector<OptionRule>& rules, std::string_view name) {
  auto it =
      std::find_if(rules.begin(), rules.end(), [&](const OptionRule& s) { return s.name == name; });
  return it == rules.end() ? nullptr : &*it;
}

} // namespace

bool ParsedLine::has(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

std::u16string ParsedLine::value(std::string_view option, std::u16string_view fallback) const {
  auto it = values.find(option);
  return it == values.end() || it->second.empty() ? std::u16string(fallback) : it->second.back();
}

const std::vector<std::u16string>& ParsedLine::list(std::string_view option) const {
  static const std::vector<std::u16string> none;
  auto it = values.find(option);
  return it == values.end() ? none : it->second;
}

ParsedLine parseLine(const std::vector<std::u16string>& words,
                     const std::vector<OptionRule>& rules) {
  ParsedLine out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::u16string& word = words[i];
    if (optionsEnded || !looksLikeOption(word)) {
      out.operands.push_back(word);
      continue;
    }
    if (word == u"--") {
      optionsEnded = true;
      continue;
    }
    std::u16string_view head = word;
    std::optional<std::u16string> attached;
    if (std::size_t eq = word.find(u'='); word.starts_with(u"--") && eq != std::u16string::npos) {
      head = head.substr(0, eq);
      attached = word.substr(eq + 1);
    }
    std::string name = platform::utf16ToUtf8(head);
    if ((name == "--help" || name == "-h") && !attached) {
      out.help = true;
      continue;
    }
    const OptionRule* rule = findRule(rules, name);
    if (rule == nullptr) {
      throw UsageError("unknown option: " + name);
    }
    switch (rule->kind) {
    case OptionRule::Kind::Flag:
      if (attached) {
        throw UsageError(name + " takes no value");
      }
      out.flags.push_back(name);
      break;
    case OptionRule::Kind::Value:
      if (!attached) {
        if (i + 1 >= words.size()) {
          throw UsageError(name + " needs a value");
        }
        attached = words[++i];
      }
      if (attached->empty()) {
        throw UsageError(name + " needs a value");
      }
      out.values[name].push_back(*attached);
      break;
    case OptionRule::Kind::List: {
      auto& list = out.values[name];
      std::size_t before = list.size();
      if (attached) {
        list.push_back(*attached);
      }
      while (i + 1 < words.size() && !looksLikeOption(words[i + 1])) {
        list.push_back(words[++i]);
      }
      if (list.size() == before) {
        throw UsageError(name + " needs a value");
      }
      break;
    }
    }
  }
  return out;
}

} // namespace atr::cli
