#!/usr/bin/env bash
# The test command's summary of the cases that skipped themselves (scripts/lib/skipped.sh), over a real
# CTest run of a small project: a script that skips whole (exit status 77) and a GoogleTest process of
# which one case skips and one passes are named, each with its words; a test that passes is not.
# Usage: skipped_summary_test.sh
set -euo pipefail
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-skipped-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*"
  exit 1
}

mkdir "$work/project"
# The second test prints what a GoogleTest program prints of a case that skipped itself (GTEST_SKIP() <<
# "..."), beside one that passed.
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(skips NONE)
enable_testing()
add_test(NAME RootOnly.Script COMMAND sh -c "echo 'the run began'; echo 'root_only: needs root (it gives folders to another account); skipped'; exit 77")
set_tests_properties(RootOnly.Script PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME Suite COMMAND sh -c "printf '%s\\n' '[ RUN      ] Suite.NeedsRoot' 'x_test.cpp:54: Skipped' 'needs root: it gives a folder' 'to another account' '' '[  SKIPPED ] Suite.NeedsRoot (1 ms)' '[ RUN      ] Suite.Plain' '[       OK ] Suite.Plain (0 ms)' '[  SKIPPED ] 1 test, listed below:' '[  SKIPPED ] Suite.NeedsRoot'")
add_test(NAME Passes COMMAND sh -c "echo 'all well; skipped nothing'")
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" >"$work/ctest.out" 2>/dev/null || fail "the small project's tests"
got=$("$src/scripts/lib/skipped.sh" "$work/build/Testing/Temporary/LastTest.log" "$work/ctest.out")
want="  RootOnly.Script: root_only: needs root (it gives folders to another account); skipped
  Suite.NeedsRoot: needs root: it gives a folder to another account"
[ "$got" = "$want" ] || fail "the summary says
$got
and not
$want"
echo "skipped summary: a script skipped whole and a GoogleTest case named with their words"
