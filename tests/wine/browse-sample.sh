#!/usr/bin/env bash
# Shows the main job: the Windows plugin, loaded by the test host under Wine
# as the file manager loads it, lists a disk image and extracts its files.
#   tests/wine/browse-sample.sh [IMAGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win="$root/build/win64"
image=${1:-}
if [[ -z "$image" ]]; then
  for candidate in "$root/../shared/testdata/dos2/dos20s_master_atrcopy.atr" \
                   "$root/build/native/tests/sample.atr"; do
    if [[ -f "$candidate" ]]; then image=$candidate; break; fi
  done
fi
if [[ -z "$image" || ! -f "$image" ]]; then
  echo "usage: $0 IMAGE" >&2
  exit 2
fi
image=$(cd "$(dirname "$image")" && pwd)/$(basename "$image")
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$out"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
cd "$win"
echo "== listing $image through zorva.wcx64"
wine ./wcxhost.exe zorva.wcx64 list "$(winpath "$image")" 2>/dev/null | tr -d '\r'
echo "== extracting"
wine ./wcxhost.exe zorva.wcx64 extract "$(winpath "$image")" "$(winpath "$out")" 2>/dev/null | tr -d '\r'
echo "== extracted files"
(cd "$out" && find . -type f -exec ls -l --time-style=long-iso {} + | sed 's|\./||')
