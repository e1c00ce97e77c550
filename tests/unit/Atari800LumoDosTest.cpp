// LumoDOS in atari800, with AltirraOS and real serial timing: every template
// boots and runs the CIO exerciser (programs/lumocio.s) as its AR0 program,
// one boot per template. Its script reads (in one call and in pieces, to the
// end of the file), lists the directory, opens as many files as the variant
// has buffers and one more, reads from a second drive, gets the error codes,
// and does I/O on channels whose OPEN failed (which the OS leaves pointing at
// D:); on the RW variants it also writes, appends, replaces, renames, deletes,
// locks and fills a nearly full disk in D2 up to the disk and directory
// limits, and the disks the emulator wrote are then read by Dos2Fs and the
// consistency checker. Then I/O on a failed OPEN's channel alone, on a few
// variants, and the high-speed variants with a drive that takes fast frames
// and one that answers the speed query but ignores fast frames.
#include "atari/Assembled.h"
#include "atari800/Atari800.h"
#include "atari800/Atari800Case.h"
#include "fs/FileSystem.h"
#include "support/CioAtari.h"
#include "support/Dos2Disks.h"
#include "support/LumoDosVariants.h"
#include "support/NoDosDisks.h"
#include "templates/NewImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace emu = atr::atari800;
using atr::Bytes;
using zorva_test::LumoDosVariant;
using zorva_test::XexWriter;
using namespace atr::test::cio;

constexpr std::uint8_t kNotOpen = 133; // CIO's code for a channel without a file
constexpr std::uint8_t kGuard = 0xEE;
constexpr std::uint16_t kMemlo = 0x02E7;
constexpr std::uint16_t kIocbs = 0x0340;
constexpr std::uint8_t kClosed = 0xFF; // ICHID of a closed IOCB

Bytes pattern(std::size_t length, int seed) { return zorva_test::filePattern(length, seed); }

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Where two byte strings first differ, for messages: "" when they are equal.
std::string difference(const Bytes& got, const Bytes& expected) {
  const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (g == got.end() && e == expected.end()) {
    return "";
  }
  const auto at = static_cast<std::size_t>(g - got.begin());
  return "differ from byte " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" +
         std::to_string(expected.size()) + ": got " +
         (g == got.end() ? std::string("the end") : std::to_string(*g)) + ", expected " +
         (e == expected.end() ? std::string("the end") : std::to_string(*e));
}

// The CIO calls the exerciser makes, in order, with what each must return;
// the names and data they use go into the program's memory with it.
class CioScript {
public:
  static constexpr std::uint16_t kDataStart = 0x3C00; // above the program and its tables
  static constexpr std::uint16_t kDataEnd = 0xBC00;   // the screen lies above

  explicit CioScript(atr::sim::Assembled program) : program_(std::move(program)) {}

