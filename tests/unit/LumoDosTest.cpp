// LumoDOS on the simulated Atari.
#include "atari/Assembled.h"
#include "atari/AtariMachine.h"
#include "fs/FileSystem.h"
#include "support/Dos2Disks.h"
#include "support/TempDir.h"
#include "templates/NewImage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace {

using atr::Bytes;
using atr::sim::AtariMachine;
using atr::sim::describe;
using atr::sim::StopReason;

atr::sim::Assembled fixture(const std::string& name) {
  return atr::sim::loadAssembled(std::string(ZORVA_LUMODOS_FIXTURES) + "/" + name);
}
atr::sim::Assembled dos(const std::string& key) {
  return atr::sim::loadAssembled(std::string(ZORVA_LUMODOS_DIR) + "/lumodos_" + key);
}

atr::DiskImage templateDisk(const std::string& key) {
  atr::test::TempDir dir;
  atr::createFromTemplate(key, dir.host("new.atr"), u"");
  atr::DiskImage image;
  image.open(dir.host("new.atr"));
  return image;
}

void addSegment(Bytes& xex, std::uint16_t start, std::span<const std::uint8_t> bytes) {
  std::uint16_t end = static_cast<std::uint16_t>(start + bytes.size() - 1);
  for (std::uint16_t v : {start, end}) {
    xex.push_back(static_cast<std::uint8_t>(v));
    xex.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  xex.insert(xex.end(), bytes.begin(), bytes.end());
}

Bytes autorunXex(const atr::sim::Assembled& program) {
  Bytes xex{0xFF, 0xFF};
  addSegment(xex, program.origin, program.bytes);
  std::uint16_t init = program.label("init");
  std::uint16_t run = program.label("run");
  Bytes i{static_cast<std::uint8_t>(init), static_cast<std::uint8_t>(init >> 8)};
  Bytes r{static_cast<std::uint8_t>(run), static_cast<std::uint8_t>(run >> 8)};
  addSegment(xex, 0x02E2, i);
  addSegment(xex, 0x02E0, r);
  return xex;
}

TEST(LumoDos, Smoke) {
  for (const char* key : {"lumodosr", "lumodosrw8ed", "lumodos2rw8_720khs"}) {
    SCOPED_TRACE(key);
    auto image = templateDisk(key);
    auto fs = atr::openFileSystem(image);
    std::cout << fs->dosName() << " free " << fs->freeSectors() << "\n";
    auto program = fixture("lumo_autorun");
    fs->addFile("", "START.AR0", autorunXex(program), {});
    fs->addFile("", "OTHER.TXT", Bytes(300, 'x'), {});
    fs.reset();
    AtariMachine m;
    m.attachDisk(1, image);
    auto t0 = std::chrono::steady_clock::now();
    m.powerOn();
    auto r = m.runUntilPc(0xC050, 100'000'000);
    auto t1 = std::chrono::steady_clock::now();
    std::cout << describe(r) << " in " << std::chrono::duration<double>(t1 - t0).count() << " s\n";
    std::cout << m.screenText() << "\n";
    std::cout << "init " << int(m.peek(program.label("initcalls"))) << " run "
              << int(m.peek(program.label("runcalls"))) << " open "
              << int(m.peek(program.label("openstatus"))) << " get "
              << int(m.peek(program.label("getstatus"))) << " memlo " << std::hex
              << m.peekWord(0x2E7) << " memend " << dos(key).label("memend") << std::dec << "\n";
  }
}

} // namespace
