// Disk images without an ATR header (XFD), gzip-compressed images and
// DiskComm (DCM) archives: the geometry, the way back to the file, and the
// refusal of damaged input. Archives and streams are built here byte by byte
// from the formats' descriptions.
#include "image/DiskImage.h"
#include "image/Gzip.h"
#include "image/XfdImage.h"
#include "support/AtrBuilder.h"
#include "support/ReadOnlyChecks.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

using namespace atr;
using namespace atr::test;

namespace {

// ---- XFD ----------------------------------------------------------------

struct XfdSize {
  const char* name;
  std::uint64_t size;
  std::uint16_t sectorSize; // 0: not a whole disk
  std::uint32_t sectorCount;
  bool fullBootSectors;
};

class XfdSizes : public ::testing::TestWithParam<XfdSize> {};

TEST_P(XfdSizes, GeometryFollowsTheSize) {
  const XfdSize& c = GetParam();
  auto geometry = xfdGeometry(c.size);
  if (c.sectorSize == 0) {
    EXPECT_FALSE(geometry);
    return;
  }
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->sectorSize, c.sectorSize);
  EXPECT_EQ(geometry->sectorCount, c.sectorCount);
  if (c.size > 4096 * 1024) {
    return; // the geometry is enough; no need to hold the bytes
  }
  DiskImage image;
  image.load(Bytes(c.size, 0));
  EXPECT_EQ(image.container, ImageContainer::Xfd);
  EXPECT_EQ(image.sectorSize, c.sectorSize);
  EXPECT_EQ(image.sectorCount, c.sectorCount);
  EXPECT_EQ(image.fullBootSectors, c.fullBootSectors);
  EXPECT_EQ(image.fileBytes().size(), c.size) << "a headerless image stays headerless";
}