  CioScript& open(int iocb, std::string_view name, std::uint8_t aux1, std::uint8_t status) {
    Call& c = call(iocb, kOpen, place(name), 0, "OPEN " + std::string(name));
    c.aux1 = aux1;
    c.status = status;
    return *this;
  }
  CioScript& close(int iocb, std::uint8_t status = kOk) {
    call(iocb, kClose, 0, 0, "CLOSE").status = status;
    return *this;
  }
  // GET CHARACTERS of `length` bytes: `expected` come, with `status`.
  CioScript& get(int iocb, std::uint16_t length, std::span<const std::uint8_t> expected,
                 std::uint8_t status) {
    Call& c = call(iocb, kGetChars, reserve(length + 4u), length, "GET " + std::to_string(length));
    c.status = status;
    c.moved = static_cast<std::uint16_t>(expected.size());
    c.got = Bytes(expected.begin(), expected.end());
    return *this;
  }
  // GET CHARACTERS of no length: one byte, in A.
  CioScript& getByte(int iocb, std::uint8_t value) {
    Call& c = call(iocb, kGetChars, reserve(4), 0, "GET into A");
    c.status = kOk;
    c.a = value;
    return *this;
  }
  CioScript& put(int iocb, std::span<const std::uint8_t> data, std::uint8_t status) {
    call(iocb, kPutChars, place(data), static_cast<std::uint16_t>(data.size()),
         "PUT " + std::to_string(data.size()))
        .status = status;
    return *this;
  }
  CioScript& xio(int iocb, std::uint8_t command, std::string_view name, std::uint8_t status) {
    call(iocb, command, place(name), 0, "XIO " + std::to_string(command) + " " + std::string(name))
        .status = status;
    return *this;
  }
  // A call that must fail and leave its buffer as it was: GET (length > 0),
  // GET into A (length 0) or PUT. The buffer holds guard bytes.
  CioScript& refused(int iocb, std::uint8_t command, std::uint16_t length, std::uint8_t status) {
    const Bytes guard(length + 4u, kGuard);
    Call& c = call(iocb, command, place(guard), length,
                   std::string(command == kGetChars ? "GET " : "PUT ") + std::to_string(length) +
                       " on a channel without a file");
    c.status = status;
    c.moved = 0;
    c.got = Bytes{};
    c.untouched = static_cast<std::uint16_t>(guard.size());
    return *this;
  }
  // What call number `call`, a GET, must bring, when that is known only
  // once the program is on the disk (the listing).
  CioScript& expectAt(std::size_t call, std::span<const std::uint8_t> bytes, std::uint8_t status) {
    calls_.at(call).got = Bytes(bytes.begin(), bytes.end());
    calls_.at(call).moved = static_cast<std::uint16_t>(bytes.size());
    calls_.at(call).status = status;
    return *this;
  }
  std::size_t size() const { return calls_.size(); }
  // A stop at the program's `mark` between the calls.
  CioScript& mark(emu::Step step = {}) {
    step.at = program_.label("mark");
    calls_.push_back({.iocb = 0xFE, .what = "mark"});
    marks_.push_back(std::move(step));
    return *this;
  }

  Bytes xex() const {
    Bytes table;
    for (const Call& c : calls_) {
      table.insert(table.end(), {c.iocb, c.command, c.aux1, 0, lo(c.buffer), hi(c.buffer),
                                 lo(c.length), hi(c.length)});
    }
    table.push_back(0xFF);
    if (calls_.size() + 1 > kEntries) {
      throw atr::AtrError("the exerciser's script is too long");
    }
    XexWriter xex;
    xex.segment(program_.origin, program_.bytes).segment(program_.label("script"), table);
    for (const auto& [at, bytes] : data_) {
      xex.segment(at, bytes);
    }
    return xex.run(program_.label("run")).bytes();
  }

  // The marks, then the stop at the end with the results and the buffers.
  std::vector<emu::Step> steps() const {
    std::vector<emu::Step> steps = marks_;
    emu::Step last{.at = program_.label("stop")};
    last.reads.push_back(
        {program_.label("results"), static_cast<std::uint32_t>(4 * calls_.size())});
    for (const Call& c : calls_) {
      if (c.got) {
        last.reads.push_back({c.buffer, std::max<std::uint32_t>(c.length, c.untouched) + 4u});
      }
    }
    steps.push_back(std::move(last));
    return steps;
  }

  // The emulator with these disks in D1, D2, ..., D1 holding the exerciser
  // as its AR0 program; `extra` read at the end too.
  emu::Outcome run(std::vector<Bytes> disks, std::chrono::milliseconds timeout,
                   std::vector<emu::Range> extra = {}) const {
    emu::Options options;
    options.disks = std::move(disks);
    options.steps = steps();
    options.steps.back().reads.insert(options.steps.back().reads.end(), extra.begin(), extra.end());
    options.timeout = timeout;
    return emu::run(options);
  }

