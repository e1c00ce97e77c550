// LumoDOS on the simulated Atari, measured in simulated cycles (PAL, 1.77 MHz):
//   Resident/<key>:  bytes below MEMLO, from $0700 to the end of its buffers
//                    (Atari DOS 2.0S for comparison: $0700-$1CFB, 5628 bytes);
//                    the bytes on the disk and those left of the 3072 that
//                    the DOS detection reads; burst 1 when it has burst I/O;
//   Read32k/<key>:   a 32 KB file read through CIO at the standard speed
//                    (OPEN, one GET CHARACTERS of 32768 bytes, CLOSE) against
//                    the bare serial-bus time of its sectors, one SIOV call each;
//   Read32kFast/<key>: the same from a drive that answers $3F with divisor 10,
//                    against the bus time of its sectors at that speed (command
//                    frame, ACK, COMPLETE and data with the serial model's
//                    least delays).
//   Emulated32k/<key>: in atari800 (PAL 800XL, AltirraOS, real serial timing:
//                    the emulator stage's machine), the same 32 KB read
//                    through CIO (OPEN, one GET CHARACTERS of 32768 bytes,
//                    CLOSE) against a plain loop of SIOV calls over the same
//                    sectors (the directory sector the OPEN reads, then the
//                    file's), in emulated frames (RTCLOK); both run from the
//                    same AR0 program (tests/atari800/programs/lumospeed.s).
//                    The HS variants read at the standard speed there (the
//                    emulated drive NAKs $3F). Needs ZORVA_ATARI800 (the
//                    emulator that tests/atari800/stage.sh builds).
// CIO's loop over the bytes of a GET or PUT is 6502 code in the simulated ROM,
// executed like the handler's: it calls the handler through its HATABS table
// for every byte that the handler does not move itself by burst I/O. The rest
// of CIO (checking the IOCB, finding the handler, OPEN and CLOSE) is done by
// the simulator and costs no cycles; that is a few hundred per call.
#include "atari/Assembled.h"
#include "atari800/Atari800.h"
#include "fs/FileSystem.h"
#include "platform/Platform.h"
#include "support/CioAtari.h"
#include "support/NoDosDisks.h"
#include "templates/NewImage.h"
#include "templates/TemplateCatalog.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr std::uint16_t kDosStart = 0x0700;
constexpr std::uint16_t kFileBuffer = 0x2000;
constexpr std::uint16_t kFileSize = 0x8000;
constexpr std::uint16_t kSiov = 0xE459;

const char* const kKeys[] = {
    "lumodosr",           "lumodosrw",        "lumodosr3",         "lumodosrw3",
    "lumodosr8",          "lumodosrw8",       "lumodosrw8hs",      "lumodosred",
    "lumodosrwed",        "lumodosr3ed",      "lumodosrw3ed",      "lumodosr8ed",
    "lumodosrw8ed",       "lumodosrw8edhs",   "lumodos2r_180k",    "lumodos2rw_180k",
    "lumodos2r3_180k",    "lumodos2rw3_180k", "lumodos2r8_180k",   "lumodos2rw8_180k",
    "lumodos2rw8_180khs", "lumodos2r_360k",   "lumodos2rw_360k",   "lumodos2r3_360k",
    "lumodos2rw3_360k",   "lumodos2r8_360k",  "lumodos2rw8_360k",  "lumodos2rw8_360khs",
    "lumodos2r_720k",     "lumodos2rw_720k",  "lumodos2r3_720k",   "lumodos2rw3_720k",
    "lumodos2r8_720k",    "lumodos2rw8_720k", "lumodos2rw8_720khs"};

atr::DiskImage templateDisk(const std::string& key) {
  atr::DiskImage image;
  image.load(atr::platform::findResource(atr::findTemplate(key)->resourceId));
  return image;
}

