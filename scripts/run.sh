#!/usr/bin/env bash
# Installs what is missing, builds, and prepares a program folder with a fresh database.
# The program folder is $KESTROVA_HOME, or ./run in the checkout when it is not set.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target KestrovaDb

home=${KESTROVA_HOME:-$top/run}
mkdir -p "$home"
if [ ! -f "$home/Kestrova.mdb" ]; then
  build/bin/KestrovaDb create "$home"
fi
echo "Program folder: $home"
echo "Database:       $home/Kestrova.mdb"
