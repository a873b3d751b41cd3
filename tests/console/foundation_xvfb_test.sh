#!/usr/bin/env bash
# The Mail pane and the Duty List on an X server of their own (Xvfb): the foundation tests' picture
# case runs on the xcb platform at the window's default size, checks every button inside the window
# and keeps the X server's pictures in the given folder.
# Usage: foundation_xvfb_test.sh TEST_PROGRAM FOLDER
set -euo pipefail

program=$1
folder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user" "$work/runtime" "$folder"
chmod 700 "$work/runtime"
export HOME="$work/user" XDG_CONFIG_HOME="$work/user/.config" XDG_CACHE_HOME="$work/user/.cache"
export XDG_DATA_HOME="$work/user/.local/share" XDG_RUNTIME_DIR="$work/runtime"
export QT_QPA_PLATFORM=xcb KESTROVA_SCREENSHOT_DIR="$folder"
shots=("$folder/kestrova-mail-pane.png" "$folder/kestrova-duty-list.png")
rm -f "${shots[@]}"
xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" "$program" thePicturesOfTheMailPaneAndTheDutyList >"$work/out" 2>&1 || {
  cat "$work/out" >&2
  echo "FAIL: the picture case failed under Xvfb" >&2
  exit 1
}
grep -q '^PASS   : .*thePicturesOfTheMailPaneAndTheDutyList' "$work/out" || { cat "$work/out" >&2; echo "FAIL: no pass" >&2; exit 1; }
for shot in "${shots[@]}"; do
  [ -s "$shot" ] || { echo "FAIL: no screenshot at $shot" >&2; exit 1; }
done
echo "Mail pane and Duty List under Xvfb, every button inside the window: ${shots[*]}"