void Resident(benchmark::State& state, const std::string& key) {
  const auto dos = atr::sim::loadAssembled(std::string(ZORVA_LUMODOS_DIR) + "/lumodos_" + key);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dos.label("memend"));
  }
  state.counters["resident_bytes"] = dos.label("memend") - kDosStart;
  state.counters["disk_bytes"] = static_cast<double>(dos.bytes.size());
  state.counters["disk_free"] = 3072.0 - static_cast<double>(dos.bytes.size());
  state.counters["burst"] = dos.labels.contains("burst") ? 1 : 0;
}

// A sector read's time on the serial bus at `bit` cycles per bit: the
// command frame with the command line's lead and trail, ACK, COMPLETE, the
// data frame and its checksum.
std::uint64_t busCycles(std::uint16_t length, std::uint32_t bit) {
  namespace serial = atr::sim::serial;
  const std::uint64_t byte = 10ull * bit;
  return serial::kCommandLead + 5 * byte + serial::kCommandTrail + serial::kAckDelay + byte +
         serial::kCompleteDelay + byte + serial::kDataDelay + (length + 1ull) * byte;
}

// One sector read through SIOV, as the OS does it for the DOS: its cycles.
std::uint64_t sectorCycles(atr::test::CioAtari& atari, std::uint16_t sector, std::uint16_t length) {
  const atr::Bytes dcb{0x31,
                       1,
                       'R',
                       0x40,
                       static_cast<std::uint8_t>(kFileBuffer),
                       static_cast<std::uint8_t>(kFileBuffer >> 8),
                       0x0F,
                       0,
                       static_cast<std::uint8_t>(length),
                       static_cast<std::uint8_t>(length >> 8),
                       static_cast<std::uint8_t>(sector),
                       static_cast<std::uint8_t>(sector >> 8)};
  atari.machine.pokeBytes(0x0300, dcb);
  const std::uint64_t before = atari.machine.cycles();
  atari.machine.call(kSiov);
  atari.machine.runFor(10'000'000);
  return atari.machine.cycles() - before;
}

void Read32k(benchmark::State& state, const std::string& key, bool fastDrive) {
  atr::DiskImage disk = templateDisk(key);
  std::uint32_t sectors = 0;
  {
    auto fs = atr::openFileSystem(disk);
    fs->addFile("", "BIG.DAT", atr::Bytes(kFileSize, 0x5A), {});
    sectors = fs->list(false).at(0).sectorCount;
  }
  const std::uint16_t length = disk.sectorSize;
  const std::uint8_t divisor = 10;
  atr::sim::DriveOptions options;
  if (fastDrive) {
    options.highSpeedIndex = divisor;
  }
  std::uint64_t read = 0;
  std::uint64_t bus = 0;
  for (auto _ : state) {
    atr::test::CioAtari atari(disk, options);
    atari.boot();
    const std::uint64_t start = atari.machine.cycles();
    atari.open(1, "D:BIG.DAT", 4);
    const std::uint8_t status = atari.cio(1, atr::test::cio::kGetChars, kFileBuffer, kFileSize);
    const std::uint16_t got = atari.transferred(1);
    atari.close(1);
    read = atari.machine.cycles() - start;
    if (status != 1 || got != kFileSize) {
      state.SkipWithError("the file did not read");
    }
    bus = sectors * (fastDrive ? busCycles(length, atr::sim::serial::bitForDivisor(divisor))
                               : sectorCycles(atari, 4, length));
  }
  state.counters["sectors"] = sectors;
  state.counters["read_cycles"] = static_cast<double>(read);
  state.counters["bus_cycles"] = static_cast<double>(bus);
  state.counters["overhead_pct"] =
      100.0 * (static_cast<double>(read) - static_cast<double>(bus)) / static_cast<double>(bus);
  state.counters["read_seconds"] = static_cast<double>(read) / 1773447.0;
}

