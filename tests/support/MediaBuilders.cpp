#include "support/MediaBuilders.h"

#include "support/AtrBuilder.h"
#include "zx02/Zx02.h"

#include <algorithm>
#include <numeric>

namespace atr::test {

namespace {

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v);
  put16(b, at + 2, v >> 16);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

} // namespace

// ---- ATX ------------------------------------------------------------------------

Bytes atxFile(std::uint8_t density, const std::vector<AtxTrack>& tracks) {
  Bytes file(48, 0);
  std::copy_n("AT8X", 4, file.begin());
  put16(file, 4, 1);
  put16(file, 6, 1);
  file[18] = density;
  put32(file, 28, 48);
  for (const AtxTrack& t : tracks) {
    const std::uint32_t headerSize = 32;
    const std::uint32_t listSize = 8 + 8 * static_cast<std::uint32_t>(t.sectors.size());
    Bytes record(headerSize + listSize + 8, 0);
    record[8] = t.track;
    put16(record, 10, static_cast<std::uint32_t>(t.sectors.size()));
    put32(record, 20, headerSize);
    put32(record, headerSize, listSize);
    record[headerSize + 4] = 1; // sector list
    std::uint32_t dataStart = headerSize + listSize + 8;
    Bytes data;
    for (std::size_t i = 0; i < t.sectors.size(); ++i) {
      const AtxSector& s = t.sectors[i];
      std::size_t entry = headerSize + 8 + 8 * i;
      record[entry] = s.number;
      record[entry + 1] = s.status;
      if (!s.data.empty()) {
        put32(record, entry + 4, dataStart + static_cast<std::uint32_t>(data.size()));
        append(data, s.data);
      }
    }
    put32(record, headerSize + listSize, 8 + static_cast<std::uint32_t>(data.size()));
    append(record, data);
    record.resize(record.size() + 8, 0); // the empty chunk that ends the track
    put32(record, 0, static_cast<std::uint32_t>(record.size()));
    append(file, record);
  }
  put32(file, 32, static_cast<std::uint32_t>(file.size()));
  return file;
}

Bytes atxFromImage(const DiskImage& image) {
  std::uint8_t density = image.sectorSize == 256 ? 2 : image.sectorCount > 720 ? 1 : 0;
  std::uint32_t perTrack = density == 1 ? 26 : 18;
  std::vector<AtxTrack> tracks;
  for (std::uint32_t n = 1; n <= image.sectorCount; ++n) {
    std::uint32_t track = (n - 1) / perTrack;
    if (tracks.size() <= track) {
      tracks.push_back({static_cast<std::uint8_t>(track), {}});
    }
    auto sector = image.sector(n);
    Bytes data(sector.begin(), sector.end());
    data.resize(image.sectorSize, 0); // boot sectors of double density: full slots
    tracks.back().sectors.push_back(
        {static_cast<std::uint8_t>((n - 1) % perTrack + 1), 0, std::move(data)});
  }
  return atxFile(density, tracks);
}

// ---- CAS ------------------------------------------------------------------------

Bytes casFile(const std::vector<CasChunk>& chunks) {
  std::vector<CasChunk> all = {{"FUJI", {'t', 'e', 's', 't'}, 0}, {"baud", {}, 600}};
  all.insert(all.end(), chunks.begin(), chunks.end());
  Bytes file;
  for (const CasChunk& c : all) {
    Bytes header(8, 0);
    std::copy_n(c.id.begin(), std::min<std::size_t>(4, c.id.size()), header.begin());
    put16(header, 4, static_cast<std::uint32_t>(c.data.size()));
    put16(header, 6, c.aux);
    append(file, header);
    append(file, c.data);
  }
  return file;
}

CasChunk casRecord(std::uint8_t control, const Bytes& data) {
  Bytes record = {0x55, 0x55, control};
  append(record, data);
  record.resize(131, 0);
  unsigned sum = 0;
  for (std::uint8_t b : record) {
    sum += b;
    if (sum > 0xFF) {
      sum = (sum & 0xFF) + 1;
    }
  }
  record.push_back(static_cast<std::uint8_t>(sum));
  return {"data", record, 250};
}