  void check(const emu::Memory& memory) const {
    const std::uint16_t results = program_.label("results");
    for (std::size_t i = 0; i < calls_.size(); ++i) {
      const Call& c = calls_[i];
      if (c.iocb == 0xFE) {
        continue;
      }
      SCOPED_TRACE("call " + std::to_string(i) + ": #" + std::to_string(c.iocb / 16) + " " +
                   c.what);
      const auto at = static_cast<std::uint16_t>(results + 4 * i);
      if (c.status) {
        EXPECT_EQ(memory.at(at), *c.status) << "status";
      }
      if (c.moved) {
        EXPECT_EQ(memory.word(at + 1), *c.moved) << "bytes moved";
      }
      if (c.a) {
        EXPECT_EQ(memory.at(at + 3), *c.a) << "the byte in A";
      }
      if (c.got && !c.got->empty()) {
        EXPECT_EQ(difference(memory.bytes(c.buffer, c.got->size()), *c.got), "")
            << "the bytes read";
      }
      if (c.untouched > 0) {
        EXPECT_EQ(memory.bytes(c.buffer, c.untouched), Bytes(c.untouched, kGuard))
            << "the buffer changed";
      } else if (c.got) {
        EXPECT_EQ(memory.bytes(static_cast<std::uint16_t>(c.buffer + c.length), 4), Bytes(4, 0))
            << "bytes after the buffer changed";
      }
    }
  }

private:
  static constexpr std::size_t kEntries = 128; // lumocio.s: ENTRIES

  struct Call {
    std::uint8_t iocb = 0;
    std::uint8_t command = 0;
    std::uint8_t aux1 = 0;
    std::uint16_t buffer = 0;
    std::uint16_t length = 0;
    std::string what;
    std::optional<std::uint8_t> status{};
    std::optional<std::uint16_t> moved{};
    std::optional<Bytes> got{};
    std::optional<std::uint8_t> a{};
    std::uint16_t untouched = 0; // guard bytes from `buffer` on that must stay
  };

  static std::uint8_t lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
  static std::uint8_t hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

  Call& call(int iocb, std::uint8_t command, std::uint16_t buffer, std::uint16_t length,
             std::string what) {
    calls_.push_back({.iocb = static_cast<std::uint8_t>(16 * iocb),
                      .command = command,
                      .buffer = buffer,
                      .length = length,
                      .what = std::move(what)});
    return calls_.back();
  }
  std::uint16_t reserve(std::uint32_t length) {
    // Every buffer is followed by 4 bytes that stay zero (memory from the
    // power-on) and must be zero still at the end.
    const std::uint16_t at = next_;
    if (next_ + length + 4u > kDataEnd) {
      throw atr::AtrError("the exerciser's data does not fit");
    }
    next_ = static_cast<std::uint16_t>(next_ + length + 4u);
    return at;
  }
  std::uint16_t place(std::span<const std::uint8_t> bytes) {
    const std::uint16_t at = reserve(static_cast<std::uint32_t>(bytes.size()));
    data_.push_back({at, Bytes(bytes.begin(), bytes.end())});
    return at;
  }
  std::uint16_t place(std::string_view name) {
    Bytes b = text(name);
    b.push_back(kEol);
    return place(b);
  }

  atr::sim::Assembled program_;
  std::vector<Call> calls_;
  std::vector<emu::Step> marks_;
  std::vector<std::pair<std::uint16_t, Bytes>> data_;
  std::uint16_t next_ = kDataStart;
};

} // namespace

namespace {

// --- Every template ----------------------------------------------------------

constexpr int kFiles = 9;

std::string fileName(int i) { return "FILE" + std::to_string(i) + ".DAT"; }

// Sizes around the sector lengths: empty, 125 and 253 (one sector's data),
// a few sectors.
Bytes fileContents(int i) {
  static const std::size_t sizes[kFiles] = {2000, 300, 253, 125, 126, 509, 0, 777, 100};
  return pattern(sizes[i - 1], i);
}

Bytes part(const Bytes& b, std::size_t from, std::size_t length = std::string::npos) {
  from = std::min(from, b.size());
  length = std::min(length, b.size() - from);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// The listing as the bytes GET CHARACTERS brings: each line ends with EOL.
Bytes listingBytes(const std::vector<std::string>& lines) {
  Bytes out;
  for (const std::string& line : lines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back(kEol);
  }
  return out;
}

const atr::FileEntry* findRow(const std::vector<atr::FileEntry>& rows, std::string_view name) {
  auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.name == name; });
  return it == rows.end() ? nullptr : &*it;
}

// What failedChannels writes after them.
Bytes afterChannels() { return pattern(300, 43); }

