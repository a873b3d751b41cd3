#!/usr/bin/env bash
# The console steps of the README's "A first alert", without the console: writes into the database of a
# program folder what those steps store, so that a trap reaches a mail receiver. Two tests keep it true:
# tests/scripts/first_alert_test.sh runs it before the README's snmptrap line and expects the README's
# mail; tests/console/first_alert_test.cpp takes the same steps in the console and expects these rows.
#
#   scripts/first-alert.sh --mail-server HOST [--mail-port PORT] --from ADDRESS --to ADDRESS
#                          [--folder DIR] [--trap-port PORT]
#   scripts/first-alert.sh --help    the options (on standard output)
#
# What it stores, step by step as the README's walkthrough does it in the console:
#   - Event Sources > SNMP Trap > Trap Server: "Enabled" ticked (UDP PORT, default 162, on every address);
#   - Event Sources > SNMP Trap > MIB Compilation: the trap definitions that "Compile" writes for the
#     compile list of a new installation (STANDARD.MIB: the six generic SNMPv1 traps, linkDown as
#     "2 - Major"); definitions already stored stay as they are;
#   - Settings > Mail Server: the server "Default" with Host Address HOST, Mail Port PORT (default 25)
#     and Sender Mail Address ADDRESS (--from);
#   - Receivers > Mail: the receiver "On Call" with Mail Address ADDRESS (--to), Mail Server "Default"
#     and every hour of the week (Select All);
#   - Support Groups > Group: the group "NOC" with Severity "<=" "5 - Normal", every hour of the week
#     and "On Call" as its receiver No 1.
# All in one transaction; a folder that already has a receiver "On Call" or a group "NOC" is left as
# it is. The program folder is DIR, else $KESTROVA_HOME, else ./run in the checkout (where
# scripts/run.sh keeps it). The server reads its inputs and the trap definitions when it starts:
# restart it afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

synopsis="usage: scripts/first-alert.sh --mail-server HOST [--mail-port PORT] --from ADDRESS --to ADDRESS
                              [--folder DIR] [--trap-port PORT]"
usage_text() {
  echo "$synopsis"
  cat <<'EOF'
Stores in the database of a program folder what steps 3 to 7 of "A first alert" (README.md) store in
the console, so that an SNMPv1 linkDown trap becomes a mail: the trap receiver on, the generic traps
defined, the mail server "Default", the mail receiver "On Call" and the support group "NOC", both for
every hour of the week. Restart KestrovaSrv afterwards: it reads these settings when it starts.
  --mail-server HOST  the SMTP server that takes mail from this machine (host name or address)
  --mail-port PORT    its port (default 25)
  --from ADDRESS      the sender address of the alarm mails
  --to ADDRESS        the mail address of the receiver "On Call"
  --folder DIR        the program folder (default $KESTROVA_HOME, else ./run in the checkout)
  --trap-port PORT    the UDP port of the trap receiver (default 162)
  -h, --help          this text
EOF
}
# Refuses the arguments, saying why when $1 does.
usage() {
  [ $# -eq 0 ] || echo "first-alert.sh: $*" >&2
  echo "$synopsis" >&2
  echo "Run scripts/first-alert.sh --help for the options." >&2
  exit 2
}
fail() {
  echo "first-alert.sh: $*" >&2
  exit 1
}

folder=${KESTROVA_HOME:-$top/run}
mail_host= mail_port=25 from= to= trap_port=162
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help)
      usage_text
      exit 0
      ;;
  esac
  case "$1" in
    --folder | --mail-server | --mail-port | --from | --to | --trap-port)
      [ $# -ge 2 ] || usage "$1 needs a value"
      ;;
    -*) usage "unknown option: $1" ;;
    *) usage "not an option: $1" ;;
  esac
  case "$1" in
    --folder) folder=$2 ;;
    --mail-server) mail_host=$2 ;;
    --mail-port) mail_port=$2 ;;
    --from) from=$2 ;;
    --to) to=$2 ;;
    --trap-port) trap_port=$2 ;;
  esac
  shift 2