std::vector<CasChunk> casTapeFile(const Bytes& contents) {
  std::vector<CasChunk> chunks;
  std::size_t at = 0;
  for (; at + 128 <= contents.size(); at += 128) {
    chunks.push_back(
        casRecord(0xFC, Bytes(contents.begin() + static_cast<std::ptrdiff_t>(at),
                              contents.begin() + static_cast<std::ptrdiff_t>(at + 128))));
  }
  if (at < contents.size()) {
    Bytes rest(contents.begin() + static_cast<std::ptrdiff_t>(at), contents.end());
    std::uint8_t used = static_cast<std::uint8_t>(rest.size());
    rest.resize(127, 0);
    rest.push_back(used);
    chunks.push_back(casRecord(0xFA, rest));
  }
  chunks.push_back(casRecord(0xFE, {}));
  return chunks;
}

CasChunk turboBlock(std::uint8_t flag, const Bytes& data, bool goodChecksum) {
  Bytes block = {flag};
  append(block, data);
  std::uint8_t x = 0;
  for (std::uint8_t b : block) {
    x ^= b;
  }
  block.push_back(goodChecksum ? x : static_cast<std::uint8_t>(x ^ 0x01));
  return {"pwmd", block, 0};
}

CasChunk turboHeader(std::uint8_t type, std::string_view name10, std::uint16_t load,
                     std::uint16_t length, std::uint16_t run, bool goodChecksum) {
  Bytes h(17, ' ');
  h[0] = type;
  std::copy_n(name10.begin(), std::min<std::size_t>(10, name10.size()), h.begin() + 1);
  put16(h, 11, load);
  put16(h, 13, length);
  put16(h, 15, run);
  return turboBlock(0x00, h, goodChecksum);
}

// ---- NoDOS ------------------------------------------------------------------------

DiskImage noDosDisk(std::uint8_t bootSectors, std::uint32_t sectors, bool highSpeed) {
  DiskImage image = blankImage(sectors, 128);
  Bytes boot(bootSectors * 128u, 0xEA); // NOPs as filler code
  boot[0] = 0;
  boot[1] = bootSectors;
  put16(boot, 2, 0x0700 - bootSectors * 128u);
  put16(boot, 4, 0x0700 - bootSectors * 128u + 6);
  if (highSpeed) {
    Bytes code = {0xA9, 0x3F, 0x8D, 0x02, 0x03};
    std::copy(code.begin(), code.end(), boot.begin() + 20);
  }
  std::copy_n("NoDOS", 5, boot.end() - 5);
  std::uint8_t x = 0x5A;
  for (std::size_t i = 0; i < boot.size(); ++i) {
    if (i != boot.size() - 6) {
      x ^= boot[i];
    }
  }
  boot[boot.size() - 6] = x;
  putStream(image, 1, boot);
  return image;
}

void putPicture(DiskImage& image) {
  std::uint32_t first = image.sector(1)[1] + 1u;
  Bytes area(1024, 0);
  for (std::size_t i = 0; i < 960; ++i) {
    area[i] = static_cast<std::uint8_t>(i % 64 + 1);
  }
  std::copy_n("NoDOS screen", 12, area.begin() + 960);
  putStream(image, first, area);
}

void putStream(DiskImage& image, std::uint32_t first, const Bytes& stream) {
  for (std::size_t at = 0; at < stream.size(); at += 128) {
    auto sector = image.sector(first + static_cast<std::uint32_t>(at / 128));
    std::size_t n = std::min<std::size_t>(128, stream.size() - at);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, sector.begin());
  }
}

