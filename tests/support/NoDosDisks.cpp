#include "support/NoDosDisks.h"

#include "nodos/Preamble.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"
#include "support/AtariFixtures.h"

#include <algorithm>
#include <string>

namespace zorva_test {

namespace {

using atr::Bytes;

constexpr int kMenuResource = 247;
constexpr std::uint16_t kMenuAddress = 0x0700;
constexpr std::size_t kScreenSize = 960;
constexpr std::size_t kNameSlot = 12;

void word(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::uint32_t sectorsFor(std::size_t bytes) {
  return static_cast<std::uint32_t>((bytes + 127) / 128);
}

} // namespace

Bytes packablePattern(std::size_t size, unsigned seed) {
  Bytes out(size);
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    const unsigned kind = (i / 64) % 3;
    out[i] = kind == 0 ? static_cast<std::uint8_t>(x >> 24)
                       : (kind == 1 ? static_cast<std::uint8_t>(i / 16) : out[i - 64]);
  }
  return out;
}

XexWriter& XexWriter::pair() {
  bytes_.push_back(0xFF);
  bytes_.push_back(0xFF);
  return *this;
}

XexWriter& XexWriter::segment(std::uint16_t start, std::span<const std::uint8_t> data) {
  word(bytes_, start);
  word(bytes_, start + data.size() - 1);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  return *this;
}

XexWriter& XexWriter::packed(std::uint16_t start, std::span<const std::uint8_t> zx02) {
  word(bytes_, 0);
  word(bytes_, start);
  bytes_.insert(bytes_.end(), zx02.begin(), zx02.end());
  return *this;
}

XexWriter& XexWriter::init(std::uint16_t address) {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(address),
                               static_cast<std::uint8_t>(address >> 8)};
  return segment(0x02E2, data);
}

XexWriter& XexWriter::run(std::uint16_t address) {
  const std::uint8_t data[] = {static_cast<std::uint8_t>(address),
                               static_cast<std::uint8_t>(address >> 8)};
  return segment(0x02E0, data);
}

// --- ZX02 streams ---------------------------------------------------------------

void Zx02Writer::bit(int value) {
  if (bitMask_ == 0) {
    bitByte_ = out_.size();
    out_.push_back(0);
    bitMask_ = 0x80;
  }
  if (value) {
    out_[bitByte_] |= static_cast<std::uint8_t>(bitMask_);
  }
  bitMask_ >>= 1;
}

void Zx02Writer::elias(int value, int firstControl) {
  int top = 0;
  while ((value >> (top + 1)) != 0) {
    ++top;
  }
  bool first = true;
  for (int i = top - 1; i >= 0; --i) {
    if (!(first && firstControl >= 0)) {
      bit(1);
    }
    first = false;
    bit((value >> i) & 1);
  }
  if (!(first && firstControl >= 0)) {
    bit(0);
  }
}

