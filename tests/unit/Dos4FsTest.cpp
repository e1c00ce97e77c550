#include "fs/Dos4Fs.h"
#include "fs/FileSystem.h"
#include "names/AtariNames.h"
#include "support/AtrBuilder.h"

#include "support/ReadOnlyChecks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace atr;
using namespace atr::test;

namespace {

// Where a DOS 4 disk keeps its directory and VTOC, written out by sector so
// that the tests do not lean on the file system's own cluster arithmetic.
struct Layout {
  std::uint16_t sectorSize;
  std::uint32_t sectors;
  std::uint32_t k;          // sectors per cluster
  std::uint32_t dirCluster; // what the file system is told
  std::uint32_t dirSector;  // first directory sector
  std::uint32_t vtocSector; // first VTOC sector
  std::uint32_t vtocSectors;
};

constexpr Layout kSingle{128, 720, 6, 66, 349, 360, 1};
constexpr Layout kEnhanced92{128, 1040, 6, 92, 505, 515, 2};
constexpr Layout kEnhanced66{128, 1040, 6, 66, 349, 360, 1};
constexpr Layout kDouble{256, 720, 3, 126, 355, 360, 1};
constexpr Layout kDoubleLarge{256, 1440, 6, 66, 349, 360, 1};

// First sector of a cluster: numbering starts at 8 and leaves 128 out.
std::uint32_t clusterSector(std::uint32_t x, std::uint32_t k) {
  return x <= 128 ? (x - 8) * k + 1 : (x - 9) * k + 1;
}

class Dos4Disk {
public:
  explicit Dos4Disk(const Layout& layout)
      : layout_(layout), image(blankImage(layout.sectors, layout.sectorSize)) {
    vtocByte(0, 'R');
  }

  // Byte i of the VTOC, which may span two sectors.
  void vtocByte(std::size_t i, std::uint8_t value) {
    ASSERT_LT(i, layout_.vtocSectors * layout_.sectorSize) << "VTOC byte beyond its sectors";
    poke(image, layout_.vtocSector + static_cast<std::uint32_t>(i / layout_.sectorSize),
         i % layout_.sectorSize, {value});
  }
  void freeClusters(std::uint8_t count) {
    vtocByte(1, count == 0 ? 0 : 1);
    vtocByte(3, count);
  }
  void link(std::uint32_t cluster, std::uint8_t next) { vtocByte(cluster, next); }
  // A chain through the given clusters, the last one marked with lastSector.
  void chain(const std::vector<std::uint32_t>& clusters, std::uint8_t lastSector) {
    for (std::size_t i = 0; i + 1 < clusters.size(); ++i) {
      link(clusters[i], static_cast<std::uint8_t>(clusters[i + 1]));
    }
    link(clusters.back(), lastSector);
  }

  void slot(std::uint32_t index, std::uint8_t flag, std::uint8_t lastByte, std::uint8_t cluster,
            std::string_view name11) {
    const std::uint32_t n = layout_.dirSector + index * 16 / layout_.sectorSize;
    const std::size_t at = index * 16 % layout_.sectorSize;
    poke(image, n, at, {flag, 0, lastByte, cluster, 0});
    poke(image, n, at + 5, name11);
  }

  // Fills every sector of a cluster with bytes that tell sector and offset apart.
  void fillCluster(std::uint32_t x) {
    const std::uint32_t first = clusterSector(x, layout_.k);
    for (std::uint32_t n = first; n < first + layout_.k; ++n) {
      auto bytes = image.sector(n);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(n * 7 + i * 13 + (i >> 8));
      }
    }
  }
  // The first count bytes of the given clusters, straight from the sectors.
  Bytes expected(const std::vector<std::uint32_t>& clusters, std::size_t count) const {
    Bytes out;
    for (std::uint32_t x : clusters) {
      const std::uint32_t first = clusterSector(x, layout_.k);
      for (std::uint32_t n = first; n < first + layout_.k; ++n) {
        auto bytes = image.sector(n);
        out.insert(out.end(), bytes.begin(), bytes.end());
      }
    }
    out.resize(count);
    return out;
  }

  Dos4Fs fs() { return Dos4Fs(image, geometry()); }
  Dos4Geometry geometry() const {
    return {layout_.sectorSize, layout_.sectors, layout_.k, layout_.dirCluster,
            layout_.vtocSectors};
  }

  Layout layout_;
  DiskImage image;
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const AtrError& e) {
    return e.what();
  }
  return "";
}

