#include "nodos/LoaderResource.h"

#include "image/LittleEndian.h"
#include "nodos/NoDosFormat.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"

namespace atr {
namespace {

constexpr std::size_t kSectorSize = 128;
constexpr std::size_t kTrailerFixed = 15;
constexpr std::uint8_t kNop = 0xEA;
constexpr std::size_t kPatchWidth = 3; // the flash and spinner instructions

[[noreturn]] void missing() { throw AtrError("NoDOS loader resource missing"); }

void nop(Bytes& code, std::size_t at) {
  for (std::size_t i = 0; i < kPatchWidth; ++i) {
    le::put8(code, at + i, kNop);
  }
}

} // namespace

LoaderResource parseLoaderResource(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 3) {
    missing();
  }
  const std::size_t sectors = bytes[1];
  if (sectors < 2 || sectors > 7) {
    missing();
  }
  const std::size_t boot = sectors * kSectorSize;
  if (bytes.size() <= boot) {
    missing();
  }
  const std::size_t k = bytes[boot];
  if (bytes.size() != boot + kTrailerFixed + 2 * k) {
    missing();
  }
  LoaderResource r;
  r.bootCode.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(boot));
  const std::span<const std::uint8_t> t = bytes.subspan(boot + 1);
  for (std::size_t i = 0; i < k; ++i) {
    r.relocations.push_back(le::u16(t, 2 * i));
  }
  const std::size_t at = 2 * k;
  r.flashOffset = le::u8(t, at);
  r.resumeOffset = le::u8(t, at + 1);
  r.sectorVariable = le::u16(t, at + 2);
  r.stackValue = le::u8(t, at + 4);
  r.reentryAddress = le::u16(t, at + 5);
  r.spinnerCallOffset = le::u8(t, at + 7);
  r.spinnerVariable = le::u16(t, at + 8);
  r.sectorPatchOffset = le::u16(t, at + 10);
  r.progressVariables = le::u16(t, at + 12);

  // Every patch point must lie in the code before the check byte.
  const std::size_t code = boot - kNoDosCheckByteFromEnd;
  for (std::uint16_t offset : r.relocations) {
    if (offset >= code) {
      missing();
    }
  }
  if (r.flashOffset + kPatchWidth > code || r.sectorPatchOffset + 2u > code ||
      r.spinnerCallOffset + kPatchWidth > code) {
    missing();
  }
  return r;
}

LoaderResource loadLoaderResource(int id) {
  return parseLoaderResource(platform::findResource(id));
}

void LoaderResource::relocate(int page) {
  for (std::uint16_t offset : relocations) {
    bootCode[offset] = static_cast<std::uint8_t>(bootCode[offset] + page - 4);
  }
}

void LoaderResource::disableFlash() { nop(bootCode, flashOffset); }

void LoaderResource::disableSpinner() {
  if (spinnerCallOffset != 0) {
    nop(bootCode, spinnerCallOffset);
  }
}

void LoaderResource::setFirstSector(std::uint16_t sector) {
  le::put16(bootCode, sectorPatchOffset, sector);
}

void LoaderResource::setCheckByte() {
  bootCode[bootCode.size() - kNoDosCheckByteFromEnd] = noDosCheckByte(bootCode);
}

} // namespace atr
