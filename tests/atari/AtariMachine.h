#pragma once
// A simulated Atari 8-bit (64 KB XL/XE, PAL timing) for the test suite: the
// 6502, RAM with the OS ROM switched by PORTB, small models of GTIA, POKEY,
// PIA and ANTIC, and an operating system whose entry points (SIO, DSKINV,
// CIO with the E: and K: handlers, vertical blank, cold start and disk boot)
// are carried out by the simulator when the processor reaches them.
#include "Cpu6502.h"
#include "Pokey.h"
#include "SioDrive.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr::sim {

// The XL/XE operating system the ROM stands for, as far as programs can tell
// them apart: Atari's has a JMP ($4C) at $FCD8, AltirraOS the byte $A2.
enum class OsVersion { Atari, Altirra };

// What sits at $A000-$BFFF: a cartridge in the slot, or the XL/XE's own
// BASIC, which the OS switches on at power-on and which goes while bit 1 of
// PORTB is set.
enum class CartridgeSlot { External, BuiltInBasic };

enum class StopReason {
  Reached,  // the address or condition the run waited for
  Returned, // the routine started with call() or the XEX run address returned
  Budget,   // the cycle budget ran out
  Error,    // the processor met something it cannot execute
};

struct RunResult {
  StopReason reason = StopReason::Budget;
  std::string message;
  std::uint64_t cycles = 0; // spent by this run
};

std::string describe(const RunResult& result);

namespace detail {
// Thrown when the budget runs out inside a handler that CIO called.
struct BudgetExhausted {};
} // namespace detail

class AtariMachine final : private Bus {
public:
  AtariMachine();
  AtariMachine(const AtariMachine&) = delete;
  AtariMachine& operator=(const AtariMachine&) = delete;

  // Drives 1-8 on the serial bus.
  void attachDisk(int unit, DiskImage image, DriveOptions options = {});
  void attachAtr(int unit, std::span<const std::uint8_t> atrFile, DriveOptions options = {});
  void detachDisk(int unit);
  DiskImage& disk(int unit);
  SioDrive& drive(int unit);

  // Power on: the OS initialises itself, opens the screen editor on IOCB 0
  // and boots drive 1 if one is attached (the boot happens as the run
  // proceeds). Without a disk the machine idles.
  void powerOn();
  // Power on without a disk, then load a binary load file as DOS does: each
  // segment stored, INITAD called when a segment set it, RUNAD jumped to at the end.
  void loadXex(std::span<const std::uint8_t> xex);
  // Calls a subroutine from the idle machine; its RTS stops the run (Returned).
  void call(std::uint16_t address);
  // An 8 KB ROM at $A000 (writes there change nothing while it shows):
  // present from the next power-on. Its last bytes follow the cartridge
  // convention: $BFFA run address, $BFFC zero, $BFFD flags (bit 0 boot the
  // disk first, bit 2 run the cartridge), $BFFE initialisation address. As
  // the built-in BASIC it shows while PORTB bit 1 is clear, as every start
  // of the OS leaves it (BASICF is not looked at).
  void insertCartridge(std::span<const std::uint8_t> rom,
                       CartridgeSlot slot = CartridgeSlot::External);
  // The operating system programs find (Atari's unless told).
  void setOsVersion(OsVersion version);
  // The RESET key. When the last cold start finished (COLDST zero), a warm
  // start: memory outside the OS's areas survives; the handler table, MEMLO
  // and the IOCBs start afresh, DOSINI is called when BOOT? records a disk
  // boot, then the cartridge or DOSVEC gets control. While a cold start is
  // still in progress (a boot whose DOSINI has not returned), a cold start.
  void pressReset();

  // Conditions are checked before each instruction: a run whose condition
  // already holds returns at once. A run that stops inside a device handler
  // called through CIO (budget) leaves the machine in the middle of that call.
  RunResult runUntilPc(std::uint16_t address, std::uint64_t budget);
  RunResult runUntil(const std::function<bool(AtariMachine&)>& condition, std::uint64_t budget);
  RunResult runFor(std::uint64_t budget);

  // Memory as the processor sees it now (hardware registers excepted).
  std::uint8_t peek(std::uint16_t address) const;
  std::uint16_t peekWord(std::uint16_t address) const;
  void poke(std::uint16_t address, std::uint8_t value);
  void pokeBytes(std::uint16_t address, std::span<const std::uint8_t> bytes);
  std::uint8_t ram(std::uint16_t address) const { return ram_[address]; }

