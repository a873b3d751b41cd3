#!/usr/bin/env bash
# Configures a build folder with Ninja (usage below: scripts/configure.sh --help). CMake cannot switch
# the generator or the C++ compiler of a folder, hence the emptying. scripts/setup.sh test installs
# ccache and lld.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/configure.sh DIR [CMAKE-OPTION...]
Configures the build folder DIR with Ninja for the checkout this script lies in; compiles go through
ccache and links use lld when they are installed. The options after DIR go to cmake as they stand,
such as -DCMAKE_BUILD_TYPE=Release or -DKESTROVA_GUI=ON (docs/development.md lists the project's own).
CC and CXX choose the compilers of a new folder; a folder configured before with another generator or
another C++ compiler is emptied first.
  -h, --help  this text
EOF
}
# shellcheck source=scripts/lib/arguments.sh
source "$(dirname "$0")/lib/arguments.sh"
help_if_asked "$@"
[ $# -ge 1 ] || refuse "no build folder given"
case "$1" in -*) refuse "unknown option: $1 (the build folder comes first)" ;; esac
dir=$1
shift
if [ -f "$dir/CMakeCache.txt" ]; then
  cached_cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  wanted_cxx=$(command -v "${CXX:-c++}" || true)
  if ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt" ||
    [ "$(readlink -f "$cached_cxx")" != "$(readlink -f "$wanted_cxx")" ]; then
    rm -rf "$dir"
  fi
fi
speed=()
if command -v ccache >/dev/null; then
  # Objects made with a precompiled header are cached only with these settings; for clang the cache
  # hashes the checksum file beside the header instead of the header (see cmake/Kestrova.cmake). The
  # code has no __DATE__ or __TIME__.
  launcher="env;CCACHE_SLOPPINESS=pch_defines,time_macros;CCACHE_PCH_EXTSUM=true;ccache"
  speed+=("-DCMAKE_C_COMPILER_LAUNCHER=$launcher" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launcher")
fi
if command -v ld.lld >/dev/null; then
  speed+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
fi
cmake -G Ninja -S "$(dirname "$0")/.." -B "$dir" "${speed[@]}" "$@" >/dev/null
