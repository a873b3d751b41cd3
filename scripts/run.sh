#!/usr/bin/env bash
# Runs a program of the system on one program folder, after installing what it needs and building it
# (usage below: scripts/run.sh --help): the server in the foreground until Ctrl-C (SIGINT) or SIGTERM,
# with the tools beside it but no tests, windows or benchmarks; or the console.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/run.sh [server|console]
  server   (the default) installs what the server needs, builds KestrovaSrv with KestrovaDb and VexaLog,
           and runs KestrovaSrv in the foreground until Ctrl-C; once it is up, prints which inputs are
           on, with their addresses, and what to do next; the server's event log goes to syslog and to
           events.log in the program folder (or $KESTROVA_EVENTLOG_FILE), which stays after the run
  console  installs what the console needs, builds it and starts the console Kestrova (needs a display)
The program folder is $KESTROVA_HOME, else ./run in the checkout; a folder without a database gets a
new one. With KESTROVA_BIN_DIR set, the programs of that folder run as they are: nothing is installed
or built.
  -h, --help  this text
EOF
}
# shellcheck source=scripts/lib/arguments.sh
source "$(dirname "$0")/lib/arguments.sh"
help_if_asked "$@"
[ $# -le 1 ] || refuse "one program at most, not: $*"
program=${1:-server}
case "$program" in
  server | console) ;;
  -*) refuse "unknown option: $program" ;;
  *) refuse "unknown program: $program (server or console)" ;;
esac

top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bin=${KESTROVA_BIN_DIR:-}
if [ -z "$bin" ]; then
  bin=build/bin
  if [ "$program" = server ]; then
    scripts/setup.sh run
    scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_GUI=OFF -DKESTROVA_BENCH=OFF
    cmake --build build -j"$(nproc)" --target KestrovaDb VexaLog KestrovaSrv
  else
    scripts/setup.sh console
    scripts/configure.sh build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF -DKESTROVA_GUI=ON -DKESTROVA_BENCH=OFF
    cmake --build build -j"$(nproc)" --target KestrovaDb Kestrova
  fi
fi

home=${KESTROVA_HOME:-$top/run}
mkdir -p "$home"
home=$(cd "$home" && pwd)
# This script as the user runs it again on this folder ("scripts/run.sh console" and the like): with
# the folder in front when KESTROVA_HOME chose it, so that a second terminal without it finds the folder.
again() {
  local command="scripts/run.sh${1:+ $1}"
  if [ -n "${KESTROVA_HOME:-}" ]; then printf 'KESTROVA_HOME=%q %s\n' "$home" "$command"; else echo "$command"; fi
}
if [ ! -f "$home/Kestrova.mdb" ]; then
  "$bin/KestrovaDb" create "$home"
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
  exec "$bin/Kestrova"
fi

# The server's event log goes to syslog and, on a terminal, to standard error. Its copy in a file tells
# when the start sequence has ended (entry 101) and stays for the operator to read after the run:
# $KESTROVA_EVENTLOG_FILE when the user set it, else events.log in the program folder, to which each run
# appends its entries. So that it does not grow without end, a copy past 1 MB at a start moves to
# events.log.1 (in place of the one before) and the run begins a new one. Each line begins with the
# local date and time of its entry, then its type letter: "2026-12-14 12:00:05 I [101] Kestrova Service
# started".
dated='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
events=${KESTROVA_EVENTLOG_FILE:-}
kept=" (KESTROVA_EVENTLOG_FILE)"
if [ -z "$events" ]; then
  events=$home/events.log
  kept=", kept after the run (each run appends to it)"
  if [ "$(stat -c %s "$events" 2>/dev/null || echo 0)" -gt $((1024 * 1024)) ]; then
    mv -f "$events" "$events.1"
  fi
  export KESTROVA_EVENTLOG_FILE=$events
fi
# Made as the server makes it (mode 0640), so that a copy that cannot be written stops the run here.
if ! (umask 027 && : >>"$events") 2>/dev/null; then
  echo "scripts/run.sh: the event log's copy $events cannot be written" >&2
  exit 1