const FileEntry* findRow(const std::vector<FileEntry>& rows, std::string_view path) {
  for (const auto& row : rows) {
    if (row.path == path) {
      return &row;
    }
  }
  return nullptr;
}

} // namespace

// Each geometry found by the detection lists and reads from its own sectors.
TEST(Dos4Fs, GeometriesListAndReadThroughDetection) {
  const Layout layouts[] = {kSingle, kEnhanced92, kEnhanced66, kDouble, kDoubleLarge};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.sectorSize) + "/" + std::to_string(layout.sectors) + "/" +
                 std::to_string(layout.dirCluster));
    Dos4Disk disk(layout);
    disk.freeClusters(9);
    disk.slot(0, 0x40, 9, 20, "FILE    DAT");
    disk.chain({20, 21}, 1);
    disk.fillCluster(20);
    disk.fillCluster(21);
    auto fs = openFileSystem(disk.image);
    ASSERT_NE(dynamic_cast<Dos4Fs*>(fs.get()), nullptr);
    EXPECT_EQ(fs->dosName(), "Atari DOS 4");
    EXPECT_FALSE(fs->hasDirectories());
    EXPECT_FALSE(fs->hasDates());
    EXPECT_TRUE(fs->isReadOnly());
    EXPECT_EQ(fs->volumeName(), "");
    EXPECT_EQ(fs->freeSectors(), 9 * layout.k);
    EXPECT_EQ(fs->dataBytesPerSector(), layout.sectorSize);
    auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), 1u);
    const std::size_t size = layout.k * layout.sectorSize + layout.sectorSize + 10;
    EXPECT_EQ(rows[0].path, "FILE.DAT");
    EXPECT_EQ(rows[0].size, size);
    EXPECT_EQ(rows[0].sectorCount, 2 * layout.k);
    EXPECT_EQ(rows[0].firstSector, 20u);
    EXPECT_FALSE(rows[0].chainDamaged);
    EXPECT_EQ(fs->read(rows[0]), disk.expected({20, 21}, size));
  }
}

// With both directories valid on a large single-density disk, the one at
// cluster 92 wins; with only the one at 66, that one is used.
TEST(Dos4Fs, EnhancedDensityPrefersCluster92) {
  for (bool with92 : {true, false}) {
    SCOPED_TRACE(with92);
    Dos4Disk at66(kEnhanced66);
    at66.slot(0, 0x40, 0, 20, "SIXTYSIXDAT");
    at66.link(20, 0);
    at66.freeClusters(1);
    if (with92) {
      Dos4Disk at92(kEnhanced92);
      at92.freeClusters(2);
      at92.slot(0, 0x40, 0, 21, "NINETY2 DAT");
      at92.link(21, 0);
      // Copy the cluster-92 structures onto the same image.
      for (std::uint32_t n = 505; n <= 516; ++n) {
        auto from = at92.image.sector(n);
        std::copy(from.begin(), from.end(), at66.image.sector(n).begin());
      }
    }
    auto fs = openFileSystem(at66.image);
    auto rows = fs->list(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, with92 ? "NINETY2.DAT" : "SIXTYSIX.DAT");
    EXPECT_EQ(fs->freeSectors(), with92 ? 12u : 6u);
  }
}

// Cluster 127 ends at sector 720; the numbering jumps over 128 so that
// cluster 129 follows directly.
TEST(Dos4Fs, ClustersAroundTheSkipped128) {
  for (const Layout& layout : {kEnhanced92, kDoubleLarge}) {
    SCOPED_TRACE(layout.sectorSize);
    Dos4Disk disk(layout);
    disk.slot(0, 0x40, 0xFF, 127, "EDGE    DAT");
    disk.chain({127, 129}, 5);
    Bytes expected;
    for (std::uint32_t n = 715; n <= 726; ++n) {
      auto bytes = disk.image.sector(n);
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(n + i);
      }
      expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    auto fs = disk.fs();
    auto rows = fs.list(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].chainDamaged);
    EXPECT_EQ(rows[0].sectorCount, 12u);
    EXPECT_EQ(fs.read(rows[0]), expected);
  }
}

