#include "AtariMachine.h"

#include <algorithm>
#include <cstdio>

namespace atr::sim {

namespace {

constexpr std::uint16_t kSavmsc = 0x58;
constexpr std::uint16_t kCh = 0x02FC;
constexpr std::size_t kWriteLogLimit = 1u << 20;

std::string hex4(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", v & 0xFFFF);
  return text;
}

// ATASCII for the key codes 0-63 unshifted and shifted; -1 where a key
// produces no character.
struct KeyChars {
  int plain;
  int shifted;
};
constexpr KeyChars kKeys[64] = {
    {'l', 'L'},   {'j', 'J'}, {';', ':'},   {-1, -1},     {-1, -1},   {'k', 'K'},   {'+', '\\'},
    {'*', '^'},   {'o', 'O'}, {-1, -1},     {'p', 'P'},   {'u', 'U'}, {0x9B, 0x9B}, {'i', 'I'},
    {'-', '_'},   {'=', '|'}, {'v', 'V'},   {-1, -1},     {'c', 'C'}, {-1, -1},     {-1, -1},
    {'b', 'B'},   {'x', 'X'}, {'z', 'Z'},   {'4', '$'},   {-1, -1},   {'3', '#'},   {'6', '&'},
    {0x1B, 0x1B}, {'5', '%'}, {'2', '"'},   {'1', '!'},   {',', '['}, {' ', ' '},   {'.', ']'},
    {'n', 'N'},   {-1, -1},   {'m', 'M'},   {'/', '?'},   {-1, -1},   {'r', 'R'},   {-1, -1},
    {'e', 'E'},   {'y', 'Y'}, {0x7F, 0x9F}, {'t', 'T'},   {'w', 'W'}, {'q', 'Q'},   {'9', '('},
    {-1, -1},     {'0', ')'}, {'7', '\''},  {0x7E, 0x9C}, {'8', '@'}, {'<', 0x7D},  {'>', 0x9D},
    {'f', 'F'},   {'h', 'H'}, {'d', 'D'},   {-1, -1},     {-1, -1},   {'g', 'G'},   {'s', 'S'},
    {'a', 'A'},
};

} // namespace

std::string describe(const RunResult& result) {
  static const char* const names[] = {"reached", "returned", "budget exhausted", "error"};
  std::string text = names[static_cast<int>(result.reason)];
  if (!result.message.empty()) {
    text += ": " + result.message;
  }
  return text + " after " + std::to_string(result.cycles) + " cycles";
}

AtariMachine::AtariMachine() { buildRom(); }

void AtariMachine::attachDisk(int unit, DiskImage image, DriveOptions options) {
  if (unit < 1 || unit > 8) {
    throw AtrError("drive number " + std::to_string(unit) + " out of range");
  }
  drives_[static_cast<std::size_t>(unit - 1)].emplace(std::move(image), options);
}

void AtariMachine::attachAtr(int unit, std::span<const std::uint8_t> atrFile,
                             DriveOptions options) {
  DiskImage image;
  image.load(atrFile);
  attachDisk(unit, std::move(image), options);
}

void AtariMachine::detachDisk(int unit) {
  if (unit >= 1 && unit <= 8) {
    drives_[static_cast<std::size_t>(unit - 1)].reset();
  }
}

DiskImage& AtariMachine::disk(int unit) { return drive(unit).image; }

SioDrive& AtariMachine::drive(int unit) {
  if (unit < 1 || unit > 8 || !drives_[static_cast<std::size_t>(unit - 1)]) {
    throw AtrError("no disk in drive " + std::to_string(unit));
  }
  return *drives_[static_cast<std::size_t>(unit - 1)];
}

bool AtariMachine::osRom(std::uint16_t address) const {
  return (portb_ & 0x01) && address >= 0xC000 && (address < 0xD000 || address >= 0xD800);
}

bool AtariMachine::cartridgeShows(std::uint16_t address) const {
  return !cartridge_.empty() && address >= 0xA000 && address < 0xC000 &&
         (cartridgeSlot_ == CartridgeSlot::External || (portb_ & 0x02) == 0);
}

std::uint8_t AtariMachine::peek(std::uint16_t address) const {
  if (cartridgeShows(address)) {
    return cartridge_[address - 0xA000u];
  }
  return osRom(address) ? rom_[address - 0xC000u] : ram_[address];
}

std::uint16_t AtariMachine::peekWord(std::uint16_t address) const {
  return static_cast<std::uint16_t>(peek(address) |
                                    (peek(static_cast<std::uint16_t>(address + 1)) << 8));
}

void AtariMachine::poke(std::uint16_t address, std::uint8_t value) { ram_[address] = value; }

void AtariMachine::pokeBytes(std::uint16_t address, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    ram_[address++] = b;
  }
}

