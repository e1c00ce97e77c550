#include "atari800/MonitorOutput.h"

#include "platform/AtrError.h"

#include <cstdio>

namespace atr::atari800 {

namespace {

constexpr std::size_t kAddressSpace = 0x10000;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// digits upper-case hex digits at the start of text, or nullopt.
std::optional<std::uint16_t> hexAt(std::string_view text, std::size_t at, int digits) {
  if (at + static_cast<std::size_t>(digits) > text.size()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = hexDigit(text[at + static_cast<std::size_t>(i)]);
    if (d < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(value);
}

bool startsWith(std::string_view text, std::size_t at, std::string_view what) {
  return text.size() >= at + what.size() && text.substr(at, what.size()) == what;
}

// The line without the prompts ("> ", several when commands printed nothing)
// and terminal escape sequences in front of it.
std::string_view stripLead(std::string_view line) {
  for (;;) {
    if (startsWith(line, 0, "> ")) {
      line.remove_prefix(2);
    } else if (startsWith(line, 0, "\x1b[")) {
      std::size_t end = 2;
      while (end < line.size() && !(line[end] >= '@' && line[end] <= '~')) {
        ++end;
      }
      line.remove_prefix(end < line.size() ? end + 1 : line.size());
    } else {
      return line;
    }
  }
}

// " 87 111 A=FF X=04 Y=00 S=90 P=N-*----- PC=300B: ..." (ANTIC line and
// colour clock, then the registers).
std::optional<Registers> registerLine(std::string_view line) {
  std::size_t i = 0;
  for (int number = 0; number < 2; ++number) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    const std::size_t digits = i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
      ++i;
    }
    if (i == digits) {
      return std::nullopt;
    }
  }
  if (!startsWith(line, i, " ")) {
    return std::nullopt;
  }
  ++i;
  Registers r;
  const struct {
    const char* name;
    std::uint8_t* value;
  } bytes[] = {{"A=", &r.a}, {"X=", &r.x}, {"Y=", &r.y}, {"S=", &r.s}};
  for (const auto& field : bytes) {
    auto v = hexAt(line, i + 2, 2);
    if (!startsWith(line, i, field.name) || !v || !startsWith(line, i + 4, " ")) {
      return std::nullopt;
    }
    *field.value = static_cast<std::uint8_t>(*v);
    i += 5;
  }
  // P=NV*-DIZC, a letter for a set flag and '-' for a clear one.
  if (!startsWith(line, i, "P=") || line.size() < i + 11 || line[i + 4] != '*' ||
      line[i + 5] != '-' || line[i + 10] != ' ') {
    return std::nullopt;
  }
  const struct {
    std::size_t at;
    char letter;
    std::uint8_t bit;
  } flags[] = {{2, 'N', sim::flag::N}, {3, 'V', sim::flag::V}, {6, 'D', sim::flag::D},
               {7, 'I', sim::flag::I}, {8, 'Z', sim::flag::Z}, {9, 'C', sim::flag::C}};
  r.p = sim::flag::U;
  for (const auto& f : flags) {
    const char c = line[i + f.at];
    if (c == f.letter) {
      r.p = static_cast<std::uint8_t>(r.p | f.bit);
    } else if (c != '-') {
      return std::nullopt;
    }
  }
  i += 11;
  auto pc = hexAt(line, i + 3, 4);
  if (!startsWith(line, i, "PC=") || !pc) {
    return std::nullopt;
  }
  r.pc = *pc;
  return r;
}

// "0680: 5A FF ... (16 bytes) " followed by the characters.
bool dumpLine(std::string_view line, Memory& memory) {
  auto address = hexAt(line, 0, 4);
  if (!address || !startsWith(line, 4, ": ")) {
    return false;
  }
  std::uint8_t values[16];
  for (std::size_t k = 0; k < 16; ++k) {
    const std::size_t at = 6 + 3 * k;
    auto v = hexAt(line, at, 2);
    if (!v || !startsWith(line, at + 2, " ")) {
      return false;
    }
    values[k] = static_cast<std::uint8_t>(*v);
  }
  for (std::size_t k = 0; k < 16; ++k) {
    memory.set(static_cast<std::uint16_t>(*address + k), values[k]);
  }
  return true;
}

} // namespace

Memory::Memory() : bytes_(kAddressSpace, 0), known_(kAddressSpace, false) {}

void Memory::set(std::uint16_t address, std::uint8_t value) {
  bytes_[address] = value;
  known_[address] = true;
}

std::uint8_t Memory::at(std::uint16_t address) const {
  if (!known_[address]) {
    char text[64];
    std::snprintf(text, sizeof text, "memory at $%04X was not read at this stop", address);
    throw AtrError(text);
  }
  return bytes_[address];
}

std::uint16_t Memory::word(std::uint16_t address) const {
  return static_cast<std::uint16_t>(at(address) | at(static_cast<std::uint16_t>(address + 1)) << 8);
}

Bytes Memory::bytes(std::uint16_t start, std::size_t length) const {
  Bytes out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(at(static_cast<std::uint16_t>(start + i)));
  }
  return out;
}

std::uint32_t MonitorStop::frames() const {
  return static_cast<std::uint32_t>(memory.at(0x12)) << 16 |
         static_cast<std::uint32_t>(memory.at(0x13)) << 8 | memory.at(0x14);
}

std::vector<MonitorStop> parseMonitorOutput(std::string_view output) {
  std::vector<MonitorStop> stops;
  std::optional<std::uint16_t> breakpoint;
  bool illegal = false;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    line = stripLead(line);
    if (startsWith(line, 0, "(breakpoint at ") && startsWith(line, 19, ")")) {
      breakpoint = hexAt(line, 15, 4);
    } else if (startsWith(line, 0, "(CIM encountered)")) {
      illegal = true;
    } else if (auto registers = registerLine(line)) {
      MonitorStop& stop = stops.emplace_back();
      stop.registers = *registers;
      stop.breakpoint = breakpoint;
      stop.illegalOpcode = illegal;
      breakpoint.reset();
      illegal = false;
    } else if (!stops.empty()) {
      dumpLine(line, stops.back().memory);
    }
  }
  return stops;
}

std::string describe(const Registers& r) {
  char text[64];
  std::snprintf(text, sizeof text, "PC=%04X A=%02X X=%02X Y=%02X S=%02X P=%02X", r.pc, r.a, r.x,
                r.y, r.s, r.p);
  return text;
}

} // namespace atr::atari800
