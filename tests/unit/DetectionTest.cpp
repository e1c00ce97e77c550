#include "fs/Detection.h"
#include "support/AtrBuilder.h"
#include "support/FakeFs.h"

#include <gtest/gtest.h>

#include <functional>

using namespace atr;
using namespace atr::test;

namespace {

void setWord(DiskImage& image, std::uint32_t n, std::size_t at, std::uint16_t v) {
  poke(image, n, at, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}

// VTOC code, total and free counts of a DOS 2 style disk.
void dos2Vtoc(DiskImage& image, std::uint8_t code, std::uint16_t total, std::uint16_t free) {
  poke(image, 360, 0, {code});
  setWord(image, 360, 1, total);
  setWord(image, 360, 3, free);
}

// A live root slot in sector 361.
void rootSlot(DiskImage& image, int slot, std::uint8_t flag, std::uint16_t count,
              std::uint16_t start) {
  poke(image, 361, 16 * slot, {flag});
  setWord(image, 361, 16 * slot + 1, count);
  setWord(image, 361, 16 * slot + 3, start);
}

void spartaBoot(DiskImage& image, std::uint8_t version) {
  poke(image, 1, 7, {0x80});
  poke(image, 1, 32, {version});
}

void dosXeBoot(DiskImage& image) {
  poke(image, 1, 0, {0x58, 3});
  poke(image, 1, 7, {0x30, 0x07});
  setWord(image, 1, 24, 300);
  poke(image, 1, 34, {0xD2});
  poke(image, 1, 46,
       {static_cast<std::uint8_t>(image.sectorSize >> 8),
        static_cast<std::uint8_t>(image.sectorSize)});
  // Cluster 4: sectors 8 and 9 on 128-byte disks, sector 4 on 256-byte ones.
  setWord(image, image.sectorSize == 128 ? 8 : 4, 2, 300);
}

void noDosBoot(DiskImage& image) {
  poke(image, 1, 0, {0, 2});
  poke(image, 2, 123, "NoDOS");
}

struct Case {
  const char* what;
  std::uint32_t sectors;
  std::uint16_t sectorSize;
  std::function<void(DiskImage&)> build;
  FsFamily family;
  Dos2Variant variant = Dos2Variant::Dos2;
  std::uint32_t extra = 0; // MyDOS VTOC sectors, LiteDOS cluster size or DOS 4 dir cluster
};

} // namespace

TEST(Detection, FamiliesInTheirOrder) {
  const Case cases[] = {
      {"blank disk", 720, 128, [](DiskImage&) {}, FsFamily::None},
      {"NoDOS disk", 720, 128, noDosBoot, FsFamily::Boot},
      {"NoDOS marker on a tiny disk", 8, 128, noDosBoot, FsFamily::None},
      {"SpartaDOS 2.x", 720, 128, [](DiskImage& i) { spartaBoot(i, 0x20); }, FsFamily::Sparta},
      {"SpartaDOS 1.1", 720, 128, [](DiskImage& i) { spartaBoot(i, 0x11); }, FsFamily::Sparta},
      {"SpartaDOS X", 720, 512, [](DiskImage& i) { spartaBoot(i, 0x21); }, FsFamily::Sparta},
      {"not SpartaDOS 1.0", 720, 128, [](DiskImage& i) { spartaBoot(i, 0x10); }, FsFamily::None},
      {"SpartaDOS X, 512-byte boot at $0400", 720, 512,
       [](DiskImage& i) {
         spartaBoot(i, 0x21);
         poke(i, 1, 7, {0x40});
       },
       FsFamily::Sparta},
      {"jump to $xx40 is no SpartaDOS 2.x", 720, 256,
       [](DiskImage& i) {
         spartaBoot(i, 0x21);
         poke(i, 1, 7, {0x40});
       },
       FsFamily::None},
      {"SpartaDOS wins over a DOS 2 VTOC", 720, 128,
       [](DiskImage& i) {
         spartaBoot(i, 0x20);
         dos2Vtoc(i, 2, 707, 700);
       },
       FsFamily::Sparta},
      {"DOS XE", 720, 128, dosXeBoot, FsFamily::DosXe},
      {"DOS XE 256", 720, 256, dosXeBoot, FsFamily::DosXe},
      {"DOS XE with a wrong cluster 4", 720, 128,
       [](DiskImage& i) {
         dosXeBoot(i);
         setWord(i, 8, 2, 301);
       },
       FsFamily::None},
      {"DOS XE cluster 4 beyond the disk", 8, 128, dosXeBoot, FsFamily::None},
      {"DOS 2.0", 720, 128, [](DiskImage& i) { dos2Vtoc(i, 2, 707, 700); }, FsFamily::Dos2,
       Dos2Variant::Dos2},
      {"DOS 1 files behind another boot sector", 720, 128,
       [](DiskImage& i) { dos2Vtoc(i, 1, 707, 700); }, FsFamily::Dos2, Dos2Variant::Dos1},
      {"VTOC code 1 on a double-density disk", 720, 256,
       [](DiskImage& i) { dos2Vtoc(i, 1, 707, 700); }, FsFamily::Dos2, Dos2Variant::Dos2},
      {"DOS 1", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 1, 709, 645);
         poke(i, 1, 1, {1});
       },
       FsFamily::Dos2, Dos2Variant::Dos1},
      {"DOS 2.5", 1040, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 1010, 1000);
         setWord(i, 1024, 122, 304);
       },
       FsFamily::Dos2, Dos2Variant::Dos25},
      {"1040 sectors with a big upper count is MyDOS-like DOS 2", 1040, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 1010, 1000);
         setWord(i, 1024, 122, 305);
       },
       FsFamily::Dos2, Dos2Variant::Dos2},
      {"MyDOS by its boot sector", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 708, 700);
         poke(i, 1, 0, {'M'});
       },
       FsFamily::Dos2, Dos2Variant::MyDos, 1},
      {"MyDOS by its VTOC code", 1440, 256, [](DiskImage& i) { dos2Vtoc(i, 3, 1400, 1000); },
       FsFamily::Dos2, Dos2Variant::MyDos, 1},
      // From code 3 up the VTOC spans (code - 2) x 256 bytes: pairs of
      // 128-byte sectors, single 256-byte sectors.
      {"MyDOS code 3 on 128-byte sectors", 1040, 128,
       [](DiskImage& i) { dos2Vtoc(i, 3, 1027, 900); }, FsFamily::Dos2, Dos2Variant::MyDos, 2},
      {"MyDOS code 4 on 256-byte sectors", 2880, 256,
       [](DiskImage& i) { dos2Vtoc(i, 4, 2867, 900); }, FsFamily::Dos2, Dos2Variant::MyDos, 2},
      {"MyDOS code 5 on 128-byte sectors", 4000, 128,
       [](DiskImage& i) { dos2Vtoc(i, 5, 3900, 10); }, FsFamily::Dos2, Dos2Variant::MyDos, 6},
      {"MyDOS code 7 on 128-byte sectors", 8190, 128,
       [](DiskImage& i) { dos2Vtoc(i, 7, 8169, 569); }, FsFamily::Dos2, Dos2Variant::MyDos, 10},
      {"MyDOS code 35 on 256-byte sectors", 65535, 256,
       [](DiskImage& i) { dos2Vtoc(i, 35, 65491, 100); }, FsFamily::Dos2, Dos2Variant::MyDos, 33},
      {"LiteDOS clusters of 4", 720, 128, [](DiskImage& i) { dos2Vtoc(i, 0x43, 720, 10); },
       FsFamily::Dos2, Dos2Variant::LiteDos, 4},
      {"LiteDOS needs the exact sector count", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 0x43, 719, 10);
         poke(i, 361, 0, {0x00});
       },
       FsFamily::None},
      {"unknown VTOC, root slot 0x42", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 0, 0, 0);
         rootSlot(i, 0, 0x42, 10, 400);
       },
       FsFamily::Dos2, Dos2Variant::UnknownVtoc},
      {"MyDOS candidate with implausible counts falls back", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 3, 800, 10);
         rootSlot(i, 0, 0x42, 10, 400);
       },
       FsFamily::Dos2, Dos2Variant::UnknownVtoc},
      {"free above total is no DOS 2", 720, 128, [](DiskImage& i) { dos2Vtoc(i, 2, 700, 701); },
       FsFamily::None},
      {"root slot counting past the disk", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 707, 700);
         rootSlot(i, 0, 0x42, 721, 400);
       },
       FsFamily::None},
      {"root slot starting past the disk", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 707, 700);
         rootSlot(i, 0, 0x42, 3, 721);
       },
       FsFamily::None},
      {"root slot with sectors but no start", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 707, 700);
         rootSlot(i, 0, 0x42, 3, 0);
       },
       FsFamily::None},
      {"deleted root slots are not checked", 720, 128,
       [](DiskImage& i) {
         dos2Vtoc(i, 2, 707, 700);
         rootSlot(i, 0, 0x80, 9999, 9999);
       },
       FsFamily::Dos2, Dos2Variant::Dos2},
      {"too few sectors for DOS 2", 367, 128, [](DiskImage& i) { dos2Vtoc(i, 2, 300, 200); },
       FsFamily::None},
      {"DOS 4 single density", 720, 128, [](DiskImage& i) { poke(i, 360, 0, {'R'}); },
       FsFamily::Dos4, Dos2Variant::Dos2, 66},
      {"DOS 4 directory at cluster 92 first", 1040, 128,
       [](DiskImage& i) {
         poke(i, 515, 0, {'C'});
         poke(i, 360, 0, {'R'});
       },
       FsFamily::Dos4, Dos2Variant::Dos2, 92},
      {"DOS 4 enhanced density at cluster 66", 1040, 128,
       [](DiskImage& i) {
         poke(i, 515, 0, {'X'});
         poke(i, 360, 0, {'R'});
       },
       FsFamily::Dos4, Dos2Variant::Dos2, 66},
      {"DOS 4 double density", 720, 256, [](DiskImage& i) { poke(i, 360, 0, {'R'}); },
       FsFamily::Dos4, Dos2Variant::Dos2, 126},
      {"DOS 4 after a rejected DOS 2 root", 720, 128,
       [](DiskImage& i) {
         poke(i, 360, 0, {'R'});
         rootSlot(i, 0, 0x42, 721, 400); // DOS 2 no; also not part of the DOS 4 directory
       },
       FsFamily::Dos4, Dos2Variant::Dos2, 66},
      {"DOS 4 with data after the directory end", 720, 128,
       [](DiskImage& i) {
         poke(i, 360, 0, {'R'});
         poke(i, 349, 17, {1});
       },
       FsFamily::None},
      {"DOS 4 free count without its flag", 720, 128,
       [](DiskImage& i) {
         poke(i, 360, 0, {'R', 0, 0, 5});
       },
       FsFamily::None},
      {"DOS 4 with a bad first slot flag", 720, 128,
       [](DiskImage& i) {
         poke(i, 360, 0, {'R'});
         poke(i, 349, 0, {0x42});
       },
       FsFamily::None},
      {"DOS 4 refuses a disk with too many clusters", 2000, 128,
       [](DiskImage& i) { poke(i, 360, 0, {'R'}); }, FsFamily::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image = blankImage(c.sectors, c.sectorSize);
    c.build(image);
    Detected found = detectFamily(image);
    ASSERT_EQ(found.family, c.family);
    if (c.family == FsFamily::Dos2) {
      EXPECT_EQ(found.dos2.variant, c.variant);
      EXPECT_EQ(found.dos2.sectorCount, c.sectors);
      if (c.variant == Dos2Variant::MyDos) {
        EXPECT_EQ(found.dos2.vtocSectors, c.extra);
      } else if (c.variant == Dos2Variant::LiteDos) {
        EXPECT_EQ(found.dos2.clusterSize, c.extra);
      }
    }
    if (c.family == FsFamily::Dos4) {
      EXPECT_EQ(found.dos4.dirCluster, c.extra);
    }
  }
}

