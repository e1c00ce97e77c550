#pragma once
// The NoDOS disk layout: a bootable disk without a DOS. A small loader in the
// first B sectors (2 to 7) is booted by the operating system and reads XEX
// programs from consecutive sectors. The reader of such disks, the builder and
// the loaders' host side all take the layout from here.
//
//   sectors 1..B      boot area: flags 0, B, load address, init address, the
//                     loader; byte B*128-6 is the check byte, the last five
//                     bytes read "NoDOS"
//   sectors B+1..B+8  loading picture, only when given: 960 screen codes, then
//                     "NoDOS screen" (bytes 64..75 of sector B+8), then zeros
//   next sector on    the first stream: the only program, or the menu
//   then              one stream per menu program, each from a fresh sector
//
// Every sector is 128 bytes. A stream is an XEX-like byte sequence: $FF $FF,
// then segments (start, end, end - start + 1 data bytes), with $FF $FF pairs
// allowed between them. Two headers with start $0000 are special: end $0000
// is the end mark that runs the program through RUNAD; end A != 0 starts a
// compressed segment whose ZX02 data follows at once and decodes to the bytes
// loaded from A upward (never past $FFFF).
//
// A stream starts with a preamble written by the builder (RUNAD preset, the
// BASIC-off INIT, optionally the loading display's INIT); the program's own
// XEX file follows from the first $FF $FF that stands where a segment header
// would.
#include "image/DiskImage.h"
#include "platform/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace atr {

// ---- geometry ---------------------------------------------------------------

inline constexpr std::uint32_t kNoDosSectorSize = 128;
inline constexpr std::uint32_t kNoDosMinSectors = 9;
inline constexpr std::uint8_t kNoDosMinBootSectors = 2;
inline constexpr std::uint8_t kNoDosMaxBootSectors = 7;

// ---- boot area --------------------------------------------------------------

// The last bytes of the boot area.
inline constexpr std::string_view kNoDosMarker = "NoDOS";
// Offset of the check byte counted back from the end of the boot area.
inline constexpr std::size_t kNoDosCheckByteFromEnd = 6;
// The XOR of the whole boot area, check byte included.
inline constexpr std::uint8_t kNoDosBootXor = 0x5A;
// LDA #$3F / STA $0302: found only in the boot area of the high-speed loaders.
inline constexpr std::uint8_t kNoDosHighSpeedCode[] = {0xA9, 0x3F, 0x8D, 0x02, 0x03};

// ---- loading picture --------------------------------------------------------

inline constexpr std::uint32_t kNoDosPictureSectors = 8;
inline constexpr std::size_t kNoDosPictureBytes = 960; // 24 rows of 40 screen codes
inline constexpr std::string_view kNoDosScreenMarker = "NoDOS screen";
// Where the marker sits in the last sector of the picture area.
inline constexpr std::size_t kNoDosScreenMarkerAt = kNoDosPictureBytes % kNoDosSectorSize;

// ---- streams ------------------------------------------------------------------

inline constexpr std::uint16_t kRunad = 0x02E0;
inline constexpr std::uint16_t kInitad = 0x02E2;
// The BASIC-off INIT routine of the preamble ($0600-$063E).
inline constexpr std::uint16_t kNoDosBasicOffAddress = 0x0600;
inline constexpr std::size_t kNoDosBasicOffLength = 63;
// The loading display's INIT routine starts here and ends at $06FF at the latest.
inline constexpr std::uint16_t kNoDosLoadingInitAddress = 0x0640;
inline constexpr std::uint16_t kNoDosLoadingInitLast = 0x06FF;
// A rebuilt program larger than this cannot come from a NoDOS disk: the
// packer takes no program file above it.
inline constexpr std::size_t kNoDosMaxFileSize = 16u * 1024u * 1024u;

// ---- menu segment -------------------------------------------------------------
// Loaded at $0700; the table below is its first 153 bytes, followed by the
// menu code and, in the last 960 bytes, the menu screen.

inline constexpr std::uint16_t kNoDosMenuAddress = 0x0700;
inline constexpr std::string_view kNoDosMenuMarker = "MENU";
inline constexpr std::size_t kMenuMarkerAt = 3;
inline constexpr std::size_t kMenuResumeAt = 7;         // loader's resume address
inline constexpr std::size_t kMenuSectorVariableAt = 9; // loader's current-sector variable
inline constexpr std::size_t kMenuStackAt = 11;         // stack pointer for the jump back
inline constexpr std::size_t kMenuCountAt = 12;         // N, 1 to 10
inline constexpr std::size_t kMenuSectorLowAt = 13;     // first sectors, low bytes
inline constexpr std::size_t kMenuSectorHighAt = 23;    // first sectors, high bytes
inline constexpr std::size_t kMenuNamesAt = 33;         // "NAME.EXT", zero-padded
inline constexpr std::size_t kMenuNameLength = 12;
inline constexpr std::size_t kMenuMaxPrograms = 10;
inline constexpr std::size_t kMenuTableSize = 153;
inline constexpr std::size_t kMenuScreenBytes = 960;

// ---- reading ------------------------------------------------------------------

// An ATR image (not ATX or CAS) of at least 9 sectors whose sector 1 starts
// with 0 and a boot sector count B of 2 to 7, and whose sector B holds
// "NoDOS" at bytes 123 to 127.
bool isNoDosDisk(const DiskImage& image);

// The check byte that makes the XOR of the whole boot area $5A; the byte's
// present value in bootArea does not matter.
std::uint8_t noDosCheckByte(std::span<const std::uint8_t> bootArea);

// B, byte 1 of sector 1.
std::uint8_t noDosBootSectors(const DiskImage& image);
// Sector B + 8 exists and holds "NoDOS screen" at bytes 64 to 75.
bool hasNoDosPicture(const DiskImage& image);
// Where the first stream starts: B + 9 with a picture, else B + 1.
std::uint32_t noDosFirstStreamSector(const DiskImage& image);

struct NoDosStream {
  std::uint32_t firstSector = 0;
  std::uint32_t lastSector = 0;
  bool compressed = false; // at least one compressed segment was met
  Bytes xex;               // the program's XEX file, compressed segments decoded
};

// Reads the stream from firstSector up to its end mark (or the disk's end):
// skips the preamble and rebuilds the program's XEX file byte for byte.
// Fails with "damaged NoDOS disk" or "damaged NoDOS disk (ZX02 data)".
NoDosStream readNoDosStream(const DiskImage& image, std::uint32_t firstSector);

struct NoDosMenu {
  std::size_t programStart = 0; // where MENU.XEX begins in the rebuilt stream
  Bytes table;                  // the first 153 bytes of the menu segment
};

// The menu segment of a rebuilt first stream: a segment at $0700, longer than
// 152 bytes, with "MENU" at data bytes 3 to 6 and N between 1 and 10.
std::optional<NoDosMenu> findNoDosMenu(std::span<const std::uint8_t> xex);

// The intro before the menu: the position of the segment $02E0-$02E3 whose
// first word is $0700, searched among the segments before menuStart.
std::optional<std::size_t> findNoDosIntroEnd(std::span<const std::uint8_t> xex,
                                             std::size_t menuStart);

// Menu table fields of program i (0-based).
std::uint32_t noDosMenuProgramSector(std::span<const std::uint8_t> table, std::size_t i);
// The name bytes as stored, up to 12, ending at a zero byte.
std::string noDosMenuProgramName(std::span<const std::uint8_t> table, std::size_t i);

} // namespace atr
