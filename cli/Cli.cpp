#include "cli/Cli.h"

#include "cli/Commands.h"
#include "cli/Console.h"
#include "platform/AtrError.h"
#include "platform/Platform.h"
#include "platform/Text.h"
#include "platform/Version.h"

#include <algorithm>
#include <new>
#include <span>

namespace atr::cli {

namespace {

using Kind = OptionRule::Kind;

// "zorva 0.1.0 (1b4e210, 2026-12-17)": the version and, when known, the commit
// the program was built from.
std::string versionText() {
  std::string text = "zorva " + std::string(versionNumber());
  if (!buildOrigin().empty()) {
    text += " (" + std::string(buildOrigin()) + ")";
  }
  return text + "\n";
}

int versionCommand(const ParsedLine&) {
  printOut(versionText());
  return 0;
}

struct Command {
  std::string_view name;
  std::string_view usage;                 // after "zorva "
  std::string_view summary;               // one line for the overview
  std::string_view details;               // the rest of its help
  std::vector<std::string_view> operands; // names; "[X]" optional, "X..." repeats
  std::vector<OptionRule> options;
  int (*run)(const ParsedLine&);
};

const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"list",
       "list IMAGE [PATH] [--deleted] [--json]",
       "the DOS, the disk and its files",
       "Shows the DOS of IMAGE, its geometry and free space, then every file and\n"
       "directory with its date (when the DOS keeps dates), attributes (D directory,\n"
       "L locked, H hidden, A archived, X deleted), size in bytes and sectors;\n"
       "\"(damaged)\" follows a file that is damaged (a failed checksum, a broken\n"
       "chain). With PATH only that file, or that directory with everything in it.\n"
       "\n"
       "  --deleted   also the deleted entries that the DOS still knows\n"
       "  --json      the same as one JSON object, for scripts\n",
       {"IMAGE", "[PATH]"},
       {{"--deleted", Kind::Flag}, {"--json", Kind::Flag}},
       listCommand},
      {"info",
       "info IMAGE [--json]",
       "the DOS, the disk, free space and file counts",
       "Shows the DOS of IMAGE, its geometry and free space, and how many files\n"
       "and directories it holds.\n"
       "\n"
       "  --json      the same as one JSON object, for scripts\n",
       {"IMAGE"},
       {{"--json", Kind::Flag}},
       infoCommand},
      {"extract",
       "extract IMAGE [PATH...] [-C DIR]",
       "copy files out, with their dates",
       "Copies the files of IMAGE, or the files and directories that PATH names (a\n"
       "directory with everything in it), into host files that get the dates of\n"
       "the Atari files; directories are made as on the disk. Host files of the\n"
       "same name are replaced. A damaged file is named on standard error and the\n"
       "command then exits 1, after writing the intact files: one that still reads\n"
       "(a tape record with a bad checksum) is written as read, one that cannot be\n"
       "read is left out.\n"
       "\n"
       "  -C DIR      into DIR instead of the current folder (made when missing)\n",
       {"IMAGE", "[PATH...]"},
       {{"-C", Kind::Value}},
       extractCommand},
      {"add",
       "add IMAGE FILE|DIR... [--to DIR] [--flat] [--keep-case] [--template KEY]\n"
       "            [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]",
       "copy host files and folders in",
       "Copies host files, and folders with everything in them, into IMAGE; a\n"
       "folder written as DIR/. gives what it holds without itself. Names become\n"
       "Atari 8+3 names; a file of the same name on the disk is replaced. A missing\n"
       "or empty IMAGE is first made from a template. Nothing is written when\n"
       "something fails.\n"
       "\n"
       "On a NoDOS disk (or a new one, --template nodos) the files become programs\n"
       "of its menu, after those it holds; a program of the same name takes the\n"
       "place of the old one. A .txt file becomes the menu text and a .scr file the\n"
       "loading picture; without them the disk keeps its own. The disk is built\n"
       "again with the options of zorva nodos.\n"
       "\n"
       "  --to DIR         into this directory of the image (made when missing)\n"
       "  --flat           every file straight into --to DIR (or the root)\n"
       "  --keep-case      names keep their lower-case letters\n"
       "  --template KEY   the template of a new image (default mydos455,\n"
       "                   see zorva templates)\n"
       "  --pack           NoDOS disks: compress the programs (ZX02)\n"
       "  --high-speed     NoDOS disks: load at high serial speed\n"
       "  --no-loading     NoDOS disks: no Loading display\n"
       "  --no-flash       NoDOS disks: no flicker of the background while loading\n"
       "  --big            NoDOS disks: let the disk grow beyond 1040 sectors\n",
       {"IMAGE", "FILE|DIR..."},
       {{"--to", Kind::Value},
        {"--flat", Kind::Flag},
        {"--keep-case", Kind::Flag},
        {"--template", Kind::Value},
        {"--pack", Kind::Flag},
        {"--high-speed", Kind::Flag},
        {"--no-loading", Kind::Flag},
        {"--no-flash", Kind::Flag},
        {"--big", Kind::Flag}},
       addCommand},
      {"delete",
       "delete IMAGE PATH... [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]",
       "delete files and directories",
       "Deletes files, and directories with everything in them, from IMAGE.\n"
       "Nothing is deleted when one PATH is not there. A NoDOS disk is built again\n"
       "without the programs, with the options of zorva nodos; its last program\n"
       "stays.\n"
       "\n"
       "  --pack           NoDOS disks: compress the programs (ZX02)\n"
       "  --high-speed     NoDOS disks: load at high serial speed\n"
       "  --no-loading     NoDOS disks: no Loading display\n"
       "  --no-flash       NoDOS disks: no flicker of the background while loading\n"
       "  --big            NoDOS disks: let the disk grow beyond 1040 sectors\n",
       {"IMAGE", "PATH..."},
       {{"--pack", Kind::Flag},
        {"--high-speed", Kind::Flag},
        {"--no-loading", Kind::Flag},
        {"--no-flash", Kind::Flag},
        {"--big", Kind::Flag}},
       deleteCommand},
      {"mkdir",
       "mkdir IMAGE PATH [--keep-case]",
       "make a directory",
       "Makes a directory in IMAGE, and the directories above it that are missing.\n"
       "\n"
       "  --keep-case      names keep their lower-case letters\n",
       {"IMAGE", "PATH"},
       {{"--keep-case", Kind::Flag}},
       mkdirCommand},
      {"new",
       "new IMAGE [--template KEY]",
       "make a new disk image",
       "Makes a new disk image from a template disk: its DOS files and nothing\n"
       "else. IMAGE must not exist yet (an empty file is fine).\n"
       "\n"
       "  --template KEY   the template (default mydos455, see zorva templates)\n",
       {"IMAGE"},
       {{"--template", Kind::Value}},
       newCommand},
      {"convert",
       "convert IN OUT",
       "write a disk image as ATR or XFD",
       "Reads the disk image IN (ATR, XFD, DCM, ATX, or one compressed with gzip)\n"
       "and writes its sectors to OUT: an ATR image when OUT ends in .atr, a\n"
       "headerless XFD image when it ends in .xfd, and the same compressed with\n"
       "gzip when it ends in .atz, .xfz, .atr.gz or .xfd.gz. An existing OUT is\n"
       "replaced.\n",
       {"IN", "OUT"},
       {},
       convertCommand},
      {"templates",
       "templates [--json]",
       "the template disks of new images",
       "Lists the keys of the template disks, whether each disk is built in,\n"
       "supplied by you (KEY.atr in the folder of your templates, named below the\n"
       "list) or missing, and what it is.\n"
       "\n"
       "  --json      the same as JSON, for scripts\n",
       {},
       {{"--json", Kind::Flag}},
       templatesCommand},
      {"nodos",
       "nodos OUT.atr -x PROGRAM.xex... [--menu MENU.txt] [--picture PICTURE.scr]\n"
       "            [--pack] [--high-speed] [--no-loading] [--no-flash] [--big]",
       "build a bootable disk without DOS from XEX programs",
       "Builds a disk that boots without DOS: one program starts directly, more\n"
       "get a menu (keys 1-9 and 0). Warnings are shown; the disk is still made.\n"
       "\n"
       "  -x PROGRAM.xex...     the programs, in menu order\n"
       "  --menu MENU.txt       the menu: intro lines, a line ---, one title per program\n"
       "  --picture PICTURE.scr a loading picture (40 x 24 characters)\n"
       "  --pack                compress the programs (ZX02)\n"
       "  --high-speed          load at high serial speed\n"
       "  --no-loading          no Loading display with spinner and progress bar\n"
       "  --no-flash            no flicker of the background while loading\n"
       "  --big                 let the disk grow beyond 1040 sectors\n",
       {"OUT.atr"},
       {{"-x", Kind::List},
        {"--menu", Kind::Value},
        {"--picture", Kind::Value},
        {"--pack", Kind::Flag},
        {"--high-speed", Kind::Flag},
        {"--no-loading", Kind::Flag},
        {"--no-flash", Kind::Flag},
        {"--big", Kind::Flag}},
       noDosCommand},
      {"version",
       "version",
       "the version of zorva and the commit it was built from",
       "Shows the version of zorva and, when it was built from a git checkout,\n"
       "the commit and its date. zorva --version shows the same.\n",
       {},
       {},
       versionCommand},
  };
  return table;
}

