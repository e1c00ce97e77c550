// Cross-checks the test suite's 6502 core against the independent `mos6502`
// package: zorva_cpu_trace runs our core on random memory and prints every
// step; this script rebuilds the same memory and registers, runs the other
// core step by step, and compares registers, cycles and every byte written.
//
//   npm install
//   node crosscheck.mjs <path to zorva_cpu_trace> [cases] [steps per case] [seed]
//
// Exits non-zero on the first discrepancy and prints it.
//
// Decimal mode: mos6502 does not reproduce the NMOS part's N, V and Z after a
// decimal ADC or SBC, nor its results for digits above 9. For those steps the
// accumulator and carry are compared when both operands are valid BCD, and
// N, V, Z not at all; the test suite's own table covers those flags.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const Mos6502 = require('mos6502').default;

const [tracer, casesArg = '1000', stepsArg = '1000', seedArg = '1'] = process.argv.slice(2);
if (!tracer) {
  console.error('usage: node crosscheck.mjs <zorva_cpu_trace> [cases] [steps] [seed]');
  process.exit(2);
}
const cases = Number(casesArg);
const steps = Number(stepsArg);
const seed = Number(seedArg) >>> 0;

const hex = (v, w = 2) => '$' + v.toString(16).toUpperCase().padStart(w, '0');

let memory = new Uint8Array(0x10000);
let written = new Map();
let reads = [];
const cpu = new Mos6502(
  (address) => {
    reads.push(`${hex(address & 0xffff, 4)}:${hex(memory[address & 0xffff])}`);
    return memory[address & 0xffff];
  },
  (address, value) => {
    memory[address & 0xffff] = value & 0xff;
    written.set(address & 0xffff, value & 0xff);
  });

function statusByte() {
  const s = cpu.getState().registers.status;
  return (s.n << 7) | (s.v << 6) | 0x20 | (s.d << 3) | (s.i << 2) | (s.z << 1) | s.c;
}

function startCase(c) {
  let x = (seed + Math.imul(c, 2654435761)) >>> 0;
  if (x === 0) x = 1;
  const next = () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
  memory = new Uint8Array(0x10000);
  for (let i = 0; i < 0x10000; i++) memory[i] = next() & 0xff;
  // The package keeps its registers in plain fields.
  cpu.a = next() & 0xff;
  cpu.x = next() & 0xff;
  cpu.y = next() & 0xff;
  cpu.stkp = next() & 0xff;
  cpu.status = ((next() | 0x20) & ~0x10) & 0xff;
  cpu.pc = next() & 0xffff;
  cpu.cycle = 0;
}

// Read-modify-write and store instructions with an indexed address take the
// same cycles whether or not the index crosses a page; mos6502 adds a cycle
// when it crosses. Such steps are accepted when that one cycle is the only difference.
const fixedIndexedCycles = new Set([0x1e, 0x3e, 0x5e, 0x7e, 0xde, 0xfe, 0x9d, 0x99, 0x91]);
let quirkSteps = 0;

let lastCase = -1;
let decimal = null;
let decimalSteps = 0;
const bcd = (v) => (v & 0x0f) <= 9 && (v >> 4) <= 9;
let stepsChecked = 0;
let previous = '';
const child = spawn(tracer, [String(seed), String(cases), String(steps)], { stdio: ['ignore', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout });

function fail(message) {
  console.error(`DISCREPANCY in case ${lastCase} after ${stepsChecked} checked steps: ${message}`);
  console.error(`state before the step: ${previous}`);
  console.error(`bytes read: ${reads.join(' ')}`);
  child.kill();
  process.exit(1);
}

for await (const line of lines) {
  const f = line.split(' ');
  if (f[0] === 'c') {
    lastCase = Number(f[1]);
    startCase(lastCase);
    continue;
  }
  if (f[0] === 'd') {
    decimal = f.slice(1).map((v) => parseInt(v, 16));
    continue;
  }
  if (f[0] === 'S') {
    cpu.stkp = parseInt(f[1], 16);
    continue;
  }
  if (f[0] === 'p') {
    memory[parseInt(f[1], 16)] = parseInt(f[2], 16);
    continue;
  }
  const op = memory[cpu.pc];
  previous = `PC=${hex(cpu.pc, 4)} op=${hex(op)} A=${hex(cpu.a)} X=${hex(cpu.x)} Y=${hex(cpu.y)} ` +
             `S=${hex(cpu.stkp)} P=${hex(statusByte())}`;
  written = new Map();
  reads = [];
  const r = cpu.emulate();
  const cycles = r.cycle + 1;
  cpu.cycle = 0;
  cpu.pc &= 0xffff; // mos6502 lets PC count past $FFFF; the address bus has 16 bits
  const [pc, a, x, y, s, p, cyc] = f.slice(1, 8).map((v) => parseInt(v, 16));
  const theirs = { pc: cpu.pc, a: cpu.a, x: cpu.x, y: cpu.y, s: cpu.stkp, p: statusByte(), cycles };
  const ours = { pc, a, x, y, s, p: (p | 0x20) & ~0x10, cycles: cyc };
  const resync = decimal !== null;
  if (fixedIndexedCycles.has(op) && theirs.cycles === ours.cycles + 1) {
    theirs.cycles = ours.cycles;
    quirkSteps++;
  }
  if (decimal) {
    decimalSteps++;
    let mask = 0x80 | 0x40 | 0x02;
    if (!bcd(decimal[0]) || !bcd(decimal[1])) {
      mask |= 0x01;
      theirs.a = ours.a;
    }
    theirs.p &= ~mask;
    ours.p &= ~mask;
    decimal = null;
  }
  for (const k of Object.keys(ours)) {
    if (ours[k] !== theirs[k]) {
      fail(`${k}: ours ${hex(ours[k], 4)}, mos6502 ${hex(theirs[k], 4)}`);
    }
  }
  const ourWrites = new Map(f.slice(8).map((w) => w.split('=').map((v) => parseInt(v, 16))));
  for (const [address, value] of ourWrites) {
    if (memory[address] !== value) {
      fail(`memory ${hex(address, 4)}: ours ${hex(value)}, mos6502 ${hex(memory[address])}`);
    }
  }
  for (const [address] of written) {
    if (!ourWrites.has(address)) {
      fail(`mos6502 wrote ${hex(address, 4)}, ours did not`);
    }
  }
  if (resync) {
    // Carry on from our core's state so that the flags left out do not diverge later.
    cpu.status = (p | 0x20) & ~0x10;
    cpu.a = a;
  }
  stepsChecked++;
}
const code = await new Promise((resolve) => child.on('close', resolve));
if (code !== 0) {
  console.error(`zorva_cpu_trace exited with ${code}`);
  process.exit(1);
}
console.log(`crosscheck: ${stepsChecked} steps in ${cases} cases agree ` +
            `(${decimalSteps} decimal ADC/SBC compared on valid BCD only, ` +
            `${quirkSteps} indexed writes where mos6502 adds a page-crossing cycle)`);
