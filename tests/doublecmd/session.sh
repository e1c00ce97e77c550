# Sourced by the scripts that drive a real Double Commander with zorva.wcx:
# an own X display (Xvfb picks a free number) with a small window manager, a
# throw-away configuration and home in which the plugin is registered for atr,
# xfd, dcm, atx, cas, atz and xfz, and helpers that wait for windows and files
# with time limits.
#
# The caller sets `work` (a scratch folder it removes) and `native` (the build
# folder with zorva.wcx and the test host), and runs `session_stop` on exit.
# With `session_plugin` set, Double Commander loads that zorva.wcx where it
# is (an installed one, say /usr/lib/zorva/zorva.wcx) instead of a copy of the
# build's.
# Only the processes started here are ever stopped.
# shellcheck shell=bash disable=SC2154

session_pids=()
session_main=""

# Every call to the X server is bounded: a client that grabs the server (a
# crashing program can) would otherwise hold the script, and its watchdog,
# for good.
xdotool() { timeout 20 xdotool "$@"; }
xwd() { timeout 20 xwd "$@"; }

# The programs the sessions need (scripts/setup installs them all); prints the
# missing ones.
session_missing_tools() {
  local tool missing=()
  for tool in Xvfb openbox doublecmd xdotool xclip xwd xwdtopnm pnmtopng; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  echo "${missing[*]}"
}

# The script's own error output, for messages from a trap that runs while
# a command's output is thrown away.
exec {session_stderr}>&2

# Ends the run; the screen as it was is kept beside the build's screenshot.
session_fail() {
  echo "doublecmd: $*" >&"$session_stderr"
  if [[ -n "${DISPLAY:-}" && -n "${native:-}" ]]; then
    session_screenshot "$native/doublecmd-failure.png" 2>/dev/null &&
      echo "doublecmd: screen at $native/doublecmd-failure.png" >&"$session_stderr"
  fi
  exit 1
}

# session_wait SECONDS COMMAND...: runs COMMAND until it succeeds.
session_wait() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}

# session_alive PID: a child of this script that has not ended (an ended
# child stays a zombie until it is waited for; a number that has since been
# given to another process has another parent).
session_alive() {
  local stat state parent
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  read -r state parent _ <<<"${stat##*) }"
  [[ "$state" != Z && "$parent" == "$$" ]]
}

session_all_ended() {
  local pid
  for pid in "$@"; do
    session_alive "$pid" && return 1
  done
  return 0
}

# session_end PID...: asks the processes to end, kills those still there after
# five seconds, and collects them all.
session_end() {
  local pid
  for pid in "$@"; do
    if session_alive "$pid"; then kill "$pid" 2>/dev/null || true; fi
  done
  session_wait 5 session_all_ended "$@" || true
  for pid in "$@"; do
    if session_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  done
}