std::uint8_t AtariMachine::read(std::uint16_t address) {
  if (address < 0xD000 || address >= 0xD800) {
    return peek(address);
  }
  const std::uint64_t now = cpu_.cycles;
  switch (address >> 8) {
  case 0xD0: { // GTIA
    std::uint8_t reg = address & 0x1F;
    if (reg >= 0x10 && reg <= 0x13) {
      return 0x01; // triggers not pressed
    }
    if (reg == 0x14) {
      return 0x01; // PAL
    }
    if (reg == 0x1F) {
      return 0x07; // no console key pressed
    }
    return 0x00;
  }
  case 0xD2:
    return pokey_.read(static_cast<std::uint8_t>(address), now);
  case 0xD3:
    switch (address & 3) {
    case 0:
      return 0xFF;
    case 1:
      return portb_;
    case 2:
      return pactl_;
    default:
      return pbctl_;
    }
  case 0xD4:
    switch (address & 0x0F) {
    case 0x0B:
      return static_cast<std::uint8_t>((now % kCyclesPerFrame) / kCyclesPerLine / 2);
    case 0x0F:
      return nmist_;
    default:
      return 0xFF;
    }
  default:
    return 0xFF;
  }
}

void AtariMachine::write(std::uint16_t address, std::uint8_t value) {
  if (address < 0xC000) {
    if (!cartridgeShows(address)) {
      ram_[address] = value;
    }
    return;
  }
  if (address >= 0xD800 || address < 0xD000) {
    if (!osRom(address)) {
      ram_[address] = value;
    }
    return;
  }
  const std::uint64_t now = cpu_.cycles;
  switch (address >> 8) {
  case 0xD0:
    if ((address & 0x1F) == 0x1A) {
      colbk_ = value;
      if (colbkWrites_.size() < kWriteLogLimit) {
        colbkWrites_.push_back(value);
      }
    }
    break;
  case 0xD2:
    pokey_.write(static_cast<std::uint8_t>(address), value, now);
    break;
  case 0xD3:
    switch (address & 3) {
    case 1:
      portb_ = value;
      if (portbWrites_.size() < kWriteLogLimit) {
        portbWrites_.push_back(value);
      }
      break;
    case 2:
      pactl_ = value;
      break;
    case 3:
      pbctl_ = value;
      pokey_.setCommandLine((value & 0x08) == 0, now);
      break;
    default:
      break;
    }
    break;
  case 0xD4:
    switch (address & 0x0F) {
    case 0x0A: // WSYNC: the processor waits for the end of the scan line
      cpu_.cycles += (kCyclesPerLine - cpu_.cycles % kCyclesPerLine) % kCyclesPerLine;
      break;
    case 0x0E:
      nmien_ = value;
      break;
    case 0x0F:
      nmist_ = 0x1F;
      break;
    default:
      break;
    }
    break;
  default:
    break;
  }
}

void AtariMachine::pressKey(std::uint8_t keyCode) { keys_.push_back(keyCode); }

void AtariMachine::typeText(std::string_view atascii) {
  for (char ch : atascii) {
    int c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      c = 0x9B;
    }
    int found = -1;
    for (int code = 0; code < 64 && found < 0; ++code) {
      int plain = kKeys[code].plain;
      bool letter = plain >= 'a' && plain <= 'z';
      if (plain == c || (letter && plain - 0x20 == c)) {
        found = code; // letters come out in upper case while caps lock is on
      } else if (kKeys[code].shifted == c && !letter) {
        found = code | 0x40;
      }
    }
    if (found < 0) {
      throw AtrError(std::string("no key types ") + ch);
    }
    keys_.push_back(static_cast<std::uint8_t>(found));
  }
}

std::uint8_t AtariMachine::keyToAtascii(std::uint8_t code) const {
  const KeyChars& k = kKeys[code & 0x3F];
  if (code & 0x80) {
    switch (code & 0x3F) {
    case 14:
      return 0x1C;
    case 15:
      return 0x1D;
    case 6:
      return 0x1E;
    case 7:
      return 0x1F;
    default:
      break;
    }
    if (k.plain >= 'a' && k.plain <= 'z') {
      return static_cast<std::uint8_t>(k.plain - 'a' + 1);
    }
  }
  int c = (code & 0x40) ? k.shifted : k.plain;
  if (c < 0) {
    return 0;
  }
  if (!(code & 0x40) && c >= 'a' && c <= 'z' && ram_[0x02BE] == 0x40) {
    c -= 0x20;
  }
  return static_cast<std::uint8_t>(c);
}

