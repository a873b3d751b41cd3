# Shell helpers of the scripts that run the built programs (sourced, not run).

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Points the programs and scripts at what a scratch installation in $1 needs instead of the machine's:
# a stand-in service manager that runs the service (tools/fake-systemd, its state in $1/systemd, where
# it notes every call in $1/systemd/calls), a unit folder $1/units and the event log $1/events.txt;
# leaves no display for the window programs. Sets systemctl to the stand-in.
use_stand_in_service_manager() {
  mkdir -p "$1/units"
  export KESTROVA_SYSTEMCTL=$src/tools/fake-systemd KESTROVA_UNIT_DIR=$1/units FAKE_SYSTEMD_STATE=$1/systemd
  export KESTROVA_EVENTLOG_FILE=$1/events.txt
  unset KESTROVA_HOME DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
  systemctl=$KESTROVA_SYSTEMCTL
}

# Lets the account $2 (the service's) reach the scratch folder $1 (made for root alone) and append to the
# event log file there, as on an installation the service's account reaches its folder and its log.
open_to_account() {
  chmod 0755 "$1"
  touch "$KESTROVA_EVENTLOG_FILE"
  chown "$2:" "$KESTROVA_EVENTLOG_FILE"
}

# Prints "FAILED: " and $1, then each of the other arguments that names a file that is not empty, with
# its content, and exits 1.
fail_showing() {
  echo "FAILED: $1"
  shift
  local f
  for f in "$@"; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

# Starts the mail sink (tests/support/smtp_sink.py) writing each mail into $1/mail, its output in
# $1/sink.out and $1/sink.err, and waits (the tests' one limit, 60 s) until it says its port: sets
# sink_pid and mail_port; fails when it did not start.
start_mail_sink() {
  mkdir -p "$1/mail"
  /usr/bin/python3 "$src/tests/support/smtp_sink.py" --out "$1/mail" >"$1/sink.out" 2>"$1/sink.err" &
  sink_pid=$!
  wait_for 600 grep -q '^PORT ' "$1/sink.out" || return 1
  mail_port=$(sed -n 's/^PORT //p' "$1/sink.out")
}

# A free UDP port on 127.0.0.1 below 32768 (the port columns are 16-bit).
free_udp_port() { free_port SOCK_DGRAM; }
# A TCP port on 127.0.0.1 below 32768 on which nothing listens now.
free_tcp_port() { free_port SOCK_STREAM; }
free_port() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/free_port.py" "$1"; }

# Makes the database $1 send every trap that reaches 127.0.0.1:$2 as a mail to the sink on port $3: the
# trap receiver there, checks every 5 s, the agent on a port of its own choosing, the sink as a mail
# server, one mail receiver on duty all week and a support group that sends it every event.
setup_trap_to_mail() {
  local week="16777215, 16777215, 16777215, 16777215, 16777215, 16777215, 16777215"
  sqlite3 "$1" <<EOF
UPDATE "Event_CheckInterval" SET "CheckInterval" = 5;
UPDATE "Settings_SNMP_Agent" SET "IpAddress" = '127.0.0.1', "UdpPort" = 0;
UPDATE "Event_SNMP_TrapServer" SET "Enabled" = -1, "IpAddress" = '127.0.0.1', "UdpPort" = $2,
  "Community" = 'public', "SkipTrapsNotDef" = 0;
INSERT INTO "Settings_Mail_SMTP" ("Name", "HostAddress", "MailPort", "SenderAddress", "MailSubject", "Importance",
  "MaxChar", "TimeOut", "Retries") VALUES ('Sink', '127.0.0.1', $3, 'kestrova@noc.example',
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
}

# Sends an SNMPv2c trap (community public) with the text $2 to 127.0.0.1:$1; snmptrap gets the folder $3
# for its configuration and state, and its errors go to $3/snmptrap.err.
send_trap() {
  mkdir -p "$3"
  MIBS= SNMPCONFPATH=$3 SNMP_PERSISTENT_DIR=$3 HOME=$3 \
    snmptrap -v 2c -c public "127.0.0.1:$1" '' .1.3.6.1.4.1.99999.0.7 .1.3.6.1.4.1.99999.1.1 s "$2" 2>"$3/snmptrap.err"
}
