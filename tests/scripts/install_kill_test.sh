#!/usr/bin/env bash
# scripts/install.sh --upgrade whose KestrovaUpg is killed (SIGKILL) while it replaces the programs, on a
# scratch installation run by a stand-in service manager (tools/fake-systemd; the machine's systemd and
# accounts are never touched): the script says that KestrovaUpg was killed, that the service may be
# removed and the programs partly replaced, and which command to run again; that command, run as it
# says, completes the upgrade: every program of the release installed, the service running, nothing
# left of the killed run, and its last line names every program the upgrade replaced (those the killed
# run had replaced already among them), where its first names the one program that still differed.
# Usage: install_kill_test.sh BIN_DIR KILL_LIBRARY   (CTest passes the Release programs' folder and the
# library that kills KestrovaUpg before a rename, tests/scripts/kill_at_rename.cpp)
set -euo pipefail
bin=$1
kill_library=$2
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-kill-XXXXXX")
cleanup() {
  local pid
  pid=$(cat "$work/systemd/kestrova.service.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() {
  fail_showing "$*" "$work"/install.out "$work"/killed.out "$work"/killed.err "$work"/again.out "$work"/again.err \
    "$work"/systemd/calls "$work"/systemd/kestrova.service.log
}

# Everything the programs and the script reach: the stand-in manager, a unit folder, the event log.
use_stand_in_service_manager "$work"
unset KESTROVA_TEST_KILL_AT LD_PRELOAD
folder=$work/opt/kestrova
if [ "$(id -u)" -eq 0 ]; then account=nobody; else account=$(id -un); fi
open_to_account "$work" "$account"
names=(Kestrova KestrovaSrv KestrovaUpg KestrovaDb VexaLog)
running() { [ "$("$systemctl" show -p ActiveState kestrova.service)" = ActiveState=active ]; }
installed() { [ "$("$systemctl" show -p LoadState kestrova.service)" = LoadState=loaded ]; }

# ---- An installation that runs, and a fix release of it (the same programs with bytes appended).
mkdir -p "$work/opt"
"$bin/KestrovaDb" create "$folder" >/dev/null || fail "making the database"
"$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/install.out" 2>&1 ||
  fail "install.sh"
wait_for 600 running || fail "the service does not run after the installation"
mkdir "$work/fix"
for name in "${names[@]}"; do
  cp "$bin/$name" "$work/fix/$name"
  printf '\n# fix release\n' >>"$work/fix/$name"
done

# ---- The upgrade, its KestrovaUpg killed just before it puts the new VexaLog in place (copied beside
# it, the old one kept): the others are replaced, VexaLog not yet, and the service is removed.
status=0
LD_PRELOAD=$kill_library KESTROVA_TEST_KILL_AT=VexaLog \
  "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/killed.out" \
  2>"$work/killed.err" || status=$?
[ "$status" -eq 1 ] || fail "install.sh with a killed KestrovaUpg ended with $status"
grep -qx 'KestrovaUpg: Copying program files...' "$work/killed.out" || fail "KestrovaUpg was not killed while it copied"
for name in Kestrova KestrovaSrv KestrovaUpg KestrovaDb; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "the killed run had not replaced $name"
done
cmp -s "$bin/VexaLog" "$folder/VexaLog" || fail "the killed run had replaced VexaLog"
[ -f "$folder/VexaLog.new" ] || fail "the killed run had not copied the new VexaLog beside the old one"
installed && fail "the service was not removed when KestrovaUpg was killed"
said=$(grep '^install.sh: ' "$work/killed.err" || true)
expected="install.sh: KestrovaUpg was ended by signal 9 (exit status 137) before it finished: the service may be"
expected+=" removed and the programs in $folder partly replaced. Run the same command again, "
case "$said" in
  "$expected"*": it completes the upgrade, or restores the previous installation and its service when the upgrade fails.") ;;
  *) fail "install.sh did not say what to do: $said" ;;
esac
again=${said#"$expected"}
again=${again%%": it completes the upgrade"*}

# ---- The same command again, as the script gave it: the upgrade completes.
: >"$work/events.txt"
eval "$again" >"$work/again.out" 2>"$work/again.err" || fail "the same command again: $again"
grep -qx "install.sh: the new programs are in $folder/Temp (VexaLog differs from the installed one); KestrovaUpg installs them" \
  "$work/again.out" || fail "install.sh did not say which program differs"
grep -qx 'KestrovaUpg: Kestrova upgraded successfully. The service is started.' "$work/again.out" ||
  fail "KestrovaUpg did not report the upgrade"
grep -qx "install.sh: upgraded: ${names[*]} replaced; the service kestrova.service is installed and started" \
  "$work/again.out" || fail "install.sh did not name every program the upgrade replaced"
for name in "${names[@]}"; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "$folder/$name is not the program of the fix release"
done
[ -z "$(ls "$folder" | grep -E '\.(old|new)$|KestrovaUpg.journal' || true)" ] || fail "files left: $(ls "$folder")"
[ -z "$(ls -A "$folder/Temp")" ] || fail "the installed programs stay in Temp/: $(ls "$folder/Temp")"
wait_for 600 running || fail "the service does not run after the upgrade was completed"
echo "install.sh: a KestrovaUpg killed while it replaced the programs is named with the command to run again," \
  "which completes the upgrade and names every program replaced"