void AtariMachine::feedKeyboard() {
  if (ram_[kCh] == 0xFF && !keys_.empty()) {
    ram_[kCh] = keys_.front();
    pokey_.setKey(keys_.front(), true);
    keys_.pop_front();
  } else if (keys_.empty()) {
    pokey_.setKey(ram_[kCh] == 0xFF ? 0xFF : ram_[kCh], false);
  }
}

std::string AtariMachine::screenLine(int row) const {
  std::string line;
  if (row < 0 || row >= 24) {
    return line;
  }
  std::uint16_t base = peekWord(kSavmsc);
  for (int col = 0; col < 40; ++col) {
    std::uint8_t code = ram_[static_cast<std::uint16_t>(base + row * 40 + col)] & 0x7F;
    char c = static_cast<char>(code < 0x40 ? code + 0x20 : (code < 0x60 ? code - 0x40 : code));
    line.push_back(c);
  }
  while (!line.empty() && line.back() == ' ') {
    line.pop_back();
  }
  return line;
}

std::string AtariMachine::screenText() const {
  std::string text;
  for (int row = 0; row < 24; ++row) {
    text += screenLine(row);
    if (row != 23) {
      text += '\n';
    }
  }
  return text;
}

void AtariMachine::frame() {
  nextFrame_ += kCyclesPerFrame;
  feedKeyboard();
  if (nmien_ & 0x40) {
    nmist_ |= 0x40;
    cpu_.nmi();
  }
}

void AtariMachine::advance(std::uint64_t cycles) {
  const std::uint64_t target = cpu_.cycles + cycles;
  while (nextFrame_ <= target) {
    nextFrame_ += kCyclesPerFrame;
    feedKeyboard();
    if (nmien_ & 0x40) {
      // The OS's own vertical blank work, done for the frames a trap spans.
      if (++ram_[0x14] == 0 && ++ram_[0x13] == 0) {
        ++ram_[0x12];
      }
    }
  }
  cpu_.cycles = target;
  pokey_.sync(target);
}

void AtariMachine::step() {
  if (cpu_.cycles >= nextFrame_) {
    frame();
  }
  pokey_.sync(cpu_.cycles);
  cpu_.setIrq(pokey_.irqAsserted());
  const std::uint16_t pc = cpu_.r.pc;
  if (osRom(pc) && trap(pc)) {
    return;
  }
  cpu_.step();
}

RunResult AtariMachine::run(const std::function<bool(AtariMachine&)>& condition,
                            std::uint64_t budget) {
  const std::uint64_t start = cpu_.cycles;
  budgetEnd_ = start + budget;
  returned_ = false;
  RunResult result;
  try {
    for (;;) {
      if (condition && condition(*this)) {
        result.reason = StopReason::Reached;
        break;
      }
      if (returned_) {
        result.reason = StopReason::Returned;
        break;
      }
      if (cpu_.cycles >= budgetEnd_) {
        result.reason = StopReason::Budget;
        result.message = "PC at " + hex4(cpu_.r.pc);
        break;
      }
      step();
    }
  } catch (const detail::BudgetExhausted&) {
    result.reason = StopReason::Budget;
    result.message = "inside a device handler, PC at " + hex4(cpu_.r.pc);
  } catch (const CpuError& e) {
    result.reason = StopReason::Error;
    result.message = osRom(e.address) ? "the program called " + hex4(e.address) +
                                            " in the OS, which the simulator does not provide"
                                      : e.what();
  } catch (const AtrError& e) {
    result.reason = StopReason::Error;
    result.message = e.what();
  }
  nesting_ = 0;
  result.cycles = cpu_.cycles - start;
  return result;
}

RunResult AtariMachine::runUntilPc(std::uint16_t address, std::uint64_t budget) {
  return run([address](AtariMachine& m) { return m.cpu_.r.pc == address; }, budget);
}

RunResult AtariMachine::runUntil(const std::function<bool(AtariMachine&)>& condition,
                                 std::uint64_t budget) {
  return run(condition, budget);
}

RunResult AtariMachine::runFor(std::uint64_t budget) { return run(nullptr, budget); }

} // namespace atr::sim
