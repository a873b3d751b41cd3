#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test once: the sanitizer build (ASan +
# UBSan) with every GoogleTest program, a minute of fuzzing of the SNMP decoder, then the Release build
# of the programs, benchmarks and Qt windows with the window tests (Qt stays out of the sanitizer build).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc)

scripts/setup.sh

# Line tables (-g1) are all the sanitizers' stack traces need, and build much faster than full debug info.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DKESTROVA_SANITIZE=ON \
      -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE nosan

# The SNMP decoder under libFuzzer for a bounded minute (clang build in build-fuzz/).
if ! scripts/fuzz.sh 60 >build-fuzz.log 2>&1; then
  tail -n 40 build-fuzz.log
  echo "fuzz: the SNMP decoder fuzzer failed (full output in build-fuzz.log)"
  exit 1
fi
echo "fuzz: $(grep -E 'Done [0-9]+ runs' build-fuzz.log | tail -n 1)"

# The GoogleTest programs ran under the sanitizers above; here they are not built again.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_WERROR=ON -DKESTROVA_UNIT_TESTS=OFF >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
