#pragma once
// A cycle-counting NMOS 6502: every documented opcode, decimal mode as the
// NMOS part computes it, page-crossing and branch penalties, IRQ, NMI and BRK.
// An undocumented opcode stops execution with a CpuError naming its address.
#include "platform/AtrError.h"

#include <cstdint>

namespace atr::sim {

// What the processor sees of the machine: every access goes through here so
// that hardware registers can react to reads and writes.
class Bus {
public:
  virtual std::uint8_t read(std::uint16_t address) = 0;
  virtual void write(std::uint16_t address, std::uint8_t value) = 0;

protected:
  ~Bus() = default;
};

class CpuError : public AtrError {
public:
  CpuError(const std::string& message, std::uint16_t at) : AtrError(message), address(at) {}
  std::uint16_t address;
};

struct Registers {
  std::uint16_t pc = 0;
  std::uint8_t a = 0;
  std::uint8_t x = 0;
  std::uint8_t y = 0;
  std::uint8_t s = 0xFF;
  std::uint8_t p = 0x24;
};

namespace flag {
inline constexpr std::uint8_t C = 0x01;
inline constexpr std::uint8_t Z = 0x02;
inline constexpr std::uint8_t I = 0x04;
inline constexpr std::uint8_t D = 0x08;
inline constexpr std::uint8_t B = 0x10;
inline constexpr std::uint8_t U = 0x20;
inline constexpr std::uint8_t V = 0x40;
inline constexpr std::uint8_t N = 0x80;
} // namespace flag

class Cpu6502 {
public:
  explicit Cpu6502(Bus& bus) : bus_(bus) {}

  Registers r;
  std::uint64_t cycles = 0;

  // Loads PC from the reset vector, sets I, and takes the 7 cycles of the sequence.
  void reset();
  // Executes one instruction, or enters a pending interrupt; returns its cycles.
  int step();
  // The IRQ input is a level: it is served while held and I is clear.
  void setIrq(bool asserted) { irqLine_ = asserted; }
  // NMI is edge-triggered: one call, one interrupt.
  void nmi() { nmiPending_ = true; }

  // True for the 151 documented opcodes.
  static bool documented(std::uint8_t opcode);

  void push(std::uint8_t v);
  std::uint8_t pull();

private:
  std::uint8_t rd(std::uint16_t a) { return bus_.read(a); }
  void wr(std::uint16_t a, std::uint8_t v) { bus_.write(a, v); }
  std::uint8_t fetch() { return rd(r.pc++); }
  std::uint16_t fetch16();
  void interrupt(std::uint16_t vector, bool brk);

  // Effective addresses; the indexed forms add a cycle to penalty_ when a
  // read crosses a page.
  std::uint16_t zp() { return fetch(); }
  std::uint16_t zpx() { return static_cast<std::uint8_t>(fetch() + r.x); }
  std::uint16_t zpy() { return static_cast<std::uint8_t>(fetch() + r.y); }
  std::uint16_t abs() { return fetch16(); }
  std::uint16_t absIndexed(std::uint8_t index, bool readPenalty);
  std::uint16_t indX();
  std::uint16_t indY(bool readPenalty);

  void nz(std::uint8_t v);
  void adc(std::uint8_t v);
  void sbc(std::uint8_t v);
  void compare(std::uint8_t reg, std::uint8_t v);
  void branch(bool taken);
  std::uint8_t asl(std::uint8_t v);
  std::uint8_t lsr(std::uint8_t v);
  std::uint8_t rol(std::uint8_t v);
  std::uint8_t ror(std::uint8_t v);
  void bit(std::uint8_t v);
  template <typename Op> void modify(std::uint16_t address, Op op);

  Bus& bus_;
  bool irqLine_ = false;
  bool nmiPending_ = false;
  int penalty_ = 0;
};

} // namespace atr::sim