# Stops the processes started here, newest first.
session_stop() {
  set +e # all of it runs, whatever fails
  session_end_clipboard
  local newest_first=() i
  for ((i = ${#session_pids[@]} - 1; i >= 0; i--)); do
    newest_first+=("${session_pids[i]}")
  done
  ((${#newest_first[@]} == 0)) || session_end "${newest_first[@]}"
  session_pids=()
}

# session_start_display: Xvfb on a free display, then openbox on it.
session_start_display() {
  local number="$work/display-number"
  : >"$number"
  exec {session_fd}>"$number"
  Xvfb -displayfd "$session_fd" -screen 0 1280x720x24 -nolisten tcp -noreset \
    >"$work/xvfb.log" 2>&1 &
  session_pids+=($!)
  exec {session_fd}>&-
  session_wait 20 grep -q '[0-9]' "$number" || session_fail "Xvfb did not start"
  DISPLAY=":$(tr -dc '0-9' <"$number")"
  export DISPLAY
  mkdir -p "$work/home"
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
  # A steady screen means a finished step: no blinking text cursor.
  echo 'gtk-cursor-blink = 0' >"$HOME/.gtkrc-2.0"
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  session_pids+=($!)
  # The window manager is up once it names the current desktop.
  session_wait 20 xdotool get_desktop || session_fail "openbox did not start"
}

# session_start_doublecmd LEFT RIGHT: a fresh configuration with zorva.wcx
# (copied into the scratch folder, or session_plugin) registered, the current
# folder shown in the title bar; returns when the main window is up.
session_start_doublecmd() {
  session_dc_pid=0
  local left=$1 right=$2
  local plugin=${session_plugin:-}
  mkdir -p "$work/config"
  if [[ -z "$plugin" ]]; then
    plugin="$work/plugins/zorva/zorva.wcx"
    mkdir -p "$(dirname "$plugin")"
    cp "$native/zorva.wcx" "$plugin"
  fi
  local caps
  caps=$("$native/tests/host/wcxhost" "$plugin" caps | awk '$1 == "caps" { print $2 }')
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<doublecmd DCVersion="1.0.10" ConfigVersion="13">'
    echo '  <Behaviours><ShowCurDirTitleBar>True</ShowCurDirTitleBar></Behaviours>'
    echo '  <Plugins><WcxPlugins>'
    for ext in atr xfd dcm atx cas atz xfz; do
      echo "    <WcxPlugin Enabled=\"True\"><ArchiveExt>$ext</ArchiveExt>"
      echo "      <Path>$plugin</Path><Flags>$caps</Flags></WcxPlugin>"
    done
    echo '  </WcxPlugins></Plugins>'
    echo '</doublecmd>'
  } >"$work/config/doublecmd.xml"
  # The keys the scripts press, all without modifiers (under load a Shift can
  # go astray, and Ctrl+Shift+C turns into Ctrl+C): F5 copies, F8 deletes, as
  # usual; F12 copies the full name under the cursor, F10 quits.
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<doublecmd DCVersion="1.0.10"><Hotkeys Version="53"><Form Name="Main">'
    for binding in F5:cm_Copy F8:cm_Delete F10:cm_Exit F12:cm_CopyFullNamesToClip; do
      echo "  <Hotkey><Shortcut>${binding%%:*}</Shortcut><Command>${binding#*:}</Command></Hotkey>"
    done
    echo '</Form></Hotkeys></doublecmd>'
  } >"$work/config/shortcuts.scf"
  doublecmd --config-dir="$work/config" "$left" "$right" >"$work/doublecmd.log" 2>&1 &
  session_dc_pid=$!
  session_pids+=($!)
  session_wait 60 xdotool search --onlyvisible --name 'Double Commander' ||
    session_fail "no main window (see $work/doublecmd.log)"
  session_main=$(xdotool search --onlyvisible --name 'Double Commander' | head -1)
}

session_title() { xdotool getwindowname "$session_main"; }

session_screen() { xwd -root -silent | md5sum; }

# session_settle: waits until the screen has not changed for half a second.
session_settle() {
  local last now same=0 end=$((SECONDS + 20))
  last=$(session_screen)
  while ((same < 2)); do
    ((SECONDS < end)) || return 1
    sleep 0.25
    now=$(session_screen)
    if [[ "$now" == "$last" ]]; then same=$((same + 1)); else same=0; fi
    last=$now
  done
}

session_focused=""
session_has_focus() { [[ "$(xdotool getactivewindow 2>/dev/null)" == "$session_focused" ]]; }

# session_focus WINDOW: makes it the active window (keys go there).
session_focus() {
  session_focused=$1
  xdotool windowactivate "$1" >/dev/null 2>&1 || true
  session_wait 10 session_has_focus ||
    session_fail "cannot bring window $1 to the front; windows: $(session_windows)"
}

session_windows() {
  xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do
    printf '[%s] ' "$(xdotool getwindowname "$w")"
  done
}

# session_keys KEY...: typed into the main window.
session_keys() {
  session_focus "$session_main"
  xdotool key --delay 40 "$@"
}

session_clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null || true; }

# The clipboard holds a mark until Double Commander puts something there: an
# xclip started here serves it, and ends when the clipboard changes hands.
session_mark="zorva: nothing copied yet"
session_clipboard_pid=""
session_clipboard_marked() { [[ "$(session_clipboard)" == "$session_mark" ]]; }
session_clipboard_changed() { ! session_clipboard_marked; }

session_end_clipboard() {
  [[ -n "$session_clipboard_pid" ]] || return 0
  session_end "$session_clipboard_pid"
  session_clipboard_pid=""
}

session_mark_clipboard() {
  session_end_clipboard
  printf '%s' "$session_mark" | xclip -selection clipboard -i -quiet >/dev/null 2>&1 &
  session_clipboard_pid=$!
  session_wait 5 session_clipboard_marked || session_fail "cannot set the clipboard"
}

# session_name_after KEY... : types the keys, then F12 (copy the full name
# under the cursor), and sets session_name to what Double Commander copied
# (the mark when it did not answer within five seconds). It runs in this
# shell, never in $(...), so that the xclip it starts stays in its care.
session_name=""
session_name_after() {
  session_mark_clipboard
  session_keys "$@" F12
  session_wait 5 session_clipboard_changed || true
  session_name=$(session_clipboard)
}

# session_select PATH: moves the cursor of the active panel onto the entry
# whose full name is PATH (inside an image: the image's path, then the path
# in it), walking down from the first entry after ".."; starts again while a
# folder is still being read. Each step of the scripts is checked this way,
# since the title bar does not follow folders inside archives.
session_select() {
  local want=$1 end=$((SECONDS + 40)) last steps
  while ((SECONDS < end)); do
    session_name_after Home Down
    for ((steps = 0; steps < 30; steps++)); do
      [[ "$session_name" == "$want" ]] && return 0
      last=$session_name
      session_name_after Down
      [[ "$session_name" == "$last" ]] && break # the end of the list, or not read yet
    done
    sleep 0.5
  done
  session_fail "cannot put the cursor on $want (last: $session_name)"
}

# session_in FOLDER: the active panel shows FOLDER. The cursor goes to the
# first entry after ".." (or stays on "..", whose full name is the folder's).
session_in() {
  session_name_after Home Down
  [[ "$session_name" == "$1" || "${session_name%/*}" == "$1" ]]
}

# session_press KEY FOLDER: KEY (Tab, BackSpace) leads the active panel to
# FOLDER; it is pressed again only when the panel is still elsewhere a while
# later (a key lost under load).
session_press() {
  for _ in 1 2 3; do
    session_in "$2" && return 0
    session_keys "$1"
    session_wait 10 session_in "$2" && return 0
  done
  session_fail "$1 did not lead to $2"
}

# session_enter PATH: selects the folder (or image) PATH and opens it.
session_enter() {
  for _ in 1 2 3; do
    session_select "$1"
    session_keys Return
    session_wait 10 session_in "$1" && return 0
  done
  session_fail "Enter did not open $1"
}

session_expected=""
session_title_matches() { [[ "$(session_title)" == *"$session_expected"* ]]; }

# session_title_has TEXT [SECONDS]: the title bar shows TEXT (a folder).
session_title_has() {
  session_expected=$1
  session_wait "${2:-20}" session_title_matches
}

# session_dialog KEY PATTERN: KEY opens a dialog whose title matches PATTERN
# (a regular expression), which is confirmed with Enter; KEY is pressed again
# if no dialog shows up.
session_dialog() {
  local key=$1 dialog
  for _ in 1 2 3; do
    session_keys "$key"
    session_expected=$2
    if session_wait 10 session_window_shown; then
      dialog=$(session_dialogs | head -1)
      session_focus "$dialog"
      xdotool key Return
      session_wait 20 session_window_gone || session_fail "$2 stays open"
      return 0
    fi
  done
  session_fail "$key did not open $2"
}
# Dialogs other than the main window (whose title may read the same).
session_dialogs() {
  xdotool search --onlyvisible --name "$session_expected" 2>/dev/null | grep -vx "$session_main"
}
session_window_shown() { session_dialogs; }
session_window_gone() { ! session_dialogs; }

session_doublecmd_ended() { ! session_alive "$session_dc_pid"; }

# session_quit: F10 (again if need be) until Double Commander has ended.
session_quit() {
  for _ in 1 2 3; do
    session_keys F10
    session_wait 10 session_doublecmd_ended && return 0
  done
  session_fail "Double Commander did not close"
}

# session_screenshot FILE.png: the whole screen.
session_screenshot() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$1"
}
