// zorva nodos: a bootable disk without DOS, made from XEX programs.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "settings/Settings.h"

namespace atr::cli {

namespace {

// What the command line asks the NoDOS builder for.
struct NoDosRequest {
  std::vector<std::u16string> programs; // in menu order
  std::u16string menuText;              // empty: none
  std::u16string picture;               // empty: none
  bool loadingDisplay = true;
  bool flash = true;
  bool pack = false;
  bool highSpeed = false;
  bool big = false; // the disk may grow past 1040 sectors
};

// Builds the disk into output and returns the builder's warnings; writes
// nothing when it fails.
std::vector<std::string> buildNoDos(const NoDosRequest&, const std::u16string&) {
  throw AtrError("NoDOS disks cannot be built by this version of zorva");
}

} // namespace

int noDosCommand(const ParsedLine& line) {
  const std::u16string& output = line.operands[0];
  Settings defaults;
  NoDosRequest request;
  request.programs = line.list("-x");
  if (request.programs.empty()) {
    throw UsageError("-x PROGRAM.xex is missing");
  }
  request.menuText = line.value("--menu");
  request.picture = line.value("--picture");
  request.loadingDisplay = defaults.NoDosLoading && !line.has("--no-loading");
  request.flash = defaults.NoDosFlash && !line.has("--no-flash");
  request.pack = defaults.NoDosPack || line.has("--pack");
  request.highSpeed = defaults.NoDosHs || line.has("--high-speed");
  request.big = line.has("--big");

  // The disk is built beside the target and replaces it only when complete.
  std::u16string temporary = output + u".tmp";
  std::vector<std::string> warnings =
      aboutImage(output, [&] { return buildNoDos(request, temporary); });
  if (!platform::replaceFile(temporary, output)) {
    platform::deleteFile(temporary);
    throw AtrError("cannot write " + shown(output));
  }
  for (const std::string& warning : warnings) {
    printMessage("warning: " + warning);
  }
  return 0;
}

} // namespace atr::cli
