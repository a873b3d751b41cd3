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


# The mail sink.
mkdir "$work/mail"
/usr/bin/python3 "$src/tests/support/smtp_sink.py" --out "$work/mail" >"$work/sink.out" 2>"$work/sink.err" &
sink_pid=$!
wait_for 100 grep -q '^PORT ' "$work/sink.out" || fail "the mail sink did not start"
mail_port=$(sed -n 's/^PORT //p' "$work/sink.out")

# The program folder: a trap receiver on a free port, checks every 5 s, one mail server (the sink),
# one mail receiver on duty all week and a group that sends it every event.
home=$work/home
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
week="16777215, 16777215, 16777215, 16777215, 16777215, 16777215, 16777215"
sqlite3 "$home/Kestrova.mdb" <<EOF || fail "setting up the database"
UPDATE "Event_CheckInterval" SET "CheckInterval" = 5;
UPDATE "Settings_SNMP_Agent" SET "IpAddress" = '127.0.0.1', "UdpPort" = 0;
UPDATE "Event_SNMP_TrapServer" SET "Enabled" = -1, "IpAddress" = '127.0.0.1', "UdpPort" = $trap_port,
  "Community" = 'public', "SkipTrapsNotDef" = 0;
INSERT INTO "Settings_Mail_SMTP" ("Name", "HostAddress", "MailPort", "SenderAddress", "MailSubject", "Importance",
  "MaxChar", "TimeOut", "Retries") VALUES ('Sink', '127.0.0.1', $mail_port, 'kestrova@noc.example',
  'Kestrova Alarm', 'High', 2000, 10, 0);
INSERT INTO "Recv_Mail_SMTP" ("Name", "Enabled", "MailAddress", "MailServer1", "UseMailServer2", "MailServer2",
  "DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri", "DutyTimeSat", "DutyTimeSun")
  VALUES ('Mia', -1, 'mia@noc.example', 'Sink', 0, '', $week);
INSERT INTO "SuppGrp_Perm" ("Name", "Enabled", "Priority", "PrioritySearch", "NodeName", "NodeNameSearch", "Message",
  "MessageSearch", "RecvName1", "RecvType1", "RecvName2", "RecvType2", "RecvName3", "RecvType3", "RecvName4",
  "RecvType4", "RecvName5", "RecvType5", "DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu", "DutyTimeFri",
  "DutyTimeSat", "DutyTimeSun")
  VALUES ('Everything', -1, '5 - Normal', '<=', '*', '=', '*', '=', 'Mia', 'MailSMTP', 'None', 'None', 'None', 'None',
  'None', 'None', 'None', 'None', $week);
EOF

# The server, until its trap receiver listens.
KESTROVA_HOME=$home KESTROVA_EVENTLOG_FILE=$work/events.txt "$bin/KestrovaSrv" >"$work/srv.out" 2>"$work/srv.err" &
server_pid=$!
listening() {
  grep -q '^I \[101\]' "$work/events.txt" 2>/dev/null &&
    sqlite3 "$home/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null | grep -q 'Trap Server Started'
}
wait_for 200 listening || fail "KestrovaSrv did not start"

# A trap in; its mail out with the next check.
snmp_dir=$work/snmp
mkdir "$snmp_dir"
MIBS= SNMPCONFPATH=$snmp_dir SNMP_PERSISTENT_DIR=$snmp_dir HOME=$snmp_dir \
  snmptrap -v 2c -c public "127.0.0.1:$trap_port" '' .1.3.6.1.4.1.99999.0.7 .1.3.6.1.4.1.99999.1.1 s 'fan failed' \
  2>"$work/snmptrap.err" || fail "snmptrap: $(cat "$work/snmptrap.err")"
wait_for 300 test -s "$work/mail/mail-1.txt" || fail "no mail arrived"
grep -q $'^rcpt_to\tmia@noc.example$' "$work/mail/mail-1.txt" || fail "the mail went elsewhere: $(cat "$work/mail/mail-1.txt")"
grep -q '^body	.*fan failed' "$work/mail/mail-1.txt" || fail "the mail lacks the trap text: $(cat "$work/mail/mail-1.txt")"

# The stop.
kill -TERM "$server_pid"
stopped() { ! kill -0 "$server_pid" 2>/dev/null; }
wait_for 100 stopped || fail "KestrovaSrv did not stop within 10 s of SIGTERM"
status=0
wait "$server_pid" || status=$?
server_pid=
[ "$status" -eq 0 ] || fail "KestrovaSrv ended with status $status after SIGTERM"
grep -q '^I \[102\]' "$work/events.txt" || fail "no stop entry in the event log"
echo "KestrovaSrv: database created, started, trap in, mail out, stopped with status 0"
