// The operating system of the simulated machine. The ROM holds real 6502 code
// where programs depend on its exact shape (the NMI and IRQ entries, the exit
// of the vertical blank) and where its time counts (CIO's loop over the bytes
// of a GET or PUT, rom/cio.s); the documented entry points are traps that the
// simulator carries out when the processor reaches them.
#include "AtariMachine.h"

#include "CioRom.h"

#include <algorithm>

namespace atr::sim {

namespace {

// OS variables.
constexpr std::uint16_t kBootq = 0x09;
constexpr std::uint16_t kDosvec = 0x0A;
constexpr std::uint16_t kDosini = 0x0C;
constexpr std::uint16_t kStatus = 0x30;
constexpr std::uint16_t kCritic = 0x42;
constexpr std::uint16_t kLmargn = 0x52;
constexpr std::uint16_t kRmargn = 0x53;
constexpr std::uint16_t kRowcrs = 0x54;
constexpr std::uint16_t kColcrs = 0x55;
constexpr std::uint16_t kSavmsc = 0x58;
constexpr std::uint16_t kRamtop = 0x6A;
constexpr std::uint16_t kEscflg = 0xA2;
constexpr std::uint16_t kVdslst = 0x0200;
constexpr std::uint16_t kVbreak = 0x0206;
constexpr std::uint16_t kVkeybd = 0x0208;
constexpr std::uint16_t kVserin = 0x020A;
constexpr std::uint16_t kVseror = 0x020C;
constexpr std::uint16_t kVseroc = 0x020E;
constexpr std::uint16_t kVtimr1 = 0x0210;
constexpr std::uint16_t kVtimr2 = 0x0212;
constexpr std::uint16_t kVtimr4 = 0x0214;
constexpr std::uint16_t kVimirq = 0x0216;
constexpr std::uint16_t kCdtmv1 = 0x0218;
constexpr std::uint16_t kVvblki = 0x0222;
constexpr std::uint16_t kVvblkd = 0x0224;
constexpr std::uint16_t kSdlstl = 0x0230;
constexpr std::uint16_t kSskctl = 0x0232;
constexpr std::uint16_t kDflags = 0x0240;
constexpr std::uint16_t kDbsect = 0x0241;
constexpr std::uint16_t kBootad = 0x0242;
constexpr std::uint16_t kColdst = 0x0244;
constexpr std::uint16_t kShflok = 0x02BE;
constexpr std::uint16_t kColor0 = 0x02C4;
constexpr std::uint16_t kColor4 = 0x02C8;
constexpr std::uint16_t kDsctln = 0x02D5;
constexpr std::uint16_t kRunad = 0x02E0;
constexpr std::uint16_t kInitad = 0x02E2;
constexpr std::uint16_t kMemtop = 0x02E5;
constexpr std::uint16_t kMemlo = 0x02E7;
constexpr std::uint16_t kDvstat = 0x02EA;
constexpr std::uint16_t kCh1 = 0x02F2;
constexpr std::uint16_t kCh = 0x02FC;
constexpr std::uint16_t kDcb = 0x0300;
constexpr std::uint16_t kHatabs = 0x031A;
constexpr std::uint16_t kHatabsSize = 36;
constexpr std::uint16_t kIocb = 0x0340;
constexpr std::uint16_t kZiocb = 0x20;

// Entry points.
constexpr std::uint16_t kEditrv = 0xE400;
constexpr std::uint16_t kKeybdv = 0xE420;
constexpr std::uint16_t kDskinv = 0xE453;
constexpr std::uint16_t kCiov = 0xE456;
constexpr std::uint16_t kSiov = 0xE459;
constexpr std::uint16_t kSetvbv = 0xE45C;
constexpr std::uint16_t kSysvbv = 0xE45F;
constexpr std::uint16_t kXitvbv = 0xE462;
constexpr std::uint16_t kColdsv = 0xE477;
constexpr std::uint16_t kXlMark = 0xFCD8;

// The simulator's own ROM layout.
constexpr std::uint16_t kNmiEntry = 0xC000;
constexpr std::uint16_t kXitvbvBody = 0xC020;
constexpr std::uint16_t kRtiStub = 0xC030;
constexpr std::uint16_t kPlaRtiStub = 0xC031;
constexpr std::uint16_t kRtsStub = 0xC033;
constexpr std::uint16_t kIrqEntry = 0xC040;
constexpr std::uint16_t kIdle = 0xC050;
constexpr std::uint16_t kIrqDispatch = 0xC100;
constexpr std::uint16_t kEditorTraps = 0xC110; // open, close, get, put, status, special
constexpr std::uint16_t kKeyboardTraps = 0xC120;
constexpr std::uint16_t kBootReturn = 0xC130;
constexpr std::uint16_t kDosiniReturn = 0xC131;
constexpr std::uint16_t kBootRetry = 0xC132;
constexpr std::uint16_t kBootInitReturn = 0xC133;
constexpr std::uint16_t kXexTrap = 0xC140;
constexpr std::uint16_t kExitTrap = 0xC150;
constexpr std::uint16_t kHandlerReturn = 0xC160;
constexpr std::uint16_t kCartInitReturn = 0xC1F0;
constexpr std::uint16_t kCioLoop = 0xC200; // rom/cio.s, assembled for this address

// The cartridge's own vectors and flags at the top of its 8 KB.
constexpr std::uint16_t kCartStart = 0xA000;
constexpr std::uint16_t kCartRun = 0xBFFA;
constexpr std::uint16_t kCartFlags = 0xBFFD;
constexpr std::uint16_t kCartInit = 0xBFFE;
constexpr std::uint16_t kWarmst = 0x08;

// CIO and SIO status codes.
constexpr std::uint8_t kSuccess = 0x01;
constexpr std::uint8_t kAlreadyOpen = 0x81;
constexpr std::uint8_t kNoDevice = 0x82;
constexpr std::uint8_t kWriteOnly = 0x83;
constexpr std::uint8_t kBadCommand = 0x84;
constexpr std::uint8_t kNotOpen = 0x85;
constexpr std::uint8_t kBadIocb = 0x86;
constexpr std::uint8_t kReadOnly = 0x87;
constexpr std::uint8_t kCursorRange = 0x8D;
constexpr std::uint8_t kTimeout = 0x8A;
constexpr std::uint8_t kNak = 0x8B;
constexpr std::uint8_t kChecksum = 0x8F;
constexpr std::uint8_t kDeviceError = 0x90;

constexpr std::uint8_t kEol = 0x9B;
constexpr int kMaxHandlerNesting = 8;

std::uint8_t toScreenCode(std::uint8_t c) {
  std::uint8_t low = c & 0x7F;
  std::uint8_t code = low < 0x20 ? low + 0x40 : (low < 0x60 ? low - 0x20 : low);
  return static_cast<std::uint8_t>(code | (c & 0x80));
}

} // namespace

void AtariMachine::buildRom() {
  rom_.fill(0x02); // anything not provided stops the processor with its address
  auto put = [this](std::uint16_t at, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      rom_[at++ - 0xC000u] = b;
    }
  };
  auto lo = [](std::uint16_t a) { return static_cast<std::uint8_t>(a); };
  auto hi = [](std::uint16_t a) { return static_cast<std::uint8_t>(a >> 8); };
  // NMI: a display list interrupt goes through VDSLST; the vertical blank
  // saves A, X, Y, acknowledges and goes through VVBLKI.
  put(kNmiEntry, {0x2C, 0x0F, 0xD4,                       // BIT NMIST
                  0x30, 0x0B,                             // BMI dli
                  0x48, 0x8A, 0x48, 0x98, 0x48,           // PHA TXA PHA TYA PHA
                  0x8D, 0x0F, 0xD4,                       // STA NMIRES
                  0x6C, lo(kVvblki), hi(kVvblki),         // JMP (VVBLKI)
                  0x6C, lo(kVdslst), hi(kVdslst)});       // dli: JMP (VDSLST)
  put(kXitvbvBody, {0x68, 0xA8, 0x68, 0xAA, 0x68, 0x40}); // PLA TAY PLA TAX PLA RTI
  put(kRtiStub, {0x40, 0x68, 0x40, 0x60});                // RTI / PLA RTI / RTS
  put(kIrqEntry, {0xD8, 0x6C, lo(kVimirq), hi(kVimirq)}); // CLD JMP (VIMIRQ)
  put(kIdle, {0x4C, lo(kIdle), hi(kIdle)});
  static_assert(kCioLoop + sizeof kCioRom <= 0xD000);
  std::ranges::copy(kCioRom, rom_.begin() + (kCioLoop - 0xC000));
  // Handler tables: each entry is its routine's address minus one.
  for (int i = 0; i < 6; ++i) {
    put(static_cast<std::uint16_t>(kEditrv + 2 * i),
        {lo(kEditorTraps + i - 1), hi(kEditorTraps + i - 1)});
    put(static_cast<std::uint16_t>(kKeybdv + 2 * i),
        {lo(kKeyboardTraps + i - 1), hi(kKeyboardTraps + i - 1)});
  }
  put(kEditrv + 12, {0x4C, lo(kRtsStub), hi(kRtsStub)});
  put(kKeybdv + 12, {0x4C, lo(kRtsStub), hi(kRtsStub)});
  // The jump table: traps answer at these addresses; the initialisation entries do nothing.
  for (std::uint16_t at = 0xE450; at < 0xE480; at += 3) {
    put(at, {0x4C, lo(at), hi(at)});
  }
  for (std::uint16_t at : {0xE450, 0xE465, 0xE46B, 0xE46E}) {
    put(at, {0x4C, lo(kRtsStub), hi(kRtsStub)});
  }
  put(kXitvbv, {0x4C, lo(kXitvbvBody), hi(kXitvbvBody)});
  for (std::uint16_t at : {0xE471, 0xE474, 0xE47A, 0xE47D, 0xE468}) {
    put(at, {0x02, 0x02, 0x02});
  }
  // Programs used to tell the XL/XE OS from the 400/800 one by the JMP at
  // $FCD8 (Atari's XL/XE OS; AltirraOS has another byte there).
  put(kXlMark, {0x4C, lo(kIdle), hi(kIdle)});
  put(0xFFFA,
      {lo(kNmiEntry), hi(kNmiEntry), lo(kColdsv), hi(kColdsv), lo(kIrqEntry), hi(kIrqEntry)});
}

