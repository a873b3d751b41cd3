#!/usr/bin/env bash
# One picture case of a console test program on an X server of its own (Xvfb): the case runs on the
# xcb platform, checks what it checks on the X server's picture of the main window and keeps it.
# Usage: picture_case_xvfb_test.sh TEST_PROGRAM CASE SCREENSHOT.png
set -euo pipefail

program=$1
case_name=$2
shot=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config" XDG_CACHE_HOME="$work/user/.cache"
export XDG_DATA_HOME="$work/user/.local/share" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb KESTROVA_SCREENSHOT="$shot"
rm -f "$shot"
xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" "$program" "$case_name" >"$work/out" 2>&1 || {
  cat "$work/out" >&2
  echo "FAIL: the picture case failed under Xvfb" >&2
  exit 1
}
grep -q "^PASS   : .*$case_name" "$work/out" || { cat "$work/out" >&2; echo "FAIL: no pass" >&2; exit 1; }
[ -s "$shot" ] || { echo "FAIL: no screenshot at $shot" >&2; exit 1; }
echo "$case_name under Xvfb: passed; screenshot $shot ($(identify -format '%wx%h' "$shot"))"
