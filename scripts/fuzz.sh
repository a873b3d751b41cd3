#!/usr/bin/env bash
# Builds the libFuzzer target of the SNMP decoder with clang in build-fuzz/ and runs it for a
# bounded time on a copy of the seed corpus (fuzz/corpus/snmp, messages of the net-snmp tools).
# Usage: scripts/fuzz.sh [seconds]   (default 60). Exits non-zero when the fuzzer finds a fault;
# the input that caused it is left in build-fuzz/ (crash-*, leak-*, timeout-*).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-60}

scripts/setup.sh test
CC=clang CXX=clang++ scripts/configure.sh build-fuzz -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_FUZZ=ON -DKESTROVA_UNIT_TESTS=OFF \
  -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_WERROR=ON
cmake --build build-fuzz -j"$(nproc)" --target snmp_decode_fuzz

# New inputs go into a scratch corpus, so the checked-in seeds stay as they are.
work=build-fuzz/corpus-snmp
mkdir -p "$work"
cd build-fuzz
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  bin/snmp_decode_fuzz -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  "$top/$work" "$top/fuzz/corpus/snmp"
