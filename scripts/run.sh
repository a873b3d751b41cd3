#!/usr/bin/env bash
# Runs a program of the system on one program folder, after installing what it needs and building it:
#   scripts/run.sh           the server KestrovaSrv in the foreground, until Ctrl-C (SIGINT) or SIGTERM;
#                            builds the server and KestrovaDb only (no tests, windows, benchmarks)
#   scripts/run.sh console   the operator console Kestrova (Qt 6) on the same folder; needs a display
# The program folder is $KESTROVA_HOME, or ./run in the checkout when it is not set; a fresh database is
# made there when it has none.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

program=${1:-server}
case "$program" in
  server)
    scripts/setup.sh run
    scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF
    cmake --build build -j"$(nproc)" --target KestrovaDb KestrovaSrv
    ;;
  console)
    scripts/setup.sh console
    scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_GUI=ON -DKESTROVA_BENCH=OFF
    cmake --build build -j"$(nproc)" --target KestrovaDb Kestrova
    ;;
  *)
    echo "usage: scripts/run.sh [server|console]" >&2
    exit 2
    ;;
esac

home=${KESTROVA_HOME:-$top/run}
mkdir -p "$home"
home=$(cd "$home" && pwd)
if [ ! -f "$home/Kestrova.mdb" ]; then
  build/bin/KestrovaDb create "$home"
fi
echo "Program folder: $home"
echo "Database:       $home/Kestrova.mdb"
export KESTROVA_HOME="$home"
if [ "$program" = console ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "scripts/run.sh console: no display (DISPLAY is not set); run it in a desktop session or with ssh -X" >&2
    exit 1
  fi
  echo "Starting the console Kestrova (it reaches the server through the server's SNMP agent)"
  exec build/bin/Kestrova
fi
echo "Starting KestrovaSrv in the foreground (Ctrl-C stops it; event log: syslog, ident KestrovaSrv)"
exec build/bin/KestrovaSrv
