#pragma once
// The NoDOS builder: XEX programs, an optional menu text and an optional
// loading picture become a bootable disk without a DOS. Everything that could
// make the disk fail on the Atari is checked first; what would only spoil it
// (an INIT routine that writes into the loader's memory, a program loaded
// over the loading picture) comes back as warnings.
#include "platform/Platform.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace atr {

struct NoDosOptions {
  bool loadingDisplay = true;       // "Loading /" with spinner and bar, or both inside the picture
  bool flash = true;                // the background colour changes with every sector read
  bool pack = false;                // ZX02 segments
  bool highSpeed = false;           // the loader with high-speed serial transfer
  bool big = false;                 // past 1040 sectors the disk grows to the last sector used
  std::string bigOption;            // how the caller asks for big ("--big"), for the message of a
                                    // disk too big; empty when it cannot
  platform::HostString picturePath; // the loading picture (".scr"); empty = none
};

struct NoDosResult {
  std::vector<std::string> warnings; // in the order they arose
  bool stopped = false;              // progress answered stop: nothing was written
};

// Told, on the calling thread, that the build has worked through `bytes` more
// bytes of `file` (0 = no news, only the question); answers false to stop the
// build. Asked after every file read, every 50 ms or so while segments are
// compressed, and once more before the image is written.
using NoDosProgress = std::function<bool(const platform::HostString& file, std::uint64_t bytes)>;

// The warning for several files of one kind of which only the last counts
// (kind: "menu texts (.txt)"; used: the one taken, as the caller names it).
std::string lastOfSeveralWarning(std::string_view kind, std::size_t count, std::string_view used);

// Builds the disk and writes it to outputPath (through DiskImage::save). The
// programs keep their order: a menu disk lists them so. Throws AtrError for
// every fatal problem, before anything is written.
NoDosResult buildNoDosDisk(const std::vector<platform::HostString>& xexPaths,
                           const platform::HostString& menuTextPath,
                           const platform::HostString& outputPath, const NoDosOptions& options,
                           const NoDosProgress& progress = {});

// A file the builder reads: a host file, or bytes held in memory that stand
// for one (what a disk that is built again already holds). For bytes, path
// is only the file's name: the program's Atari name and its default title
// come from it.
struct NoDosFile {
  platform::HostString path;
  std::optional<Bytes> bytes;
};

struct NoDosInputs {
  std::vector<NoDosFile> programs; // in menu order
  std::optional<NoDosFile> menuText;
  // The loading picture as the 960 screen codes of the picture area, taken
  // when options.picturePath is empty; empty = none.
  Bytes pictureScreen;
};

// The same build from files that may be held in memory.
NoDosResult buildNoDosDisk(const NoDosInputs& inputs, const platform::HostString& outputPath,
                           const NoDosOptions& options, const NoDosProgress& progress = {});

// The Atari name ("NAME.EXT") that a program of this file gets, unless an
// earlier program of the disk has it already.
std::string noDosProgramName(const platform::HostString& path);

} // namespace atr