done
[ -n "$mail_host" ] && [ -n "$from" ] && [ -n "$to" ] || usage "--mail-server, --from and --to are needed"

# What goes into the SQL text is checked first: only what such a value may hold.
[[ $mail_host =~ ^[A-Za-z0-9]([A-Za-z0-9.-]{0,48}[A-Za-z0-9])?$ ]] || fail "--mail-server: not a host name or address: $mail_host"
address='^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+$'
[[ $from =~ $address ]] && [ ${#from} -le 50 ] || fail "--from: not a mail address: $from"
[[ $to =~ $address ]] && [ ${#to} -le 50 ] || fail "--to: not a mail address: $to"
# Ports are 16-bit columns.
for port in "$mail_port" "$trap_port"; do
  [[ $port =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 32767 ] || fail "not a port from 1 to 32767: $port"
done

db=$folder/Kestrova.mdb
[ -f "$db" ] || fail "no database $db (make one with: KestrovaDb create $folder)"
sql() { sqlite3 -batch -init /dev/null -bail "$db" "$@"; }
taken=$(sql "SELECT (SELECT count(*) FROM \"Recv_Mail_SMTP\" WHERE \"Name\" = 'On Call')
                  + (SELECT count(*) FROM \"SuppGrp_Perm\" WHERE \"Name\" = 'NOC')")
[ "$taken" = 0 ] || fail "$db already has a mail receiver \"On Call\" or a group \"NOC\"; nothing was changed"
[ "$(sql "SELECT count(*) FROM \"Settings_Mail_SMTP\" WHERE \"Name\" = 'Default'")" = 1 ] ||
  fail "$db has no mail server \"Default\"; nothing was changed"

# Every hour of the week: the 24 bits of a day's duty hours.
week=16777215
sql <<EOF
BEGIN IMMEDIATE;
UPDATE "Event_SNMP_TrapServer" SET "Enabled" = -1, "UdpPort" = $trap_port;
CREATE TEMP TABLE "CompiledTrap" AS SELECT * FROM "Event_SNMP_MibTrap" WHERE 0;
INSERT INTO "CompiledTrap" VALUES
  ('1.3.6.1.2.1.11.0.0', '1.3.6.1.2.1.11', 'snmp', 'coldStart', '0',
   'The sending entity is reinitializing itself such that its' || char(10) ||
   'configuration or its protocol implementation may be altered.',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', -1, '5 - Normal', '\$A', 'Cold start of \$A',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '),
  ('1.3.6.1.2.1.11.0.1', '1.3.6.1.2.1.11', 'snmp', 'warmStart', '1',
   'The sending entity is reinitializing itself such that neither' || char(10) ||
   'its configuration nor its protocol implementation is altered.',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', -1, '5 - Normal', '\$A', 'Warm start of \$A',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '),
  ('1.3.6.1.2.1.11.0.2', '1.3.6.1.2.1.11', 'snmp', 'linkDown', '2',
   'The sending entity recognizes a failure in one of the' || char(10) ||
   'communication links in its configuration.',
   '1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
   -1, '2 - Major', '\$A', 'Link down on \$A, interface \$1',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '),
  ('1.3.6.1.2.1.11.0.3', '1.3.6.1.2.1.11', 'snmp', 'linkUp', '3',
   'The sending entity recognizes that one of the communication' || char(10) ||
   'links in its configuration has come up.',
   '1.3.6.1.2.1.2.2.1.1 ifIndex INTEGER ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
   -1, '5 - Normal', '\$A', 'Link up on \$A, interface \$1',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '),
  ('1.3.6.1.2.1.11.0.4', '1.3.6.1.2.1.11', 'snmp', 'authenticationFailure', '4',
   'The sending entity is the addressee of a protocol message that' || char(10) ||
   'is not properly authenticated.',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', -1, '4 - Warning', '\$A', 'Authentication failure reported by \$A',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '),
  ('1.3.6.1.2.1.11.0.5', '1.3.6.1.2.1.11', 'snmp', 'egpNeighborLoss', '5',
   'An EGP neighbor for whom the sending entity was an EGP peer has' || char(10) ||
   'been marked down and the peer relationship no longer obtains.',
   '1.3.6.1.2.1.8.5.1.2 egpNeighAddr IpAddress ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
   -1, '3 - Minor', '\$A', 'EGP neighbour \$1 of \$A lost',
   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ');
INSERT INTO "Event_SNMP_MibTrap" SELECT * FROM "CompiledTrap" AS t
  WHERE NOT EXISTS (SELECT 1 FROM "Event_SNMP_MibTrap" AS d WHERE d."TrapOid" = t."TrapOid");
INSERT INTO "Event_SNMP_MibEnterprise" ("EnterpriseOid", "EnterpriseName")
  SELECT '1.3.6.1.2.1.11', 'snmp'
  WHERE NOT EXISTS (SELECT 1 FROM "Event_SNMP_MibEnterprise" WHERE "EnterpriseOid" = '1.3.6.1.2.1.11');
UPDATE "Settings_Mail_SMTP" SET "HostAddress" = '$mail_host', "MailPort" = $mail_port, "SenderAddress" = '$from'
  WHERE "Name" = 'Default';
INSERT INTO "Recv_Mail_SMTP" ("Name", "Enabled", "DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu",
  "DutyTimeFri", "DutyTimeSat", "DutyTimeSun", "MailAddress", "MailServer1", "UseMailServer2", "MailServer2")
  VALUES ('On Call', -1, $week, $week, $week, $week, $week, $week, $week, '$to', 'Default', 0, '');
INSERT INTO "SuppGrp_Perm" ("Name", "Enabled", "DutyTimeMon", "DutyTimeTue", "DutyTimeWed", "DutyTimeThu",
  "DutyTimeFri", "DutyTimeSat", "DutyTimeSun", "Priority", "NodeName", "Message", "CaseSensitive",
  "RecvName1", "RecvName2", "RecvName3", "RecvName4", "RecvName5",
  "RecvType1", "RecvType2", "RecvType3", "RecvType4", "RecvType5",
  "PrioritySearch", "NodeNameSearch", "MessageSearch", "Correlation", "HoldTimer", "PriorityUp",
  "PrioritySearchUp", "SendMessFirstDown", "RemindOnce", "RemindTimer", "SendMessWhenUp", "EscalateWhenExp",
  "NewPriority", "NewNodeName", "NewMessage", "SkipDupEvent", "CriteriaDupEvent", "SendMessWhenExp",
  "SendUpNotInQueue", "ReqAck", "ReqAckWait", "ReqAckMaxRem", "MessageUp", "ReqAckNoAck", "ReqAckRunProg")
  VALUES ('NOC', -1, $week, $week, $week, $week, $week, $week, $week, '5 - Normal', '*', '*', 0,
  'On Call', 'None', 'None', 'None', 'None', 'MailSMTP', 'None', 'None', 'None', 'None',
  '<=', '=', '=', 0, 10, '5 - Normal', '=', 0, 0, 30, 0, 0, '1 - Critical', 'Free Text...', '\$M', -1,
  'Whole String Equal', -1, 0, 0, 15, 3, 'Any String Valid', 0, '');
COMMIT;
EOF
echo "first-alert.sh: $db: trap receiver on UDP port $trap_port, the generic traps defined, mail server" \
  "\"Default\" at $mail_host:$mail_port, receiver \"On Call\" <$to>, group \"NOC\"."
echo "Restart KestrovaSrv so that it opens the trap receiver and reads the trap definitions."
