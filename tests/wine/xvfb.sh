# Sourced by the scripts that show real windows under Wine: starts an X server
# of our own on a free display and sets DISPLAY. Several sessions may run
# Xvfb on this machine at once; -displayfd lets the server take the first
# free display number and tell us which. stop_xvfb ends only this server.
#   start_xvfb WORKDIR    (WORKDIR: a folder for the display number)
#   stop_xvfb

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
