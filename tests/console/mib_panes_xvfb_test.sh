#!/usr/bin/env bash
# The MIB compile list on an X server of its own (Xvfb): the MIB pane tests' picture case runs on
# the xcb platform, checks the places of the lists and buttons and the painted selection, and keeps the picture.
# Usage: mib_panes_xvfb_test.sh TEST_PROGRAM SCREENSHOT.png
set -euo pipefail

program=$1
shot=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config" XDG_CACHE_HOME="$work/user/.cache"
export XDG_DATA_HOME="$work/user/.local/share" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb KESTROVA_SCREENSHOT="$shot"
rm -f "$shot"
xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" "$program" thePictureOfTheCompileList >"$work/out" 2>&1 || {
  cat "$work/out" >&2
  echo "FAIL: the picture case failed under Xvfb" >&2
  exit 1
}
grep -q '^PASS   : .*thePictureOfTheCompileList' "$work/out" || { cat "$work/out" >&2; echo "FAIL: no pass" >&2; exit 1; }
[ -s "$shot" ] || { echo "FAIL: no screenshot at $shot" >&2; exit 1; }
echo "MIB compile list under Xvfb: laid out; screenshot $shot ($(identify -format '%wx%h' "$shot"))"