// Zero page bytes that CIO, the vertical blank and the exerciser itself
// change between two stops whatever the handler does.
bool changesAnyway(std::uint16_t address) {
  return (address >= 0x12 && address <= 0x14) || // RTCLOK
         (address >= 0x20 && address <= 0x2F) || // the zero-page IOCB
         address == 0x4D ||                      // ATRACT
         address >= 0x80;                        // the exerciser's pointers
}

// I/O on channels whose OPEN failed (#3 for writing a locked file, #4 for
// reading a missing one): the OS leaves them pointing at D:, LumoDOS has no
// file for them. GET and PUT fail between two marks, at which the test looks
// at memory (checkUnchanged); STATUS there goes by the name; the channels
// close, and a file is written (RW) or read (R) on #3 after them.
void failedChannels(CioScript& s, const LumoDosVariant& v, const atr::sim::Assembled& dos) {
  const std::vector<emu::Range> watched = {
      {0x0000, 0x100},
      {kIocbs, 0x80},
      {dos.origin, static_cast<std::uint32_t>(dos.label("memend") - dos.origin)}};
  if (v.writable) {
    s.xio(5, kLock, "D:LOCK.TXT", kOk);
  }
  const std::uint8_t refusedPut = v.writable ? kNotOpen : kNotImplemented;
  s.open(3, "D:LOCK.TXT", 8, v.writable ? kLocked : kNotImplemented)
      .open(4, "D:NOSUCH.DAT", 4, kNotFound)
      .mark({.reads = watched})
      .refused(3, kPutChars, 300, refusedPut)
      .refused(3, kPutChars, 0, refusedPut)
      .refused(4, kGetChars, 16, kNotOpen)
      .refused(4, kGetChars, 0, kNotOpen)
      .mark({.reads = watched})
      .xio(3, kStatus, "D:LOCK.TXT", v.writable ? kLocked : kOk)
      .xio(4, kStatus, "D:NOSUCH.DAT", kNotFound)
      .close(3)
      .close(4);
  if (v.writable) {
    s.open(3, "D:AFTER.DAT", 8, kOk).put(3, afterChannels(), kOk).close(3);
  } else {
    s.open(3, "D:" + fileName(9), 4, kOk).get(3, 100, fileContents(9), kOk).close(3);
  }
}

// The memory at the two marks of failedChannels: the channels were left open
// by the OS, and nothing but what CIO itself changes differs.
void checkUnchanged(const emu::Memory& before, const emu::Memory& after,
                    const atr::sim::Assembled& dos) {
  EXPECT_NE(before.at(kIocbs + 3 * 16), kClosed) << "the OS leaves a failed OPEN's channel open";
  EXPECT_NE(before.at(kIocbs + 4 * 16), kClosed) << "the OS leaves a failed OPEN's channel open";
  std::vector<std::string> changed;
  for (std::uint16_t a = 0; a < 0x100; ++a) {
    if (!changesAnyway(a) && before.at(a) != after.at(a)) {
      char name[8];
      std::snprintf(name, sizeof name, "$%02X", a);
      changed.emplace_back(name);
    }
  }
  EXPECT_EQ(changed, std::vector<std::string>{}) << "zero page bytes changed";
  const std::size_t length = dos.label("memend") - dos.origin;
  EXPECT_EQ(difference(after.bytes(dos.origin, length), before.bytes(dos.origin, length)), "")
      << "the DOS's memory changed";
}

class Atari800LumoDosTemplate : public emu::Case<testing::TestWithParam<LumoDosVariant>> {
protected:
  // D1: the files the exerciser reads and changes (START.AR0 is added by
  // the test); D2: a file to read and, for the RW variants, a disk with 12
  // free sectors and 63 directory entries.
  atr::DiskImage firstDisk() const {
    atr::DiskImage image = atr::imageFromTemplate(GetParam().key, u"");
    auto fs = atr::openFileSystem(image);
    for (int i = 1; i <= kFiles; ++i) {
      fs->addFile("", fileName(i), fileContents(i), {});
    }
    fs->addFile("", "LOCK.TXT", pattern(50, 20), {});
    return image;
  }
  atr::DiskImage secondDisk() const {
    atr::DiskImage image = atr::imageFromTemplate(GetParam().key, u"");
    auto fs = atr::openFileSystem(image);
    fs->addFile("", "ON2.DAT", on2_, {});
    if (GetParam().writable) {
      for (int i = 0; i < 61; ++i) {
        fs->addFile("", "F" + std::to_string(i) + ".DAT", pattern(10, i), {});
      }
      fs->addFile("", "FILLER.DAT",
                  Bytes((fs->freeSectors() - 12) * fs->dataBytesPerSector(), 0xAA), {});
    }
    return image;
  }

