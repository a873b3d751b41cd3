#!/usr/bin/env bash
# Lists the test cases of the last CTest run that skipped themselves, each with the words it gave: the
# test command's summary. Reads CTest's log of the run (Testing/Temporary/LastTest.log) and CTest's own
# output of it, which names the tests that skipped whole (a script's exit status 77, or a GoogleTest
# process whose every case skipped).
# usage: scripts/lib/skipped.sh LAST_TEST_LOG CTEST_OUTPUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: scripts/lib/skipped.sh LAST_TEST_LOG CTEST_OUTPUT" >&2; exit 2; }
[ -f "$1" ] || exit 0
whole=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$2" 2>/dev/null || true)
# In the log, each test's output lies between "Output:" and "<end of output>". A GoogleTest case that
# skips itself prints "<file>:<line>: Skipped", its words, then "[  SKIPPED ] Suite.Case (n ms)"; a
# script that skips whole says why in its last line.
awk -v whole="$whole" '
  BEGIN { n = split(whole, w, "\n"); for (i = 1; i <= n; i++) if (w[i] != "") skippedWhole[w[i]] = 1 }
  /^[0-9]+\/[0-9]+ Test: / { test = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", test); next }
  /^Output:$/ { out = 1; last = ""; words = ""; taking = 0; cases = 0; next }
  !out { next }
  /^<end of output>$/ {
    if ((test in skippedWhole) && cases == 0) print "  " test ": " (last == "" ? "(no words)" : last)
    out = 0; next
  }
  /: Skipped$/ { taking = 1; words = ""; next }
  /^\[  SKIPPED \] [^ ]+ \(/ {
    print "  " $4 ": " (words == "" ? "(no words)" : words); taking = 0; cases++; next
  }
  taking && /^\[/ { taking = 0 }
  taking && NF { words = words (words == "" ? "" : " ") $0; next }
  NF && !/^-+$/ { last = $0 }
' "$1" | sort -u
