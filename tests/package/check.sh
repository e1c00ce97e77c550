#!/usr/bin/env bash
# The Debian package as a user gets it. It is installed with dpkg when this
# runs as root and zorva is not installed already (and purged again at the
# end), otherwise unpacked into a throw-away root. Then: the installed zorva
# tells its version and makes and lists a disk, the manual page renders
# without warnings and names every command, the bash completion completes
# commands, options and template keys, lintian reports no errors, and a real
# Double Commander opens a disk with the installed plugin.
#   tests/package/check.sh PACKAGE.deb NATIVE_BUILD_DIR
set -euo pipefail

deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
native=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
installed=no
prefix=""
cleanup() {
  if [[ $installed == yes ]]; then
    dpkg --purge zorva >/dev/null || echo "package: dpkg --purge zorva failed" >&2
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}
step() { echo "package: $*"; }

if [[ $(id -u) -eq 0 ]] && ! dpkg-query -W -f='${Status}' zorva 2>/dev/null | grep -q 'install ok installed'; then
  dpkg -i "$deb" >/dev/null || fail "dpkg -i $deb failed"
  installed=yes
  step "installed $(basename "$deb") with dpkg"
else
  prefix="$work/root"
  dpkg-deb -x "$deb" "$prefix"
  # As installed: the plugin's folder is not the user's to write to.
  chmod a-w "$prefix/usr/lib/zorva"
  step "unpacked $(basename "$deb") into $prefix"
fi
zorva="$prefix/usr/bin/zorva"
plugin="$prefix/usr/lib/zorva/zorva.wcx"
manual="$prefix/usr/share/man/man1/zorva.1.gz"
completion="$prefix/usr/share/bash-completion/completions/zorva"
for f in "$zorva" "$plugin" "$manual" "$completion" "$prefix/usr/share/doc/zorva/README.md" \
  "$prefix/usr/share/doc/zorva/copyright"; do
  [[ -f "$f" ]] || fail "not installed: $f"
done

# ---- the program ------------------------------------------------------------
version=$(sed -n 's/^project(zorva VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
said=$("$zorva" --version)
[[ "$said" =~ ^zorva\ $version(\ \(.+\))?$ ]] || fail "zorva --version says: $said"
[[ "$("$zorva" version)" == "$said" ]] || fail "zorva version and zorva --version differ"
step "$said"
mkdir -p "$work/home" "$work/disk"
cp "$root/README.md" "$work/disk/readme.txt"
(
  cd "$work/disk"
  export HOME="$work/home" XDG_DATA_HOME="" XDG_CONFIG_HOME=""
  "$zorva" add demo.atr readme.txt --template mydos180k
  "$zorva" list demo.atr >listing.txt
) || fail "the installed zorva cannot make and list a disk"
grep -q ' README.TXT$' "$work/disk/listing.txt" || fail "README.TXT not listed: $(cat "$work/disk/listing.txt")"
step "made and listed a disk"

# ---- the manual page --------------------------------------------------------
if [[ $installed == yes ]]; then
  [[ "$(man -w zorva)" == /usr/share/man/man1/zorva.1.gz ]] || fail "man finds no zorva(1)"
fi
MANWIDTH=80 man --warnings -l "$manual" >"$work/manual.txt" 2>"$work/manual.err" ||
  fail "man cannot render zorva(1)"
[[ ! -s "$work/manual.err" ]] || fail "zorva(1) renders with warnings: $(cat "$work/manual.err")"
commands=$("$zorva" --help | sed -n 's/^  \([a-z]\+\)  .*/\1/p')
for c in $commands; do
  grep -q "^   $c\b" "$work/manual.txt" || fail "zorva(1) does not explain $c"
done
step "zorva(1) renders and explains $(echo "$commands" | wc -w) commands"

# ---- bash completion --------------------------------------------------------
# completions WORD...: what the completion offers for the last word.
completions() {
  bash --norc --noprofile -c '
    source "$1"
    shift
    complete -p zorva >/dev/null || exit 1
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    _zorva
    printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | sort | tr '\n' ' '
}
expect_completion() {
  local want=$1
  shift
  local got
  got=$(completions "$@")
  [[ "$got" == "$want" ]] || fail "completing '$*' gives '$got', not '$want'"
}
expect_completion "convert " zorva conv
expect_completion "templates " zorva help temp
expect_completion "--template " zorva add x.atr src --te
expect_completion "--no-flash --no-loading " zorva nodos out.atr --no-
expect_completion "mydos180k " zorva new x.atr --template mydos18
expect_completion "lumodos2rw8_720k lumodos2rw8_720khs " zorva add x.atr --template lumodos2rw8_72
step "bash completion completes commands, options and template keys"

# ---- lintian ----------------------------------------------------------------
lintian --fail-on error "$deb" 2>/dev/null | sed 's/^/package: lintian: /' ||
  fail "lintian finds errors"
step "lintian: no errors"

# ---- the installed plugin in Double Commander ------------------------------
"$root/tests/doublecmd/smoke.sh" "$native" "$plugin"