Bytes word(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

Bytes segment(std::uint16_t start, const Bytes& data) {
  Bytes out = word(start);
  append(out, word(static_cast<std::uint16_t>(start + data.size() - 1)));
  append(out, data);
  return out;
}

Bytes compressedSegment(std::uint16_t at, const Bytes& data) {
  Bytes out = {0, 0};
  append(out, word(at));
  append(out, zx02Compress(data, kZx02OffsetLimit));
  return out;
}

Bytes streamPreamble(std::uint16_t run) {
  Bytes basicOff(63, 0xEA);
  basicOff.back() = 0x60;
  return concat({{0xFF, 0xFF},
                 segment(0x02E0, word(run)),
                 segment(0x0600, basicOff),
                 segment(0x02E2, word(0x0600))});
}

Bytes endMark() { return {0, 0, 0, 0}; }

Bytes xexProgram(std::uint16_t start, const Bytes& code) {
  return concat({{0xFF, 0xFF}, segment(start, code), segment(0x02E0, word(start))});
}

Bytes menuSegment(const std::vector<std::pair<std::uint16_t, std::string>>& programs) {
  Bytes menu(153 + 40 + 960, 0);
  menu[0] = 0x4C; // JMP to the menu code
  put16(menu, 1, 0x0700 + 153);
  std::copy_n("MENU", 4, menu.begin() + 3);
  put16(menu, 7, 0x0500);
  put16(menu, 9, 0x0580);
  menu[11] = 0xFF;
  menu[12] = static_cast<std::uint8_t>(programs.size());
  for (std::size_t i = 0; i < programs.size(); ++i) {
    menu[13 + i] = static_cast<std::uint8_t>(programs[i].first);
    menu[23 + i] = static_cast<std::uint8_t>(programs[i].first >> 8);
    const std::string& name = programs[i].second;
    std::copy_n(name.begin(), std::min<std::size_t>(12, name.size()), menu.begin() + 33 + 12 * i);
  }
  return segment(0x0700, menu);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    append(out, p);
  }
  return out;
}

Bytes counting(std::size_t n, std::uint8_t from) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

Program plainProgram(std::string name, std::uint16_t start, std::size_t length) {
  Bytes x = xexProgram(start, counting(length, static_cast<std::uint8_t>(start >> 8)));
  return {std::move(name), x, x};
}

Program packedProgram(std::string name, std::uint16_t start, std::size_t length) {
  Bytes data(length, static_cast<std::uint8_t>(start >> 8));
  Bytes body = concat({{0xFF, 0xFF}, compressedSegment(start, data), segment(0x02E0, word(start))});
  Bytes xex = concat({{0xFF, 0xFF}, segment(start, data), segment(0x02E0, word(start))});
  return {std::move(name), body, xex};
}

namespace {

std::uint32_t lastSectorOf(std::uint32_t first, const Bytes& stream) {
  return first + static_cast<std::uint32_t>((stream.size() - 1) / 128);
}

} // namespace

BuiltNoDosDisk layOutNoDosDisk(const NoDosLayout& l) {
  BuiltNoDosDisk out;
  out.disk = noDosDisk(l.bootSectors, l.sectors, l.highSpeed);
  if (l.picture) {
    putPicture(out.disk);
  }
  out.firstStream = l.bootSectors + 1u + (l.picture ? 8u : 0u);
  if (!l.intro && l.programs.size() == 1) {
    Bytes stream = concat({streamPreamble(0x2000), l.programs[0].streamBody, endMark()});
    putStream(out.disk, out.firstStream, stream);
    out.menuLast = lastSectorOf(out.firstStream, stream);
    return out;
  }
  auto menuStream = [&](const std::vector<std::pair<std::uint16_t, std::string>>& table) {
    Bytes s = streamPreamble(0x0700);
    if (l.intro) {
      s = concat({s, *l.intro, segment(0x02E0, concat({word(0x0700), word(0x3000)})),
                  segment(0x02E2, word(0x0699))});
    }
    return concat({s, {0xFF, 0xFF}, menuSegment(table), endMark()});
  };
  std::vector<std::pair<std::uint16_t, std::string>> table;
  for (const Program& p : l.programs) {
    table.push_back({0, p.menuName});
  }
  out.menuLast = lastSectorOf(out.firstStream, menuStream(table));
  std::uint32_t next = out.menuLast + 1;
  for (std::size_t i = 0; i < l.programs.size(); ++i) {
    Bytes stream =
        concat({{0xFF, 0xFF}, segment(0x02E0, word(0x2000)), l.programs[i].streamBody, endMark()});
    table[i].first = static_cast<std::uint16_t>(next);
    putStream(out.disk, next, stream);
    out.programFirst.push_back(next);
    out.programLast.push_back(lastSectorOf(next, stream));
    next = out.programLast.back() + 1;
  }
  putStream(out.disk, out.firstStream, menuStream(table));
  return out;
}

Bytes menuProgramXex(const BuiltNoDosDisk& built, const NoDosLayout& l) {
  std::vector<std::pair<std::uint16_t, std::string>> table;
  for (std::size_t i = 0; i < l.programs.size(); ++i) {
    table.push_back({static_cast<std::uint16_t>(built.programFirst[i]), l.programs[i].menuName});
  }
  return concat({{0xFF, 0xFF}, menuSegment(table)});
}

} // namespace atr::test
