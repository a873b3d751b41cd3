#!/usr/bin/env bash
# scripts/run.sh as the README's first steps meet it, on the programs CTest built (KESTROVA_BIN_DIR:
# nothing installed or built): what it prints once the server is up, and that SIGTERM ends it and its
# server. Two starts on one program folder:
#   - a new database: the agent on, the trap receiver off, and the next step the console, whose printed
#     command names the folder (run as it stands elsewhere, it opens this folder), and the walkthrough,
#     or a first event through VexaLog, whose printed line, run as it stands, logs an event;
#   - after scripts/first-alert.sh, with syslog listener 1 set on the trap receiver's port: the trap
#     receiver on, the syslog listener failed on that address and port with the start's error, and
#     the next step a test trap, the README's snmptrap line on the receiver's port, which, run as it
#     stands, brings the mail.
# The event log's copy: the line that starts the server says where it is kept (events.log in the program
# folder, appended to at each run); it holds each run's start and stop, in words, after the run has
# ended, each line dated; a copy past 1 MB at a start moves whole to events.log.1.
# Every peer on 127.0.0.1; syslog through a socket path of the test's own where there is none.
# Usage: run_test.sh BIN_DIR   (the folder of KestrovaSrv, KestrovaDb and VexaLog; CTest passes it)
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
readme=$src/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-run-XXXXXX")
sink_pid=
run_pid=
cleanup() {
  # run.sh runs in a session of its own: its group holds it and its server.
  if [ -n "$run_pid" ]; then kill -KILL -- "-$run_pid" 2>/dev/null || true; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"
limit=600  # tenths of a second: the tests' one wait limit (60 s); each wait ends once its condition holds

fail() {
  echo "FAILED: $*"
  for f in "$work"/run.out "$work"/run.err "$work"/sink.err "$work"/script.err; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

home="$work/trial home"  # a blank, which the printed commands must quote
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
db() { sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" "$@"; }
db "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0" || fail "agent settings"

# Starts run.sh on the folder and waits until it has printed its report down to a line that matches
# $1; the report then lies in $work/run.out.
start_run() {
  : >"$work/run.out"
  KESTROVA_HOME=$home KESTROVA_BIN_DIR=$bin KESTROVA_SYSLOG_SOCKET=$work/no-syslog TMPDIR=$work \
    setsid "$src/scripts/run.sh" >"$work/run.out" 2>"$work/run.err" &
  run_pid=$!
  wait_for $limit grep -q -E "$1" "$work/run.out" || fail "run.sh printed no line like \"$1\""
}
# The line of the inputs' table that begins with $1.
input() { grep -E "^  $1 " "$work/run.out" || fail "run.sh printed no line for $1"; }
# SIGTERM ends run.sh and its server; run.sh exits 0.
stop_run() {
  kill -TERM "$run_pid"
  local status=0
  wait "$run_pid" || status=$?
  [ "$status" = 0 ] || fail "run.sh ended with status $status after SIGTERM"
  gone() { ! kill -0 -- "-$run_pid" 2>/dev/null; }
  wait_for $limit gone || fail "the server of run.sh outlived it"
  run_pid=
}

# The event log's copy of earlier runs, past 1 MB.
events=$home/events.log
awk 'BEGIN { for (i = 0; i < 50000; i++) print "W [107] an earlier run" }' >"$work/earlier.log"
cp "$work/earlier.log" "$events"
# Each line of the copy begins with the local date and time of its entry.
dated='^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
# The entries of the copy's start and stop, each on a line of its own after its date and time.
entries() { sed -E "s/$dated//" "$events" | grep -c -x -F "$1" || true; }
# Lines of the copy that do not begin with a date and time.
undated() { grep -c -v -E "$dated" "$events" || true; }

# 1. A new database.
start_run '^and see it in the console'
grep -q -x -F "Starting KestrovaSrv in the foreground (Ctrl-C stops it); event log: $events, kept after the run \
(each run appends to it); no syslog socket at $work/no-syslog" "$work/run.out" ||
  fail "run.sh does not say where the event log is kept"
agent=$(input "SNMP agent")
[[ $agent =~ \ on\ +SNMP\ Agent\ Started\ /\ IP=127\.0\.0\.1\ /\ Port=[0-9]+$ ]] || fail "agent line: $agent"
[[ $(input "SNMP trap receiver") == *"off  (switch it on: Event Sources > SNMP Trap > Trap Server)" ]] ||
  fail "trap receiver line: $(input "SNMP trap receiver")"
grep -q -F 'Next: start the console in a second terminal and follow "A first alert" in README.md:' \
  "$work/run.out" || fail "the next step is not the console and the walkthrough"
# The console's command carries the folder (run.sh runs with KESTROVA_HOME set): run as printed in a
# second terminal, without KESTROVA_HOME and without a display, from the top of a checkout (a scratch
# copy of scripts/), it opens the same folder before it stops for want of a display.
console=$(grep -A 1 -F 'Next: start the console' "$work/run.out" | sed -n '2s/^  //p')
[ "$console" = "KESTROVA_HOME=$(printf %q "$home") scripts/run.sh console" ] ||
  fail "the console's command does not name the folder: $console"
mkdir "$work/checkout"
cp -a "$src/scripts" "$work/checkout/"
status=0
(cd "$work/checkout" && env -u KESTROVA_HOME -u DISPLAY -u WAYLAND_DISPLAY KESTROVA_BIN_DIR="$bin" bash -c "$console") \
  >"$work/console.out" 2>/dev/null || status=$?
[ "$status" = 1 ] || fail "the printed console command ended with status $status, not 1 for want of a display"
grep -q -x -F "Program folder: $home" "$work/console.out" ||
  fail "the printed console command opened another folder: $(cat "$work/console.out")"
vexalog=$(grep -E '^  [^ ]*/VexaLog --home ' "$work/run.out") || fail "no VexaLog line"
(cd "$work" && bash -c "$vexalog") || fail "the printed VexaLog line failed: $vexalog"
logged() { [ "$(db "SELECT count(*) FROM \"LogFiles_Event\" WHERE \"NodeName\" = 'router1' AND \"Message\" = 'fan failed'")" = 1 ]; }
wait_for $limit logged || fail "the event of the printed VexaLog line was not logged"
stop_run
cmp -s "$work/earlier.log" "$events.1" || fail "the earlier copy past 1 MB did not move whole to events.log.1"
[ "$(entries 'I [101] Kestrova Service started')" = 1 ] && [ "$(entries 'I [102] Kestrova Service stopped')" = 1 ] &&
  [ "$(undated)" = 0 ] && ! grep -q -F 'an earlier run' "$events" || fail "events.log after the run: $(cat "$events")"

# 2. The walkthrough's rows, the mail server a sink, and syslog listener 1 on the trap receiver's
#    address and port, which it cannot open.
start_mail_sink "$work" || fail "the mail sink did not start"
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
"$src/scripts/first-alert.sh" --folder "$home" --mail-server 127.0.0.1 --mail-port "$mail_port" \
  --from kestrova@noc.example --to oncall@noc.example --trap-port "$trap_port" >/dev/null 2>"$work/script.err" ||
  fail "scripts/first-alert.sh"
db "UPDATE \"Event_SNMP_TrapServer\" SET \"IpAddress\" = '127.0.0.1';
    UPDATE \"Event_SysLog\" SET \"Enabled1\" = -1, \"Protocol1\" = 'UDP', \"IpAddress1\" = '127.0.0.1',
      \"ListeningPort1\" = $trap_port" || fail "syslog settings"
start_run 'No mail\? See "No mail arrived\?" in README\.md\.$'
[[ $(input "SNMP trap receiver") == *" on   Trap Server Started / IP=127.0.0.1 / Port=$trap_port" ]] ||
  fail "trap receiver line: $(input "SNMP trap receiver")"
[ "$(input "Syslog listener 1 \(UDP\)")" = "  Syslog listener 1 (UDP)  FAILED on UDP 127.0.0.1:$trap_port" ] ||
  fail "syslog line: $(input "Syslog listener 1 \(UDP\)")"
grep -q -E "^  ${dated#^}E \\[106\\] \\[98\\] " "$work/run.out" || fail "the start's error is not shown"
# The trap it offers is the README's, on the receiver's port.
readme_trap=$(grep -m 1 -E '^ *snmptrap -v 1 -c public 127\.0\.0\.1:162 ' "$readme") || fail "README.md has no snmptrap line"
readme_trap=${readme_trap#"${readme_trap%%[! ]*}"}
offered=$(grep -E '^  snmptrap ' "$work/run.out") || fail "run.sh offers no test trap"
offered=${offered#  }
[ "$offered" = "${readme_trap//127.0.0.1:162/127.0.0.1:$trap_port}" ] ||
  fail "run.sh offers \"$offered\", the README \"$readme_trap\""
snmp_dir=$work/snmp
mkdir "$snmp_dir"
(cd "$work" && MIBS= SNMPCONFPATH=$snmp_dir SNMP_PERSISTENT_DIR=$snmp_dir HOME=$snmp_dir bash -c "$offered") \
  2>"$work/snmptrap.err" || fail "the offered trap: $(cat "$work/snmptrap.err")"
wait_for $limit test -s "$work/mail/mail-1.txt" || fail "the offered trap brought no mail"
stop_run
[ "$(entries 'I [101] Kestrova Service started')" = 2 ] && [ "$(entries 'I [102] Kestrova Service stopped')" = 2 ] &&
  [ "$(undated)" = 0 ] ||
  fail "the second run did not append to events.log: $(cat "$events")"
echo "run.sh: its inputs' table and next step follow the state, the lines it offers work as printed, and" \
  "the event log's copy stays in the program folder"
