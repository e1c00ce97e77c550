#include "Pokey.h"

#include <algorithm>
#include <cstdio>

namespace atr::sim {

namespace {

constexpr std::uint8_t kIrqSerialIn = 0x20;
constexpr std::uint8_t kIrqSerialOutNeeded = 0x10;
constexpr std::uint8_t kIrqSerialOutDone = 0x08;
constexpr std::size_t kLogLimit = 2000;

// Bit i of a frame on the line: 0 the start bit, 1-8 the data bits from the
// lowest, then the stop bit and an idle (high) line.
int lineLevel(std::uint8_t value, std::uint64_t bitIndex) {
  if (bitIndex == 0) {
    return 0;
  }
  if (bitIndex <= 8) {
    return (value >> (bitIndex - 1)) & 1;
  }
  return 1;
}

std::string hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "$%02X", v & 0xFF);
  return text;
}

} // namespace

std::uint8_t sampleFrame(std::uint8_t value, std::uint32_t sendBit, std::uint32_t receiveBit,
                         bool& framingOk) {
  // Times are doubled so that mid-bit sample points stay integral.
  auto at = [&](unsigned halfBits) {
    return lineLevel(value, (static_cast<std::uint64_t>(halfBits) * receiveBit) / (2ull * sendBit));
  };
  unsigned out = 0;
  for (unsigned k = 1; k <= 8; ++k) {
    out |= static_cast<unsigned>(at(2 * k + 1)) << (k - 1);
  }
  framingOk = at(1) == 0 && at(19) == 1;
  return static_cast<std::uint8_t>(out);
}

void Pokey::reset() {
  std::fill(std::begin(audf_), std::end(audf_), 0);
  audctl_ = skctl_ = irqen_ = 0;
  irqst_ = skstat_ = 0xFF;
  shifting_ = holding_ = false;
  incoming_.clear();
  frame_.clear();
  link_ = Link::Idle;
  commandLine_ = false;
  nextEvent_ = ~std::uint64_t{0};
}

std::uint32_t Pokey::bitCycles() const {
  const std::uint32_t base = (audctl_ & 0x01) ? 114 : 28;
  if (audctl_ & 0x08) {
    const std::uint32_t n = audf_[2] | (audf_[3] << 8);
    return (audctl_ & 0x20) ? 2 * (n + 7) : 2 * (n + 1) * base;
  }
  return 2 * (audf_[3] + 1u) * base;
}

std::uint8_t Pokey::pendingIrqs() const {
  auto bits = static_cast<std::uint8_t>(~irqst_ & irqen_ & ~kIrqSerialOutDone);
  if ((irqen_ & kIrqSerialOutDone) && !shifting_) {
    bits |= kIrqSerialOutDone;
  }
  return bits;
}

void Pokey::setPending(std::uint8_t bit) {
  if (irqen_ & bit) {
    irqst_ = static_cast<std::uint8_t>(irqst_ & ~bit);
  }
}

std::uint8_t Pokey::read(std::uint8_t reg, std::uint64_t now) {
  sync(now);
  switch (reg & 0x0F) {
  case 0x09:
    return kbcode_;
  case 0x0A:
    random_ ^= random_ << 13;
    random_ ^= random_ >> 17;
    random_ ^= random_ << 5;
    return static_cast<std::uint8_t>(random_);
  case 0x0D:
    return serin_;
  case 0x0E: {
    std::uint8_t v = irqst_ | kIrqSerialOutDone;
    if ((irqen_ & kIrqSerialOutDone) && !shifting_) {
      v = static_cast<std::uint8_t>(v & ~kIrqSerialOutDone);
    }
    return v;
  }
  case 0x0F: {
    std::uint8_t v = skstat_ | 0x1F;
    if (keyDown_) {
      v = static_cast<std::uint8_t>(v & ~0x04);
    }
    return v;
  }
  default:
    return 0xFF;
  }
}

void Pokey::write(std::uint8_t reg, std::uint8_t value, std::uint64_t now) {
  sync(now);
  switch (reg & 0x0F) {
  case 0x00:
  case 0x02:
  case 0x04:
  case 0x06:
    audf_[(reg & 0x0F) / 2] = value;
    break;
  case 0x08:
    audctl_ = value;
    break;
  case 0x0A:
    skstat_ |= 0xE0;
    break;
  case 0x0D:
    if (!shifting_) {
      startTransmit(value, now);
    } else {
      holding_ = true;
      holdValue_ = value;
    }
    break;
  case 0x0E:
    irqen_ = value;
    irqst_ |= static_cast<std::uint8_t>(~value);
    break;
  case 0x0F:
    skctl_ = value;
    break;
  default:
    break;
  }
  updateNextEvent();
}