// How many bytes the last cluster gives: its map value counts whole sectors
// before the last one, slot byte 2 the bytes of that one, capped at the cluster.
TEST(Dos4Fs, LastClusterLength) {
  struct Case {
    Layout layout;
    std::uint8_t mapValue;
    std::uint8_t lastByte;
    std::size_t bytes;
  };
  const Case cases[] = {
      {kSingle, 2, 0x7F, 2 * 128 + 128}, {kSingle, 0, 0, 1},
      {kSingle, 5, 0x7F, 6 * 128},       {kSingle, 7, 0xFF, 6 * 128},
      {kDouble, 2, 0x7F, 2 * 256 + 128}, {kDouble, 2, 0xFF, 3 * 256},
      {kDouble, 7, 0x00, 3 * 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout.sectorSize) + " " + std::to_string(c.mapValue) + " " +
                 std::to_string(c.lastByte));
    Dos4Disk disk(c.layout);
    disk.slot(0, 0x40, c.lastByte, 30, "ONE     DAT");
    disk.link(30, c.mapValue);
    disk.fillCluster(30);
    auto fs = disk.fs();
    auto rows = fs.list(false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].size, c.bytes);
    EXPECT_EQ(rows[0].sectorCount, c.layout.k);
    EXPECT_EQ(fs.read(rows[0]), disk.expected({30}, c.bytes));
  }
}

// Chains that leave the valid clusters or never end are damaged: the row
// shows what was gathered and no sectors; reading a live row fails, a deleted
// row gives the gathered bytes.
TEST(Dos4Fs, DamagedChains) {
  struct Case {
    const char* what;
    Layout layout;
    std::uint8_t first;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> links;
    std::size_t clustersGathered;
    bool damaged;
  };
  const Case cases[] = {
      {"first cluster below 8", kSingle, 7, {}, 0, true},
      {"first cluster 128", kEnhanced92, 128, {{128, 0}}, 0, true},
      {"reaches 128", kEnhanced92, 127, {{127, 128}, {128, 0}}, 1, true},
      {"reaches 128 on a small disk", kSingle, 20, {{20, 128}}, 1, true},
      {"above the highest", kSingle, 20, {{20, 200}}, 1, true},
      {"highest of a 720-sector disk", kSingle, 20, {{20, 127}, {127, 0}}, 2, false},
      {"highest of a 1040-sector disk", kEnhanced92, 181, {{181, 0}}, 1, false},
      {"one past the highest", kEnhanced92, 182, {{182, 0}}, 0, true},
      {"loop of two", kSingle, 20, {{20, 21}, {21, 20}}, 256, true},
      {"cluster pointing to itself", kSingle, 40, {{40, 40}}, 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dos4Disk disk(c.layout);
    disk.slot(0, 0x40, 0x7F, c.first, "CHAIN   DAT");
    disk.slot(1, 0x80, 0x7F, c.first, "GONE    DAT");
    for (auto [from, to] : c.links) {
      disk.link(from, to);
    }
    auto fs = disk.fs();
    auto rows = fs.list(true);
    ASSERT_EQ(rows.size(), 2u);
    const std::size_t clusterBytes = c.layout.k * c.layout.sectorSize;
    const std::size_t lastBytes = c.damaged ? clusterBytes : 128;
    const std::size_t size =
        c.clustersGathered == 0 ? 0 : (c.clustersGathered - 1) * clusterBytes + lastBytes;
    for (const auto& row : rows) {
      EXPECT_EQ(row.chainDamaged, c.damaged);
      EXPECT_EQ(row.size, size);
      EXPECT_EQ(row.sectorCount, c.damaged ? 0 : c.clustersGathered * c.layout.k);
    }
    if (c.damaged) {
      EXPECT_EQ(errorOf([&] { fs.read(rows[0]); }), "damaged cluster chain in CHAIN.DAT");
    } else {
      EXPECT_EQ(fs.read(rows[0]).size(), size);
    }
    EXPECT_EQ(fs.read(rows[1]).size(), size);
  }
}

// A chain into a cluster whose sectors lie beyond the disk: the listing marks
// the row, reading names the cluster.
TEST(Dos4Fs, ClusterBeyondTheDisk) {
  Dos4Disk disk(kSingle);
  // The geometry claims more sectors than the image has.
  Dos4Geometry g = disk.geometry();
  g.sectorCount = 1040;
  disk.slot(0, 0x40, 0, 20, "FAR     DAT");
  disk.link(20, 150); // the map byte of 150 lies in the zero padding: last cluster
  Dos4Fs fs(disk.image, g);
  auto rows = fs.list(false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].chainDamaged);
  EXPECT_EQ(rows[0].sectorCount, 0u);
  EXPECT_EQ(errorOf([&] { fs.read(rows[0]); }), "cluster 150 out of range");
}

