#!/usr/bin/env bash
# Runs a program of the system on one program folder, after installing what it needs and building it:
#   scripts/run.sh           the server KestrovaSrv in the foreground, until Ctrl-C (SIGINT) or SIGTERM;
#                            builds the server and the tools beside it (KestrovaDb, VexaLog), no tests,
#                            windows or benchmarks. Once the server is up it prints which inputs are on,
#                            with their addresses, and what to do next.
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
    cmake --build build -j"$(nproc)" --target KestrovaDb VexaLog KestrovaSrv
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

# The server's event log goes to syslog and, on a terminal, to standard error. Its copy in a file
# ($KESTROVA_EVENTLOG_FILE, or one of this run's own) tells when the start sequence has ended (entry 101).
events=${KESTROVA_EVENTLOG_FILE:-}
own_events=
if [ -z "$events" ]; then
  own_events=$(mktemp "${TMPDIR:-/tmp}/kestrova-events-XXXXXX")
  events=$own_events
  export KESTROVA_EVENTLOG_FILE=$events
fi
events_before=$(stat -c %s "$events" 2>/dev/null || echo 0)

echo "Starting KestrovaSrv in the foreground (Ctrl-C stops it; event log: syslog, ident KestrovaSrv)"
build/bin/KestrovaSrv &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM
trap '[ -z "$own_events" ] || rm -f "$own_events"' EXIT

# The value of one column of a one-row table, its line breaks as " / ".
column() {
  sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" \
    "SELECT replace(replace(\"$2\", char(13) || char(10), ' / '), char(10), ' / ') FROM \"$1\" LIMIT 1" 2>/dev/null
}
# One line of the inputs' table: the name, where it is switched on, and its status text as the server
# wrote it at its start ("<time> / <words> / IP=<address> / Port=<port>" and the like, "Not Started",
# "Not Opened", or "<time> / Failed to Start / <cause>").
input_line() {
  local name=$1 pane=$2 status=$3
  case "$status" in
    "" | "Not Started" | "Not Opened") printf '  %-24s off  (switch it on: %s)\n' "$name" "$pane" ;;
    *Failed*) printf '  %-24s FAILED: %s (the event log says why)\n' "$name" "$(sed -e 's|^[^/]*/ *||' <<<"$status")" ;;
    *) printf '  %-24s on   %s\n' "$name" "$(sed -e 's|^[^/]*/ *||' -e 's| */ *$||' <<<"$status")" ;;
  esac
}
report() {
  echo
  echo "KestrovaSrv is running. Its inputs (switched on or off in the console; a change takes effect at the next start):"
  input_line "SNMP agent" "Settings > SNMP Agent > Settings" "$(column Settings_SNMP_Agent Status)"
  input_line "SNMP trap receiver" "Event Sources > SNMP Trap > Trap Server" "$(column Event_SNMP_TrapServer Status)"
  input_line "Syslog listener 1 ($(column Event_SysLog Protocol1))" "Event Sources > Syslog Message > Syslog Server" \
    "$(column Event_SysLog Status1)"
  input_line "Syslog listener 2 ($(column Event_SysLog Protocol2))" "Event Sources > Syslog Message > Syslog Server" \
    "$(column Event_SysLog Status2)"
  input_line "SMTP listener" "Event Sources > SMTP Server" "$(column Event_SMTP Status)"
  input_line "Serial alarm input" "Event Sources > Comm Port > RS-232" "$(column Event_CommPort Status)"
  input_line "SMS input" "Event Sources > SMS Server" "$(column Event_SMS Status)"
  printf '  %-24s on   %s (VexaLog appends to it)\n' "Drop file" "$home/Event.log"
  echo
  echo "Next: start the console in a second terminal (scripts/run.sh console) and follow \"A first alert\""
  echo "in README.md; or send a first event now:"
  printf "  build/bin/VexaLog --home %q --priority Critical --node router1 --message 'fan failed'\n" "$home"
  echo "and see it in the console's Event Log (Log Files > Event) after the next check."
}

until grep -q '^I \[101\]' < <(tail -c +"$((events_before + 1))" "$events" 2>/dev/null); do
  if ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.2
done
if kill -0 "$server" 2>/dev/null; then report; fi

# Waits for the server's end (a signal that reaches this script interrupts the wait, not the server).
status=0
while :; do
  wait "$server" && status=0 || status=$?
  kill -0 "$server" 2>/dev/null || break
done
exit "$status"
