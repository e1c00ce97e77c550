#pragma once
// The commands of the tool. Each gets its command line sorted by the table
// in Cli.cpp (operand counts already checked) and returns the exit code;
// failures are thrown (AtrError: exit 1, UsageError: exit 2).
#include "cli/CommandLine.h"

namespace atr::cli {

int listCommand(const ParsedLine& line);
int infoCommand(const ParsedLine& line);
int extractCommand(const ParsedLine& line);
int addCommand(const ParsedLine& line);
int deleteCommand(const ParsedLine& line);
int mkdirCommand(const ParsedLine& line);
int newCommand(const ParsedLine& line);
int templatesCommand(const ParsedLine& line);
int noDosCommand(const ParsedLine& line);
int convertCommand(const ParsedLine& line);

} // namespace atr::cli