// Slot flags, order and positions; flag 0 ends the directory.
TEST(Dos4Fs, DirectorySlots) {
  Dos4Disk disk(kSingle);
  struct SlotDef {
    std::uint32_t index;
    std::uint8_t flag;
    const char* name11;
  };
  const SlotDef slots[] = {
      {0, 0x40, "PLAIN   COM"}, {1, 0x60, "LOCKED  COM"}, {2, 0x80, "DELETED COM"},
      {3, 0xA0, "DELLOCK COM"}, {4, 0x41, "OPEN    COM"}, {5, 0x81, "DELOPEN COM"},
      {6, 0x40, "A%B/C   X* "}, {7, 0x40, "SECOND  SEC"}, {8, 0x42, "NINTH   BIN"},
  };
  for (const auto& s : slots) {
    disk.slot(s.index, s.flag, 0, 20, s.name11);
  }
  disk.link(20, 0);
  disk.slot(10, 0x40, 0, 20, "AFTEREND   "); // behind the empty slot 9
  disk.slot(87, 0x40, 0, 20, "LASTSLOT   ");
  auto fs = disk.fs();

  struct Row {
    const char* path;
    std::uint32_t dirIndex;
    bool deleted;
    bool locked;
  };
  // Names reach the host through the shared name conversion.
  const std::uint8_t odd[] = {'A', '%', 'B', '/', 'C', ' ', ' ', ' ', 'X', '*', ' '};
  const std::string oddName = atariToHostName(odd, odd + 8);
  const std::vector<Row> live = {
      {"PLAIN.COM", 0, false, false},     {"LOCKED.COM", 1, false, true},
      {oddName.c_str(), 6, false, false}, {"SECOND.SEC", 7, false, false},
      {"NINTH.BIN", 8, false, false},
  };
  const std::vector<Row> all = {
      {"PLAIN.COM", 0, false, false},  {"LOCKED.COM", 1, false, true},
      {"DELETED.COM", 2, true, false}, {"DELLOCK.COM", 3, true, false},
      {"DELOPEN.COM", 5, true, false}, {oddName.c_str(), 6, false, false},
      {"SECOND.SEC", 7, false, false}, {"NINTH.BIN", 8, false, false},
  };
  for (bool showDeleted : {false, true}) {
    SCOPED_TRACE(showDeleted);
    const auto& want = showDeleted ? all : live;
    auto rows = fs.list(showDeleted);
    ASSERT_EQ(rows.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(rows[i].path, want[i].path);
      EXPECT_EQ(rows[i].path, rows[i].name);
      EXPECT_EQ(rows[i].dirLocator, 0u);
      EXPECT_EQ(rows[i].dirIndex, want[i].dirIndex) << want[i].path;
      EXPECT_EQ(rows[i].isDeleted, want[i].deleted) << want[i].path;
      EXPECT_EQ(rows[i].isLocked, want[i].locked) << want[i].path;
      EXPECT_FALSE(rows[i].isDirectory);
      EXPECT_EQ(rows[i].time, DateTime{});
    }
  }
  // Slot 87 is the last one of the eleven directory sectors; slot 88 would
  // be the VTOC.
  disk.slot(9, 0x40, 0, 20, "NOGAP      ");
  disk.slot(10, 0, 0, 0, "           ");
  for (std::uint32_t i = 10; i < 87; ++i) {
    disk.slot(i, 0x40, 0, 20, "FILLER     ");
  }
  auto full = fs.list(false);
  ASSERT_EQ(full.size(), 5u + 1u + 77u + 1u);
  EXPECT_EQ(full.back().path, "LASTSLOT");
  EXPECT_EQ(full.back().dirIndex, 87u);
  FileEntry past = full.back();
  past.dirIndex = 88;
  EXPECT_EQ(errorOf([&] { fs.read(past); }), "directory entry out of range");
}

TEST(Dos4Fs, WritesAreRefusedAndChangeNothing) {
  Dos4Disk disk(kSingle);
  disk.slot(0, 0x40, 0, 20, "FILE    DAT");
  disk.link(20, 0);
  auto fs = openFileSystem(disk.image);
  const Bytes before = disk.image.imageBytes();
  const FileEntry row = fs->list(false).at(0);
  EXPECT_EQ(writeRefusals(*fs, row),
            std::vector<std::string>(6, "Atari DOS 4 disks are read-only"));
  EXPECT_EQ(disk.image.imageBytes(), before);
}

