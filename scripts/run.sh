#!/usr/bin/env bash
# Installs what the server needs, builds the server and KestrovaDb only (no tests, windows, benchmarks),
# prepares a program folder with a fresh database when it has none, and runs the server KestrovaSrv in
# the foreground on it until Ctrl-C (SIGINT) or SIGTERM.
# The program folder is $KESTROVA_HOME, or ./run in the checkout when it is not set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh run
scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF
cmake --build build -j"$(nproc)" --target KestrovaDb KestrovaSrv

home=${KESTROVA_HOME:-$top/run}
mkdir -p "$home"
home=$(cd "$home" && pwd)
if [ ! -f "$home/Kestrova.mdb" ]; then
  build/bin/KestrovaDb create "$home"
fi
echo "Program folder: $home"
echo "Database:       $home/Kestrova.mdb"
echo "Starting KestrovaSrv in the foreground (Ctrl-C stops it; event log: syslog, ident KestrovaSrv)"
export KESTROVA_HOME="$home"
exec build/bin/KestrovaSrv