void AtariMachine::returnFromTrap() {
  std::uint8_t l = cpu_.pull();
  std::uint8_t h = cpu_.pull();
  cpu_.r.pc = static_cast<std::uint16_t>((l | (h << 8)) + 1);
  cpu_.cycles += 6;
}

void AtariMachine::jumpTo(std::uint16_t address) {
  cpu_.r.pc = address;
  cpu_.cycles += 3;
}

void AtariMachine::callReturningTo(std::uint16_t address, std::uint16_t trapAddress) {
  auto back = static_cast<std::uint16_t>(trapAddress - 1);
  cpu_.push(static_cast<std::uint8_t>(back >> 8));
  cpu_.push(static_cast<std::uint8_t>(back));
  cpu_.r.pc = address;
  cpu_.cycles += 6;
}

void AtariMachine::finishOsCall(std::uint8_t status) {
  cpu_.r.y = status;
  cpu_.r.p = static_cast<std::uint8_t>((cpu_.r.p & ~(flag::N | flag::Z)) | (status & 0x80) |
                                       (status == 0 ? flag::Z : 0));
  returnFromTrap();
}

bool AtariMachine::trap(std::uint16_t pc) {
  switch (pc) {
  case kSiov:
    finishOsCall(sio());
    return true;
  case kDskinv:
    finishOsCall(dskinv());
    return true;
  case kCiov:
    ciov();
    return true;
  case kSetvbv: {
    std::uint8_t which = cpu_.r.a;
    if (which >= 1 && which <= 7) {
      std::uint16_t at = which <= 5 ? static_cast<std::uint16_t>(kCdtmv1 + 2 * (which - 1))
                                    : (which == 6 ? kVvblki : kVvblkd);
      ram_[at] = cpu_.r.y;
      ram_[at + 1] = cpu_.r.x;
    }
    returnFromTrap();
    return true;
  }
  case kSysvbv:
    verticalBlank();
    return true;
  case kColdsv:
    coldStart();
    return true;
  case kIrqDispatch:
    irqDispatch();
    return true;
  case kBootReturn:
    bootContinued();
    return true;
  case kDosiniReturn:
    handOver();
    return true;
  case kBootInitReturn:
    // The booted software is initialised: only now does BOOT? record the
    // disk boot, so a boot whose DOSINI never returns leaves it clear.
    ++ram_[kBootq];
    handOver();
    return true;
  case kCartInitReturn:
    jumpTo(peekWord((peek(kCartFlags) & 0x04) ? kCartRun : kDosvec));
    return true;
  case kBootRetry:
    bootDisk();
    return true;
  case kXexTrap:
    xexContinue();
    return true;
  case kExitTrap:
    returned_ = true;
    return true;
  default:
    break;
  }
  if (pc >= kEditorTraps && pc < kEditorTraps + 6) {
    std::uint8_t status = kSuccess;
    switch (pc - kEditorTraps) {
    case 0:
      editorOpen();
      break;
    case 2: {
      std::uint8_t c = 0;
      if (!editorGet(c)) {
        advance(kCyclesPerLine * 8); // waits for a key
        return true;
      }
      cpu_.r.a = c;
      break;
    }
    case 3: {
      std::uint8_t row = ram_[kRowcrs];
      std::uint16_t col = static_cast<std::uint16_t>(ram_[kColcrs] | (ram_[kColcrs + 1] << 8));
      if (row > 23 || col > 39) {
        status = kCursorRange;
      } else {
        editorPut(cpu_.r.a);
      }
      break;
    }
    default:
      break;
    }
    finishOsCall(status);
    return true;
  }
  if (pc >= kKeyboardTraps && pc < kKeyboardTraps + 6) {
    std::uint8_t status = kSuccess;
    if (pc - kKeyboardTraps == 2) {
      std::uint8_t c = 0;
      if (!keyboardGet(c)) {
        advance(kCyclesPerLine * 8);
        return true;
      }
      cpu_.r.a = c;
    } else if (pc - kKeyboardTraps == 3) {
      status = kReadOnly;
    }
    finishOsCall(status);
    return true;
  }
  return false;
}

