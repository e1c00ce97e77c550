#!/usr/bin/env python3
"""Makes the manual page zorva(1) and the bash completion of zorva from the
program's own help texts, so that neither can tell anything else than
zorva --help does.

    make_manual.py ZORVA OUTPUT_DIR

It runs ZORVA --help, ZORVA help COMMAND for every command, ZORVA --version
and ZORVA templates --json, and writes OUTPUT_DIR/zorva.1, zorva.1.gz and
zorva.bash. It fails when a command's usage line names an option that its
help does not explain, or the other way round.
"""
import gzip
import json
import os
import re
import subprocess
import sys
import tempfile

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][A-Za-z-]*)")


def run(zorva, *args):
    # An empty home: the user's own template disks must not show.
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=home, XDG_CONFIG_HOME=home)
        done = subprocess.run([zorva, *args], capture_output=True, text=True, env=env, check=False)
    if done.returncode != 0:
        sys.exit(f"make_manual: zorva {' '.join(args)} failed: {done.stderr}")
    return done.stdout


def paragraphs(text):
    blocks, block = [], []
    for line in text.splitlines():
        if line.strip():
            block.append(line)
        elif block:
            blocks.append(block)
            block = []
    if block:
        blocks.append(block)
    return blocks


def parse_overview(text):
    """The tag line, the commands with their summaries and the closing words."""
    blocks = paragraphs(text)
    tagline = blocks[0][0].split(": ", 1)[1]
    commands = []
    for line in blocks[2]:
        m = re.match(r"^  (\S+) +(.+)$", line)
        if not m:
            sys.exit(f"make_manual: not a command line in zorva --help: {line!r}")
        commands.append((m.group(1), m.group(2)))
    closing = [" ".join(b) for b in blocks[3:]]
    return tagline, commands, closing


def is_option_block(block):
    return block[0].startswith("  -")


def parse_options(block):
    """(term, description) for the lines "  --to DIR    text" of one block; the
    description column is the one the block's lines share."""
    column = 0
    for line in block:
        m = re.match(r"^  (-\S+(?: \S+)?)  +", line)
        if m:
            column = max(column, m.end())
    options = []
    for line in block:
        if line[:column].strip() == "" and options:
            options[-1][1] += " " + line.strip()
        elif line.startswith("  -"):
            options.append([line[:column].strip(), line[column:].strip()])
        else:
            sys.exit(f"make_manual: cannot read the option line {line!r}")
    return [(term, text) for term, text in options]


def parse_command(name, text):
    blocks = paragraphs(text)
    usage = " ".join(line.strip() for line in blocks[0])
    if not usage.startswith("usage: zorva "):
        sys.exit(f"make_manual: zorva help {name} gives no usage line")
    usage = usage[len("usage: zorva "):]
    prose, options = [], []
    for block in blocks[1:]:
        if is_option_block(block):
            options += parse_options(block)
        else:
            prose.append(" ".join(block))
    named = set(OPTION.findall(usage))
    explained = {term.split()[0] for term, _ in options}
    if named != explained:
        sys.exit(f"make_manual: zorva {name}: the usage line names {sorted(named)}, "
                 f"the help explains {sorted(explained)}")
    return {"name": name, "usage": usage, "prose": prose, "options": options}