INSTANTIATE_TEST_SUITE_P(Xfd, XfdSizes,
                         ::testing::Values(XfdSize{"single", 92160, 128, 720, false},
                                           XfdSize{"enhanced", 133120, 128, 1040, false},
                                           XfdSize{"double_full_boot", 184320, 256, 720, true},
                                           XfdSize{"double_short_boot", 183936, 256, 720, false},
                                           XfdSize{"three_sectors", 384, 128, 3, false},
                                           XfdSize{"single_1000", 128000, 128, 1000, false},
                                           XfdSize{"double_1440_full", 368640, 256, 1440, true},
                                           XfdSize{"double_short_522", 133248, 256, 522, false},
                                           XfdSize{"big_mydos", 65535ull * 256, 256, 65535, true},
                                           XfdSize{"too_small", 256, 0, 0, false},
                                           XfdSize{"not_whole_sectors", 92161, 0, 0, false},
                                           XfdSize{"half_sector", 92160 + 64, 0, 0, false},
                                           XfdSize{"beyond_any_image", kLargestImageFile, 0, 0,
                                                   false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Xfd, ChangedSectorsAreWrittenWithoutHeader) {
  TempDir dir;
  Bytes disk(92160, 0);
  disk[0] = 0x00;
  disk[1] = 0x03;
  dir.write("game.atr", disk);
  DiskImage image;
  image.open(dir.host("game.atr"));
  ASSERT_EQ(image.formatName(), "XFD");
  image.sector(720)[5] = 0x42;
  image.save(dir.host("game.atr"));
  Bytes saved = dir.read("game.atr");
  ASSERT_EQ(saved.size(), 92160u);
  EXPECT_EQ(saved[719 * 128 + 5], 0x42);
  EXPECT_EQ(saved[1], 0x03);
}

TEST(Xfd, OnlyDisksThatReadBackTheSameBecomeHeaderless) {
  // 1440 sectors of 128 bytes would read back as 720 of 256 bytes.
  DiskImage big = blankImage(1440, 128);
  EXPECT_EQ(failureOf([&] { big.convertTo(ImageContainer::Xfd); }),
            "a disk of 1440 sectors of 128 bytes cannot be stored without a header (XFD)");
  DiskImage dd = blankImage(720, 256);
  dd.convertTo(ImageContainer::Xfd);
  EXPECT_EQ(dd.fileBytes().size(), 183936u);
  DiskImage sdx = blankImage(720, 512);
  EXPECT_NE(failureOf([&] { sdx.convertTo(ImageContainer::Xfd); }), "");
}

TEST(Xfd, FormsByFileName) {
  struct Case {
    std::u16string name;
    std::optional<ImageForm> form;
  };
  for (const Case& c : std::vector<Case>{
           {u"a.atr", ImageForm{ImageContainer::Atr, false}},
           {u"A.XFD", ImageForm{ImageContainer::Xfd, false}},
           {u"a.atz", ImageForm{ImageContainer::Atr, true}},
           {u"a.Atr.Gz", ImageForm{ImageContainer::Atr, true}},
           {u"a.xfz", ImageForm{ImageContainer::Xfd, true}},
           {u"dir/a.xfd.gz", ImageForm{ImageContainer::Xfd, true}},
           {u"a.gz", std::nullopt},
           {u"a.dcm", std::nullopt},
           {u"xfd", std::nullopt},
       }) {
    auto form = imageFormForName(c.name);
    ASSERT_EQ(form.has_value(), c.form.has_value());
    if (form) {
      EXPECT_EQ(form->container, c.form->container);
      EXPECT_EQ(form->gzipped, c.form->gzipped);
    }
  }
}

// ---- gzip -----------------------------------------------------------------

std::uint32_t crc32(std::span<const std::uint8_t> data) {
  std::uint32_t crc = ~0u;
  for (std::uint8_t b : data) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

void put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
}

// A gzip member whose deflate data are stored blocks: made without zlib.
Bytes storedGzip(const Bytes& plain) {
  Bytes out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(65535, plain.size() - at);
    const bool last = at + n == plain.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(at),
               plain.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < plain.size());
  put32(out, crc32(plain));
  put32(out, static_cast<std::uint32_t>(plain.size()));
  return out;
}

Bytes patterned(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) {
    b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return b;
}

TEST(Gzip, CompressedAtrAndXfdOpenAsThemselvesAndStayCompressed) {
  struct Case {
    const char* name;
    Bytes plain;
    const char* format;
  };
  Bytes atr = atrFile(92160, 128);
  std::copy_n(patterned(92160).begin(), 92160, atr.begin() + 16);
  for (const Case& c :
       {Case{"atr", atr, "ATR (gzip)"}, Case{"xfd", patterned(183936), "XFD (gzip)"}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("disk.gz", storedGzip(c.plain));
    DiskImage image;
    image.open(dir.host("disk.gz"));
    EXPECT_EQ(image.formatName(), c.format);
    EXPECT_TRUE(image.gzipped);
    image.sector(4)[0] ^= 0xFF;
    image.save(dir.host("disk.gz"));
    Bytes saved = dir.read("disk.gz");
    ASSERT_TRUE(isGzip(saved));
    Bytes expected = c.plain;
    const std::size_t sector4 = std::string(c.name) == "atr" ? 16 + 3 * 128 : 3 * 128;
    expected[sector4] ^= 0xFF;
    EXPECT_EQ(gunzip(saved, kLargestImageFile), expected);
  }
}

TEST(Gzip, DamagedAndOversizedStreamsAreRefused) {
  const Bytes plain = patterned(200000);
  const Bytes packed = gzip(plain);
  EXPECT_EQ(gunzip(packed, plain.size()), plain);
  EXPECT_EQ(failureOf([&] { gunzip(packed, plain.size() - 1); }),
            "compressed image unpacks to more than 199999 bytes");
  Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  EXPECT_EQ(failureOf([&] { gunzip(cut, kLargestImageFile); }), "damaged compressed image");
  Bytes badCrc = storedGzip(plain);
  badCrc[badCrc.size() - 6] ^= 1;
  EXPECT_EQ(failureOf([&] { gunzip(badCrc, kLargestImageFile); }), "damaged compressed image");
  // Two members read as one stream.
  Bytes twice = storedGzip(Bytes(plain.begin(), plain.begin() + 1000));
  Bytes second = storedGzip(Bytes(plain.begin() + 1000, plain.end()));
  twice.insert(twice.end(), second.begin(), second.end());
  EXPECT_EQ(gunzip(twice, kLargestImageFile), plain);
}

TEST(Gzip, SomethingElseInsideIsRefused) {
  DiskImage image;
  EXPECT_EQ(failureOf([&] { image.load(storedGzip(patterned(1000))); }),
            "the compressed file holds no disk image");
  EXPECT_EQ(failureOf([&] {
              image.load(Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF});
            }),
            "damaged compressed image");
}

// ---- DCM --------------------------------------------------------------------

// Writes a DCM archive record by record.
struct DcmWriter {
  Bytes out;
  void pass(std::uint8_t flags, std::uint8_t type = 0xFA) {
    out.push_back(type);
    out.push_back(flags);
  }
  void group(std::uint32_t sector) {
    out.push_back(static_cast<std::uint8_t>(sector));
    out.push_back(static_cast<std::uint8_t>(sector >> 8));
  }
  void record(std::uint8_t code, const Bytes& data = {}) {
    out.push_back(code);
    out.insert(out.end(), data.begin(), data.end());
  }
  void end() { out.push_back(0x45); }
};

Bytes filled(std::size_t n, std::uint8_t base) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), base);
  return b;
}