const Command* findCommand(std::string_view name) {
  for (const Command& c : commands()) {
    if (c.name == name) {
      return &c;
    }
  }
  return nullptr;
}

std::string overview() {
  std::string text = "zorva " + std::string(versionNumber()) +
                     ": Atari 8-bit disk images on the command line\n"
                     "\n"
                     "usage: zorva COMMAND ARGUMENTS...\n"
                     "\n";
  for (const Command& c : commands()) {
    std::string name(c.name);
    name.resize(12, ' ');
    text += "  " + name + std::string(c.summary) + "\n";
  }
  text += "\n"
          "zorva COMMAND --help shows the arguments of one command; zorva --version\n"
          "the version. Paths inside images take / or \\ and any letter case.\n";
  return text;
}

std::string usageLine(const Command& c) { return "usage: zorva " + std::string(c.usage) + "\n"; }

// The operand counts of the command's table, and host paths that are not
// empty: an empty one names no file (operands named PATH are paths inside
// the image, where the empty path is the root).
void checkOperands(const Command& c, const ParsedLine& line) {
  std::size_t required = 0;
  bool repeats = false;
  for (std::string_view name : c.operands) {
    repeats = repeats || name.find("...") != std::string_view::npos;
    if (!name.starts_with("[")) {
      ++required;
    }
  }
  if (line.operands.size() < required) {
    std::string_view missing = c.operands[line.operands.size()];
    throw UsageError(std::string(missing) + " is missing");
  }
  if (!repeats && line.operands.size() > c.operands.size()) {
    throw UsageError("unexpected argument: " +
                     platform::utf16ToUtf8(line.operands[c.operands.size()]));
  }
  for (std::size_t i = 0; i < line.operands.size(); ++i) {
    std::string_view name = c.operands[std::min(i, c.operands.size() - 1)];
    if (line.operands[i].empty() && name.find("PATH") == std::string_view::npos) {
      throw UsageError(std::string(name.substr(0, name.find("..."))) + " is an empty path");
    }
  }
  for (const OptionRule& option : c.options) {
    const auto& values = line.list(option.name);
    if (option.kind == Kind::List && std::find(values.begin(), values.end(), u"") != values.end()) {
      throw UsageError(std::string(option.name) + " is given an empty path");
    }
  }
}

