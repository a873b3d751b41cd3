#!/usr/bin/env bash
# scripts/install.sh's command line: --help (-h) prints the usage on standard output and does nothing
# else, whatever else is given; an option it does not know, or one without its value, is refused with
# its name and the usage on standard error and exit status 2, before anything is done; a --programs
# folder that lacks programs is refused with their names and how to build them. The service manager is
# a recorder and the folder a scratch one, so a command that went on would show.
set -euo pipefail
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-options-XXXXXX")
trap 'rm -rf "$work"' EXIT
export KESTROVA_SYSTEMCTL=$src/tools/fake-systemctl FAKE_SYSTEMCTL_LOG=$work/calls KESTROVA_UNIT_DIR=$work/units
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Each case: the expected exit status, what standard error begins with (empty: nothing on it), then the
# arguments.
check() {
  local status=$1 err=$2 rc=0
  shift 2
  "$src/scripts/install.sh" "$@" >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" -eq "$status" ] || fail "install.sh $*: exit status $rc, not $status"
  if [ "$status" -eq 0 ]; then
    head -n 1 "$work/out" | grep -q '^usage: scripts/install.sh ' || fail "install.sh $*: no usage on standard output"
    [ ! -s "$work/err" ] || fail "install.sh $*: standard error: $(cat "$work/err")"
  else
    [ ! -s "$work/out" ] || fail "install.sh $*: standard output: $(cat "$work/out")"
    [ "$(head -n 1 "$work/err")" = "$err" ] || fail "install.sh $*: $(head -n 1 "$work/err")"
    sed -n 2p "$work/err" | grep -q '^usage: scripts/install.sh ' || fail "install.sh $*: no usage after the refusal"
  fi
  [ ! -e "$work/calls" ] || fail "install.sh $*: the service manager was called: $(cat "$work/calls")"
  [ ! -e "$work/opt" ] || fail "install.sh $*: the folder was made"
}

check 0 '' --help
check 0 '' -h
check 0 '' --folder "$work/opt/kestrova" --help
check 0 '' --uninstall --folder "$work/opt/kestrova" -h
check 0 '' --upgrade --bogus --help
check 2 'install.sh: unknown option "--bogus"' --bogus
check 2 'install.sh: unknown option "--version"' --folder "$work/opt/kestrova" --version
check 2 'install.sh: unknown option "upgrade"' upgrade
check 2 'install.sh: --folder needs a folder' --uninstall --folder
check 2 'install.sh: --programs needs a folder' --upgrade --programs

# --programs naming a build folder that lacks programs (scripts/run.sh builds the server's three only) is
# refused before anything is done, naming what is missing and the commands that build all five there.
build=$work/build
mkdir -p "$build/bin" "$work/inst"
: >"$build/CMakeCache.txt"
: >"$work/inst/Kestrova.mdb"
for name in KestrovaSrv KestrovaDb VexaLog; do
  printf '#!/bin/sh\n' >"$build/bin/$name"
  chmod +x "$build/bin/$name"
done
rc=0
"$src/scripts/install.sh" --upgrade --folder "$work/inst" --programs "$build/bin" >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 1 ] || fail "install.sh --programs with three programs: exit status $rc, not 1"
[ "$(cat "$work/err")" = "install.sh: $build/bin/KestrovaUpg is missing (and Kestrova). To build the five programs there: \
scripts/configure.sh $build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_GUI=ON && cmake --build $build --target KestrovaSrv \
KestrovaDb VexaLog KestrovaUpg Kestrova (scripts/run.sh builds only KestrovaSrv, KestrovaDb and VexaLog); or leave out \
--programs, and this script builds them in build-install/." ] || fail "install.sh --programs with three programs: $(cat "$work/err")"
[ ! -e "$work/inst/Temp" ] || fail "install.sh --programs with three programs: Temp/ was made"
[ ! -e "$work/calls" ] || fail "install.sh --programs with three programs: the service manager was called"
# The programs scripts/run.sh builds are the three the refusal says it builds.
grep -q -F -- '--target KestrovaDb VexaLog KestrovaSrv' "$src/scripts/run.sh" ||
  fail "scripts/run.sh builds other programs than KestrovaSrv, KestrovaDb and VexaLog"

[ "$failed" -eq 0 ] || exit 1
echo "install.sh: --help prints the usage alone; unknown options and missing values are refused with exit status 2;" \
  "missing programs are named with the commands that build them"
