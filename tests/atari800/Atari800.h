#pragma once
// atari800 (7.1.2, with AltirraOS and Altirra BASIC built in), an Atari
// emulator written outside this project, run headless as an independent
// check of our 6502 code: an 800XL with AltirraOS boots the disks in D1,
// D2, ...; sectors go through the emulated POKEY and drive with the bus
// timing of a real drive (-nopatch), as fast as the host allows (-turbo,
// emulated time unchanged). The emulator stops in its monitor at each step's
// breakpoint; what the step asks for is typed there (memory dumps, memory
// changes such as a key code in CH), then the next step's breakpoint is set
// and the emulation continues; at the last step it quits.
//
// Every run works in a folder of its own (the disk copies, which the
// emulator writes sectors back into, its configuration file, the monitor's
// script and output) and is killed, with anything it started, when it has
// not quit within the timeout.
#include "atari/Assembled.h"
#include "atari800/MonitorOutput.h"
#include "platform/Bytes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace atr::atari800 {

// The emulator is the file $ZORVA_ATARI800 names (the emulator stage sets it:
// ctest --preset atari800). The reason to skip, or nullopt when it is there.
std::optional<std::string> unavailable();

// A program of programs/ (programs/<name>.s), as assembled at build time.
sim::Assembled program(const std::string& name);

struct Poke {
  std::uint16_t address = 0;
  Bytes bytes;
};

struct Range {
  std::uint16_t start = 0;
  std::uint32_t length = 0; // up to 65536 bytes; wraps past $FFFF as the monitor does
};

// What to do when the emulator stops at `at`: dump the ranges (and RTCLOK,
// always), then change memory.
struct Step {
  std::uint16_t at = 0;
  std::vector<Range> reads{};
  std::vector<Poke> pokes{};
};

constexpr std::uint16_t kPortb = 0xD301; // $FD: BASIC on, $FF: off (bit 0: the OS ROM)
constexpr std::uint16_t kCh = 0x02FC;    // the OS's last key code, $FF for none

// A key press for a program waiting on CH: the key code, e.g. $1F for "1".
Poke keyPress(std::uint8_t keyCode);

struct Options {
  std::vector<Bytes> disks; // image files for D1, D2, ... (no gaps: the emulator numbers them so)
  // Altirra BASIC switched on. The headless build's OS reads "no keyboard"
  // and switches BASIC off during the cold start (STX PORTB at $EF19); the
  // run stops there first and makes it store $FD (BASIC on) instead.
  bool basic = false;
  bool sioPatch = false; // true: the emulator's instant SIO instead of real serial I/O
  bool turbo = true;
  std::vector<Step> steps;                   // at least one
  std::chrono::milliseconds timeout{10'000}; // a boot takes well under a second
  std::vector<std::string> extraArguments;   // e.g. "-ntsc"; the default machine is a PAL 800XL
};

struct Outcome {
  // The monitor's stops in order (the cold-start stop of `basic` left out).
  std::vector<MonitorStop> stops;
  // Every step's stop came at its address, in order, and the emulator quit.
  bool finished = false;
  bool timedOut = false;
  std::vector<Bytes> disks; // the image files after the run
  std::string output;       // the emulator's standard output
  std::string errors;       // its standard error
  std::string commandLine;
  std::string script; // what was typed into the monitor

  // The stop of step i; throws AtrError when the run did not get there.
  const MonitorStop& stop(std::size_t i) const;
  const MonitorStop& last() const;
  // What happened, for a failing expectation: the stops, the command line,
  // the script and the end of the output.
  std::string report() const;
};

// Runs the emulator once. Throws AtrError when it cannot be started or the
// options make no sense; a run that did not finish is an Outcome with
// finished false, to be reported.
Outcome run(const Options& options);

} // namespace atr::atari800
