#!/usr/bin/env bash
# The programs as built, end to end: KestrovaDb creates a program folder; KestrovaSrv starts on it; an
# SNMP trap sent with snmptrap becomes an event that a support group sends as a mail to the aiosmtpd
# sink; SIGTERM stops the server with exit status 0. Every peer on 127.0.0.1.
# Usage: kestrova_srv_run.sh BIN_DIR   (the folder of KestrovaSrv and KestrovaDb; CTest passes it)
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-run-XXXXXX")
sink_pid=
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() {
  echo "FAILED: $*"
  for f in "$work"/events.txt "$work"/srv.err "$work"/sink.err; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}


start_mail_sink "$work" || fail "the mail sink did not start"

# The program folder: a trap receiver on a free port, checks every 5 s, one mail server (the sink),
# one mail receiver on duty all week and a group that sends it every event.
home=$work/home
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
setup_trap_to_mail "$home/Kestrova.mdb" "$trap_port" "$mail_port" || fail "setting up the database"

# The server, until its trap receiver listens.
KESTROVA_HOME=$home KESTROVA_EVENTLOG_FILE=$work/events.txt "$bin/KestrovaSrv" >"$work/srv.out" 2>"$work/srv.err" &
server_pid=$!
listening() {
  grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" 2>/dev/null &&
    sqlite3 "$home/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null | grep -q 'Trap Server Started'
}
wait_for 600 listening || fail "KestrovaSrv did not start"

# A trap in; its mail out with the next check.
send_trap "$trap_port" 'fan failed' "$work/snmp" || fail "snmptrap: $(cat "$work/snmp/snmptrap.err")"
wait_for 600 test -s "$work/mail/mail-1.txt" || fail "no mail arrived"
grep -q $'^rcpt_to\tmia@noc.example$' "$work/mail/mail-1.txt" || fail "the mail went elsewhere: $(cat "$work/mail/mail-1.txt")"
grep -q '^body	.*fan failed' "$work/mail/mail-1.txt" || fail "the mail lacks the trap text: $(cat "$work/mail/mail-1.txt")"

# The stop.
kill -TERM "$server_pid"
stopped() { ! kill -0 "$server_pid" 2>/dev/null; }
wait_for 600 stopped || fail "KestrovaSrv did not stop within 60 s of SIGTERM"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "KestrovaSrv ended with status $status after SIGTERM"
grep -q -E '^[0-9-]{10} [0-9:]{8} I \[102\]' "$work/events.txt" || fail "no stop entry in the event log"
echo "KestrovaSrv: database created, started, trap in, mail out, stopped with status 0"