Bytes sectorOf(const DiskImage& image, std::uint32_t n) {
  auto s = image.sector(n);
  return Bytes(s.begin(), s.end());
}

TEST(Dcm, EverySectorCodeOfASingleDensityPass) {
  DcmWriter w;
  w.pass(0x81); // last pass, single density, pass 1
  w.group(1);
  const Bytes a = filled(128, 1);
  w.record(0xC7, a);                       // 1: whole
  w.record(0xC6);                          // 2: same as 1
  w.record(0xC1, {2, 0xB2, 0xB1, 0xB0});   // 3: bytes 2, 1, 0 changed
  w.record(0xC4, {125, 0xE5, 0xE6, 0xE7}); // 4: bytes 125..127 changed
  w.record(0xC2, {0x33, 1, 2, 3, 4});      // 5: DOS sector
  Bytes rle = {3, 0x10, 0x11, 0x12, 100, 0x55, 120};
  const Bytes literal = filled(20, 0x70);
  rle.insert(rle.end(), literal.begin(), literal.end());
  rle.insert(rle.end(), {128, 0xAA});
  w.record(0x43, rle); // 6: run lengths; a new group follows
  w.group(10);
  w.record(0x47, filled(128, 0x80)); // 10, after a gap
  w.group(0);
  w.end();

  DiskImage image;
  image.load(w.out);
  EXPECT_EQ(image.formatName(), "DCM");
  EXPECT_EQ(image.sectorSize, 128);
  EXPECT_EQ(image.sectorCount, 720u);
  EXPECT_EQ(sectorOf(image, 1), a);
  EXPECT_EQ(sectorOf(image, 2), a);
  Bytes s3 = a;
  s3[0] = 0xB0;
  s3[1] = 0xB1;
  s3[2] = 0xB2;
  EXPECT_EQ(sectorOf(image, 3), s3);
  Bytes s4 = s3;
  s4[125] = 0xE5;
  s4[126] = 0xE6;
  s4[127] = 0xE7;
  EXPECT_EQ(sectorOf(image, 4), s4);
  Bytes s5(128, 0x33);
  s5[124] = 1;
  s5[125] = 2;
  s5[126] = 3;
  s5[127] = 4;
  EXPECT_EQ(sectorOf(image, 5), s5);
  Bytes s6 = {0x10, 0x11, 0x12};
  s6.resize(100, 0x55);
  s6.insert(s6.end(), literal.begin(), literal.end());
  s6.resize(128, 0xAA);
  EXPECT_EQ(sectorOf(image, 6), s6);
  for (std::uint32_t n : {7u, 8u, 9u, 11u, 720u}) {
    EXPECT_EQ(sectorOf(image, n), Bytes(128, 0)) << "sector " << n;
  }
  EXPECT_EQ(sectorOf(image, 10), filled(128, 0x80));
  EXPECT_EQ(failureOf([&] { image.save(u"never-written.atr"); }), "DCM images are read-only");
}

TEST(Dcm, DoubleDensityInTwoPasses) {
  DcmWriter w;
  w.pass(0x21); // double density, pass 1
  w.group(1);
  Bytes boot = filled(128, 0x40);
  boot.resize(256, 0); // boot sectors travel in full 256-byte sectors
  w.record(0xC7, boot);
  w.record(0x46); // 2: same as 1
  w.group(4);
  // Run lengths to the end of a 256-byte sector: an end of 0 is 256.
  w.record(0xC3, {2, 0xA1, 0xA2, 0, 0x11});
  w.end();
  w.pass(0xA2); // last pass, double density, pass 2
  w.group(700);
  w.record(0xC6); // the buffer starts empty in each pass
  w.record(0xC4, {254, 0x77, 0x78});
  w.end();

  DiskImage image;
  image.load(w.out);
  EXPECT_EQ(image.sectorSize, 256);
  EXPECT_EQ(image.sectorCount, 720u);
  EXPECT_FALSE(image.fullBootSectors);
  EXPECT_EQ(sectorOf(image, 1), filled(128, 0x40));
  EXPECT_EQ(sectorOf(image, 2), filled(128, 0x40));
  Bytes s4 = {0xA1, 0xA2};
  s4.resize(256, 0x11);
  EXPECT_EQ(sectorOf(image, 4), s4);
  EXPECT_EQ(sectorOf(image, 700), Bytes(256, 0));
  Bytes s701(256, 0);
  s701[254] = 0x77;
  s701[255] = 0x78;
  EXPECT_EQ(sectorOf(image, 701), s701);
}