// --- Start-up and boot ------------------------------------------------------

void AtariMachine::powerOn() { coldStart(); }

void AtariMachine::coldStart() {
  ram_.fill(0);
  ram_[kColdst] = 0xFF; // a cold start is in progress until handOver
  pokey_.reset();
  portb_ = cartridgeSlot_ == CartridgeSlot::BuiltInBasic ? 0xFD : 0xFF; // BASIC on
  pbctl_ = 0x3C;
  pactl_ = 0x3C;
  nmien_ = 0x40;
  nmist_ = 0x1F;
  colbk_ = 0;
  keys_.clear();
  editorLine_.clear();
  editorInput_.clear();
  auto setWord = [this](std::uint16_t at, std::uint16_t v) {
    ram_[at] = static_cast<std::uint8_t>(v);
    ram_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  ram_[kRamtop] = cartridgeShows(kCartStart) ? 0xA0 : 0xC0;
  setWord(kMemlo, 0x0700);
  ram_[kLmargn] = 2;
  ram_[kRmargn] = 39;
  ram_[kShflok] = 0x40;
  ram_[kCh] = 0xFF;
  ram_[kCh1] = 0xFF;
  const std::uint8_t colors[] = {0x28, 0xCA, 0x94, 0x46, 0x00};
  std::copy(std::begin(colors), std::end(colors), ram_.begin() + kColor0);
  setWord(kVdslst, kRtiStub);
  for (std::uint16_t v = 0x0202; v <= kVtimr4; v += 2) {
    setWord(v, kPlaRtiStub);
  }
  setWord(kVimirq, kIrqDispatch);
  setWord(0x0226, kRtsStub);
  setWord(0x0228, kRtsStub);
  setWord(kVvblki, kSysvbv);
  setWord(kVvblkd, kXitvbv);
  setWord(kDosvec, kIdle);
  setWord(kDosini, kRtsStub);
  ram_[kSskctl] = 0x13;
  pokey_.write(0x0F, 0x13, cpu_.cycles);
  setWord(kDsctln, 128);
  ram_[kHatabs] = 'E';
  setWord(kHatabs + 1, kEditrv);
  ram_[kHatabs + 3] = 'K';
  setWord(kHatabs + 4, kKeybdv);
  for (std::uint16_t i = 0; i < 8; ++i) {
    ram_[kIocb + 16 * i] = 0xFF;
  }
  // IOCB 0 is the screen editor, open for reading and writing.
  ram_[kIocb] = 0;
  ram_[kIocb + 1] = 1;
  ram_[kIocb + 10] = 0x0C;
  setWord(kIocb + 6, static_cast<std::uint16_t>(kEditorTraps + 3 - 1));
  editorOpen();
  cpu_.r = Registers{};
  cpu_.r.s = 0xFF;
  cpu_.r.p = flag::U;
  nextFrame_ = cpu_.cycles - cpu_.cycles % kCyclesPerFrame + kCyclesPerFrame;
  if (drives_[0] && (!cartridgeShows(kCartStart) || (peek(kCartFlags) & 0x01))) {
    bootDisk();
  } else {
    handOver();
  }
}

// After the boot (or without one): the cold start is complete (COLDST 0),
// then the cartridge's initialisation, then the cartridge itself when its
// flags ask for it, else DOSVEC.
void AtariMachine::handOver() {
  ram_[kColdst] = 0;
  if (!cartridgeShows(kCartStart)) {
    jumpTo(peekWord(kDosvec));
    return;
  }
  callReturningTo(peekWord(kCartInit), kCartInitReturn);
}

void AtariMachine::insertCartridge(std::span<const std::uint8_t> rom, CartridgeSlot slot) {
  if (rom.size() != 0x2000) {
    throw AtrError("a cartridge holds 8192 bytes");
  }
  cartridge_.assign(rom.begin(), rom.end());
  cartridgeSlot_ = slot;
}

void AtariMachine::setOsVersion(OsVersion version) {
  rom_[kXlMark - 0xC000u] = version == OsVersion::Atari ? 0x4C : 0xA2;
}

void AtariMachine::pressReset() {
  // The OS warm-starts only when the last cold start ran to its end (COLDST
  // zero); a RESET while it is still in progress, for example inside a boot
  // whose DOSINI never returned, is a cold start that boots the disk again.
  if (ram_[kColdst] != 0) {
    coldStart();
    return;
  }
  // The OS's own areas start afresh; zero page from $80, user memory below
  // the screen and the page-zero vectors of the booted DOS survive.
  const auto kept = ram_;
  auto drive1 = std::move(drives_[0]);
  drives_[0].reset();
  coldStart();
  drives_[0] = std::move(drive1);
  const std::uint16_t screenBottom = static_cast<std::uint16_t>(peekWord(kMemtop) + 1);
  std::copy(kept.begin(), kept.begin() + 0x10, ram_.begin());
  std::copy(kept.begin() + 0x80, kept.begin() + 0x100, ram_.begin() + 0x80);
  std::copy(kept.begin() + 0x400, kept.begin() + screenBottom, ram_.begin() + 0x400);
  ram_[kWarmst] = 0xFF;
  ram_[kColdst] = 0;
  cpu_.r.s = 0xFF;
  // DOSINI only when BOOT? records a disk boot that finished.
  if (ram_[kBootq] & 0x01) {
    callReturningTo(peekWord(kDosini), kDosiniReturn);
  } else {
    handOver();
  }
}

void AtariMachine::bootDisk() {
  auto readBootSector = [this](std::uint16_t sector) {
    ram_[kDcb + 0] = 0x31;
    ram_[kDcb + 1] = 1;
    ram_[kDcb + 2] = 'R';
    ram_[kDcb + 3] = 0x40;
    ram_[kDcb + 4] = 0x00;
    ram_[kDcb + 5] = 0x04;
    ram_[kDcb + 6] = 0x0F;
    ram_[kDcb + 8] = 128;
    ram_[kDcb + 9] = 0;
    ram_[kDcb + 10] = static_cast<std::uint8_t>(sector);
    ram_[kDcb + 11] = static_cast<std::uint8_t>(sector >> 8);
    return sio();
  };
  auto fail = [this] {
    for (char c : std::string_view("BOOT ERROR")) {
      editorPut(static_cast<std::uint8_t>(c));
    }
    editorPut(kEol);
    jumpTo(kBootRetry); // the OS tries again, for ever
  };
  if (readBootSector(1) != kSuccess) {
    fail();
    return;
  }
  ram_[kDflags] = ram_[0x0400];
  ram_[kDbsect] = ram_[0x0401];
  const std::uint16_t load = static_cast<std::uint16_t>(ram_[0x0402] | (ram_[0x0403] << 8));
  ram_[kBootad] = ram_[0x0402];
  ram_[kBootad + 1] = ram_[0x0403];
  ram_[kDosini] = ram_[0x0404];
  ram_[kDosini + 1] = ram_[0x0405];
  const int count = ram_[kDbsect] == 0 ? 256 : ram_[kDbsect];
  for (int s = 1; s <= count; ++s) {
    if (s > 1 && readBootSector(static_cast<std::uint16_t>(s)) != kSuccess) {
      fail();
      return;
    }
    for (std::uint16_t i = 0; i < 128; ++i) {
      write(static_cast<std::uint16_t>(load + 128 * (s - 1) + i), ram_[0x0400 + i]);
    }
  }
  callReturningTo(static_cast<std::uint16_t>(load + 6), kBootReturn);
}

void AtariMachine::bootContinued() {
  if (cpu_.r.p & flag::C) {
    for (char c : std::string_view("BOOT ERROR")) {
      editorPut(static_cast<std::uint8_t>(c));
    }
    editorPut(kEol);
    jumpTo(kBootRetry);
    return;
  }
  callReturningTo(peekWord(kDosini), kBootInitReturn);
}

void AtariMachine::loadXex(std::span<const std::uint8_t> xex) {
  std::vector<XexSegment> segments;
  std::size_t at = 0;
  auto word = [&](std::size_t pos) {
    return static_cast<std::uint16_t>(xex[pos] | (xex[pos + 1] << 8));
  };
  if (xex.size() < 2 || word(0) != 0xFFFF) {
    throw AtrError("not a binary load file");
  }
  while (at < xex.size()) {
    if (xex.size() - at >= 2 && word(at) == 0xFFFF) {
      at += 2;
    }
    if (xex.size() - at < 4) {
      throw AtrError("binary load file truncated in a segment header");
    }
    const std::uint16_t start = word(at);
    const std::uint16_t end = word(at + 2);
    at += 4;
    if (end < start) {
      throw AtrError("binary load file segment ends before it starts");
    }
    const std::size_t length = end - start + 1u;
    if (xex.size() - at < length) {
      throw AtrError("binary load file segment truncated");
    }
    segments.push_back({start, Bytes(xex.begin() + static_cast<std::ptrdiff_t>(at),
                                     xex.begin() + static_cast<std::ptrdiff_t>(at + length))});
    at += length;
  }
  auto drive1 = std::move(drives_[0]);
  drives_[0].reset();
  coldStart();
  drives_[0] = std::move(drive1);
  xex_ = std::move(segments);
  xexNext_ = 0;
  jumpTo(kXexTrap);
}

void AtariMachine::xexContinue() {
  while (xexNext_ < xex_.size()) {
    const XexSegment& segment = xex_[xexNext_++];
    ram_[kInitad] = 0;
    ram_[kInitad + 1] = 0;
    std::uint16_t address = segment.start;
    for (std::uint8_t b : segment.data) {
      write(address++, b);
    }
    const std::uint16_t init = static_cast<std::uint16_t>(ram_[kInitad] | (ram_[kInitad + 1] << 8));
    if (init != 0) {
      callReturningTo(init, kXexTrap);
      return;
    }
  }
  xex_.clear();
  xexNext_ = 0;
  const std::uint16_t run = static_cast<std::uint16_t>(ram_[kRunad] | (ram_[kRunad + 1] << 8));
  if (run != 0) {
    callReturningTo(run, kExitTrap);
  } else {
    jumpTo(kExitTrap);
  }
}

void AtariMachine::call(std::uint16_t address) { callReturningTo(address, kExitTrap); }

// --- Interrupts ---------------------------------------------------------------

void AtariMachine::irqDispatch() {
  const std::uint8_t stackedP = ram_[0x100 + ((cpu_.r.s + 1) & 0xFF)];
  std::uint16_t vector = 0;
  if (stackedP & flag::B) {
    vector = kVbreak;
  } else {
    const std::uint8_t pending = pokey_.pendingIrqs();
    const std::pair<std::uint8_t, std::uint16_t> order[] = {
        {0x20, kVserin}, {0x10, kVseror}, {0x08, kVseroc}, {0x01, kVtimr1},
        {0x02, kVtimr2}, {0x04, kVtimr4}, {0x40, kVkeybd}};
    for (auto [bit, v] : order) {
      if (pending & bit) {
        vector = v;
        break;
      }
    }
  }
  if (vector == 0) {
    cpu_.r.p = static_cast<std::uint8_t>((cpu_.pull() & ~flag::B) | flag::U);
    std::uint8_t l = cpu_.pull();
    cpu_.r.pc = static_cast<std::uint16_t>(l | (cpu_.pull() << 8));
    cpu_.cycles += 6;
    return;
  }
  cpu_.push(cpu_.r.a);
  jumpTo(peekWord(vector));
}

void AtariMachine::verticalBlank() {
  if (++ram_[0x14] == 0 && ++ram_[0x13] == 0) {
    ++ram_[0x12];
  }
  // The deferred part runs unless a critical section is open or the
  // interrupted code had IRQs masked; the stack holds Y, X, A, P, PC.
  // Without it only the immediate part (clock, attract, timer 1) runs, which
  // takes far less time: programs that poll POKEY at high speed rely on that.
  const std::uint8_t stackedP = ram_[0x100 + ((cpu_.r.s + 4) & 0xFF)];
  const bool deferred = ram_[kCritic] == 0 && !(stackedP & flag::I);
  if (deferred) {
    colbk_ = ram_[kColor4];
  }
  cpu_.cycles += deferred ? 200 : 60;
  jumpTo(peekWord(kVvblkd));
}

// --- SIO ----------------------------------------------------------------------

std::uint8_t AtariMachine::sio() {
  const std::uint8_t device = static_cast<std::uint8_t>(ram_[kDcb] + ram_[kDcb + 1] - 1);
  const std::uint8_t command = ram_[kDcb + 2];
  const std::uint8_t direction = ram_[kDcb + 3] & 0xC0;
  const std::uint16_t buffer = static_cast<std::uint16_t>(ram_[kDcb + 4] | (ram_[kDcb + 5] << 8));
  const std::uint16_t length = static_cast<std::uint16_t>(ram_[kDcb + 8] | (ram_[kDcb + 9] << 8));
  const std::uint16_t aux = static_cast<std::uint16_t>(ram_[kDcb + 10] | (ram_[kDcb + 11] << 8));
  const std::uint64_t byteTime = 10ull * serial::bitForDivisor(serial::kStandardDivisor);
  // The command frame with the waits around it on the command line, the ACK.
  const std::uint64_t frameTime =
      serial::kCommandLead + 5 * byteTime + serial::kCommandTrail + serial::kAckDelay + byteTime;
  std::uint8_t status = kSuccess;
  SioDrive* drive = nullptr;
  if (device >= 0x31 && device <= 0x38 && drives_[device - 0x31u]) {
    drive = &*drives_[device - 0x31u];
  }
  if (drive == nullptr) {
    // No answer to the command frame: 14 tries, each waiting for the ACK.
    advance(14ull * (5 * byteTime + 2 * kCyclesPerFrame));
    status = kTimeout;
  } else {
    SioDrive::Answer answer = drive->command(command, aux);
    if (!answer.ack) {
      advance(14ull * frameTime);
      status = kNak;
    } else if (answer.expectData > 0) {
      advance(frameTime);
      if (!(direction & 0x80)) {
        advance(ram_[kDcb + 6] * 64ull * kCyclesPerFrame / 60 + 1);
        status = kTimeout;
      } else {
        Bytes data(length);
        for (std::uint16_t i = 0; i < length; ++i) {
          data[i] = read(static_cast<std::uint16_t>(buffer + i));
        }
        answer = drive->writeData(command, aux, data);
        advance((length + 2ull) * byteTime + serial::kAckDelay + serial::kCompleteDelay + byteTime);
        status = !answer.ack ? kNak : (answer.error ? kDeviceError : kSuccess);
      }
    } else {
      advance(frameTime + serial::kCompleteDelay + byteTime + serial::kDataDelay +
              (answer.data.size() + 1) * byteTime);
      if (direction & 0x40) {
        const std::size_t n = std::min<std::size_t>(length, answer.data.size());
        for (std::size_t i = 0; i < n; ++i) {
          write(static_cast<std::uint16_t>(buffer + i), answer.data[i]);
        }
        if (answer.data.size() < length) {
          status = kTimeout; // the frame ended before the buffer was full
        } else if (answer.data.size() > length) {
          status = kChecksum; // a data byte was taken for the checksum
        }
      }
      if (status == kSuccess && answer.error) {
        status = kDeviceError;
      }
    }
  }
  ram_[kDcb + 3] = status;
  ram_[kStatus] = status;
  return status;
}

std::uint8_t AtariMachine::dskinv() {
  const std::uint8_t command = ram_[kDcb + 2];
  ram_[kDcb] = 0x31;
  ram_[kDcb + 6] = 0x0F;
  std::uint16_t length = 0;
  if (command == 'S') {
    ram_[kDcb + 4] = static_cast<std::uint8_t>(kDvstat);
    ram_[kDcb + 5] = static_cast<std::uint8_t>(kDvstat >> 8);
    length = 4;
    ram_[kDcb + 3] = 0x40;
  } else {
    const std::uint16_t sector =
        static_cast<std::uint16_t>(ram_[kDcb + 10] | (ram_[kDcb + 11] << 8));
    length = sector <= 3 ? 128 : peekWord(kDsctln);
    ram_[kDcb + 3] = (command == 'W' || command == 'P') ? 0x80 : 0x40;
  }
  ram_[kDcb + 8] = static_cast<std::uint8_t>(length);
  ram_[kDcb + 9] = static_cast<std::uint8_t>(length >> 8);
  return sio();
}

// --- CIO ----------------------------------------------------------------------

// The handler table entry of the device named at `buffer` ("K:", "D2:"...),
// searched from the end as CIO does; -1 for none.
int AtariMachine::handlerOf(std::uint16_t buffer) {
  const std::uint8_t name = read(buffer);
  for (int i = kHatabsSize - 3; i >= 0; i -= 3) {
    if (ram_[kHatabs + i] == name && name != 0) {
      return i;
    }
  }
  return -1;
}

// The unit digit after the device letter, 1 when there is none.
std::uint8_t AtariMachine::unitOf(std::uint16_t buffer) {
  const std::uint8_t digit = read(static_cast<std::uint16_t>(buffer + 1));
  return (digit >= '1' && digit <= '9') ? static_cast<std::uint8_t>(digit - '0') : 1;
}

std::uint8_t AtariMachine::callHandler(std::uint16_t address, std::uint8_t& a, std::uint8_t x) {
  if (nesting_ >= kMaxHandlerNesting) {
    throw AtrError("device handlers call CIO too deeply");
  }
  ++nesting_;
  const std::uint8_t stack = cpu_.r.s;
  callReturningTo(address, kHandlerReturn);
  cpu_.r.a = a;
  cpu_.r.x = x;
  while (!(cpu_.r.pc == kHandlerReturn && cpu_.r.s == stack)) {
    if (cpu_.cycles >= budgetEnd_) {
      throw detail::BudgetExhausted{};
    }
    step();
  }
  --nesting_;
  a = cpu_.r.a;
  return cpu_.r.y;
}

std::uint8_t AtariMachine::cioCall(int slot, int entry, std::uint8_t& a) {
  const std::uint16_t table = peekWord(static_cast<std::uint16_t>(kHatabs + slot + 1));
  const std::uint16_t vector = peekWord(static_cast<std::uint16_t>(table + 2 * entry));
  return callHandler(static_cast<std::uint16_t>(vector + 1), a, ram_[kZiocb + 14]);
}

void AtariMachine::ciov() {
  const std::uint8_t x = cpu_.r.x;
  std::uint8_t a = cpu_.r.a;
  std::uint8_t status = kSuccess;
  if ((x & 0x0F) != 0 || x >= 0x80) {
    cpu_.r.a = a;
    finishOsCall(kBadIocb);
    return;
  }
  const std::uint16_t iocb = static_cast<std::uint16_t>(kIocb + x);
  auto field = [&](int offset) -> std::uint8_t& { return ram_[iocb + offset]; };
  auto word = [&](int offset) {
    return static_cast<std::uint16_t>(field(offset) | (field(offset + 1) << 8));
  };
  auto setWord = [&](int offset, std::uint16_t v) {
    field(offset) = static_cast<std::uint8_t>(v);
    field(offset + 1) = static_cast<std::uint8_t>(v >> 8);
  };
  // Handlers read the request from the zero-page copy.
  auto toZero = [&] {
    for (int i = 0; i < 12; ++i) {
      ram_[kZiocb + i] = field(i);
    }
    ram_[kZiocb + 14] = x;
  };
  const std::uint8_t command = field(2);
  const std::uint16_t buffer = word(4);
  const std::uint16_t length = word(8);
  std::uint8_t slot = field(0);
  toZero();

  if (command == 0x03) {
    if (slot != 0xFF) {
      status = kAlreadyOpen;
    } else {
      const int found = handlerOf(buffer);
      if (found < 0) {
        status = kNoDevice;
      } else {
        field(0) = static_cast<std::uint8_t>(found);
        field(1) = unitOf(buffer);
        toZero();
        status = cioCall(found, 0, a);
        // A failed OPEN leaves the channel pointing at the handler, as the
        // Atari OS and AltirraOS do: CIO passes the next calls on to it
        // until a CLOSE. Only a successful one sets the PUT BYTE vector.
        if (status < 0x80) {
          const std::uint16_t table = peekWord(static_cast<std::uint16_t>(kHatabs + found + 1));
          setWord(6, peekWord(static_cast<std::uint16_t>(table + 6)));
        }
      }
    }
  } else if (command == 0x0C) {
    if (slot != 0xFF) {
      status = cioCall(slot, 1, a);
      field(0) = 0xFF;
    }
  } else if (command < 0x03) {
    status = kBadCommand;
  } else if (slot == 0xFF && command >= 0x0D) {
    cioImplicit(command, buffer, x, a, status);
  } else if (slot == 0xFF) {
    status = kNotOpen;
  } else if (command == 0x05 || command == 0x07) {
    const bool record = command == 0x05;
    if (!(field(10) & 0x04)) {
      status = kWriteOnly;
    } else if (length == 0 && !record) {
      status = cioCall(slot, 2, a);
    } else {
      jumpTo(kCioLoop); // the loop and the return to the caller, in 6502 code
      return;
    }
  } else if (command == 0x09 || command == 0x0B) {
    if (!(field(10) & 0x08)) {
      status = kReadOnly;
    } else if (length == 0) {
      status = cioCall(slot, 3, a);
    } else {
      jumpTo(kCioLoop);
      return;
    }
  } else if (command == 0x0D) {
    status = cioCall(slot, 4, a);
  } else {
    status = cioCall(slot, 5, a);
  }
  field(3) = status;
  ram_[kZiocb + 3] = status;
  cpu_.r.x = x;
  cpu_.r.a = a;
  finishOsCall(status);
}

// STATUS and the special commands on a closed IOCB: the device named in the
// buffer is looked up and its handler called without an OPEN; the IOCB stays
// closed.
void AtariMachine::cioImplicit(std::uint8_t command, std::uint16_t buffer, std::uint8_t x,
                               std::uint8_t& a, std::uint8_t& status) {
  const int found = handlerOf(buffer);
  if (found < 0) {
    status = kNoDevice;
    return;
  }
  ram_[kZiocb] = static_cast<std::uint8_t>(found);
  ram_[kZiocb + 1] = unitOf(buffer);
  ram_[kZiocb + 14] = x;
  status = cioCall(found, command == 0x0D ? 4 : 5, a);
}

// --- Screen editor and keyboard -----------------------------------------------

void AtariMachine::editorOpen() {
  const std::uint16_t top = static_cast<std::uint16_t>(ram_[kRamtop] << 8);
  const std::uint16_t screen = static_cast<std::uint16_t>(top - 960);
  const std::uint16_t dlist = static_cast<std::uint16_t>(screen - 32);
  std::uint16_t at = dlist;
  for (std::uint8_t b : {0x70, 0x70, 0x70, 0x42}) {
    ram_[at++] = b;
  }
  ram_[at++] = static_cast<std::uint8_t>(screen);
  ram_[at++] = static_cast<std::uint8_t>(screen >> 8);
  for (int i = 0; i < 23; ++i) {
    ram_[at++] = 0x02;
  }
  ram_[at++] = 0x41;
  ram_[at++] = static_cast<std::uint8_t>(dlist);
  ram_[at++] = static_cast<std::uint8_t>(dlist >> 8);
  ram_[kSdlstl] = static_cast<std::uint8_t>(dlist);
  ram_[kSdlstl + 1] = static_cast<std::uint8_t>(dlist >> 8);
  ram_[kSavmsc] = static_cast<std::uint8_t>(screen);
  ram_[kSavmsc + 1] = static_cast<std::uint8_t>(screen >> 8);
  ram_[kMemtop] = static_cast<std::uint8_t>(dlist - 1);
  ram_[kMemtop + 1] = static_cast<std::uint8_t>((dlist - 1) >> 8);
  std::fill_n(ram_.begin() + screen, 960, 0);
  ram_[kRowcrs] = 0;
  ram_[kColcrs] = ram_[kLmargn];
  ram_[kColcrs + 1] = 0;
  ram_[kEscflg] = 0;
}

void AtariMachine::scrollUp() {
  const std::uint16_t screen = peekWord(kSavmsc);
  for (int i = 0; i < 23 * 40; ++i) {
    ram_[static_cast<std::uint16_t>(screen + i)] =
        ram_[static_cast<std::uint16_t>(screen + i + 40)];
  }
  for (int i = 23 * 40; i < 24 * 40; ++i) {
    ram_[static_cast<std::uint16_t>(screen + i)] = 0;
  }
}

void AtariMachine::editorPut(std::uint8_t c) {
  const std::uint16_t screen = peekWord(kSavmsc);
  const std::uint8_t left = std::min<std::uint8_t>(ram_[kLmargn], 39);
  const std::uint8_t right = std::clamp<std::uint8_t>(ram_[kRmargn], left, 39);
  int row = std::min<int>(ram_[kRowcrs], 23);
  int col = std::min<int>(ram_[kColcrs], 39);
  auto cell = [&](int r, int k) -> std::uint8_t& {
    return ram_[static_cast<std::uint16_t>(screen + r * 40 + k)];
  };
  bool literal = ram_[kEscflg] != 0;
  ram_[kEscflg] = 0;
  if (!literal) {
    switch (c) {
    case kEol:
      col = left;
      ++row;
      break;
    case 0x7D:
      for (int i = 0; i < 960; ++i) {
        cell(0, i) = 0;
      }
      row = 0;
      col = left;
      break;
    case 0x1B:
      ram_[kEscflg] = 0x80;
      return;
    case 0x1C:
      row = row == 0 ? 23 : row - 1;
      break;
    case 0x1D:
      row = row == 23 ? 0 : row + 1;
      break;
    case 0x1E:
      col = col <= left ? right : col - 1;
      break;
    case 0x1F:
      col = col >= right ? left : col + 1;
      break;
    case 0x7E:
      if (col > left) {
        --col;
        cell(row, col) = 0;
      }
      break;
    case 0x7F:
      col = std::min<int>(right, (col / 8 + 1) * 8);
      break;
    case 0xFD:
      break;
    default:
      literal = true;
      break;
    }
  }
  if (literal) {
    cell(row, col) = toScreenCode(c);
    if (++col > right) {
      col = left;
      ++row;
    }
  }
  if (row > 23) {
    scrollUp();
    row = 23;
  }
  ram_[kRowcrs] = static_cast<std::uint8_t>(row);
  ram_[kColcrs] = static_cast<std::uint8_t>(col);
  ram_[kColcrs + 1] = 0;
}

bool AtariMachine::keyboardGet(std::uint8_t& c) {
  while (ram_[kCh] != 0xFF) {
    const std::uint8_t code = ram_[kCh];
    ram_[kCh] = 0xFF;
    const std::uint8_t ch = keyToAtascii(code);
    if (ch != 0) {
      c = ch;
      return true;
    }
  }
  return false;
}

bool AtariMachine::editorGet(std::uint8_t& c) {
  // Keys are echoed and collected until RETURN; the line is then handed out.
  while (editorLine_.empty()) {
    std::uint8_t key = 0;
    if (!keyboardGet(key)) {
      return false;
    }
    if (key == 0x7E) {
      if (!editorInput_.empty()) {
        editorInput_.pop_back();
        editorPut(key);
      }
      continue;
    }
    editorPut(key);
    if (key == kEol) {
      editorLine_.assign(editorInput_.begin(), editorInput_.end());
      editorLine_.push_back(kEol);
      editorInput_.clear();
    } else if (editorInput_.size() < 120) {
      editorInput_.push_back(key);
    }
  }
  c = editorLine_.front();
  editorLine_.pop_front();
  return true;
}

} // namespace atr::sim
