#!/usr/bin/env bash
# A real Double Commander (Debian's doublecmd-gtk) with zorva.wcx: it opens a
# MyDOS disk with folders, goes three folders down, copies a file out (the same
# bytes as the plugin extracts itself), copies a file in, deletes a file and a
# folder tree with F8, and the test host reads the disk after each change.
# Leaves a screenshot of the browsed disk in the build folder. With PLUGIN
# Double Commander loads that zorva.wcx where it is (the installed
# /usr/lib/zorva/zorva.wcx, say) instead of the build's.
#   tests/doublecmd/smoke.sh NATIVE_BUILD_DIR [PLUGIN]
set -euo pipefail

native=$(cd "$1" && pwd)
session_plugin=""
if [[ -n "${2:-}" ]]; then
  session_plugin=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
  [[ -f "$session_plugin" ]] || { echo "doublecmd: no plugin at $2" >&2; exit 1; }
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
testdata=$(cd "$root/.." && pwd)/shared/testdata
shot="$native/doublecmd-smoke.png"
rm -f "$shot" "$native/doublecmd-failure.png" # a failed run leaves the latter

# shellcheck source=tests/doublecmd/session.sh
source "$root/tests/doublecmd/session.sh"
absent=$(session_missing_tools)
if [[ -n "$absent" ]]; then
  echo "doublecmd: skipped: not installed: $absent (scripts/setup installs them)"
  exit 0
fi
work=$(mktemp -d)

# The whole run is bounded: the watchdog ends this script, whose exit trap
# stops what it started (the watchdog and its sleep too).
limit=300 # a run takes about 40 seconds, several times that on a busy machine
(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep $limit >/dev/null 2>&1 &
  sleeper=$!
  wait "$sleeper" && kill -TERM $$
) &
watchdog=$!
trap 'session_fail "timed out after $limit seconds"' TERM
trap 'exit 1' INT
trap 'session_stop; rm -rf "$work"; kill "$watchdog" 2>/dev/null || true' EXIT

host() { "$native/tests/host/wcxhost" "$native/zorva.wcx" "$@"; }
step() { echo "doublecmd: $*"; }

# ---- the disk: DIR1, DIR2/DIR21/{DIR211,DIR212/FILE2121}, ... ---------------
mkdir -p "$work/disk" "$work/out" "$work/expected"
disk="$work/disk/mydos.atr"
if [[ -f "$testdata/mydos/mydos_subdirs_xedisk.atr" ]]; then
  cp "$testdata/mydos/mydos_subdirs_xedisk.atr" "$disk"
  # The shared images are read-only; the copy is a disk the user may change.
  chmod u+w "$disk"
else
  # No test images at hand: the plugin packs the same folders into a new
  # MyDOS disk.
  mkdir -p "$work/maker" "$work/src/DIR1" "$work/src/DIR2/DIR21/DIR211" "$work/src/DIR2/DIR21/DIR212"
  cp "$native/zorva.wcx" "$work/maker/"
  printf '[ZORVA]\nNewTemplate=mydos180k\n' >"$work/maker/zorva.ini"
  head -c 263 /dev/urandom >"$work/src/DIR2/DIR21/DIR212/FILE2121"
  "$native/tests/host/wcxhost" "$work/maker/zorva.wcx" pack "$disk" "$work/src" "" 2 DIR1/ DIR2/ \
    DIR2/DIR21/ DIR2/DIR21/DIR211/ DIR2/DIR21/DIR212/ DIR2/DIR21/DIR212/FILE2121 | grep -qx 'pack 0' ||
    session_fail "cannot make the test disk"
fi
host extract "$disk" "$work/expected" >/dev/null
echo "Hello from Linux" >"$work/out/newfile.txt"

listed() { host list "$disk" | grep -q "^entry $1 "; }
unlisted() { host list "$disk" | grep -q '^open ok' && ! listed "$1"; }

# ---- Double Commander on its own display ------------------------------------
session_start_display
session_start_doublecmd "$work/disk" "$work/out"
step "started on display $DISPLAY with ${session_plugin:-a copy of $native/zorva.wcx}"

# Into the disk and down to DIR2/DIR21/DIR212, with Enter on each.
in_disk="$disk" # full names inside the image start with the image's path
session_title_has "($work/disk/)" || session_fail "no file list: $(session_title)"
session_enter "$in_disk"
session_enter "$in_disk/DIR2"
session_enter "$in_disk/DIR2/DIR21"
session_enter "$in_disk/DIR2/DIR21/DIR212"
step "went into mydos.atr, DIR2, DIR21, DIR212"

# F5: FILE2121 out to the other panel.
session_select "$in_disk/DIR2/DIR21/DIR212/FILE2121"
session_dialog F5 "^Copy file"
session_wait 30 cmp -s "$work/out/FILE2121" "$work/expected/DIR2/DIR21/DIR212/FILE2121" ||
  session_fail "FILE2121 was not copied out intact"
step "copied FILE2121 out"

# F5 from the other panel: newfile.txt into DIR212.
session_press Tab "$work/out"
session_select "$work/out/newfile.txt"
session_dialog F5 "^Copy file"
session_wait 30 listed "DIR2/DIR21/DIR212/NEWFILE.TXT size 17" ||
  session_fail "newfile.txt was not copied in"
mkdir -p "$work/after"
host extract "$disk" "$work/after" >/dev/null
cmp -s "$work/out/newfile.txt" "$work/after/DIR2/DIR21/DIR212/NEWFILE.TXT" ||
  session_fail "NEWFILE.TXT differs from newfile.txt"
step "copied newfile.txt in"
session_press Tab "$in_disk/DIR2/DIR21/DIR212"
session_select "$in_disk/DIR2/DIR21/DIR212/NEWFILE.TXT"
session_settle || true
session_screenshot "$shot"

# F8 on FILE2121, then on the folder DIR21 with all it holds.
session_select "$in_disk/DIR2/DIR21/DIR212/FILE2121"
session_dialog F8 "^Double Commander$"
session_wait 30 unlisted "DIR2/DIR21/DIR212/FILE2121" || session_fail "FILE2121 was not deleted"
listed "DIR2/DIR21/DIR212/NEWFILE.TXT" || session_fail "NEWFILE.TXT went too"
step "deleted FILE2121"
session_press BackSpace "$in_disk/DIR2/DIR21"
session_press BackSpace "$in_disk/DIR2"
session_select "$in_disk/DIR2/DIR21"
session_dialog F8 "^Double Commander$"
session_wait 30 unlisted "DIR2/DIR21" || session_fail "DIR21 was not deleted"
if ! listed "DIR2" || ! listed "DIR1"; then session_fail "more than DIR21 went"; fi
step "deleted the folder DIR21"

session_quit
step "passed (screenshot: $shot)"
