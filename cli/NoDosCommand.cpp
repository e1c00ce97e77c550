// zorva nodos: a bootable disk without DOS, made from XEX programs.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "nodos/NoDosBuilder.h"
#include "settings/Settings.h"

#include <algorithm>
#include <utility>

namespace atr::cli {

namespace {

// The bytes the builder works through: the programs, read and perhaps
// compressed.
std::size_t totalBytes(const std::vector<std::u16string>& programs) {
  std::uint64_t total = 0;
  for (const std::u16string& program : programs) {
    if (auto info = platform::fileInfo(program)) {
      total += info->size;
    }
  }
  return static_cast<std::size_t>(std::min<std::uint64_t>(total, SIZE_MAX));
}

} // namespace

int noDosCommand(const ParsedLine& line) {
  const std::u16string& output = line.operands[0];
  std::vector<std::u16string> programs = line.list("-x");
  if (programs.empty()) {
    throw UsageError("-x PROGRAM.xex is missing");
  }
  Settings defaults;
  NoDosOptions options;
  options.loadingDisplay = defaults.NoDosLoading && !line.has("--no-loading");
  options.flash = defaults.NoDosFlash && !line.has("--no-flash");
  options.pack = defaults.NoDosPack || line.has("--pack");
  options.highSpeed = defaults.NoDosHs || line.has("--high-speed");
  options.big = line.has("--big");
  options.bigOption = "--big";
  options.picturePath = line.value("--picture");

  // A value option given again replaces the earlier one: say which counts.
  std::vector<std::string> warnings;
  for (const auto& [option, kind] : {std::pair{"--menu", "menu texts (--menu)"},
                                     std::pair{"--picture", "loading pictures (--picture)"}}) {
    const std::vector<std::u16string>& given = line.list(option);
    if (given.size() > 1) {
      warnings.push_back(lastOfSeveralWarning(kind, given.size(), shown(given.back())));
    }
  }

  // The disk is built beside the target and replaces it only when complete.
  std::u16string temporary = output + u".tmp";
  NoDosResult result = aboutImage(output, [&] {
    ProgressBar bar("building", totalBytes(programs));
    return buildNoDosDisk(programs, line.value("--menu"), temporary, options,
                          [&](const platform::HostString&, std::uint64_t bytes) {
                            bar.step(static_cast<std::size_t>(bytes));
                            return true;
                          });
  });
  if (!platform::replaceFile(temporary, output)) {
    platform::deleteFile(temporary);
    throw AtrError("cannot write " + shown(output));
  }
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  for (const std::string& warning : warnings) {
    printMessage("warning: " + warning);
  }
  return 0;
}

} // namespace atr::cli