TEST(Detection, Dos4Addressing) {
  // Cluster numbers start at 8 and skip 128 on the disk.
  EXPECT_EQ(dos4ClusterFirstSector(8, 6), 1u);
  EXPECT_EQ(dos4ClusterFirstSector(127, 6), 715u);
  EXPECT_EQ(dos4ClusterFirstSector(129, 6), 721u);
  EXPECT_EQ(dos4VtocFirstSector({128, 720, 6, 66, 1}), 360u);
  EXPECT_EQ(dos4VtocFirstSector({128, 1040, 6, 92, 2}), 515u);
  EXPECT_EQ(dos4VtocFirstSector({256, 720, 3, 126, 1}), 360u);
}

TEST(Detection, ImagesWithoutADosAreRefused) {
  DiskImage image = blankImage(720, 128);
  try {
    openFileSystem(image);
    ADD_FAILURE();
  } catch (const AtrError& e) {
    EXPECT_STREQ(e.what(), "unknown DOS format");
  }
}

TEST(Detection, TagsFromBootSectorsAndDosSys) {
  struct Case {
    const char* what;
    std::string boot;   // text placed in sector 2
    std::string dosSys; // contents of DOS.SYS ("" = no such file)
    std::string tag;
    bool lumo;
    bool lumo2;
  };
  const Case cases[] = {
      {"nothing", "", "", "", false, false},
      {"LumoDOS boot", "????????AR0 LumoDOS", "*.WR0", "AR", true, false},
      {"LumoDOS 2 boot", "????????AR0 LumoDOS 2", "", "AR", true, true},
      {"pattern without LumoDOS uses DOS.SYS", "????????AR0", "xx*.WR0", "WR", false, false},
      {"star A R 0", "", "**AR0...", "AR", false, false},
      {"W after A", "", "*.AR0 *.WR0", "WR", false, false},
      {"A after W", "", "*.WR0 *.AR0", "WR", false, false},
      {"other letters", "", "*.XR0 *R0", "", false, false},
      {"truncated at the end", "", "....*.WR", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiskImage image = blankImage(720, 128);
    poke(image, 2, 0, c.boot);
    FakeFs fs(image);
    fs.addEntry("SUB", {}, true);
    fs.addEntry("SUB\\DOS.SYS", Bytes{'*', '.', 'W', 'R', '0', 0, 0});
    if (!c.dosSys.empty()) {
      Bytes code(c.dosSys.begin(), c.dosSys.end());
      fs.addEntry("dos.sys", code);
    }
    detectDosTags(fs, image);
    EXPECT_EQ(fs.dosTag, c.tag);
    EXPECT_EQ(fs.lumoDos, c.lumo);
    EXPECT_EQ(fs.lumoDos2, c.lumo2);
  }
}

TEST(Detection, UnreadableDosSysEndsTagDetectionSilently) {
  DiskImage image = blankImage(720, 128);
  FakeFs fs(image);
  fs.addEntry("DOS.SYS", Bytes{'*', 'W', 'R', '0', 0});
  fs.makeUnreadable("DOS.SYS");
  fs.dosTag = "XX";
  EXPECT_NO_THROW(detectDosTags(fs, image));
  EXPECT_EQ(fs.dosTag, "");
}
