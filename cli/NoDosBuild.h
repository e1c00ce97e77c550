#pragma once
// What zorva nodos, add and delete share when they build a NoDOS disk: the
// loader options of their command lines and the build with its progress bar.
#include "cli/CommandLine.h"
#include "nodos/NoDosBuilder.h"

#include <functional>
#include <string>
#include <vector>

namespace atr::cli {

// --pack, --high-speed, --no-loading, --no-flash and --big over the defaults.
NoDosOptions noDosOptions(const ParsedLine& line);

// Runs build with a bar over the bytes of programs, then prints warnings
// and the builder's own.
void buildNoDos(const std::vector<std::u16string>& programs,
                const std::function<NoDosResult(const NoDosProgress&)>& build,
                std::vector<std::string> warnings = {});

} // namespace atr::cli
