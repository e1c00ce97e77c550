// zorva: Atari 8-bit disk images on the command line.
#include "cli/Cli.h"
#include "platform/Console.h"

int main(int argc, char** argv) {
  return atr::cli::run(atr::platform::commandLineArguments(argc, argv));
}