Zx02Writer& Zx02Writer::literal(std::span<const std::uint8_t> bytes) {
  if (!out_.empty()) {
    bit(0); // after a copy: literal
  }
  elias(static_cast<int>(bytes.size()));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

Zx02Writer& Zx02Writer::lastOffset(int length) {
  bit(0); // after a literal: copy from the last offset
  elias(length);
  return *this;
}

Zx02Writer& Zx02Writer::newOffset(int offset, int length) {
  bit(1);
  const int h = length == 1 ? 256 : length - 1;
  elias((offset - 1) / 128 + 1);
  const int firstControl = h > 1 ? 1 : 0;
  out_.push_back(static_cast<std::uint8_t>((((offset - 1) % 128) << 1) | firstControl));
  elias(h, firstControl);
  return *this;
}

Bytes Zx02Writer::finish() {
  bit(1);
  elias(256);
  return out_;
}

// --- disks ----------------------------------------------------------------------

NoDosDisk layNoDosDisk(const NoDosLayout& layout, std::span<const NoDosProgram> programs) {
  NoDosDisk disk;
  atr::LoaderResource& loader = disk.loader;
  loader = atr::loadLoaderResource(layout.loaderId);
  const std::uint32_t b = static_cast<std::uint32_t>(loader.bootSectors());
  const bool picture = !layout.picture.empty();
  const bool menu = layout.menu || programs.size() > 1;
  loader.relocate(layout.page);
  if (!layout.flash) {
    loader.disableFlash();
  }
  if (loader.spinnerVariable != 0 && !layout.loadingDisplay) {
    loader.disableSpinner();
  }
  if (picture) {
    loader.setFirstSector(static_cast<std::uint16_t>(b + 8));
  }
  loader.setCheckByte();

  const int spinner = layout.loadingDisplay ? layout.spinnerPosition : -1;
  const int barAt = layout.loadingDisplay ? layout.barPosition : -1;
  const int barCells = layout.loadingDisplay ? layout.barLength : 0;
  const int pictureSector = picture ? static_cast<int>(b + 1) : 0;
  struct Built {
    Bytes bytes;
    atr::ProgressPatch progress;
  };
  std::vector<Built> streams;
  auto finish = [](Built& s, std::span<const std::uint8_t> body) {
    s.bytes.insert(s.bytes.end(), body.begin(), body.end());
    s.bytes.insert(s.bytes.end(), 4, 0); // the end mark
  };

  std::size_t menuData = 0;
  if (menu) {
    Built m;
    atr::writePreamble(m.bytes, kMenuAddress, true, layout.loadingDisplay && !picture,
                       pictureSector, spinner, barAt, barCells, loader, m.progress);
    const std::span<const std::uint8_t> code = atr::platform::findResource(kMenuResource);
    Bytes segment(code.begin(), code.end());
    segment.resize(segment.size() + kScreenSize);
    // A menu screen of its own: a title row and one row per program.
    const char* title = "NODOS TEST MENU";
    auto put = [&](std::size_t at, const std::string& text) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        segment[code.size() + at + i] = static_cast<std::uint8_t>(text[i] - 0x20);
      }
    };
    put(12, title);
    for (std::size_t i = 0; i < programs.size(); ++i) {
      // The key in inverse video, then the name.
      put(40 * (2 + i) + 2, std::to_string((i + 1) % 10) + "  " + programs[i].name);
      segment[code.size() + 40 * (2 + i) + 2] |= 0x80;
    }
    disk.menuScreen = static_cast<std::uint16_t>(kMenuAddress + code.size());
    Bytes body{0xFF, 0xFF};
    word(body, kMenuAddress);
    word(body, kMenuAddress + segment.size() - 1);
    menuData = m.bytes.size() + body.size();
    body.insert(body.end(), segment.begin(), segment.end());
    finish(m, body);
    streams.push_back(std::move(m));
  }
  for (const NoDosProgram& p : programs) {
    Built s;
    atr::writePreamble(s.bytes, p.runAddress, !menu, layout.loadingDisplay && !(picture && !menu),
                       menu ? 0 : pictureSector, spinner, barAt, barCells, loader, s.progress);
    finish(s, p.xex);
    streams.push_back(std::move(s));
  }

  // Sectors: each stream from a fresh sector, one after the other.
  std::uint32_t next = b + 1 + (picture ? 8 : 0);
  for (const Built& s : streams) {
    disk.streams.push_back({next, next + sectorsFor(s.bytes.size()) - 1});
    next = disk.streams.back().last + 1;
  }
  if (next - 1 > layout.sectors) {
    throw atr::AtrError("test disk too small");
  }
  if (menu) {
    Bytes& m = streams[0].bytes;
    const std::uint16_t resume =
        static_cast<std::uint16_t>(layout.page * 256 + loader.resumeOffset);
    m[menuData + 7] = static_cast<std::uint8_t>(resume);
    m[menuData + 8] = static_cast<std::uint8_t>(resume >> 8);
    m[menuData + 9] = static_cast<std::uint8_t>(loader.sectorVariable);
    m[menuData + 10] = static_cast<std::uint8_t>(loader.sectorVariable >> 8);
    m[menuData + 11] = loader.stackValue;
    m[menuData + 12] = static_cast<std::uint8_t>(programs.size());
    for (std::size_t i = 0; i < programs.size(); ++i) {
      const std::uint32_t first = disk.streams[i + 1].first;
      m[menuData + 13 + i] = static_cast<std::uint8_t>(first);
      m[menuData + 23 + i] = static_cast<std::uint8_t>(first >> 8);
      const std::string& name = programs[i].name;
      std::copy_n(name.begin(), std::min(name.size(), kNameSlot),
                  m.begin() + static_cast<std::ptrdiff_t>(menuData + 33 + kNameSlot * i));
    }
  }
  Bytes screen = layout.picture;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    atr::setProgressParameters(streams[i].bytes, streams[i].progress, disk.streams[i].first,
                               disk.streams[i].last, screen);
  }

  disk.atr = blankAtr(layout.sectors);
  putSectors(disk.atr, 1, loader.bootCode);
  if (picture) {
    Bytes area = screen;
    area.resize(1024);
    const char* marker = "NoDOS screen";
    std::copy_n(marker, 12, area.begin() + kScreenSize);
    putSectors(disk.atr, b + 1, area);
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    putSectors(disk.atr, disk.streams[i].first, streams[i].bytes);
  }
  return disk;
}

} // namespace zorva_test