void Pokey::startTransmit(std::uint8_t value, std::uint64_t at) {
  shifting_ = true;
  shift_ = {value, bitCycles(), 0};
  shiftEnd_ = at + 10ull * shift_.bit;
  shift_.end = shiftEnd_;
  setPending(kIrqSerialOutNeeded);
}

void Pokey::setCommandLine(bool asserted, std::uint64_t now) {
  sync(now);
  if (asserted && !commandLine_) {
    frame_.clear();
    incoming_.clear(); // a drive drops what it was sending when a new command starts
    link_ = Link::Command;
    commandAsserted_ = now;
  } else if (!asserted && commandLine_ && link_ == Link::Command) {
    commandLine_ = false;
    commandFrameEnded(now);
  }
  commandLine_ = asserted;
  updateNextEvent();
}

void Pokey::runEvents(std::uint64_t now) {
  for (;;) {
    std::uint64_t txAt = shifting_ ? shiftEnd_ : ~std::uint64_t{0};
    std::uint64_t rxAt = incoming_.empty()
                             ? ~std::uint64_t{0}
                             : incoming_.front().start + 10ull * incoming_.front().bit;
    if (txAt <= rxAt && txAt <= now) {
      TxByte done = shift_;
      if (holding_) {
        holding_ = false;
        startTransmit(holdValue_, shiftEnd_);
      } else {
        shifting_ = false;
      }
      transmitted(done);
      if (link_ == Link::AwaitData && frame_.size() == expectData_ + 1) {
        dataFrameEnded(txAt);
      }
    } else if (rxAt <= now) {
      RxByte byte = incoming_.front();
      incoming_.pop_front();
      receive(byte);
    } else {
      break;
    }
  }
  updateNextEvent();
}

void Pokey::updateNextEvent() {
  nextEvent_ = ~std::uint64_t{0};
  if (shifting_) {
    nextEvent_ = shiftEnd_;
  }
  if (!incoming_.empty()) {
    nextEvent_ = std::min<std::uint64_t>(nextEvent_,
                                         incoming_.front().start + 10ull * incoming_.front().bit);
  }
}

void Pokey::transmitted(const TxByte& byte) {
  if (log.size() < kLogLimit) {
    log.push_back("computer sends " + hex2(byte.value) + " at " + std::to_string(byte.bit) +
                  " cycles/bit" + (commandLine_ ? " (command)" : ""));
  }
  if ((commandLine_ && link_ == Link::Command) || link_ == Link::AwaitData) {
    if (frame_.size() < 1024) {
      frame_.push_back(byte);
    }
  }
}

void Pokey::receive(const RxByte& byte) {
  if ((skctl_ & 0x03) == 0) {
    return; // POKEY held in its reset state hears nothing
  }
  bool framingOk = true;
  std::uint8_t value = sampleFrame(byte.value, byte.bit, bitCycles(), framingOk);
  if (!(irqst_ & kIrqSerialIn)) {
    skstat_ = static_cast<std::uint8_t>(skstat_ & ~0x20); // overrun: previous byte unserved
  }
  if (!framingOk) {
    skstat_ = static_cast<std::uint8_t>(skstat_ & ~0x80);
  }
  serin_ = value;
  setPending(kIrqSerialIn);
  if (log.size() < kLogLimit) {
    log.push_back("drive sends " + hex2(byte.value) + " at " + std::to_string(byte.bit) +
                  " cycles/bit, computer reads " + hex2(value) +
                  (framingOk ? "" : " (framing error)"));
  }
}

