#!/usr/bin/env bash
# Shows the main job: the Windows plugin, loaded by the test host under Wine
# as the file manager loads it, lists a disk image and extracts its files.
#   tests/wine/browse-sample.sh [--build WIN64_BUILD_DIR] [IMAGE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
win="$root/build/win64"
if [[ "${1:-}" == --build ]]; then
  win=$(cd "$2" && pwd)
  shift 2
fi
image=${1:-}
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
out=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -f "$win/zorva.ini"; rm -rf "$out"' EXIT
winpath() { printf 'Z:%s' "${1//\//\\}"; }
cd "$win"
if [[ -z "$image" && -f "$root/../shared/testdata/dos2/dos20s_master_atrcopy.atr" ]]; then
  image="$root/../shared/testdata/dos2/dos20s_master_atrcopy.atr"
fi
if [[ -z "$image" ]]; then
  # No sample at hand: the plugin makes one, packing a few files of this
  # project into a new empty MyDOS disk.
  image="$out/sample.atr"
  mkdir -p "$out/src/docs"
  cp "$root/README.md" "$out/src/docs/readme.txt"
  cp "$root/resources/zorva.ico" "$out/src/zorva.ico"
  printf '[ZORVA]\r\nNewTemplate=mydos180k\r\n' >"$win/zorva.ini"
  echo "== packing a sample image through zorva.wcx64"
  wine ./wcxhost.exe zorva.wcx64 pack "$(winpath "$image")" "$(winpath "$out/src")" "" 2 \
    'docs\' 'docs\readme.txt' zorva.ico 2>/dev/null | tr -d '\r'
  mkdir -p "$out/extracted"
  out="$out/extracted"
fi
if [[ ! -f "$image" ]]; then
  echo "usage: $0 IMAGE" >&2
  exit 2
fi
image=$(cd "$(dirname "$image")" && pwd)/$(basename "$image")
echo "== listing $image through zorva.wcx64"
wine ./wcxhost.exe zorva.wcx64 list "$(winpath "$image")" 2>/dev/null | tr -d '\r'
echo "== extracting"
wine ./wcxhost.exe zorva.wcx64 extract "$(winpath "$image")" "$(winpath "$out")" 2>/dev/null | tr -d '\r'
echo "== extracted files"
(cd "$out" && find . -type f -exec ls -l --time-style=long-iso {} + | sed 's|\./||')