  // The 40x24 text screen at SAVMSC as ATASCII, one line per row with
  // trailing blanks removed, rows joined by '\n'.
  std::string screenText() const;
  std::string screenLine(int row) const;

  // The keyboard: key codes (as in KBCODE/CH) handed to CH one per frame when CH is free.
  void pressKey(std::uint8_t keyCode);
  void typeText(std::string_view atascii);

  Cpu6502& cpu() { return cpu_; }
  std::uint64_t cycles() const { return cpu_.cycles; }
  // Every value the program stored in COLBK, in order; and what it shows now.
  const std::vector<std::uint8_t>& colbkWrites() const { return colbkWrites_; }
  std::uint8_t colbk() const { return colbk_; }
  const std::vector<std::uint8_t>& portbWrites() const { return portbWrites_; }
  const std::vector<std::string>& serialLog() const { return pokey_.log; }
  const std::vector<Pokey::CommandTiming>& commandTimings() const { return pokey_.commandTimings; }

  static constexpr std::uint32_t kCyclesPerLine = 114;
  static constexpr std::uint32_t kLinesPerFrame = 312;
  static constexpr std::uint32_t kCyclesPerFrame = kCyclesPerLine * kLinesPerFrame;

private:
  std::uint8_t read(std::uint16_t address) override;
  void write(std::uint16_t address, std::uint8_t value) override;
  bool osRom(std::uint16_t address) const;
  bool cartridgeShows(std::uint16_t address) const;

  RunResult run(const std::function<bool(AtariMachine&)>& condition, std::uint64_t budget);
  void step();
  void frame();
  void advance(std::uint64_t cycles);
  void feedKeyboard();

  // The OS, in AtariOs.cpp.
  void buildRom();
  void coldStart();
  bool trap(std::uint16_t pc);
  void returnFromTrap();
  void jumpTo(std::uint16_t address);
  void callReturningTo(std::uint16_t address, std::uint16_t trapAddress);
  std::uint8_t sio();
  std::uint8_t dskinv();
  void ciov();
  std::uint8_t cioCall(int slot, int entry, std::uint8_t& a);
  std::uint8_t callHandler(std::uint16_t address, std::uint8_t& a, std::uint8_t x);
  void bootDisk();
  void bootContinued();
  void handOver();
  int handlerOf(std::uint16_t buffer);
  std::uint8_t unitOf(std::uint16_t buffer);
  void cioImplicit(std::uint8_t command, std::uint16_t buffer, std::uint8_t x, std::uint8_t& a,
                   std::uint8_t& status);
  void xexContinue();
  void irqDispatch();
  void verticalBlank();
  // The screen editor and keyboard handlers.
  void editorOpen();
  void editorPut(std::uint8_t c);
  bool editorGet(std::uint8_t& c);
  bool keyboardGet(std::uint8_t& c);
  std::uint8_t keyToAtascii(std::uint8_t code) const;
  void scrollUp();
  void finishOsCall(std::uint8_t status);

  Cpu6502 cpu_{*this};
  DriveBay drives_;
  Pokey pokey_{drives_};
  std::array<std::uint8_t, 0x10000> ram_{};
  std::array<std::uint8_t, 0x4000> rom_{}; // $C000-$FFFF
  std::uint8_t portb_ = 0xFF;
  std::uint8_t pbctl_ = 0x3C;
  std::uint8_t pactl_ = 0x3C;
  std::uint8_t nmien_ = 0;
  std::uint8_t nmist_ = 0x1F;
  std::uint8_t colbk_ = 0;
  std::vector<std::uint8_t> colbkWrites_;
  std::vector<std::uint8_t> portbWrites_;
  std::uint64_t nextFrame_ = kCyclesPerFrame;
  std::deque<std::uint8_t> keys_;
  std::deque<std::uint8_t> editorLine_;
  std::vector<std::uint8_t> editorInput_;
  bool returned_ = false;
  int nesting_ = 0;
  std::uint64_t budgetEnd_ = 0;

  struct XexSegment {
    std::uint16_t start;
    Bytes data;
  };
  std::vector<std::uint8_t> cartridge_;
  CartridgeSlot cartridgeSlot_ = CartridgeSlot::External;
  std::vector<XexSegment> xex_;
  std::size_t xexNext_ = 0;
};

} // namespace atr::sim