  const Bytes on2_ = pattern(800, 30);
  const Bytes fresh_ = pattern(2500, 40);
  const Bytes more_ = pattern(700, 41);
  const Bytes replaced_ = pattern(400, 42);
};

TEST_P(Atari800LumoDosTemplate, BootsAndRunsTheCioExerciser) {
  const LumoDosVariant& v = GetParam();
  const auto program = emu::program("lumocio");
  const auto dos = zorva_test::assembledLumoDos(v.key);

  atr::DiskImage d1 = firstDisk();
  atr::DiskImage d2 = secondDisk();
  const std::uint32_t perSector = atr::openFileSystem(d2)->dataBytesPerSector();
  const Bytes big = pattern(13 * perSector, 44);
  const Bytes f1 = fileContents(1);

  CioScript s(program);
  // Read in one call, then at the end; in pieces (one byte, one into A,
  // across sector ends) to the end.
  s.open(1, "D:FILE1.DAT", 4, kOk).get(1, 2000, f1, kOk).get(1, 10, {}, kEndOfFile).close(1);
  s.open(1, "D1:FILE1.DAT", 4, kOk)
      .get(1, 1, part(f1, 0, 1), kOk)
      .getByte(1, f1[1])
      .get(1, 300, part(f1, 2, 300), kOk)
      .get(1, 7, part(f1, 302, 7), kOk)
      .get(1, 2000, part(f1, 309), kEndOfFile)
      .close(1);
  // The listing, of the disk with the exerciser on it (known below).
  s.open(2, "D:*.*", 6, kOk).get(2, 2000, {}, kEndOfFile);
  const std::size_t listing = s.size() - 1;
  s.close(2);
  // The error codes; each failed OPEN leaves its channel to be closed.
  s.open(1, "D:NOSUCH.DAT", 4, kNotFound).close(1);
  s.open(1, "D:", 4, kBadName).close(1);
  s.open(1, "D:FI*.D?T", 4, kOk).get(1, 5, part(f1, 0, 5), kOk).close(1);
  if (!v.writable) {
    s.open(1, "D:NEW.DAT", 8, kNotImplemented).close(1);
    s.open(1, "D:FILE1.DAT", 9, kNotImplemented).close(1);
    s.xio(1, kDelete, "D:FILE1.DAT", kNotImplemented)
        .xio(1, kRename, "D:FILE1.DAT,OTHER.DAT", kNotImplemented)
        .xio(1, kLock, "D:FILE1.DAT", kNotImplemented);
  }
  // As many files open as the variant has buffers (with eight, IOCB 0 too,
  // the screen editor closed), read in turns; one more is 161.
  std::vector<int> iocbs;
  for (int i = 1; i <= std::min(v.files, 7); ++i) {
    iocbs.push_back(i);
  }
  if (v.files == 8) {
    s.close(0);
    iocbs.push_back(0);
  }
  for (std::size_t i = 0; i < iocbs.size(); ++i) {
    s.open(iocbs[i], "D:" + fileName(static_cast<int>(i) + 2), 4, kOk);
  }
  if (v.files < 8) {
    s.open(v.files + 1, "D:" + fileName(v.files + 2), 4, kTooManyFiles).close(v.files + 1);
  } else if (v.writable) {
    s.xio(7, kDelete, "D:" + fileName(9), kTooManyFiles);
  }
  for (std::size_t i = 0; i < iocbs.size(); ++i) {
    const Bytes f = fileContents(static_cast<int>(i) + 2);
    s.get(iocbs[i], 100, part(f, 0, 100), f.size() >= 100 ? kOk : kEndOfFile);
  }
  for (std::size_t i = 0; i < iocbs.size(); ++i) {
    s.get(iocbs[i], 1000, part(fileContents(static_cast<int>(i) + 2), 100), kEndOfFile)
        .close(iocbs[i]);
  }
  // The second drive.
  s.open(1, "D2:ON2.DAT", 4, kOk).get(1, 800, on2_, kOk).get(1, 1, {}, kEndOfFile).close(1);
  s.open(1, "D2:FILE1.DAT", 4, kNotFound).close(1);

  failedChannels(s, v, dos);
  if (v.writable) {
    s.open(1, "D:NEW.DAT", 8, kOk).put(1, fresh_, kOk).close(1);
    s.open(1, "D:FILE2.DAT", 9, kOk).put(1, more_, kOk).close(1);
    s.open(1, "D:EMPTY.DAT", 8, kOk).close(1);
    s.open(1, "D:FILE3.DAT", 8, kOk).put(1, replaced_, kOk).close(1);
    s.xio(1, kRename, "D:FILE4.DAT,RENAMED.DAT", kOk)
        .xio(1, kDelete, "D:FILE5.DAT", kOk)
        .xio(1, kDelete, "D:FILE5.DAT", kNotFound)
        .xio(1, kDelete, "D:LOCK.TXT", kLocked)
        .xio(1, kRename, "D:LOCK.TXT,OTHER.TXT", kLocked)
        .xio(1, kStatus, "D:NEW.DAT", kOk)
        .xio(1, kLock, "D:FILE6.DAT", kOk)
        .xio(1, kUnlock, "D:FILE6.DAT", kOk);
    s.open(1, "D:LOCK.TXT", 8, kLocked).close(1);
    s.open(1, "D:W*.DAT", 8, kBadName).close(1);
    s.open(1, "D:NEW.DAT", 4, kOk).get(1, 2500, fresh_, kOk).close(1);
    // The nearly full disk: 12 sectors fit, then the 64th entry fills the
    // directory.
    s.open(1, "D2:BIG.DAT", 8, kOk).put(1, big, kDiskFull).close(1);
    s.open(1, "D2:MORE.DAT", 8, kDirectoryFull).close(1);
  }

  const Bytes ar0 = s.xex();
  atr::openFileSystem(d1)->addFile("", "START.AR0", ar0, {});
  s.expectAt(listing, listingBytes(zorva_test::lumoListing(d1)), kEndOfFile);
  const emu::Outcome outcome =
      s.run({d1.imageBytes(), d2.imageBytes()}, std::chrono::milliseconds(5000), {{kMemlo, 2}});
  ASSERT_TRUE(outcome.finished) << outcome.report();
  EXPECT_EQ(outcome.last().memory.word(kMemlo), dos.label("memend")) << "MEMLO lies above the DOS";
  s.check(outcome.last().memory);

  {
    SCOPED_TRACE("channels without a file");
    checkUnchanged(outcome.stop(0).memory, outcome.stop(1).memory, dos);
  }

  ASSERT_EQ(outcome.disks.size(), 2u);
  atr::DiskImage w1;
  w1.load(outcome.disks[0]);
  atr::DiskImage w2;
  w2.load(outcome.disks[1]);
  if (!v.writable) {
    EXPECT_EQ(outcome.disks[0], d1.imageBytes()) << "a read-only variant writes nothing";
    EXPECT_EQ(outcome.disks[1], d2.imageBytes()) << "a read-only variant writes nothing";
    return;
  }
  {
    SCOPED_TRACE("D1 as the emulator left it");
    EXPECT_EQ(atr::test::dos2Inconsistencies(w1), std::vector<std::string>{});
    auto fs = atr::openFileSystem(w1);
    EXPECT_EQ(fs->dosName(), v.dosName);
    const auto rows = fs->list(false);
    auto contents = [&](std::string_view name) {
      const atr::FileEntry* row = findRow(rows, name);
      return row ? fs->read(*row) : Bytes{'?', 'N', 'O', 'N', 'E'};
    };
    EXPECT_EQ(contents("START.AR0"), ar0);
    EXPECT_EQ(contents("FILE1.DAT"), f1);
    Bytes appended = fileContents(2);
    appended.insert(appended.end(), more_.begin(), more_.end());
    EXPECT_EQ(contents("FILE2.DAT"), appended);
    EXPECT_EQ(contents("FILE3.DAT"), replaced_);
    EXPECT_FALSE(findRow(rows, "FILE4.DAT"));
    EXPECT_EQ(contents("RENAMED.DAT"), fileContents(4));
    EXPECT_FALSE(findRow(rows, "FILE5.DAT"));
    for (int i = 6; i <= kFiles; ++i) {
      EXPECT_EQ(contents(fileName(i)), fileContents(i)) << fileName(i);
    }
    EXPECT_EQ(contents("NEW.DAT"), fresh_);
    EXPECT_EQ(contents("AFTER.DAT"), afterChannels());
    ASSERT_TRUE(findRow(rows, "EMPTY.DAT"));
    EXPECT_EQ(findRow(rows, "EMPTY.DAT")->size, 0u);
    EXPECT_EQ(findRow(rows, "EMPTY.DAT")->sectorCount, 1u) << "an empty file takes one sector";
    ASSERT_TRUE(findRow(rows, "LOCK.TXT"));
    EXPECT_TRUE(findRow(rows, "LOCK.TXT")->isLocked);
    EXPECT_EQ(contents("LOCK.TXT"), pattern(50, 20));
    EXPECT_FALSE(findRow(rows, "FILE6.DAT")->isLocked);
    EXPECT_EQ(rows.size(), 13u);
  }
  {
    SCOPED_TRACE("D2 as the emulator left it");
    EXPECT_EQ(atr::test::dos2Inconsistencies(w2), std::vector<std::string>{});
    auto fs = atr::openFileSystem(w2);
    EXPECT_EQ(fs->freeSectors(), 0u);
    const auto rows = fs->list(false);
    EXPECT_EQ(rows.size(), 64u);
    const atr::FileEntry* row = findRow(rows, "BIG.DAT");
    ASSERT_TRUE(row);
    EXPECT_EQ(fs->read(*row), part(big, 0, 12 * perSector)) << "what fitted";
    EXPECT_EQ(fs->read(*findRow(rows, "ON2.DAT")), on2_);
  }
}

