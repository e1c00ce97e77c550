// zorva nodos: a bootable disk without DOS, made from XEX programs.
#include "cli/Commands.h"
#include "cli/Console.h"
#include "cli/ImageAccess.h"
#include "cli/NoDosBuild.h"
#include "image/ImageLock.h"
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

// An output that is one of the inputs would be lost: refused before the
// build, however its path is spelled.
void refuseOutputAmongInputs(const std::u16string& output,
                             const std::vector<std::u16string>& inputs) {
  auto target = platform::fileIdentity(output);
  if (!target) {
    return;
  }
  for (const std::u16string& input : inputs) {
    if (!input.empty() && platform::fileIdentity(input) == target) {
      throw AtrError("the disk cannot be written over one of its inputs: " + shown(input));
    }
  }
}

} // namespace

NoDosOptions noDosOptions(const ParsedLine& line) {
  Settings defaults;
  NoDosOptions options;
  options.loadingDisplay = defaults.NoDosLoading && !line.has("--no-loading");
  options.flash = defaults.NoDosFlash && !line.has("--no-flash");
  options.pack = defaults.NoDosPack || line.has("--pack");
  options.highSpeed = defaults.NoDosHs || line.has("--high-speed");
  options.big = line.has("--big");
  options.bigOption = "--big";
  return options;
}

void buildNoDos(const std::vector<std::u16string>& programs,
                const std::function<NoDosResult(const NoDosProgress&)>& build,
                std::vector<std::string> warnings) {
  NoDosResult result;
  {
    ProgressBar bar("building", totalBytes(programs));
    result = build([&](const platform::HostString&, std::uint64_t bytes) {
      bar.step(static_cast<std::size_t>(bytes));
      return true;
    });
  }
  warnings.insert(warnings.end(), result.warnings.begin(), result.warnings.end());
  for (const std::string& warning : warnings) {
    printMessage("warning: " + warning);
  }
}

int noDosCommand(const ParsedLine& line) {
  const std::u16string& output = line.operands[0];
  std::vector<std::u16string> programs = line.list("-x");
  if (programs.empty()) {
    throw UsageError("-x PROGRAM.xex is missing");
  }
  NoDosOptions options = noDosOptions(line);
  options.picturePath = line.value("--picture");
  const std::u16string menu = line.value("--menu");

  // A value option given again replaces the earlier one: say which counts.
  std::vector<std::string> warnings;
  for (const auto& [option, kind] : {std::pair{"--menu", "menu texts (--menu)"},
                                     std::pair{"--picture", "loading pictures (--picture)"}}) {
    const std::vector<std::u16string>& given = line.list(option);
    if (given.size() > 1) {
      warnings.push_back(lastOfSeveralWarning(kind, given.size(), shown(given.back())));
    }
  }

  aboutImage(output, [&] {
    std::vector<std::u16string> inputs = programs;
    inputs.push_back(menu);
    inputs.push_back(options.picturePath);
    refuseOutputAmongInputs(output, inputs);
    // The disk is built whole and put in the place of the output in one
    // step; another program's change of it waits meanwhile.
    platform::ChangeLock lock = lockImageForChange(output, true);
    buildNoDos(
        programs,
        [&](const NoDosProgress& progress) {
          return buildNoDosDisk(programs, menu, output, options, progress);
        },
        std::move(warnings));
  });
  return 0;
}

} // namespace atr::cli
