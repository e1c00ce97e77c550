// Runs the test suite's 6502 core on random memory and prints one line per
// instruction, for crosscheck.mjs to replay on an independent implementation.
//
//   zorva_cpu_trace <seed> <cases> <steps per case>
//
// Each case fills all 64 KB and the registers from a xorshift32 generator
// seeded with seed + case (crosscheck.mjs rebuilds the same state). Before an
// instruction whose opcode is undocumented, the opcode byte is replaced by a
// documented one ("p <addr> <opcode>"), and a stack instruction about to wrap
// the stack pointer gets a new one ("S <value>"): mos6502 lets the stack run
// out of page 1, the test suite checks the wrap itself. After each instruction one line:
//   s <pc> <a> <x> <y> <s> <p> <cycles> [<addr>=<value> ...]
// listing every address written with its final value. Values are hex. An
// ADC or SBC in decimal mode is preceded by "d <a> <operand> <carry>": the
// NMOS part's decimal flags are compared where the other core models them.
#include "atari/Cpu6502.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using atr::sim::Bus;
using atr::sim::Cpu6502;

class Memory final : public Bus {
public:
  std::array<std::uint8_t, 0x10000> bytes{};
  std::map<std::uint16_t, std::uint8_t> written;

  std::uint8_t lastRead = 0;

  std::uint8_t read(std::uint16_t address) override { return lastRead = bytes[address]; }
  void write(std::uint16_t address, std::uint8_t value) override {
    bytes[address] = value;
    written[address] = value;
  }
};

struct XorShift {
  std::uint32_t x;
  std::uint32_t next() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  }
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zorva_cpu_trace <seed> <cases> <steps per case>\n");
    return 2;
  }
  const std::uint32_t seed = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const long cases = std::strtol(argv[2], nullptr, 10);
  const long steps = std::strtol(argv[3], nullptr, 10);
  std::vector<std::uint8_t> documented;
  for (int op = 0; op < 256; ++op) {
    if (Cpu6502::documented(static_cast<std::uint8_t>(op))) {
      documented.push_back(static_cast<std::uint8_t>(op));
    }
  }
  for (long c = 0; c < cases; ++c) {
    XorShift rng{seed + static_cast<std::uint32_t>(c) * 2654435761u};
    if (rng.x == 0) {
      rng.x = 1;
    }
    Memory memory;
    for (auto& b : memory.bytes) {
      b = static_cast<std::uint8_t>(rng.next());
    }
    Cpu6502 cpu(memory);
    cpu.r.a = static_cast<std::uint8_t>(rng.next());
    cpu.r.x = static_cast<std::uint8_t>(rng.next());
    cpu.r.y = static_cast<std::uint8_t>(rng.next());
    cpu.r.s = static_cast<std::uint8_t>(rng.next());
    cpu.r.p = static_cast<std::uint8_t>((rng.next() | 0x20) & ~0x10);
    cpu.r.pc = static_cast<std::uint16_t>(rng.next());
    std::printf("c %ld\n", c);
    for (long i = 0; i < steps; ++i) {
      std::uint8_t op = memory.bytes[cpu.r.pc];
      if (!Cpu6502::documented(op)) {
        op = documented[rng.next() % documented.size()];
        memory.bytes[cpu.r.pc] = op;
        std::printf("p %x %x\n", cpu.r.pc, op);
      }
      const bool stackOp = op == 0x00 || op == 0x20 || op == 0x40 || op == 0x60 || op == 0x48 ||
                           op == 0x08 || op == 0x68 || op == 0x28;
      if (stackOp && (cpu.r.s < 3 || cpu.r.s > 0xFC)) {
        cpu.r.s = static_cast<std::uint8_t>(0x40 + rng.next() % 0x80);
        std::printf("S %x\n", cpu.r.s);
      }
      memory.written.clear();
      const auto before = cpu.r;
      const bool decimal = (before.p & 0x08) && ((op & 0xE3) == 0x61 || (op & 0xE3) == 0xE1);
      int cycles = cpu.step();
      if (decimal) {
        std::printf("d %x %x %x\n", before.a, memory.lastRead, before.p & 1);
      }
      std::printf("s %x %x %x %x %x %x %x", cpu.r.pc, cpu.r.a, cpu.r.x, cpu.r.y, cpu.r.s, cpu.r.p,
                  cycles);
      for (auto [address, value] : memory.written) {
        std::printf(" %x=%x", address, value);
      }
      std::printf("\n");
    }
  }
  return 0;
}
