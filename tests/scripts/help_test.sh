#!/usr/bin/env bash
# Every script of scripts/ a user runs: --help and -h print its usage on standard output and exit 0,
# and an unknown option or argument is refused with exit status 2, naming it; in neither case does the
# script go on. Each runs from a scratch copy of scripts/, with a PATH whose first folder holds fakes of
# the programs a script would go on to (cmake, apt-get, sudo, dpkg-query ...), each of which records
# its call and fails: no call may be recorded, and the scratch folder must stay as it was (no build
# folder, no program folder).
# Usage: help_test.sh
set -euo pipefail
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-help-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

top=$work/checkout
mkdir "$top"
cp -a "$src/scripts" "$top/"
fakes=$work/fakes
mkdir "$fakes"
calls=$work/calls.txt
: >"$calls"
for program in cmake ctest ninja ccache apt-get apt sudo dpkg-query clang clang++ gcc g++ sqlite3 python3 \
  snmptrap KestrovaSrv KestrovaDb Kestrova VexaLog; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$calls" >"$fakes/$program"
  chmod +x "$fakes/$program"
done
tree() { (cd "$top" && find . | sort); }
before=$(tree)

# script|exit status|what standard error must name (refusals)|the arguments, one a field
cases=(
  "configure.sh|0||--help"
  "configure.sh|0||-h"
  "configure.sh|0||build|--help"
  "configure.sh|2|--no-such-option|--no-such-option"
  "configure.sh|2|no build folder"
  "fuzz.sh|0||--help"
  "fuzz.sh|0||-h"
  "fuzz.sh|2|--no-such-option|--no-such-option"
  "fuzz.sh|2|ten|ten"
  "fuzz.sh|2|0|0"
  "setup.sh|0||--help"
  "setup.sh|0||-h"
  "setup.sh|2|--no-such-option|--no-such-option"
  "setup.sh|2|tests|tests"
  "test.sh|0||--help"
  "test.sh|0||-h"
  "test.sh|2|--no-such-option|--no-such-option"
  "test.sh|2|all|all"
  "run.sh|0||--help"
  "run.sh|0||-h"
  "run.sh|0||console|--help"
  "run.sh|2|--no-such-option|--no-such-option"
  "run.sh|2|consol|consol"
  "first-alert.sh|0||--help"
  "first-alert.sh|0||-h"
  "first-alert.sh|2|--no-such-option|--no-such-option|x"
  "first-alert.sh|2|--to|--mail-server|127.0.0.1|--from|a@b.example"
)
covered=()
for case in "${cases[@]}"; do
  IFS='|' read -r -a f <<<"$case"
  script=${f[0]} expected=${f[1]} names=${f[2]}
  args=("${f[@]:3}")
  what="$script ${args[*]}"
  covered+=("$script")
  status=0
  (cd "$work" && env -u KESTROVA_HOME -u KESTROVA_BIN_DIR PATH="$fakes:$PATH" \
    "$top/scripts/$script" "${args[@]}" >"$work/out" 2>"$work/err") || status=$?
  [ "$status" = "$expected" ] || fail "$what: exit status $status, not $expected; stderr: $(cat "$work/err")"
  [ ! -s "$calls" ] || fail "$what went on: $(cat "$calls")"
  [ "$(tree)" = "$before" ] || fail "$what changed the checkout: $(diff <(echo "$before") <(tree) || true)"
  if [ "$expected" = 0 ]; then
    head -n 1 "$work/out" | grep -q -F "usage: scripts/$script" || fail "$what printed no usage: $(cat "$work/out")"
    grep -q -E -e '-h, --help' "$work/out" || fail "$what does not name --help in its usage: $(cat "$work/out")"
  else
    [ ! -s "$work/out" ] || fail "$what refused on standard output: $(cat "$work/out")"
    grep -q -F -e "$names" "$work/err" || fail "$what does not name \"$names\": $(cat "$work/err")"
    grep -q -F -e "scripts/$script --help" "$work/err" || fail "$what does not point to --help: $(cat "$work/err")"
  fi
done

# Every script of scripts/ has its cases (install.sh, the install's, is left to the install's tests).
for path in "$src"/scripts/*.sh; do
  script=${path##*/}
  [ "$script" = install.sh ] && continue
  printf '%s\n' "${covered[@]}" | grep -q -x -F "$script" || fail "scripts/$script has no case here"
done
echo "scripts: --help prints the usage, and unknown arguments are refused, without going on"
