#include "support/CioAtari.h"

#include <algorithm>

namespace atr::test {

namespace {

constexpr std::uint64_t kBootBudget = 60'000'000;
constexpr std::uint64_t kCallBudget = 200'000'000;
constexpr std::uint16_t kCiov = 0xE456;
constexpr std::uint16_t kDosvec = 0x0A;
constexpr std::uint16_t kIocb = 0x0340;
constexpr std::uint8_t kClosed = 0xFF; // ICHID of a closed IOCB
using namespace cio;

std::uint16_t iocbField(int iocb, int offset) {
  return static_cast<std::uint16_t>(kIocb + 16 * iocb + offset);
}

void pokeWord(sim::AtariMachine& m, std::uint16_t at, std::uint16_t v) {
  m.poke(at, static_cast<std::uint8_t>(v));
  m.poke(static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(v >> 8));
}

} // namespace

CioAtari::CioAtari(DiskImage disk, sim::DriveOptions options) {
  machine.attachDisk(1, std::move(disk), std::move(options));
}

void CioAtari::boot() {
  machine.powerOn();
  runToDosvec();
}

void CioAtari::runToDosvec() {
  const auto r = machine.runUntil(
      [](sim::AtariMachine& m) { return m.cpu().r.pc == m.peekWord(kDosvec); }, kBootBudget);
  if (r.reason != sim::StopReason::Reached) {
    throw AtrError("the machine did not reach DOSVEC: " + sim::describe(r));
  }
}

std::uint8_t CioAtari::cio(int iocb, std::uint8_t command, std::uint16_t buffer,
                           std::uint16_t length) {
  machine.poke(iocbField(iocb, 2), command);
  pokeWord(machine, iocbField(iocb, 4), buffer);
  pokeWord(machine, iocbField(iocb, 8), length);
  machine.cpu().r.x = static_cast<std::uint8_t>(16 * iocb);
  machine.call(kCiov);
  const auto r = machine.runFor(kCallBudget);
  if (r.reason != sim::StopReason::Returned) {
    throw AtrError("CIO did not return: " + sim::describe(r));
  }
  return machine.cpu().r.y;
}

std::uint16_t CioAtari::transferred(int iocb) const { return machine.peekWord(iocbField(iocb, 8)); }

std::uint16_t CioAtari::name(std::string_view text) {
  Bytes b(text.begin(), text.end());
  b.push_back(kEol);
  machine.pokeBytes(kNameArea, b);
  return kNameArea;
}

std::uint8_t CioAtari::open(int iocb, std::string_view file, std::uint8_t aux1) {
  if (machine.peek(iocbField(iocb, 0)) != kClosed) {
    close(iocb); // as programs do: a failed OPEN leaves the channel open
  }
  machine.poke(iocbField(iocb, 10), aux1);
  machine.poke(iocbField(iocb, 11), 0);
  return cio(iocb, kOpen, name(file), 0);
}

std::uint8_t CioAtari::close(int iocb) { return cio(iocb, kClose, 0, 0); }

std::uint8_t CioAtari::xio(std::uint8_t command, std::string_view file, int iocb) {
  return cio(iocb, command, name(file), 0);
}

Bytes CioAtari::get(int iocb, std::uint16_t length, std::uint8_t& status) {
  status = cio(iocb, kGetChars, kDataArea, length);
  Bytes out;
  for (std::uint16_t i = 0; i < transferred(iocb); ++i) {
    out.push_back(machine.peek(static_cast<std::uint16_t>(kDataArea + i)));
  }
  return out;
}

std::uint8_t CioAtari::put(int iocb, std::span<const std::uint8_t> data) {
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min<std::size_t>(kDataSize, data.size() - done);
    machine.pokeBytes(kDataArea, data.subspan(done, n));
    const std::uint8_t status = cio(iocb, kPutChars, kDataArea, static_cast<std::uint16_t>(n));
    if (status != kOk) {
      return status;
    }
    done += n;
  }
  return kOk;
}

Bytes CioAtari::readToEnd(int iocb) {
  Bytes all;
  for (;;) {
    std::uint8_t status = 0;
    Bytes part = get(iocb, 1000, status);
    all.insert(all.end(), part.begin(), part.end());
    if (status != kOk) {
      if (status != kEndOfFile) {
        throw AtrError("reading ended with status " + std::to_string(status));
      }
      return all;
    }
  }
}

std::uint8_t CioAtari::writeFile(std::string_view file, std::span<const std::uint8_t> data,
                                 std::uint8_t aux1, int iocb) {
  std::uint8_t status = open(iocb, file, aux1);
  if (status == kOk) {
    status = put(iocb, data);
    const std::uint8_t closed = close(iocb);
    if (status == kOk) {
      status = closed;
    }
  }
  return status;
}

std::vector<std::string> CioAtari::listing(std::string_view pattern, int iocb) {
  if (const std::uint8_t status = open(iocb, pattern, 6); status != kOk) {
    throw AtrError("the listing did not open: status " + std::to_string(status));
  }
  std::uint8_t status = 0;
  const Bytes text = get(iocb, 4000, status);
  close(iocb);
  if (status != kEndOfFile || text.empty() || text.back() != kEol) {
    throw AtrError("the listing did not end with EOL and EOF");
  }
  std::vector<std::string> lines(1);
  for (std::uint8_t c : text) {
    if (c == kEol) {
      lines.emplace_back();
    } else {
      lines.back().push_back(static_cast<char>(c));
    }
  }
  lines.pop_back();
  return lines;
}

} // namespace atr::test