// The sectors of a file from its first one, by the links in their trailers
// (10 bits on 128-byte disks, 16 on LumoDOS 2's 256-byte ones).
std::vector<std::uint16_t> chain(const atr::DiskImage& image, std::uint32_t first) {
  std::vector<std::uint16_t> out;
  std::vector<bool> seen(image.sectorCount + 1u, false);
  for (std::uint32_t s = first; s >= 1 && s <= image.sectorCount && !seen[s];) {
    seen[s] = true;
    out.push_back(static_cast<std::uint16_t>(s));
    const auto b = image.sector(s);
    const std::size_t n = b.size();
    s = n == 256 ? static_cast<std::uint32_t>(b[n - 3] << 8 | b[n - 2])
                 : static_cast<std::uint32_t>((b[n - 3] & 3) << 8 | b[n - 2]);
  }
  return out;
}

void Emulated32k(benchmark::State& state, const std::string& key) {
  namespace emu = atr::atari800;
  if (auto why = emu::unavailable()) {
    state.SkipWithError(why->c_str());
    return;
  }
  constexpr std::uint16_t kData = 0x3400; // lumospeed.s: DATA
  constexpr std::uint16_t kDirectory = 361;
  const auto program = emu::program("lumospeed");
  atr::DiskImage image = atr::imageFromTemplate(key, u"");
  atr::Bytes big(kFileSize);
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  atr::openFileSystem(image)->addFile("", "BIG.DAT", big, {});
  std::vector<std::uint16_t> sectors{kDirectory};
  for (std::uint16_t s :
       chain(image, atr::openFileSystem(image)->findRootFile("BIG.DAT")->firstSector)) {
    sectors.push_back(s);
  }
  atr::Bytes table;
  auto word = [&table](std::uint16_t v) {
    table.push_back(static_cast<std::uint8_t>(v));
    table.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  word(image.sectorSize);
  word(kFileSize);
  for (std::uint16_t s : sectors) {
    word(s);
  }
  word(0);
  const atr::Bytes ar0 = zorva_test::XexWriter()
                             .segment(program.origin, program.bytes)
                             .segment(program.label("seclen"), table)
                             .run(program.label("run"))
                             .bytes();
  atr::openFileSystem(image)->addFile("", "START.AR0", ar0, {});
  emu::Options options;
  options.disks = {image.imageBytes()};
  options.timeout = std::chrono::seconds(30);
  options.steps = {{.at = program.label("run")},
                   {.at = program.label("looped")},
                   {.at = program.label("stop"),
                    .reads = {{program.label("siostatus"), 8}, {kData, kFileSize}}}};
  double loop = 0;
  double read = 0;
  for (auto _ : state) {
    const emu::Outcome outcome = emu::run(options);
    if (!outcome.finished) {
      state.SkipWithError("the emulator did not finish the reads");
      return;
    }
    const emu::Memory& m = outcome.last().memory;
    if (m.at(program.label("siostatus")) != 1 || m.at(program.label("getstatus")) != 1 ||
        m.bytes(kData, kFileSize) != big) {
      state.SkipWithError("the file did not read");
      return;
    }
    loop = static_cast<double>(outcome.stop(1).frames() - outcome.stop(0).frames());
    read = static_cast<double>(outcome.stop(2).frames() - outcome.stop(1).frames());
  }
  state.counters["sectors"] = static_cast<double>(sectors.size());
  state.counters["siov_frames"] = loop;
  state.counters["read_frames"] = read;
  state.counters["overhead_pct"] = 100.0 * (read - loop) / loop;
}

[[maybe_unused]] const bool registered = [] {
  for (const char* key : kKeys) {
    benchmark::RegisterBenchmark((std::string("LumoDos/Resident/") + key).c_str(), Resident, key)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("LumoDos/Read32k/") + key).c_str(), Read32k, key,
                                 false)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("LumoDos/Emulated32k/") + key).c_str(), Emulated32k,
                                 key)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    if (std::string(key).ends_with("hs")) {
      benchmark::RegisterBenchmark((std::string("LumoDos/Read32kFast/") + key).c_str(), Read32k,
                                   key, true)
          ->Iterations(1);
    }
  }
  return true;
}();

} // namespace
