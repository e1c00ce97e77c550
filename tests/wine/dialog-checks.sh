#!/usr/bin/env bash
# The setup dialog of the real Windows plugin under Wine, driven as a user
# drives it: setupdriver.exe calls ConfigurePacker, finds the dialog by its
# caption, reads and changes its controls through window messages and presses
# OK or Cancel; then the checks read zorva.ini. Wine needs a display for
# windows, so the checks run on an Xvfb display of their own.
#   tests/wine/dialog-checks.sh WIN64_BUILD_DIR
set -uo pipefail

win=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(zorva VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

work=$(mktemp -d)
ini="$win/zorva.ini"
# shellcheck source=tests/wine/common.sh
source "$root/tests/wine/common.sh"
use_wine_prefix "$win"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  stop_xvfb
  rm -f "$ini"
  rm -rf "$work"
}
trap cleanup EXIT

start_wine_display "$work" || exit 1

# Runs the driver with the given actions; every wait inside is bounded, and
# timeout ends a driver that hangs all the same.
drive() { (cd "$win" && timeout 60 wine ./setupdriver.exe zorva.wcx64 "$@" 2>/dev/null | tr -d '\r'); }

# The keys of section ZORVA in zorva.ini, one "key=value" a line, sorted.
ini_keys() { tr -d '\r' <"$ini" | sed -n '/^\[ZORVA\]/,/^\[/{/=/p}' | sort; }

write_ini() { { printf '[ZORVA]\r\n' && printf '%s\r\n' "$@"; } >"$ini"; }

keys() { # ShowDeleted KeepCase NewTemplate NoDosLoading NoDosFlash NoDosPack NoDosHs, sorted
  printf 'ShowDeleted=%s\nKeepCase=%s\nNewTemplate=%s\nNoDosLoading=%s\nNoDosFlash=%s\nNoDosPack=%s\nNoDosHs=%s\n' "$@" | sort
}

state() { # the six boxes (1001 1002 1005 1006 1007 1008), then the list lines
  local ids=(1001 1002 1005 1006 1007 1008) values=("$@") i
  for i in 0 1 2 3 4 5; do
    echo "check ${ids[i]} ${values[i]}"
  done
  shift 6
  printf '%s\n' "$@"
}

nodos_line='nodos  -  NoDOS: no DOS, one XEX program boots directly, more make a menu (plugin: pack XEX files; command line: -x)'

# ---- no INI: the layout, the defaults with mydos455 selected; OK saves them --
rm -f "$ini"
expect "layout and defaults without zorva.ini" "$(
  cat <<EOF
caption ZORVA setup
owner host window
font Segoe UI 9
style popup caption sysmenu modalframe
client 250 x 178
centred yes
icons big small
control 1001 Button "Show deleted files (as hidden)" 10,10 230x12 autocheckbox tabstop
control 1002 Button "Keep lower-case letters in names of added files" 10,26 230x12 autocheckbox tabstop
control -1 Static "Template for new ATR images:" 10,46 230x10 left group
control 1003 ComboBox "mydos455  -  MyDOS 4.55, SD 720 sectors" 10,58 230x(list) dropdownlist tabstop list-vscroll
control -1 Static "NoDOS disks (template nodos, XEX files; more files make a menu):" 10,80 230x10 left group
control 1005 Button "Write "Loading" and a spinner in the middle of the screen" 18,92 222x12 autocheckbox tabstop
control 1006 Button "Flicker the border while the program is loaded" 18,106 222x12 autocheckbox tabstop
control 1007 Button "Pack the programs (ZX02)" 18,120 222x12 autocheckbox tabstop
control 1008 Button "High-speed SIO when the drive has it (Ultra Speed)" 18,134 222x12 autocheckbox tabstop
control 1004 Static "ZORVA version $version" 10,158 124x10 left group
control 1 Button "OK" 136,154 50x16 defpushbutton tabstop
control 2 Button "Cancel" 190,154 50x16 pushbutton tabstop
$(state 0 0 1 1 0 0 "list 69 rows, selected 4" "first $nodos_line" \
    "selected mydos455  -  MyDOS 4.55, SD 720 sectors" "label ZORVA version $version")
configure returned
EOF
)" "$(drive layout state ok)"
expect "OK without zorva.ini saves the defaults" "$(keys 0 0 mydos455 1 1 0 0)" "$(ini_keys)"

# ---- a known key in another case: nothing selected, OK keeps it -----------
write_ini NewTemplate=MYDOS455
expect "MYDOS455 shows no selection" "$(state 0 0 1 1 0 0 "list 69 rows, selected -1" \
  "first $nodos_line" "selected none")
configure returned" "$(drive state ok | grep -v '^label')"
expect "OK saves MYDOS455 again" "$(keys 0 0 MYDOS455 1 1 0 0)" "$(ini_keys)"

# ---- Cancel or closing the window after changes: the file stays as it was --
for leave in cancel close; do
  printf '; kept as written\r\n[Other]\r\nA=1\r\n[ZORVA]\r\nKeepCase=1\r\nNewTemplate=sparta32g\r\n' >"$ini"
  cp "$ini" "$work/before.ini"
  out=$(drive click:1001 click:1002 click:1008 select:0 "$leave")
  expect "$leave after changes returns" "configure returned" "$out"
  if cmp -s "$ini" "$work/before.ini"; then pass; else fail "$leave changed zorva.ini"; fi
done

# ---- every box, both ways, each one read from and written to its own key ---
# Three runs give each box a different three-bit code (no box all 0 or all
# 1): in run k a box starts as bit k of its code, all six are clicked, and OK
# must save the inverse. A box wired to another box's key shows in some run.
ids=(1001 1002 1005 1006 1007 1008)
codes=(1 2 3 4 5 6)
for k in 0 1 2; do
  start=() flipped=()
  for i in 0 1 2 3 4 5; do
    start[i]=$(((codes[i] >> k) & 1))
    flipped[i]=$((1 - start[i]))
  done
  write_ini "ShowDeleted=${start[0]}" "KeepCase=${start[1]}" NewTemplate=dos25 \
    "NoDosLoading=${start[2]}" "NoDosFlash=${start[3]}" "NoDosPack=${start[4]}" \
    "NoDosHs=${start[5]}"
  clicks=()
  for id in "${ids[@]}"; do clicks+=("click:$id"); done
  # The first run also takes the list's first line, the second its last.
  select=()
  case $k in
  0) select=(select:0) template=nodos ;;
  1) select=(select:68) template=lumodos2rw8_720khs ;;
  *) template=dos25 ;;
  esac
  out=$(drive state "${clicks[@]}" "${select[@]}" ok | grep '^check')
  expect "run $k: the boxes show their keys" "$(state "${start[@]}")" "$out"
  expect "run $k: OK saves every box flipped, template $template" \
    "$(keys "${flipped[0]}" "${flipped[1]}" "$template" "${flipped[2]}" "${flipped[3]}" \
      "${flipped[4]}" "${flipped[5]}")" "$(ini_keys)"
done

echo "dialog: $passed passed, $failed failed"
((failed == 0))