// Random directory and VTOC bytes: listing and reading either work or fail
// with an AtrError, and never run away.
TEST(Dos4Fs, RandomDirectoriesAndMapsAreSurvived) {
  std::mt19937 random(4);
  for (const Layout& layout : {kSingle, kEnhanced92, kDouble, kDoubleLarge}) {
    for (int round = 0; round < 10; ++round) {
      Dos4Disk disk(layout);
      // The first sixteen slots and the whole VTOC.
      std::vector<std::uint32_t> sectors = {layout.dirSector, layout.dirSector + 1};
      for (std::uint32_t i = 0; i < layout.vtocSectors; ++i) {
        sectors.push_back(layout.vtocSector + i);
      }
      for (std::uint32_t n : sectors) {
        for (auto& b : disk.image.sector(n)) {
          b = static_cast<std::uint8_t>(random());
        }
      }
      Dos4Geometry g = disk.geometry();
      if (round == 0) {
        g.sectorCount += 600; // a geometry that promises sectors the image lacks
      }
      Dos4Fs fs(disk.image, g);
      for (const auto& row : fs.list(true)) {
        try {
          Bytes data = fs.read(row);
          EXPECT_LE(data.size(), 256u * layout.k * layout.sectorSize);
        } catch (const AtrError&) {
        }
      }
    }
  }
}

// The DOS 4 master disk: its files with their clusters, read back byte for
// byte from the sectors the map names.
TEST(Dos4Fs, MasterDisk) {
  const std::filesystem::path path =
      std::filesystem::path(ZORVA_TESTDATA) / "dos4" / "dos4_master.atr";
  if (!std::filesystem::exists(path)) {
    GTEST_SKIP() << "missing " << path;
  }
  DiskImage image;
  image.open(path.u16string());
  auto fs = openFileSystem(image);
  ASSERT_NE(dynamic_cast<Dos4Fs*>(fs.get()), nullptr);
  EXPECT_EQ(fs->freeSectors(), 4u * 6);

  struct File {
    const char* path;
    std::uint32_t size;
    std::uint32_t clusters;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sectorRuns;
  };
  const std::vector<File> files = {
      {"QDOS.SYS", 4347, 6, {{1, 36}}},
      {"CONFIG.SYS", 1185, 2, {{37, 48}}},
      {"QDUP.SYS", 997, 2, {{49, 60}}},
      {"DISKUTIL.COM", 8231, 11, {{61, 126}}},
      {"QHELP.COM", 1031, 2, {{127, 138}}},
      {"GOBASIC.COM", 1854, 3, {{139, 156}}},
      {"READDOS2.COM", 1510, 2, {{157, 168}}},
      {"READDOS3.COM", 1654, 3, {{169, 186}}},
      {"REDIRECT.COM", 1518, 2, {{187, 198}}},
      {"SETPARAM.COM", 3707, 5, {{199, 228}}},
      {"RS232C.COM", 1153, 2, {{229, 240}}},
      {"QDOSEQU", 1834, 3, {{241, 258}}},
      // Clusters 66 and 67 hold the directory and the VTOC.
      {"QHELP.DAT", 53836, 71, {{259, 348}, {361, 696}}},
  };
  auto rows = fs->list(false);
  ASSERT_EQ(rows.size(), files.size());
  EXPECT_EQ(fs->list(true).size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const File& f = files[i];
    SCOPED_TRACE(f.path);
    EXPECT_EQ(rows[i].path, f.path);
    EXPECT_EQ(rows[i].size, f.size);
    EXPECT_EQ(rows[i].sectorCount, f.clusters * 6);
    EXPECT_FALSE(rows[i].chainDamaged);
    EXPECT_FALSE(rows[i].isLocked);
    EXPECT_EQ(rows[i].dirIndex, i);
    Bytes expected;
    for (auto [from, to] : f.sectorRuns) {
      for (std::uint32_t n = from; n <= to; ++n) {
        auto bytes = image.sector(n);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
      }
    }
    expected.resize(f.size);
    EXPECT_EQ(fs->read(rows[i]), expected);
  }
  // The program files are binary load files.
  for (const char* name : {"DISKUTIL.COM", "SETPARAM.COM", "RS232C.COM"}) {
    const FileEntry* row = findRow(rows, name);
    ASSERT_NE(row, nullptr);
    Bytes data = fs->read(*row);
    EXPECT_EQ(data[0], 0xFF);
    EXPECT_EQ(data[1], 0xFF);
  }
}
