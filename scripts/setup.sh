#!/usr/bin/env bash
# Installs the Debian packages a purpose needs (usage below: scripts/setup.sh --help); idempotent.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  cat <<'EOF'
usage: scripts/setup.sh [run|console|test]
Installs with apt-get (through sudo when not root) the Debian packages that a purpose needs and that
are missing; does nothing when every one is there.
  run      what the server needs to build and run (scripts/packages/run.txt)
  console  that and what the console needs (scripts/packages/gui.txt)
  test     everything: the server, the tests, the window programs, the fuzzer (every list in
           scripts/packages/); the default
  -h, --help  this text
EOF
}
# shellcheck source=scripts/lib/arguments.sh
source "$(dirname "$0")/lib/arguments.sh"
help_if_asked "$@"
[ $# -le 1 ] || refuse "one purpose at most, not: $*"
purpose=${1:-test}

case "$purpose" in
  run) lists=("$here/packages/run.txt") ;;
  console) lists=("$here/packages/run.txt" "$here/packages/gui.txt") ;;
  test) lists=("$here"/packages/*.txt) ;;
  -*) refuse "unknown option: $purpose" ;;
  *) refuse "unknown purpose: $purpose (run, console or test)" ;;
esac

wanted=$(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for pkg in $wanted; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup ($purpose): all $(echo "$wanted" | wc -w) packages present"
  exit 0
fi

echo "setup ($purpose): installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