def roff(text):
    """Text for a roff line: backslashes and the dashes of options escaped."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w])-", r"\\-", text)
    text = re.sub(r"(?<=\\-)-", r"\\-", text)
    text = text.replace('"', "\\(dq")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def term_line(term):
    """An option in bold, its value in italics: --to DIR."""
    name, _, value = term.partition(" ")
    if not value:
        return f".B {roff(name)}"
    return f'.BI "{roff(name)} " "{roff(value)}"'


def manual(version, date, tagline, commands, closing, keys):
    out = [f'.TH ZORVA 1 "{date}" "zorva {version}" "User Commands"',
           # Options and paths are not hyphenated, and lines are not stretched.
           ".nh", ".ad l",
           ".SH NAME", f"zorva \\- {roff(tagline)}",
           ".SH SYNOPSIS"]
    for i, c in enumerate(commands):
        if i:
            out.append(".br")
        out.append(f".B zorva\n{roff(c['usage'])}")
    out += [".br", ".B zorva", "\\-\\-help | \\-\\-version",
            ".SH DESCRIPTION",
            ".B zorva",
            "makes, lists, changes and converts disk images of Atari 8-bit computers "
            "(ATR, XFD, DCM, ATX and CAS images, also compressed with gzip), with the "
            "same code as the ZORVA plugin of the Total Commander and Double Commander "
            "file managers."]
    for text in closing:
        out += [".PP", roff(text)]
    out.append(".SH COMMANDS")
    for c in commands:
        out.append(f'.SS "{roff(c["usage"])}"')
        for i, text in enumerate(c["prose"]):
            if i:
                out.append(".PP")
            out.append(roff(text))
        for term, text in c["options"]:
            out += [".TP", term_line(term), roff(text)]
    out += [".SH OPTIONS",
            "Every command also takes:",
            ".TP", ".BR \\-h \", \" \\-\\-help",
            "what the command does and its arguments, instead of doing it",
            ".TP", ".B \\-\\-",
            "the end of the options: the words after it are operands, also those "
            "that begin with a dash",
            ".PP",
            "Options may stand anywhere among the operands; an option with a value takes "
            "it as the next word or after an equals sign "
            "(\\fB\\-\\-to\\fR DIR or \\fB\\-\\-to\\fR=DIR).",
            ".SH TEMPLATE KEYS",
            "The keys that \\fB\\-\\-template\\fR takes; \\fBzorva templates\\fR tells which "
            "disks are built in, yours or missing."]
    width = max(len(key) for key, _ in keys) + 2
    for i, (key, description) in enumerate(keys):
        out += [f".TP {width}n" if i == 0 else ".TP", f".B {roff(key)}", roff(description)]
    out += [".SH EXIT STATUS",
            ".TP", ".B 0",
            "done; \\fBzorva nodos\\fR may have written warnings to standard error, the disk "
            "is made all the same",
            ".TP", ".B 1", "an error, named in the message; a command that fails writes nothing, "
            "but for \\fBzorva extract\\fR, which writes the intact files and a damaged "
            "file that still reads, names each damaged file and exits 1",
            ".TP", ".B 2",
            "a wrong command line: the message and the command's usage line, and nothing "
            "was done",
            ".SH ENVIRONMENT",
            ".TP", ".B XDG_DATA_HOME",
            "Your own template disks are looked for in "
            "\\fI$XDG_DATA_HOME/zorva/templates/KEY.atr\\fR "
            "(\\fI~/.local/share/zorva/templates/\\fR when the variable is unset, "
            "empty or not an absolute path) before the built-in disks.",
            ".SH FILES",
            ".TP", ".I ~/.local/share/zorva/templates/KEY.atr",
            "your own template disk for KEY: an ATR image formatted by that DOS, with its "
            "DOS files on it",
            ".TP", ".I /usr/lib/zorva/zorva.wcx",
            "the same code as a packer plugin for Double Commander; it reads its settings "
            "from \\fIzorva.ini\\fR in its own folder, or from "
            "\\fI$XDG_CONFIG_HOME/zorva/zorva.ini\\fR (\\fI~/.config/zorva/zorva.ini\\fR) "
            "when it cannot write to its folder",
            ".SH SEE ALSO",
            ".BR doublecmd (1)",
            ".PP",
            "\\fI/usr/share/doc/zorva/README.md\\fR"]
    return "\n".join(out) + "\n"


def completion(commands, keys):
    words = " ".join(c["name"] for c in commands)
    cases = []
    for c in commands:
        options = " ".join(term.split()[0] for term, _ in c["options"])
        cases.append(f"  {c['name']}) options=\"{options}\" ;;")
    keyed = sorted({term.split()[0] for c in commands for term, _ in c["options"]
                    if term.split()[1:2] == ["KEY"]})
    return f"""# bash completion for zorva(1): commands, their options and template keys.
# Made by cli/make_manual.py from the program's own help.
_zorva() {{
  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=""
  ((COMP_CWORD > 0)) && prev=${{COMP_WORDS[COMP_CWORD - 1]}}
  local commands="{words} help"
  local keys="{' '.join(keys)}"
  local options=""
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$commands --help --version" -- "$cur")
    return 0
  fi
  case ${{COMP_WORDS[1]}} in
  help | --help | -h)
    ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    return 0
    ;;
{chr(10).join(cases)}
  *) return 0 ;;
  esac
  case $prev in
  {' | '.join(keyed) or '--no-such-option'})
    mapfile -t COMPREPLY < <(compgen -W "$keys" -- "$cur")
    return 0
    ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options --help" -- "$cur")
  fi
  return 0
}}
# Without a match of its own the word is completed as a file name.
complete -o default -F _zorva zorva
"""


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: make_manual.py ZORVA OUTPUT_DIR")
    zorva, outdir = sys.argv[1], sys.argv[2]
    tagline, listed, closing = parse_overview(run(zorva, "--help"))
    commands = [parse_command(name, run(zorva, "help", name)) for name, _ in listed]
    m = re.match(r"^zorva (\S+)(?: \((.*), (\d{4}-\d\d-\d\d)\))?$",
                 run(zorva, "--version").strip())
    if not m:
        sys.exit("make_manual: zorva --version says something else than a version")
    version, date = m.group(1), m.group(3) or ""
    rows = json.loads(run(zorva, "templates", "--json"))
    keys = [(row["key"], row["description"]) for row in rows]
    # --template takes the keys of disks; "nodos" has none (zorva nodos makes such disks).
    disk_keys = [row["key"] for row in rows if row["disk"] != "no disk"]

    page = manual(version, date, tagline, commands, closing, keys)
    with open(os.path.join(outdir, "zorva.1"), "w", encoding="utf-8") as f:
        f.write(page)
    # Compressed as Debian wants manual pages: best compression, no name or time.
    with open(os.path.join(outdir, "zorva.1.gz"), "wb") as f:
        f.write(gzip.compress(page.encode("utf-8"), compresslevel=9, mtime=0))
    with open(os.path.join(outdir, "zorva.bash"), "w", encoding="utf-8") as f:
        f.write(completion(commands, disk_keys))


if __name__ == "__main__":
    main()
