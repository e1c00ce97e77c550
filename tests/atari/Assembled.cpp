#include "Assembled.h"

#include "platform/AtrError.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace atr::sim {

std::uint16_t Assembled::label(std::string_view name) const {
  auto it = labels.find(name);
  if (it == labels.end()) {
    throw AtrError("assembled program has no label " + std::string(name));
  }
  return it->second;
}

Assembled loadAssembled(const std::string& base) {
  Assembled program;
  std::ifstream bin(base + ".bin", std::ios::binary);
  std::ifstream lbl(base + ".lbl");
  if (!bin || !lbl) {
    throw AtrError("cannot read assembled program " + base);
  }
  program.bytes.assign(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
  std::string line;
  while (std::getline(lbl, line)) {
    // al 000700 .name
    std::istringstream fields(line);
    std::string tag;
    std::string value;
    std::string name;
    if (fields >> tag >> value >> name && tag == "al" && name.size() > 1 && name[0] == '.') {
      program.labels[name.substr(1)] = static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
    }
  }
  auto start = program.labels.find("__MAIN_START__");
  if (start == program.labels.end()) {
    throw AtrError("assembled program " + base + " has no origin label");
  }
  program.origin = start->second;
  return program;
}

} // namespace atr::sim
