#!/usr/bin/env bash
# A field handle names a control of its field tables and the widget it is, and is checked when it is
# compiled: field_handle_probe.cpp compiles with the right names, and each fault (a misspelt name, a
# handle of another widget, a name one table of a shared pane design lacks) stops the compile with the
# compiler naming the fault.
# Usage: field_handles_test.sh COMPILER FLAGS_FILE PROBE_SOURCE
set -euo pipefail

compiler=$1
flags=$2
probe=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work LC_ALL=C

# case | the macro that picks it | what the compiler's diagnostics name ("" when it compiles)
cases=(
  "the right names compile|PROBE_RIGHT|"
  "a misspelt name is refused|PROBE_MISSPELT|noControlOfThisNameInTheFieldTable"
  "a check box handle on a text box is refused|PROBE_OTHER_WIDGET|theControlIsAnotherKindOfWidget"
  "a name one table of a shared design lacks is refused|PROBE_ONE_TABLE_LACKS_IT|noControlOfThisNameInTheFieldTable"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r name macro expected <<<"$c"
  if "$compiler" @"$flags" -fsyntax-only -D"$macro" "$probe" 2>"$work/$macro.err"; then
    compiled=yes
  else
    compiled=no
  fi
  if [ -z "$expected" ]; then
    if [ "$compiled" = no ]; then
      cat "$work/$macro.err" >&2
      echo "FAIL: $name: the probe did not compile" >&2
      failed=1
    fi
  elif [ "$compiled" = yes ]; then
    echo "FAIL: $name: the probe compiled" >&2
    failed=1
  elif ! grep -q "$expected" "$work/$macro.err"; then
    cat "$work/$macro.err" >&2
    echo "FAIL: $name: the compiler did not name $expected" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "field handles: ${#cases[@]} cases passed"
exit "$failed"
