#include "Cpu6502.h"

#include <array>
#include <cstdio>

namespace atr::sim {

namespace {

constexpr std::uint16_t kNmiVector = 0xFFFA;
constexpr std::uint16_t kResetVector = 0xFFFC;
constexpr std::uint16_t kIrqVector = 0xFFFE;

constexpr std::array<std::uint8_t, 151> kDocumented = {
    0x00, 0x01, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0D, 0x0E, 0x10, 0x11, 0x15, 0x16, 0x18, 0x19, 0x1D,
    0x1E, 0x20, 0x21, 0x24, 0x25, 0x26, 0x28, 0x29, 0x2A, 0x2C, 0x2D, 0x2E, 0x30, 0x31, 0x35, 0x36,
    0x38, 0x39, 0x3D, 0x3E, 0x40, 0x41, 0x45, 0x46, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4E, 0x50, 0x51,
    0x55, 0x56, 0x58, 0x59, 0x5D, 0x5E, 0x60, 0x61, 0x65, 0x66, 0x68, 0x69, 0x6A, 0x6C, 0x6D, 0x6E,
    0x70, 0x71, 0x75, 0x76, 0x78, 0x79, 0x7D, 0x7E, 0x81, 0x84, 0x85, 0x86, 0x88, 0x8A, 0x8C, 0x8D,
    0x8E, 0x90, 0x91, 0x94, 0x95, 0x96, 0x98, 0x99, 0x9A, 0x9D, 0xA0, 0xA1, 0xA2, 0xA4, 0xA5, 0xA6,
    0xA8, 0xA9, 0xAA, 0xAC, 0xAD, 0xAE, 0xB0, 0xB1, 0xB4, 0xB5, 0xB6, 0xB8, 0xB9, 0xBA, 0xBC, 0xBD,
    0xBE, 0xC0, 0xC1, 0xC4, 0xC5, 0xC6, 0xC8, 0xC9, 0xCA, 0xCC, 0xCD, 0xCE, 0xD0, 0xD1, 0xD5, 0xD6,
    0xD8, 0xD9, 0xDD, 0xDE, 0xE0, 0xE1, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA, 0xEC, 0xED, 0xEE, 0xF0,
    0xF1, 0xF5, 0xF6, 0xF8, 0xF9, 0xFD, 0xFE};

constexpr std::array<bool, 256> makeDocumentedTable() {
  std::array<bool, 256> t{};
  for (std::uint8_t op : kDocumented) {
    t[op] = true;
  }
  return t;
}

constexpr std::array<bool, 256> kIsDocumented = makeDocumentedTable();

std::string hex(unsigned v, int digits) {
  char text[8];
  std::snprintf(text, sizeof text, "%0*X", digits, v);
  return text;
}

} // namespace

bool Cpu6502::documented(std::uint8_t opcode) { return kIsDocumented[opcode]; }

std::uint16_t Cpu6502::fetch16() {
  std::uint8_t lo = fetch();
  return static_cast<std::uint16_t>(lo | (fetch() << 8));
}

void Cpu6502::push(std::uint8_t v) {
  wr(static_cast<std::uint16_t>(0x100 | r.s), v);
  --r.s;
}

std::uint8_t Cpu6502::pull() {
  ++r.s;
  return rd(static_cast<std::uint16_t>(0x100 | r.s));
}

void Cpu6502::reset() {
  r.s = static_cast<std::uint8_t>(r.s - 3);
  r.p |= flag::I | flag::U;
  r.pc = static_cast<std::uint16_t>(rd(kResetVector) | (rd(kResetVector + 1) << 8));
  nmiPending_ = false;
  cycles += 7;
}

void Cpu6502::interrupt(std::uint16_t vector, bool brk) {
  push(static_cast<std::uint8_t>(r.pc >> 8));
  push(static_cast<std::uint8_t>(r.pc));
  push(static_cast<std::uint8_t>((r.p | flag::U | (brk ? flag::B : 0)) & ~(brk ? 0 : flag::B)));
  r.p |= flag::I;
  r.pc = static_cast<std::uint16_t>(rd(vector) | (rd(vector + 1) << 8));
}

std::uint16_t Cpu6502::absIndexed(std::uint8_t index, bool readPenalty) {
  std::uint16_t base = fetch16();
  auto address = static_cast<std::uint16_t>(base + index);
  if (readPenalty && (base & 0xFF00) != (address & 0xFF00)) {
    ++penalty_;
  }
  return address;
}

std::uint16_t Cpu6502::indX() {
  auto pointer = static_cast<std::uint8_t>(fetch() + r.x);
  return static_cast<std::uint16_t>(rd(pointer) |
                                    (rd(static_cast<std::uint8_t>(pointer + 1)) << 8));
}

std::uint16_t Cpu6502::indY(bool readPenalty) {
  std::uint8_t pointer = fetch();
  auto base =
      static_cast<std::uint16_t>(rd(pointer) | (rd(static_cast<std::uint8_t>(pointer + 1)) << 8));
  auto address = static_cast<std::uint16_t>(base + r.y);
  if (readPenalty && (base & 0xFF00) != (address & 0xFF00)) {
    ++penalty_;
  }
  return address;
}

void Cpu6502::nz(std::uint8_t v) {
  r.p = static_cast<std::uint8_t>((r.p & ~(flag::N | flag::Z)) | (v & flag::N) |
                                  (v == 0 ? flag::Z : 0));
}

void Cpu6502::adc(std::uint8_t v) {
  unsigned carry = r.p & flag::C;
  unsigned binary = r.a + v + carry;
  r.p &= static_cast<std::uint8_t>(~(flag::C | flag::Z | flag::V | flag::N));
  if ((binary & 0xFF) == 0) {
    r.p |= flag::Z; // the NMOS part takes Z from the binary sum even in decimal mode
  }
  if (!(r.p & flag::D)) {
    if (~(r.a ^ v) & (r.a ^ binary) & 0x80) {
      r.p |= flag::V;
    }
    r.p |= static_cast<std::uint8_t>(binary & 0x80);
    if (binary > 0xFF) {
      r.p |= flag::C;
    }
    r.a = static_cast<std::uint8_t>(binary);
    return;
  }
  // Decimal: correct the low digit first; N and V come from the sum before the
  // high digit is corrected, C after.
  unsigned low = (r.a & 0x0F) + (v & 0x0F) + carry;
  if (low > 9) {
    low = ((low + 6) & 0x0F) + 0x10;
  }
  unsigned sum = (r.a & 0xF0) + (v & 0xF0) + low;
  r.p |= static_cast<std::uint8_t>(sum & 0x80);
  if (~(r.a ^ v) & (r.a ^ sum) & 0x80) {
    r.p |= flag::V;
  }
  if (sum >= 0xA0) {
    sum += 0x60;
  }
  if (sum > 0xFF) {
    r.p |= flag::C;
  }
  r.a = static_cast<std::uint8_t>(sum);
}

void Cpu6502::sbc(std::uint8_t v) {
  unsigned borrow = (r.p & flag::C) ? 0 : 1;
  unsigned binary = r.a - v - borrow;
  // Every flag comes from the binary difference, in decimal mode too.
  std::uint8_t p = r.p & static_cast<std::uint8_t>(~(flag::C | flag::Z | flag::V | flag::N));
  if ((r.a ^ v) & (r.a ^ binary) & 0x80) {
    p |= flag::V;
  }
  if (binary < 0x100) {
    p |= flag::C;
  }
  p |= static_cast<std::uint8_t>(binary & 0x80);
  if ((binary & 0xFF) == 0) {
    p |= flag::Z;
  }
  if (r.p & flag::D) {
    int low = (r.a & 0x0F) - (v & 0x0F) - static_cast<int>(borrow);
    int high = (r.a >> 4) - (v >> 4);
    if (low < 0) {
      low -= 6;
      --high;
    }
    if (high < 0) {
      high -= 6;
    }
    r.a = static_cast<std::uint8_t>(((high << 4) & 0xF0) | (low & 0x0F));
  } else {
    r.a = static_cast<std::uint8_t>(binary);
  }
  r.p = p;
}

void Cpu6502::compare(std::uint8_t reg, std::uint8_t v) {
  unsigned d = reg - v;
  nz(static_cast<std::uint8_t>(d));
  r.p = static_cast<std::uint8_t>((r.p & ~flag::C) | (reg >= v ? flag::C : 0));
}

void Cpu6502::branch(bool taken) {
  auto offset = static_cast<std::int8_t>(fetch());
  if (!taken) {
    return;
  }
  auto target = static_cast<std::uint16_t>(r.pc + offset);
  penalty_ += ((target & 0xFF00) != (r.pc & 0xFF00)) ? 2 : 1;
  r.pc = target;
}

std::uint8_t Cpu6502::asl(std::uint8_t v) {
  r.p = static_cast<std::uint8_t>((r.p & ~flag::C) | (v >> 7));
  v = static_cast<std::uint8_t>(v << 1);
  nz(v);
  return v;
}

std::uint8_t Cpu6502::lsr(std::uint8_t v) {
  r.p = static_cast<std::uint8_t>((r.p & ~flag::C) | (v & 1));
  v = static_cast<std::uint8_t>(v >> 1);
  nz(v);
  return v;
}

std::uint8_t Cpu6502::rol(std::uint8_t v) {
  std::uint8_t in = r.p & flag::C;
  r.p = static_cast<std::uint8_t>((r.p & ~flag::C) | (v >> 7));
  v = static_cast<std::uint8_t>((v << 1) | in);
  nz(v);
  return v;
}

std::uint8_t Cpu6502::ror(std::uint8_t v) {
  std::uint8_t in = (r.p & flag::C) ? 0x80 : 0;
  r.p = static_cast<std::uint8_t>((r.p & ~flag::C) | (v & 1));
  v = static_cast<std::uint8_t>((v >> 1) | in);
  nz(v);
  return v;
}

void Cpu6502::bit(std::uint8_t v) {
  r.p = static_cast<std::uint8_t>((r.p & ~(flag::N | flag::V | flag::Z)) |
                                  (v & (flag::N | flag::V)) | ((r.a & v) == 0 ? flag::Z : 0));
}

template <typename Op> void Cpu6502::modify(std::uint16_t address, Op op) {
  std::uint8_t v = rd(address);
  // The NMOS part writes the unmodified value back before the result.
  wr(address, v);
  wr(address, op(v));
}

int Cpu6502::step() {
  if (nmiPending_) {
    nmiPending_ = false;
    interrupt(kNmiVector, false);
    cycles += 7;
    return 7;
  }
  if (irqLine_ && !(r.p & flag::I)) {
    interrupt(kIrqVector, false);
    cycles += 7;
    return 7;
  }
  const std::uint16_t at = r.pc;
  const std::uint8_t op = fetch();
  penalty_ = 0;
  int c = 0;
  auto inc = [this](std::uint8_t v) {
    v = static_cast<std::uint8_t>(v + 1);
    nz(v);
    return v;
  };
  auto dec = [this](std::uint8_t v) {
    v = static_cast<std::uint8_t>(v - 1);
    nz(v);
    return v;
  };
  auto aslOp = [this](std::uint8_t v) { return asl(v); };
  auto lsrOp = [this](std::uint8_t v) { return lsr(v); };
  auto rolOp = [this](std::uint8_t v) { return rol(v); };
  auto rorOp = [this](std::uint8_t v) { return ror(v); };
  auto lda = [this](std::uint8_t v) { nz(r.a = v); };
  auto ldx = [this](std::uint8_t v) { nz(r.x = v); };
  auto ldy = [this](std::uint8_t v) { nz(r.y = v); };
  auto ora = [this](std::uint8_t v) { nz(r.a |= v); };
  auto andOp = [this](std::uint8_t v) { nz(r.a &= v); };
  auto eor = [this](std::uint8_t v) { nz(r.a ^= v); };

  // clang-format off
  // The eight addressing forms of the ALU group share their cycle counts.
  auto alu = [&](auto fn) {
    switch ((op >> 2) & 7) {
    case 0: fn(rd(indX())); c = 6; break;
    case 1: fn(rd(zp())); c = 3; break;
    case 2: fn(fetch()); c = 2; break;
    case 3: fn(rd(abs())); c = 4; break;
    case 4: fn(rd(indY(true))); c = 5; break;
    case 5: fn(rd(zpx())); c = 4; break;
    case 6: fn(rd(absIndexed(r.y, true))); c = 4; break;
    default: fn(rd(absIndexed(r.x, true))); c = 4; break;
    }
  };
  // ASL, ROL, LSR, ROR, DEC and INC on memory or the accumulator.
  auto rmw = [&](auto fn) {
    switch ((op >> 2) & 7) {
    case 1: modify(zp(), fn); c = 5; break;
    case 2: r.a = fn(r.a); c = 2; break;
    case 3: modify(abs(), fn); c = 6; break;
    case 5: modify(zpx(), fn); c = 6; break;
    default: modify(absIndexed(r.x, false), fn); c = 7; break;
    }
  };

  switch (op) {
  case 0x01: case 0x05: case 0x09: case 0x0D: case 0x11: case 0x15: case 0x19: case 0x1D:
    alu(ora);
    break;
  case 0x21: case 0x25: case 0x29: case 0x2D: case 0x31: case 0x35: case 0x39: case 0x3D:
    alu(andOp);
    break;
  case 0x41: case 0x45: case 0x49: case 0x4D: case 0x51: case 0x55: case 0x59: case 0x5D:
    alu(eor);
    break;
  case 0x61: case 0x65: case 0x69: case 0x6D: case 0x71: case 0x75: case 0x79: case 0x7D:
    alu([this](std::uint8_t v) { adc(v); });
    break;
  case 0xA1: case 0xA5: case 0xA9: case 0xAD: case 0xB1: case 0xB5: case 0xB9: case 0xBD:
    alu(lda);
    break;
  case 0xC1: case 0xC5: case 0xC9: case 0xCD: case 0xD1: case 0xD5: case 0xD9: case 0xDD:
    alu([this](std::uint8_t v) { compare(r.a, v); });
    break;
  case 0xE1: case 0xE5: case 0xE9: case 0xED: case 0xF1: case 0xF5: case 0xF9: case 0xFD:
    alu([this](std::uint8_t v) { sbc(v); });
    break;

  case 0x81: wr(indX(), r.a); c = 6; break;
  case 0x85: wr(zp(), r.a); c = 3; break;
  case 0x8D: wr(abs(), r.a); c = 4; break;
  case 0x91: wr(indY(false), r.a); c = 6; break;
  case 0x95: wr(zpx(), r.a); c = 4; break;
  case 0x99: wr(absIndexed(r.y, false), r.a); c = 5; break;
  case 0x9D: wr(absIndexed(r.x, false), r.a); c = 5; break;
  case 0x86: wr(zp(), r.x); c = 3; break;
  case 0x8E: wr(abs(), r.x); c = 4; break;
  case 0x96: wr(zpy(), r.x); c = 4; break;
  case 0x84: wr(zp(), r.y); c = 3; break;
  case 0x8C: wr(abs(), r.y); c = 4; break;
  case 0x94: wr(zpx(), r.y); c = 4; break;

  case 0xA2: ldx(fetch()); c = 2; break;
  case 0xA6: ldx(rd(zp())); c = 3; break;
  case 0xAE: ldx(rd(abs())); c = 4; break;
  case 0xB6: ldx(rd(zpy())); c = 4; break;
  case 0xBE: ldx(rd(absIndexed(r.y, true))); c = 4; break;
  case 0xA0: ldy(fetch()); c = 2; break;
  case 0xA4: ldy(rd(zp())); c = 3; break;
  case 0xAC: ldy(rd(abs())); c = 4; break;
  case 0xB4: ldy(rd(zpx())); c = 4; break;
  case 0xBC: ldy(rd(absIndexed(r.x, true))); c = 4; break;

  case 0xE0: compare(r.x, fetch()); c = 2; break;
  case 0xE4: compare(r.x, rd(zp())); c = 3; break;
  case 0xEC: compare(r.x, rd(abs())); c = 4; break;
  case 0xC0: compare(r.y, fetch()); c = 2; break;
  case 0xC4: compare(r.y, rd(zp())); c = 3; break;
  case 0xCC: compare(r.y, rd(abs())); c = 4; break;
  case 0x24: bit(rd(zp())); c = 3; break;
  case 0x2C: bit(rd(abs())); c = 4; break;

  case 0x06: case 0x0A: case 0x0E: case 0x16: case 0x1E: rmw(aslOp); break;
  case 0x26: case 0x2A: case 0x2E: case 0x36: case 0x3E: rmw(rolOp); break;
  case 0x46: case 0x4A: case 0x4E: case 0x56: case 0x5E: rmw(lsrOp); break;
  case 0x66: case 0x6A: case 0x6E: case 0x76: case 0x7E: rmw(rorOp); break;
  case 0xC6: case 0xCE: case 0xD6: case 0xDE: rmw(dec); break;
  case 0xE6: case 0xEE: case 0xF6: case 0xFE: rmw(inc); break;

  case 0xE8: r.x = inc(r.x); c = 2; break;
  case 0xC8: r.y = inc(r.y); c = 2; break;
  case 0xCA: r.x = dec(r.x); c = 2; break;
  case 0x88: r.y = dec(r.y); c = 2; break;
  case 0xAA: nz(r.x = r.a); c = 2; break;
  case 0xA8: nz(r.y = r.a); c = 2; break;
  case 0x8A: nz(r.a = r.x); c = 2; break;
  case 0x98: nz(r.a = r.y); c = 2; break;
  case 0xBA: nz(r.x = r.s); c = 2; break;
  case 0x9A: r.s = r.x; c = 2; break;

  case 0x18: r.p &= static_cast<std::uint8_t>(~flag::C); c = 2; break;
  case 0x38: r.p |= flag::C; c = 2; break;
  case 0x58: r.p &= static_cast<std::uint8_t>(~flag::I); c = 2; break;
  case 0x78: r.p |= flag::I; c = 2; break;
  case 0xB8: r.p &= static_cast<std::uint8_t>(~flag::V); c = 2; break;
  case 0xD8: r.p &= static_cast<std::uint8_t>(~flag::D); c = 2; break;
  case 0xF8: r.p |= flag::D; c = 2; break;
  case 0xEA: c = 2; break;

  case 0x48: push(r.a); c = 3; break;
  case 0x08: push(r.p | flag::B | flag::U); c = 3; break;
  case 0x68: nz(r.a = pull()); c = 4; break;
  case 0x28: r.p = static_cast<std::uint8_t>((pull() & ~flag::B) | flag::U); c = 4; break;

  case 0x10: branch(!(r.p & flag::N)); c = 2; break;
  case 0x30: branch(r.p & flag::N); c = 2; break;
  case 0x50: branch(!(r.p & flag::V)); c = 2; break;
  case 0x70: branch(r.p & flag::V); c = 2; break;
  case 0x90: branch(!(r.p & flag::C)); c = 2; break;
  case 0xB0: branch(r.p & flag::C); c = 2; break;
  case 0xD0: branch(!(r.p & flag::Z)); c = 2; break;
  case 0xF0: branch(r.p & flag::Z); c = 2; break;

  case 0x4C: r.pc = fetch16(); c = 3; break;
  case 0x6C: {
    std::uint16_t pointer = fetch16();
    // The high byte comes from the same page: JMP ($12FF) reads $12FF and $1200.
    auto high = static_cast<std::uint16_t>((pointer & 0xFF00) | ((pointer + 1) & 0x00FF));
    r.pc = static_cast<std::uint16_t>(rd(pointer) | (rd(high) << 8));
    c = 5;
    break;
  }
  case 0x20: {
    std::uint8_t lo = fetch();
    // The return address pushed is that of the last byte of the JSR.
    push(static_cast<std::uint8_t>(r.pc >> 8));
    push(static_cast<std::uint8_t>(r.pc));
    r.pc = static_cast<std::uint16_t>(lo | (rd(r.pc) << 8));
    c = 6;
    break;
  }
  case 0x60: {
    std::uint8_t lo = pull();
    r.pc = static_cast<std::uint16_t>((lo | (pull() << 8)) + 1);
    c = 6;
    break;
  }
  case 0x40: {
    r.p = static_cast<std::uint8_t>((pull() & ~flag::B) | flag::U);
    std::uint8_t lo = pull();
    r.pc = static_cast<std::uint16_t>(lo | (pull() << 8));
    c = 6;
    break;
  }
  case 0x00:
    // BRK skips a signature byte: the pushed address is that of BRK + 2.
    ++r.pc;
    interrupt(kIrqVector, true);
    c = 7;
    break;

  // clang-format on
  default:
    r.pc = at;
    throw CpuError("undocumented opcode $" + hex(op, 2) + " at $" + hex(at, 4), at);
  }
  c += penalty_;
  cycles += static_cast<std::uint64_t>(c);
  return c;
}

} // namespace atr::sim
