#pragma once
// A disk drive on the serial bus, answering command frames for an attached
// ATR image the way an 810/1050-class drive does, optionally with a
// high-speed mode announced through command $3F.
#include "image/DiskImage.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace atr::sim {

struct DriveOptions {
  // The POKEY divisor the drive also accepts and answers at after command $3F;
  // nullopt is a stock drive that NAKs $3F.
  std::optional<std::uint8_t> highSpeedIndex;
  bool writeProtected = false;
  // Sectors the drive cannot read: it answers ERROR (then the data frame).
  std::vector<std::uint16_t> failingSectors = {};
};

// Faults a test can give a drive.
struct DriveFaults {
  // A sector whose data frame arrives with a wrong checksum whenever the
  // drive sends it at high speed.
  std::optional<std::uint16_t> garbledAtHighSpeed;
  // A drive that announces its high-speed index but cannot keep up: it
  // takes command frames at the standard rate only.
  bool ignoresHighSpeedFrames = false;
};

// Serial timing, in machine cycles.
namespace serial {
// One bit at the drive's standard rate (19200 bit/s).
inline constexpr std::uint32_t kStandardBit = 93;
// The POKEY divisor the OS uses for 19200 bit/s.
inline constexpr std::uint16_t kStandardDivisor = 0x28;
// One bit at a POKEY divisor with channels 3+4 joined at 1.79 MHz.
constexpr std::uint32_t bitForDivisor(std::uint32_t divisor) { return 2 * (divisor + 7); }
// Command line released to ACK, ACK to COMPLETE, COMPLETE to the data frame,
// end of a written data frame to its ACK.
inline constexpr std::uint64_t kAckDelay = 1500;
inline constexpr std::uint64_t kCompleteDelay = 4000;
inline constexpr std::uint64_t kDataDelay = 300;
// What a drive wants around a command frame: the first start bit no sooner
// than 750 us after the command line goes low (t0), and the command line
// high no sooner than 650 us after the last stop bit (t1), the least delays
// the computer may generate. Counted at the NTSC clock (1.79 MHz), the faster
// one, so that a wait counted in cycles that passes here is long enough on
// either machine.
inline constexpr std::uint64_t kCommandLead = 1343;
inline constexpr std::uint64_t kCommandTrail = 1164;
} // namespace serial

// The sum of a frame with end-around carry.
std::uint8_t sioChecksum(std::span<const std::uint8_t> bytes);

class SioDrive {
public:
  SioDrive(DiskImage disk, DriveOptions options) : image(std::move(disk)), opts(options) {}

  struct Answer {
    bool ack = false;           // false: the drive NAKs the command frame
    bool error = false;         // COMPLETE is 'E' instead of 'C'
    Bytes data;                 // the data frame sent after COMPLETE (without checksum)
    std::size_t expectData = 0; // a write: bytes the drive wants after its ACK
    bool badChecksum = false;   // the data frame's checksum goes out wrong
  };

  // A command frame whose checksum was right.
  Answer command(std::uint8_t command, std::uint16_t aux);
  // The data frame of a write command; false when the drive refuses it.
  Answer writeData(std::uint8_t command, std::uint16_t aux, std::span<const std::uint8_t> data);

  DiskImage image;
  DriveOptions opts;
  DriveFaults faults;
  // How often each sector was asked for with command 'R'.
  std::map<std::uint16_t, int> sectorReads;

private:
  bool validSector(std::uint16_t sector) const;
};

using DriveBay = std::array<std::optional<SioDrive>, 8>;

} // namespace atr::sim
