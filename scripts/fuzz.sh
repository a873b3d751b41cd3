#!/usr/bin/env bash
# Builds the SNMP decoder's libFuzzer target and runs it for a bounded time (usage below:
# scripts/fuzz.sh --help). The seed corpus holds messages of the net-snmp tools.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/fuzz.sh [SECONDS]
Installs what is missing (scripts/setup.sh test), builds the SNMP decoder's libFuzzer target with clang
in build-fuzz/ and runs it for SECONDS (default 60) from the seed corpus fuzz/corpus/snmp; new inputs
go to build-fuzz/corpus-snmp. Exits non-zero when the fuzzer finds a fault, and leaves the input that
caused it in build-fuzz/ (crash-*, leak-*, timeout-*).
  -h, --help  this text
EOF
}
# shellcheck source=scripts/lib/arguments.sh
source "$(dirname "$0")/lib/arguments.sh"
help_if_asked "$@"
for arg in "$@"; do
  case "$arg" in -*) refuse "unknown option: $arg" ;; esac
done
[ $# -le 1 ] || refuse "one number of seconds at most, not: $*"
seconds=${1:-60}
[[ $seconds =~ ^[0-9]{1,9}$ ]] && [ "$((10#$seconds))" -gt 0 ] || refuse "not a number of seconds: $seconds"
seconds=$((10#$seconds))

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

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
