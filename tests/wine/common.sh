# Sourced by the scripts that run the Windows plugin under Wine.
#   use_wine_prefix WIN64_BUILD_DIR   the one Wine prefix, inside the build tree
#   pass, fail MESSAGE, expect NAME EXPECTED ACTUAL, and the counters
#     passed and failed
#   start_wine_display WORKDIR        an X server of our own for real windows
#   stop_xvfb                         ends that server (and only that one)

use_wine_prefix() {
  export WINEPREFIX="$1/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
}

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}
expect() {
  if [[ "$2" == "$3" ]]; then
    pass
  elif [[ "$2$3" == *$'\n'* ]]; then
    fail "$1"
    diff <(echo "$2") <(echo "$3") | head -20
  else
    fail "$1: expected [$2], got [$3]"
  fi
}

# Several sessions may run Xvfb on this machine at once; -displayfd lets the
# server take the first free display number and tell us which.
xvfb_pid=""

start_xvfb() {
  local file="$1/xvfb-display"
  : >"$file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [[ -s "$file" ]] && [[ $(cat "$file") =~ ^[0-9]+$ ]]; then
      export DISPLAY=":$(cat "$file")"
      return 0
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "Xvfb did not start" >&2
  stop_xvfb
  return 1
}

stop_xvfb() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
  fi
}

# Xvfb, then Wine's own services on it with their output going nowhere (started
# by a later run they would hold that run's output pipe open). No window
# manager runs there: Wine draws the window frames itself instead of waiting
# for one whenever a window closes.
start_wine_display() {
  unset WAYLAND_DISPLAY
  start_xvfb "$1" || return 1
  wineboot -i >/dev/null 2>&1 || true
  wineserver -p >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
}
