#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test once: the sanitizer build (ASan +
# UBSan, compiled by clang) with every GoogleTest program, the Release build (GCC) of the programs,
# benchmarks and Qt windows with the window tests and the end-to-end run of the Release KestrovaSrv (Qt
# stays out of the sanitizer build), then the tests of both builds in one run, with a bounded run of the
# SNMP decoder's fuzzer beside them. Both builds go through ccache. Each phase prints its wall time and
# CPU seconds.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/test.sh
The test command: installs what is missing (scripts/setup.sh test), builds build-asan/ (clang, ASan and
UBSan, every GoogleTest program) and build/ (GCC Release: the programs, the benchmarks, the console and
its tests), then runs every test of both once with CTest, beside a bounded run of the SNMP decoder's
fuzzer in build-fuzz/. Exits 0 when every test and the fuzzer passed.
  -h, --help  this text
No other arguments; the environment may set
  KESTROVA_FUZZ_SECONDS  the fuzzer's time in seconds (default 30)
  CCACHE_DIR             the compiler cache (default ~/.cache/ccache, else .cache/ccache here)
EOF
}
# shellcheck source=scripts/lib/arguments.sh
source "$(dirname "$0")/lib/arguments.sh"
help_if_asked "$@"
if [ $# -gt 0 ]; then
  case "$1" in -*) refuse "unknown option: $1" ;; *) refuse "takes no arguments, not: $*" ;; esac
fi

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)
# Most tests wait on real peers and real time (a check every 5 s) rather than compute, the 13 longest
# above all, which start first: with fewer places than they, the cores idle while they run (on 2
# cores, 8 test jobs took 248 s and 16 took 203; under load, with 16 a Qt test program of many
# one-minute waits ran past the 300 s limit). So twice as many run at once as there are cores, and
# at least 12.
test_jobs=$((jobs * 2 > 12 ? jobs * 2 : 12))
# No single test may run longer than this (seconds). Most take under a minute under the sanitizers; the
# cases at scale (a log of a million rows, a standby transfer of 50 MB) take two to four minutes on a
# quiet machine and well over five at a load of four times the cores, where a bound of 300 s failed them.
test_timeout=900
fuzz_seconds=${KESTROVA_FUZZ_SECONDS:-30}

started=$SECONDS
phase_wall=$SECONDS
phase_cpu=0
times_file=$(mktemp)
# Jobs still running in the background when the script stops (a failed step) are ended with it.
trap 'rm -f "$times_file"; kill $(jobs -p) 2>/dev/null || true' EXIT
# Each phase's wall time and CPU time (user + system of every finished child, from the shell's own
# `times`; in a pipe or a command substitution it would count a subshell's children only). On a machine
# with fewer cores, a build phase takes about its CPU seconds divided by the cores.
phase() {
  local cpu
  times >"$times_file"
  cpu=$(awk 'NR == 2 { for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); s += t[1] * 60 + t[2] }
    printf "%.0f", s }' "$times_file")
  echo "test.sh: $1 after $((SECONDS - started)) s ($((SECONDS - phase_wall)) s wall, $((cpu - phase_cpu)) CPU s)"
  phase_wall=$SECONDS
  phase_cpu=$cpu
}

scripts/setup.sh test
phase "setup"

# The compiler cache: ~/.cache/ccache (kept across clones, so a fresh clone builds from the cache), or
# .cache/ccache in the checkout (git-ignored) where there is no writable home. Paths are taken relative
# to the checkout, so clones in other folders share the entries.
if [ -z "${CCACHE_DIR:-}" ]; then
  if [ -n "${HOME:-}" ] && mkdir -p "$HOME/.cache/ccache" 2>/dev/null && [ -w "$HOME/.cache/ccache" ]; then
    CCACHE_DIR=$HOME/.cache/ccache
  else
    CCACHE_DIR=$top/.cache/ccache
  fi
fi
export CCACHE_DIR CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1
ccache --zero-stats >/dev/null

# The Release build (GCC) runs beside the sanitizer build: each has stretches where it waits on one step
# (its configuration, a library that many programs link, the last links), which the other fills. The
# GoogleTest programs run under the sanitizers, so the Release build does not build them again. Its
# output goes to build-release.log, shown when it fails.
(
  CC=gcc CXX=g++ scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_GUI=ON -DKESTROVA_BENCH=ON \
    -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_WERROR=ON
  cmake --build build -j"$jobs"
) >build-release.log 2>&1 &
release_pid=$!

# Line tables (-g1) are all the sanitizers' stack traces need, and build much faster than full debug info.
# clang (installed for the fuzzer) compiles this build in about 60 % of GCC's CPU time, the GoogleTest
# programs above all; the Release build stays with GCC, so both compilers' warnings are errors.
CC=clang CXX=clang++ scripts/configure.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DKESTROVA_SANITIZE=ON -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_UNIT_TESTS=ON -DKESTROVA_WERROR=ON
cmake --build build-asan -j"$jobs"
phase "sanitizer build"

if ! wait "$release_pid"; then
  tail -n 60 build-release.log
  echo "Release build: failed (full output in build-release.log)"
  exit 1
fi
phase "Release build (its end)"

# The SNMP decoder under libFuzzer for a bounded time (clang build in build-fuzz/), beside the tests.
scripts/fuzz.sh "$fuzz_seconds" >build-fuzz.log 2>&1 &
fuzz_pid=$!

# The tests of both builds in one run (build-tests/ names the two folders), so that the longest start
# first whichever build they come from and the cores stay busy to the end.
mkdir -p build-tests
printf 'subdirs("%s" "%s")\n' "$top/build-asan" "$top/build" >build-tests/CTestTestfile.cmake
tests_rc=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-tests --output-on-failure -j"$test_jobs" --timeout "$test_timeout" \
  | tee build-tests/ctest.out || tests_rc=$?
phase "tests"
# The cases that skipped themselves, and why: those that need root skip when this command is not run
# as root, a few others where this machine lacks what they need.
skipped=$(scripts/lib/skipped.sh build-tests/Testing/Temporary/LastTest.log build-tests/ctest.out)
if [ -z "$skipped" ]; then
  echo "test.sh: no test case skipped itself"
else
  not_root=
  [ "$(id -u)" -eq 0 ] || not_root=" (not run as root: the cases that need root skip)"
  echo "test.sh: $(printf '%s\n' "$skipped" | wc -l) test cases skipped themselves$not_root:"
  printf '%s\n' "$skipped"
fi

fuzz_rc=0
wait "$fuzz_pid" || fuzz_rc=$?
if [ "$fuzz_rc" -ne 0 ]; then
  tail -n 40 build-fuzz.log
  echo "fuzz: the SNMP decoder fuzzer failed (full output in build-fuzz.log)"
else
  echo "fuzz: $(grep -E 'Done [0-9]+ runs' build-fuzz.log | tail -n 1)"
fi
phase "fuzzer's end"
echo "ccache: $(ccache --print-stats 2>/dev/null | awk -F'\t' '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" {h += $2} $1 == "cache_miss" {m = $2} END {print h + 0 " hits, " m + 0 " misses"}')"
[ "$tests_rc" -eq 0 ] && [ "$fuzz_rc" -eq 0 ]