fi
events_before=$(stat -c %s "$events" 2>/dev/null || echo 0)
syslog_socket=${KESTROVA_SYSLOG_SOCKET:-/dev/log}
if [ -S "$syslog_socket" ]; then
  where="syslog (ident KestrovaSrv) and $events$kept"
else
  where="$events$kept; no syslog socket at $syslog_socket"
fi

echo "Starting KestrovaSrv in the foreground (Ctrl-C stops it); event log: $where"
"$bin/KestrovaSrv" &
server=$!
trap 'kill -TERM "$server" 2>/dev/null || true' INT TERM

# The value of one column of a one-row table, its line breaks as " / ".
column() {
  sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" \
    "SELECT replace(replace(\"$2\", char(13) || char(10), ' / '), char(10), ' / ') FROM \"$1\" LIMIT 1" 2>/dev/null
}
# A port column: ports above 32767 are kept in the 16-bit column as their negative twins.
port_column() {
  local port
  port=$(column "$1" "$2")
  [[ $port =~ ^-[0-9]+$ ]] && port=$((port + 65536))
  echo "$port"
}
# The value of KEY in the program folder's Kestrova.ini (its name in any letter case; the last line
# wins, as the server reads it), or nothing.
ini_value() {
  local ini
  ini=$(find "$home" -maxdepth 1 -iname Kestrova.ini -print -quit 2>/dev/null)
  [ -n "$ini" ] || return 0
  awk -v key="$1" '{ sub(/\r$/, "") } /^[;[]/ { next } {
      eq = index($0, "="); if (eq == 0) next
      k = toupper(substr($0, 1, eq - 1)); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (k == key) { v = substr($0, eq + 1); gsub(/^[ \t]+|[ \t]+$/, "", v) }
    } END { print v }' "$ini"
}
# Where the SMTP listener listens: every address with SMTPSERVERMULTIHOMED on in Kestrova.ini.
smtp_address() {
  local multi
  multi=$(ini_value SMTPSERVERMULTIHOMED)
  if [[ ${multi,,} == true || $multi =~ ^-?[0-9]*[1-9][0-9]*$ ]]; then echo 0.0.0.0; else column Event_SMTP IpAddress; fi
}
# Serial port n: "COMn" and its device (COMn= of Kestrova.ini, else /dev/ttyS<n-1>).
serial_port() {
  local n=$1 device
  device=$(ini_value "COM$n")
  [[ -n $device || ! $n =~ ^[0-9]+$ ]] || device=/dev/ttyS$((n - 1))
  echo "COM$n, $device"
}
# One line of the inputs' table: the name, where it is switched on, where it listens and its status
# text as the server wrote it at its start ("<time> / <words> / IP=<address> / Port=<port>" and the
# like, "Not Started", "Not Opened", or "<time> / Failed to Start / <cause>").
input_line() {
  local name=$1 pane=$2 where=$3 status=$4 words
  words=$(sed -e 's|^[^/]*/ *||' -e 's| */ *$||' <<<"$status")  # without the time
  case "$status" in
    "" | "Not Started" | "Not Opened") printf '  %-24s off  (switch it on: %s)\n' "$name" "$pane" ;;
    *)
      case "$words" in
        # "Failed to Start" (and the cause, when the status names it) or "Failed to Open Port"
        "Failed to "*)
          local cause
          cause=$(sed -e 's|^Failed to [A-Za-z ]*||' -e 's|^ */ *||' <<<"$words")
          printf '  %-24s FAILED on %s%s\n' "$name" "$where" "${cause:+: $cause}"
          ;;
        *) printf '  %-24s on   %s\n' "$name" "$words" ;;
      esac
      ;;
  esac
}
# The next step, as far as the trap receiver has come: a test trap once it listens, else the console
# and the walkthrough.
next_step() {
  local status address port community
  status=$(column Event_SNMP_TrapServer Status)
  case "$status" in
    *"Failed to "*)
      echo "Next: mend what kept the trap receiver from opening (its line above), then stop this server"
      echo "(Ctrl-C) and run it again: $(again)"
      ;;
    *"Trap Server Started"*)
      address=$(sed -n 's|.*IP=\([^ /]*\).*|\1|p' <<<"$status")
      port=$(sed -n 's|.*Port=\([0-9]*\).*|\1|p' <<<"$status")
      [ -n "$address" ] && [ "$address" != 0.0.0.0 ] || address=127.0.0.1
      community=$(column Event_SNMP_TrapServer Community)
      echo "Next: send a test trap (an SNMPv1 linkDown; snmptrap comes with the snmp package):"
      if [ "$community" = public ]; then
        printf "  snmptrap -v 1 -c public %s:%s '' 127.0.0.1 2 0 '' 1.3.6.1.2.1.2.2.1.1.3 i 3\n" "$address" "$port"
      else
        printf "  snmptrap -v 1 -c COMMUNITY %s:%s '' 127.0.0.1 2 0 '' 1.3.6.1.2.1.2.2.1.1.3 i 3\n" "$address" "$port"
        echo "(COMMUNITY: the community of Event Sources > SNMP Trap > Trap Server)"
      fi
      echo "It shows in the console's Event Log (Log Files > Event) after the next check, and the receivers"
      echo "of the support groups that take it get it. No mail? See \"No mail arrived?\" in README.md."
      ;;
    *)
      echo "Next: start the console in a second terminal and follow \"A first alert\" in README.md:"
      echo "  $(again console)"
      echo "or send a first event now:"
      printf "  %s --home %q --priority Critical --node router1 --message 'fan failed'\n" "$bin/VexaLog" "$home"
      echo "and see it in the console's Event Log (Log Files > Event) after the next check."
      ;;
  esac
}
report() {
  echo
  echo "KestrovaSrv is running. Its inputs (switched on or off in the console; a change takes effect at the next start):"
  input_line "SNMP agent" "Settings > SNMP Agent > Settings" \
    "UDP $(column Settings_SNMP_Agent IpAddress):$(port_column Settings_SNMP_Agent UdpPort)" \
    "$(column Settings_SNMP_Agent Status)"
  input_line "SNMP trap receiver" "Event Sources > SNMP Trap > Trap Server" \
    "UDP $(column Event_SNMP_TrapServer IpAddress):$(port_column Event_SNMP_TrapServer UdpPort)" \
    "$(column Event_SNMP_TrapServer Status)"
  local n protocol
  for n in 1 2; do
    protocol=$(column Event_SysLog "Protocol$n")
    input_line "Syslog listener $n ($protocol)" "Event Sources > Syslog Message > Syslog Server" \
      "$protocol $(column Event_SysLog "IpAddress$n"):$(port_column Event_SysLog "ListeningPort$n")" \
      "$(column Event_SysLog "Status$n")"
  done
  input_line "SMTP listener" "Event Sources > SMTP Server" \
    "TCP $(smtp_address):$(port_column Event_SMTP TcpPort)" "$(column Event_SMTP Status)"
  input_line "Serial alarm input" "Event Sources > Comm Port > RS-232" \
    "$(serial_port "$(column Event_CommPort CommPort)")" "$(column Event_CommPort Status)"
  input_line "SMS input" "Event Sources > SMS Server" \
    "the modem's $(serial_port "$(column Settings_Modem CommPort)")" "$(column Event_SMS Status)"
  printf '  %-24s on   %s (VexaLog appends to it)\n' "Drop file" "$home/Event.log"
  local errors
  errors=$(tail -c +"$((events_before + 1))" "$events" 2>/dev/null | grep -E "${dated}E " || true)
  if [ -n "$errors" ]; then
    echo "The errors of this start in the event log:"
    sed -e 's|^|  |' <<<"$errors"
  fi
  echo
  next_step
}

until grep -q -E "${dated}I \\[101\\]" < <(tail -c +"$((events_before + 1))" "$events" 2>/dev/null); do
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
