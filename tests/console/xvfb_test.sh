#!/usr/bin/env bash
# The Kestrova program on an X server of its own (Xvfb): the main window comes up 640 pixels wide and is
# photographed; a second start on the same program folder shows its "Kestrova" box and ends after OK
# while the first keeps running; File > Exit (Alt+F, E) ends the first.
# Usage: xvfb_test.sh BIN_DIR SCREENSHOT.png
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  bin=$(cd "$1" && pwd)
  shot=$2
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home" "$work/user" "$work/runtime"
  chmod 700 "$work/runtime"
  "$bin/KestrovaDb" create "$work/home" >/dev/null
  sqlite3 -batch -init /dev/null "$work/home/Kestrova.mdb" "UPDATE Settings_General SET StartupMessage = 0"
  # Every tool gets its own home, configuration and runtime folders.
  export HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config" XDG_CACHE_HOME="$work/user/.cache"
  export XDG_DATA_HOME="$work/user/.local/share" XDG_RUNTIME_DIR="$work/runtime" KESTROVA_HOME="$work/home"
  unset QT_QPA_PLATFORM
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" "$0" --inside "$bin" "$shot" "$work"
  exit $?
fi

bin=$2 shot=$3 work=$4
limit=60  # seconds: the bound of every wait below, each of which ends once its condition holds
pids=()
fail() {
  echo "FAIL: $*" >&2
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  exit 1
}
# Retries a command every 0.1 s for at most $1 seconds.
within() {
  local tries=$(($1 * 10))
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}
window_of() { xdotool search --onlyvisible --pid "$1" --name "$2" | head -n 1; }
has_window() { [ -n "$(window_of "$1" "$2")" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# The window $1 painted: its picture in $shot shows more than one colour and the same pixels as the
# picture taken before it.
last_picture=
painted() {
  import -window "$1" "$shot" || return 1
  local now
  now=$(identify -format '%k %#' "$shot") || return 1
  [ "$now" = "$last_picture" ] && [ "${now%% *}" -gt 1 ] && return 0
  last_picture=$now
  return 1
}
# A window of the console $1 besides its main window $2: the menu that Alt+F opens.
menu_open() { [ "$(xdotool search --onlyvisible --pid "$1" | grep -cvx "$2")" -gt 0 ]; }

"$bin/Kestrova" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
within $limit has_window "$first" '^Kestrova Console$' || fail "the main window did not appear"
main=$(window_of "$first" '^Kestrova Console$')
geometry=$(xdotool getwindowgeometry "$main" | sed -n 's/^ *Geometry: //p')
[ "${geometry%x*}" = 640 ] || fail "the main window is $geometry, not 640 pixels wide"
within $limit painted "$main" || fail "the main window was not painted"
[ "$(identify -format '%w' "$shot")" = 640 ] || fail "the screenshot is not 640 pixels wide"

"$bin/Kestrova" >"$work/second.out" 2>"$work/second.err" &
second=$!
pids+=("$second")
within $limit has_window "$second" '^Kestrova$' || fail "the second start showed no box"
box=$(window_of "$second" '^Kestrova$')
kill -0 "$first" 2>/dev/null || fail "the first console ended when the second started"
xdotool windowfocus --sync "$box"
xdotool key Return
within $limit ended "$second" || fail "the second console did not end after OK"
status=0
wait "$second" || status=$?
[ "$status" = 1 ] || fail "the second console ended with status $status"
kill -0 "$first" 2>/dev/null || fail "the first console did not keep running"

xdotool windowfocus --sync "$main"
xdotool key alt+f
within $limit menu_open "$first" "$main" || fail "Alt+F opened no menu"
xdotool key e
within $limit ended "$first" || fail "File > Exit did not end the console"
status=0
wait "$first" || status=$?
[ "$status" = 0 ] || fail "File > Exit ended with status $status"
echo "Kestrova under Xvfb: window 640 wide, second start refused, File > Exit ended it; screenshot $shot"