std::string variantName(const testing::TestParamInfo<LumoDosVariant>& info) {
  return info.param.key;
}

INSTANTIATE_TEST_SUITE_P(AllTemplates, Atari800LumoDosTemplate,
                         testing::ValuesIn(zorva_test::allLumoDosVariants()), variantName);

} // namespace

namespace {

// --- A failed OPEN's channel ------------------------------------------------------

// The OS leaves the channel of a failed OPEN pointing at D:; GET and PUT on
// it find no file there. Once they went to file $FF: a PUT of 300 bytes
// after OPEN #3,8 of a locked file copied them over the zero page, and the
// next OPEN for writing hung in SIO.
class Atari800LumoDosFailedOpen : public emu::Case<testing::TestWithParam<LumoDosVariant>> {};

TEST_P(Atari800LumoDosFailedOpen, IoOnTheChannelFailsAndChangesNothing) {
  const LumoDosVariant& v = GetParam();
  const auto program = emu::program("lumocio");
  const auto dos = zorva_test::assembledLumoDos(v.key);
  atr::DiskImage d1 = atr::imageFromTemplate(v.key, u"");
  {
    auto fs = atr::openFileSystem(d1);
    fs->addFile("", "LOCK.TXT", pattern(50, 20), {});
    fs->addFile("", fileName(9), fileContents(9), {});
  }
  CioScript s(program);
  failedChannels(s, v, dos);
  atr::openFileSystem(d1)->addFile("", "START.AR0", s.xex(), {});
  const emu::Outcome outcome = s.run({d1.imageBytes()}, std::chrono::milliseconds(3000));
  ASSERT_TRUE(outcome.finished) << outcome.report();
  s.check(outcome.last().memory);
  checkUnchanged(outcome.stop(0).memory, outcome.stop(1).memory, dos);
  if (v.writable) {
    atr::DiskImage written;
    written.load(outcome.disks[0]);
    EXPECT_EQ(atr::test::dos2Inconsistencies(written), std::vector<std::string>{});
    auto fs = atr::openFileSystem(written);
    const auto after = fs->findRootFile("AFTER.DAT");
    ASSERT_TRUE(after);
    EXPECT_EQ(fs->read(*after), afterChannels());
  }
}

std::vector<LumoDosVariant> someVariants(std::initializer_list<std::string_view> keys) {
  std::vector<LumoDosVariant> out;
  for (const LumoDosVariant& v : zorva_test::allLumoDosVariants()) {
    if (std::find(keys.begin(), keys.end(), v.key) != keys.end()) {
      out.push_back(v);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Variants, Atari800LumoDosFailedOpen,
                         testing::ValuesIn(someVariants({"lumodosr", "lumodosrw", "lumodos2rw_180k",
                                                         "lumodosrw8edhs"})),
                         variantName);

// --- High speed -------------------------------------------------------------------

// The emulated drive NAKs the speed query ($3F) and takes command frames at
// POKEY divisors $28, $10, $0A and $08 only. The test sets the divisor that
// LumoDOS keeps for drive 1 (hsdiv: divisor + 1) at the marks: $0A, a drive
// that takes fast frames; $00, one that answered the query but ignores its
// fast frames (cannot keep up with them); $FF, one without high speed. The
// same 5000 bytes are read at each. Once the OS has had to read a sector that
// failed at high speed, the drive is read through the OS from then on:
// before, every sector cost two failed fast tries (SD: 300 frames instead of
// 155, DD: 218 instead of 145).
class Atari800LumoDosHighSpeed : public emu::Case<testing::TestWithParam<LumoDosVariant>> {};

TEST_P(Atari800LumoDosHighSpeed, FastDriveReadsFasterAndOneThatIgnoresFastFramesFallsBackForGood) {
  const LumoDosVariant& v = GetParam();
  const auto program = emu::program("lumocio");
  const auto dos = zorva_test::assembledLumoDos(v.key);
  const auto drive1 = static_cast<std::uint16_t>(dos.label("hsdiv") + 1);
  const Bytes data = pattern(5000, 50);
  atr::DiskImage d1 = atr::imageFromTemplate(v.key, u"");
  atr::openFileSystem(d1)->addFile("", "DATA.DAT", data, {});

  CioScript s(program);
  auto divisor = [&](std::uint8_t d) { return emu::Step{.pokes = {{drive1, Bytes{d}}}}; };
  s.open(1, "D:DATA.DAT", 4, kOk).mark(divisor(0x0A + 1)).get(1, 5000, data, kOk).mark().close(1);
  s.open(1, "D:DATA.DAT", 4, kOk)
      .mark(divisor(0x00 + 1))
      .get(1, 5000, data, kOk)
      .mark({.reads = {{drive1, 1}}})
      .close(1);
  s.open(1, "D:DATA.DAT", 4, kOk).mark(divisor(0xFF)).get(1, 5000, data, kOk).close(1);
  atr::openFileSystem(d1)->addFile("", "START.AR0", s.xex(), {});
  const emu::Outcome outcome = s.run({d1.imageBytes()}, std::chrono::milliseconds(5000));
  ASSERT_TRUE(outcome.finished) << outcome.report();
  s.check(outcome.last().memory);

  const auto frames = [&](std::size_t from, std::size_t to) {
    return static_cast<int>(outcome.stop(to).frames()) -
           static_cast<int>(outcome.stop(from).frames());
  };
  const int fast = frames(0, 1);
  const int ignored = frames(2, 3);
  const int standard = frames(4, 5);
  RecordProperty("frames_fast", fast);
  RecordProperty("frames_ignored_fast_frames", ignored);
  RecordProperty("frames_standard", standard);
  EXPECT_LT(fast, standard) << "at divisor $0A";
  EXPECT_LE(ignored, standard + 5) << "the first sector's two failed tries, then the OS";
  EXPECT_EQ(outcome.stop(3).memory.at(drive1), 0xFF) << "the drive is read through the OS now";
}

INSTANTIATE_TEST_SUITE_P(HighSpeedTemplates, Atari800LumoDosHighSpeed, testing::ValuesIn([] {
                           std::vector<LumoDosVariant> out;
                           for (const LumoDosVariant& v : zorva_test::allLumoDosVariants()) {
                             if (v.highSpeed) {
                               out.push_back(v);
                             }
                           }
                           return out;
                         }()),
                         variantName);

} // namespace
