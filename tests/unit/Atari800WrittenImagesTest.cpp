// Disks that `zorva add` changed, read by Atari DOS itself: a headerless
// DOS 2.5 disk (XFD) and a gzip-compressed DOS 2.0S disk get an AUTORUN.SYS
// and a data file; the disk boots in atari800 (AltirraOS, real serial
// timing), the DOS runs AUTORUN.SYS, which reads the data file through the
// DOS's own handler and writes part of it back as a file of its own. The
// emulator opens each file in its own form (it unpacks gzip itself); the
// file written by the DOS onto the XFD disk then reads back with our reader.
#include "atari800/Atari800.h"
#include "atari800/Atari800Case.h"
#include "fs/FileSystem.h"
#include "image/DiskImage.h"
#include "image/Gzip.h"
#include "support/NoDosDisks.h"
#include "support/RunProgram.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace emu = atr::atari800;
using atr::Bytes;
using atr::test::readFileBytes;
using atr::test::runProgram;
using atr::test::TempDir;

const std::filesystem::path kTestData = ZORVA_TESTDATA;
constexpr std::uint8_t kCioOk = 1;
constexpr std::uint8_t kEndOfFile = 136;
constexpr std::size_t kDataLength = 3000; // 24 sectors of 125 bytes and a part

Bytes pattern(std::size_t length) {
  Bytes b(length);
  for (std::size_t i = 0; i < length; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return b;
}

struct WrittenCase {
  std::string name;
  std::string source;   // under testdata
  std::string diskName; // the image file `zorva add` changes
  bool compress;        // the source gzip-compressed first
  bool headerless;      // the changed file has no ATR header
};

void PrintTo(const WrittenCase& c, std::ostream* os) { *os << c.name; }

class Atari800WrittenImages : public emu::Case<testing::TestWithParam<WrittenCase>> {};

TEST_P(Atari800WrittenImages, AtariDosReadsWhatWeWroteAndWeReadWhatItWrote) {
  const WrittenCase& c = GetParam();
  const auto source = kTestData / c.source;
  if (!std::filesystem::exists(source)) {
    GTEST_SKIP() << "missing " << c.source;
  }
  const auto readback = emu::program("readback");
  const Bytes data = pattern(kDataLength);
  TempDir dir;
  const Bytes original = readFileBytes(source);
  dir.write(c.diskName, c.compress ? atr::gzip(original) : original);
  dir.write("AUTORUN.SYS", zorva_test::XexWriter()
                               .segment(readback.origin, readback.bytes)
                               .run(readback.label("run"))
                               .bytes());
  dir.write("DATA.BIN", data);
  const auto added =
      runProgram(ZORVA_CLI, {"add", c.diskName, "AUTORUN.SYS", "DATA.BIN"}, dir.path());
  ASSERT_EQ(added.exitCode, 0) << added.err;

  const Bytes disk = dir.read(c.diskName);
  ASSERT_EQ(atr::isGzip(disk), c.compress) << "saved in the form it was read in";
  const Bytes plain = c.compress ? atr::gunzip(disk, atr::kLargestImageFile) : disk;
  EXPECT_EQ(plain.size() >= 2 && plain[0] == 0x96 && plain[1] == 0x02, !c.headerless);

  emu::Options options;
  options.disks = {disk};
  options.steps = {{.at = readback.label("stop"),
                    .reads = {{readback.label("openstatus"), 16}, {0x4000, kDataLength}}}};
  const emu::Outcome outcome = emu::run(options);
  ASSERT_TRUE(outcome.finished) << outcome.report();
  const emu::Memory& memory = outcome.last().memory;
  EXPECT_EQ(memory.at(readback.label("openstatus")), kCioOk);
  EXPECT_EQ(memory.at(readback.label("getstatus")), kEndOfFile) << "the whole file, then its end";
  EXPECT_EQ(memory.at(readback.label("count")) + 256 * memory.at(readback.label("count") + 1),
            kDataLength);
  EXPECT_EQ(memory.bytes(0x4000, kDataLength), data) << "DOS read other bytes than we wrote";
  EXPECT_EQ(memory.at(readback.label("closestatus")), kCioOk);

  if (c.compress) {
    return; // the emulator does not write into a compressed image
  }
  EXPECT_EQ(memory.at(readback.label("wopenstatus")), kCioOk);
  EXPECT_EQ(memory.at(readback.label("putstatus")), kCioOk);
  EXPECT_EQ(memory.at(readback.label("wclosestatus")), kCioOk);
  atr::DiskImage written;
  written.load(outcome.disks.at(0));
  auto fs = atr::openFileSystem(written);
  auto out = fs->findRootFile("OUT.BIN");
  ASSERT_TRUE(out) << "OUT.BIN is not on the disk the DOS wrote";
  EXPECT_EQ(fs->read(*out), Bytes(data.begin(), data.begin() + 256));
  auto back = fs->findRootFile("DATA.BIN");
  ASSERT_TRUE(back);
  EXPECT_EQ(fs->read(*back), data);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Atari800WrittenImages,
    testing::Values(
        WrittenCase{"Xfd", "xfd/dos25_master.xfd", "dos25.xfd", false, true},
        WrittenCase{"HeaderlessAtr", "edge/headerless_mrrobot.atr", "robot.atr", false, true},
        WrittenCase{"CompressedAtr", "dos2/dos20s_master_atrcopy.atr", "dos20s.atz", true, false}),
    [](const testing::TestParamInfo<WrittenCase>& i) { return i.param.name; });

} // namespace
