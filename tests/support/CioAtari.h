#pragma once
// A simulated Atari booted from a disk, whose CIO is called from the host
// side: IOCBs filled in memory, CIOV called, the status read back. For the
// tests and benchmarks of the DOS on the disk.
#include "atari/AtariMachine.h"
#include "image/DiskImage.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace atr::test {

// CIO commands and status codes.
namespace cio {
inline constexpr std::uint8_t kOpen = 0x03;
inline constexpr std::uint8_t kGetChars = 0x07;
inline constexpr std::uint8_t kPutChars = 0x0B;
inline constexpr std::uint8_t kClose = 0x0C;
inline constexpr std::uint8_t kStatus = 0x0D;
inline constexpr std::uint8_t kRename = 32;
inline constexpr std::uint8_t kDelete = 33;
inline constexpr std::uint8_t kLock = 35;
inline constexpr std::uint8_t kUnlock = 36;
inline constexpr std::uint8_t kOk = 1;
inline constexpr std::uint8_t kEndOfFile = 136;
inline constexpr std::uint8_t kDeviceError = 144;
inline constexpr std::uint8_t kNotImplemented = 146;
inline constexpr std::uint8_t kTooManyFiles = 161;
inline constexpr std::uint8_t kDiskFull = 162;
inline constexpr std::uint8_t kBadName = 165;
inline constexpr std::uint8_t kLocked = 167;
inline constexpr std::uint8_t kDirectoryFull = 169;
inline constexpr std::uint8_t kNotFound = 170;
inline constexpr std::uint8_t kEol = 0x9B;
} // namespace cio

class CioAtari {
public:
  // Where the calls keep file names and data in the Atari's memory.
  static constexpr std::uint16_t kNameArea = 0x4000;
  static constexpr std::uint16_t kDataArea = 0x4100;
  static constexpr std::uint16_t kDataSize = 0x6000;

  explicit CioAtari(DiskImage disk, sim::DriveOptions options = {});

  // Powers on and runs until the OS hands over to DOSVEC (after the boot and
  // whatever the DOS ran); throws AtrError when it does not get there.
  void boot();
  // Runs until DOSVEC again, as after pressReset.
  void runToDosvec();

  // One CIO call on IOCB `iocb`; the status it returns. Throws AtrError when
  // the call does not return.
  std::uint8_t cio(int iocb, std::uint8_t command, std::uint16_t buffer, std::uint16_t length);
  // ICBLL/ICBLH of the IOCB: the bytes the last call moved.
  std::uint16_t transferred(int iocb) const;

  // OPEN; an IOCB still open (also after a failed OPEN, which leaves the
  // channel pointing at its handler) is closed first, as programs do.
  std::uint8_t open(int iocb, std::string_view file, std::uint8_t aux1);
  std::uint8_t close(int iocb);
  // A special command (XIO) naming a file.
  std::uint8_t xio(std::uint8_t command, std::string_view file, int iocb = 7);
  // GET CHARACTERS into the data area: the bytes that came, and the status.
  Bytes get(int iocb, std::uint16_t length, std::uint8_t& status);
  // PUT CHARACTERS in pieces of the data area's size; the first bad status.
  std::uint8_t put(int iocb, std::span<const std::uint8_t> data);
  // Everything up to the end of the file; throws when the end is no EOF (136).
  Bytes readToEnd(int iocb);
  // OPEN (aux1 8 or 9), PUT, CLOSE: the first bad status.
  std::uint8_t writeFile(std::string_view file, std::span<const std::uint8_t> data,
                         std::uint8_t aux1 = 8, int iocb = 1);
  // The records of a directory listing (OPEN aux1 6); throws when the open
  // fails or the listing does not end with EOL and EOF.
  std::vector<std::string> listing(std::string_view pattern = "D:*.*", int iocb = 2);

  sim::AtariMachine machine;

private:
  std::uint16_t name(std::string_view text);
};

} // namespace atr::test
