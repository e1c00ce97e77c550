#pragma once
// POKEY as far as programs on the disks use it: the serial port at bit level
// (divisor from AUDF3/AUDF4/AUDCTL, SEROUT/SERIN, IRQEN/IRQST, SKSTAT/SKRES),
// the keyboard code, and RANDOM. The drives on the far end of the cable see
// the bytes the computer shifts out, sampled at their own rate, so a wrong
// divisor garbles transfers in both directions as on hardware.
#include "SioDrive.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace atr::sim {

class Pokey {
public:
  explicit Pokey(DriveBay& drives) : drives_(drives) {}

  std::uint8_t read(std::uint8_t reg, std::uint64_t now);
  void write(std::uint8_t reg, std::uint8_t value, std::uint64_t now);
  // The command line of the serial bus (PIA port B control, CB2).
  void setCommandLine(bool asserted, std::uint64_t now);
  // Delivers everything due by now; cheap when nothing is.
  void sync(std::uint64_t now) {
    if (now >= nextEvent_) {
      runEvents(now);
    }
  }
  bool irqAsserted() const { return pendingIrqs() != 0; }
  // IRQST bits that are pending and enabled, as set bits.
  std::uint8_t pendingIrqs() const;
  void reset();

  // One bit of the computer's serial port at the current register settings.
  std::uint32_t bitCycles() const;

  void setKey(std::uint8_t code, bool down) {
    kbcode_ = code;
    keyDown_ = down;
  }

  // A readable account of the serial traffic, for test failure messages.
  std::vector<std::string> log;

  // The timing of a complete command frame on the line, in cycles: from the
  // command line going low to the first start bit (t0) and from the last stop
  // bit to the command line going high (t1).
  struct CommandTiming {
    std::uint64_t lead;
    std::uint64_t trail;
  };
  std::vector<CommandTiming> commandTimings;

private:
  struct TxByte {
    std::uint8_t value;
    std::uint32_t bit; // computer's bit time when it was shifted out
    std::uint64_t end; // when its stop bit ended
  };
  struct RxByte {
    std::uint64_t start;
    std::uint8_t value;
    std::uint32_t bit; // drive's bit time
  };
  enum class Link { Idle, Command, Answering, AwaitData };

  void runEvents(std::uint64_t now);
  void startTransmit(std::uint8_t value, std::uint64_t at);
  void transmitted(const TxByte& byte);
  void receive(const RxByte& byte);
  void commandFrameEnded(std::uint64_t now);
  void queueAnswer(std::uint64_t at, const SioDrive::Answer& answer, bool withAck);
  void dataFrameEnded(std::uint64_t now);
  void updateNextEvent();
  void setPending(std::uint8_t bit);

  DriveBay& drives_;
  std::uint8_t audf_[4] = {0, 0, 0, 0};
  std::uint8_t audctl_ = 0;
  std::uint8_t skctl_ = 0;
  std::uint8_t irqen_ = 0;
  std::uint8_t irqst_ = 0xFF; // active low
  std::uint8_t skstat_ = 0xFF;
  std::uint8_t serin_ = 0;
  std::uint8_t kbcode_ = 0xFF;
  bool keyDown_ = false;
  std::uint32_t random_ = 0x1F2E3D4C;

  // Transmitter: the byte in the shift register and the one waiting for it.
  bool shifting_ = false;
  TxByte shift_{};
  std::uint64_t shiftEnd_ = 0;
  bool holding_ = false;
  std::uint8_t holdValue_ = 0;

  // Receiver: bytes the drive is sending, in time order.
  std::deque<RxByte> incoming_;

  // The drive side of the bus.
  bool commandLine_ = false;
  std::uint64_t commandAsserted_ = 0;
  Link link_ = Link::Idle;
  std::vector<TxByte> frame_;
  int unit_ = -1;
  std::uint8_t command_ = 0;
  std::uint16_t aux_ = 0;
  std::uint32_t driveBit_ = serial::kStandardBit;
  std::size_t expectData_ = 0;

  std::uint64_t nextEvent_ = ~std::uint64_t{0};
};

// The byte a receiver sampling every `receiveBit` cycles reads from a frame
// sent with `sendBit` cycles per bit; framingOk is false when it finds no stop bit.
std::uint8_t sampleFrame(std::uint8_t value, std::uint32_t sendBit, std::uint32_t receiveBit,
                         bool& framingOk);

} // namespace atr::sim