void Pokey::commandFrameEnded(std::uint64_t now) {
  link_ = Link::Idle;
  if (frame_.size() != 5) {
    if (log.size() < kLogLimit) {
      log.push_back("command line released after " + std::to_string(frame_.size()) +
                    " bytes: no drive answers");
    }
    return;
  }
  // A drive needs the command line low for a while before the first start
  // bit, and the line must stay low for a while after the last stop bit;
  // a frame that comes too early or is cut short is not taken.
  const std::uint64_t firstStart = frame_.front().end - 10ull * frame_.front().bit;
  const std::uint64_t lead = firstStart > commandAsserted_ ? firstStart - commandAsserted_ : 0;
  const std::uint64_t trail = now - frame_.back().end;
  if (commandTimings.size() < kLogLimit) {
    commandTimings.push_back({lead, trail});
  }
  if (lead < serial::kCommandLead || trail < serial::kCommandTrail) {
    if (log.size() < kLogLimit) {
      log.push_back("command frame ignored: first start bit " + std::to_string(lead) +
                    " cycles after the command line (at least " +
                    std::to_string(serial::kCommandLead) + "), line released " +
                    std::to_string(trail) + " cycles after the last stop bit (at least " +
                    std::to_string(serial::kCommandTrail) + ")");
    }
    return;
  }
  for (std::size_t unit = 0; unit < drives_.size(); ++unit) {
    auto& drive = drives_[unit];
    if (!drive) {
      continue;
    }
    std::vector<std::uint32_t> rates{serial::kStandardBit};
    if (drive->opts.highSpeedIndex && !drive->faults.ignoresHighSpeedFrames) {
      rates.push_back(serial::bitForDivisor(*drive->opts.highSpeedIndex));
    }
    for (std::uint32_t rate : rates) {
      std::uint8_t b[5];
      bool clean = true;
      for (std::size_t i = 0; i < 5; ++i) {
        bool ok = true;
        b[i] = sampleFrame(frame_[i].value, frame_[i].bit, rate, ok);
        clean = clean && ok;
      }
      if (!clean || b[0] != 0x31 + unit) {
        continue;
      }
      driveBit_ = rate;
      std::uint64_t ackAt = now + serial::kAckDelay;
      if (sioChecksum(std::span(b, 4)) != b[4]) {
        if (log.size() < kLogLimit) {
          log.push_back("command frame checksum wrong: drive NAKs");
        }
        incoming_.push_back({ackAt, 'N', rate});
        return;
      }
      unit_ = static_cast<int>(unit);
      command_ = b[1];
      aux_ = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
      SioDrive::Answer answer = drive->command(command_, aux_);
      answer.badChecksum = rate != serial::kStandardBit && command_ == 0x52 &&
                           drive->faults.garbledAtHighSpeed == aux_;
      if (answer.ack && answer.expectData > 0) {
        incoming_.push_back({ackAt, 'A', rate});
        link_ = Link::AwaitData;
        expectData_ = answer.expectData;
        frame_.clear();
        return;
      }
      queueAnswer(ackAt, answer, true);
      return;
    }
  }
  if (log.size() < kLogLimit) {
    log.push_back("command frame not understood by any drive: no answer");
  }
}

void Pokey::queueAnswer(std::uint64_t at, const SioDrive::Answer& answer, bool withAck) {
  const std::uint64_t byteTime = 10ull * driveBit_;
  if (withAck) {
    incoming_.push_back({at, static_cast<std::uint8_t>(answer.ack ? 'A' : 'N'), driveBit_});
    if (!answer.ack) {
      return;
    }
    at += byteTime;
  }
  at += serial::kCompleteDelay;
  incoming_.push_back({at, static_cast<std::uint8_t>(answer.error ? 'E' : 'C'), driveBit_});
  at += byteTime;
  if (answer.data.empty()) {
    return;
  }
  at += serial::kDataDelay;
  for (std::uint8_t v : answer.data) {
    incoming_.push_back({at, v, driveBit_});
    at += byteTime;
  }
  const std::uint8_t sum = sioChecksum(answer.data);
  incoming_.push_back({at, static_cast<std::uint8_t>(answer.badChecksum ? ~sum : sum), driveBit_});
}

void Pokey::dataFrameEnded(std::uint64_t now) {
  link_ = Link::Idle;
  Bytes data;
  bool clean = true;
  for (const TxByte& byte : frame_) {
    bool ok = true;
    data.push_back(sampleFrame(byte.value, byte.bit, driveBit_, ok));
    clean = clean && ok;
  }
  std::uint8_t sum = data.back();
  data.pop_back();
  std::uint64_t ackAt = now + serial::kAckDelay;
  if (!clean || sioChecksum(data) != sum || unit_ < 0 ||
      !drives_[static_cast<std::size_t>(unit_)]) {
    incoming_.push_back({ackAt, 'N', driveBit_});
    return;
  }
  SioDrive::Answer answer =
      drives_[static_cast<std::size_t>(unit_)]->writeData(command_, aux_, data);
  answer.data.clear();
  incoming_.push_back({ackAt, static_cast<std::uint8_t>(answer.ack ? 'A' : 'N'), driveBit_});
  if (answer.ack) {
    queueAnswer(ackAt + 10ull * driveBit_, answer, false);
  }
}

} // namespace atr::sim