int usageError(const Command* c, const std::string& text) {
  printMessage(c != nullptr ? std::string(c->name) + ": " + text : text);
  printErr(c != nullptr ? usageLine(*c) : std::string("zorva --help lists the commands\n"));
  return 2;
}

} // namespace

int run(const std::vector<std::u16string>& args) {
  const Command* command = nullptr;
  try {
    if (args.empty()) {
      printErr(overview());
      return 2;
    }
    std::string first = platform::utf16ToUtf8(args[0]);
    if (first == "--help" || first == "-h" || first == "help") {
      if (args.size() > 1) {
        command = findCommand(platform::utf16ToUtf8(args[1]));
        if (command == nullptr) {
          return usageError(nullptr, "unknown command: " + platform::utf16ToUtf8(args[1]));
        }
        printOut(usageLine(*command) + "\n" + std::string(command->details));
        return 0;
      }
      printOut(overview());
      return 0;
    }
    if (first == "--version") {
      printOut(versionText());
      return 0;
    }
    command = findCommand(first);
    if (command == nullptr) {
      return usageError(nullptr, first.starts_with("-") ? "unknown option: " + first
                                                        : "unknown command: " + first);
    }
    ParsedLine line = parseLine({args.begin() + 1, args.end()}, command->options);
    if (line.help) {
      printOut(usageLine(*command) + "\n" + std::string(command->details));
      return 0;
    }
    checkOperands(*command, line);
    return command->run(line);
  } catch (const UsageError& e) {
    return usageError(command, e.what());
  } catch (const AtrError& e) {
    printMessage(e.what());
  } catch (const std::bad_alloc&) {
    printMessage("not enough memory");
  } catch (const std::exception& e) {
    printMessage(e.what());
  }
  return 1;
}

} // namespace atr::cli