TEST(Dcm, DiskSizeFollowsTheDensityAndTheLastSector) {
  struct Case {
    const char* name;
    std::uint8_t flags;
    std::uint32_t lastSector;
    std::uint16_t sectorSize;
    std::uint32_t count;
  };
  for (const Case& c : {Case{"single", 0x81, 5, 128, 720}, Case{"enhanced", 0xC1, 1040, 128, 1040},
                        Case{"single with 9999 sectors", 0x81, 9999, 128, 9999},
                        Case{"double with 1440 sectors", 0xA1, 1440, 256, 1440}}) {
    SCOPED_TRACE(c.name);
    DcmWriter w;
    w.pass(c.flags);
    w.group(c.lastSector);
    w.record(0xC7, Bytes(c.sectorSize, 0x5A));
    w.end();
    DiskImage image;
    image.load(w.out);
    EXPECT_EQ(image.sectorSize, c.sectorSize);
    EXPECT_EQ(image.sectorCount, c.count);
  }
}

struct DamagedDcm {
  const char* name;
  std::function<void(DcmWriter&)> write;
  const char* message;
};

class DamagedDcms : public ::testing::TestWithParam<DamagedDcm> {};

TEST_P(DamagedDcms, AreRefusedWithAMessage) {
  DcmWriter w;
  GetParam().write(w);
  DiskImage image;
  EXPECT_EQ(failureOf([&] { image.load(w.out); }), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Dcm, DamagedDcms,
    ::testing::Values(
        DamagedDcm{"truncated_sector",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x47, Bytes(100, 0));
                   },
                   "DCM archive is truncated"},
        DamagedDcm{"unknown_code",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x48, Bytes(200, 0));
                   },
                   "damaged DCM archive: unknown sector code 72"},
        DamagedDcm{"sectors_out_of_order",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(5);
                     w.record(0x46);
                     w.group(3);
                     w.record(0x46);
                     w.group(0);
                     w.end();
                   },
                   "damaged DCM archive: sector 3 out of order"},
        DamagedDcm{"sector_zero",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(0);
                     w.record(0x47, Bytes(128, 0));
                   },
                   "damaged DCM archive: sector 0 out of order"},
        DamagedDcm{"change_beyond_sector",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x41, Bytes(200, 128));
                   },
                   "damaged DCM archive: change beyond the sector"},
        DamagedDcm{"end_change_beyond_sector",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x44, Bytes(200, 200));
                   },
                   "damaged DCM archive: change beyond the sector"},
        DamagedDcm{"runs_backwards",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x43, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0x55});
                   },
                   "damaged DCM archive: run-length offsets go backwards"},
        DamagedDcm{"run_to_256_in_single_density",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(1);
                     w.record(0x43, {10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x55});
                   },
                   "damaged DCM archive: run-length offset beyond the sector"},
        DamagedDcm{"unknown_density",
                   [](DcmWriter& w) {
                     w.pass(0xE1);
                     w.group(1);
                     w.record(0x47, Bytes(128, 0));
                   },
                   "DCM archive of unknown density"},
        DamagedDcm{"later_part_alone",
                   [](DcmWriter& w) {
                     w.pass(0x83, 0xF9);
                     w.group(1);
                     w.record(0x47, Bytes(128, 0));
                   },
                   "DCM archive does not start with its first pass (a later part of a "
                   "multi-file archive?)"},
        DamagedDcm{"last_pass_missing",
                   [](DcmWriter& w) {
                     w.pass(0x01, 0xF9);
                     w.group(1);
                     w.record(0xC7, Bytes(128, 0));
                     w.end();
                   },
                   "DCM archive ends before its last pass (join the parts of a multi-file "
                   "archive first)"},
        DamagedDcm{"pass_of_another_archive",
                   [](DcmWriter& w) {
                     w.pass(0x01);
                     w.group(1);
                     w.end();
                     w.pass(0x82, 0xF9);
                     w.group(2);
                     w.end();
                   },
                   "damaged DCM archive: a pass of another archive type"},
        DamagedDcm{"density_changes",
                   [](DcmWriter& w) {
                     w.pass(0x01);
                     w.group(1);
                     w.end();
                     w.pass(0xA2);
                     w.group(2);
                     w.end();
                   },
                   "damaged DCM archive: the density changes between passes"},
        DamagedDcm{"runs_past_the_last_sector_number",
                   [](DcmWriter& w) {
                     w.pass(0x81);
                     w.group(65535);
                     w.record(0xC7, Bytes(128, 0));
                     w.record(0xC6);
                   },
                   "damaged DCM archive: sector 65536 out of range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dcm, AHeaderlessDiskThatStartsLikeAnArchiveIsADisk) {
  Bytes disk(92160, 0);
  disk[0] = 0xFA;
  disk[1] = 0x01;
  DiskImage image;
  image.load(disk);
  EXPECT_EQ(image.formatName(), "XFD");
  EXPECT_EQ(image.sectorCount, 720u);
}

} // namespace
