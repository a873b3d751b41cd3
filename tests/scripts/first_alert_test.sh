#!/usr/bin/env bash
# The README's "A first alert" without the console: a program folder made by KestrovaDb, the console
# steps stored by scripts/first-alert.sh (the mail server an aiosmtpd sink, the trap receiver on a free
# port), KestrovaSrv started, the README's own snmptrap line sent (its port replaced), and the mail the
# README shows must arrive, its date and time aside. So the walkthrough cannot drift from the code.
# Beside it a second folder whose mail server is not there (a port on 127.0.0.1 that nobody listens
# on): its Alarm Log status must be the one the README's "No mail arrived?" gives for that case, and
# the mail trace must name the address and port. Also: the script's --help, whose every option the
# README names, and what the script refuses (a second run on the same folder, values that do not
# belong in its SQL), and the trap trace's line for a trap of another community, as the README gives it.
# Every peer on 127.0.0.1.
# Usage: first_alert_test.sh BIN_DIR   (the folder of KestrovaSrv and KestrovaDb; CTest passes it)
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
readme=$src/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-first-alert-XXXXXX")
sink_pid=
server_pid=
gone_pid=
cleanup() {
  for pid in "$server_pid" "$gone_pid"; do
    if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"
limit=600  # tenths of a second: the tests' one wait limit (60 s); each wait ends once its condition holds

fail() {
  echo "FAILED: $*"
  for f in "$work"/events.txt "$work"/srv.err "$work"/gone-events.txt "$work"/gone.err "$work"/sink.err \
    "$work"/script.err; do
    [ -s "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}

# What the README gives: the trap line and the body of the mail it leads to.
# (Lines of the walkthrough's list items are indented.)
trap_line=$(grep -m 1 -E '^ *snmptrap -v 1 -c public 127\.0\.0\.1:162 ' "$readme") || fail "README.md has no snmptrap line"
trap_line=${trap_line#"${trap_line%%[! ]*}"}
body_line=$(grep -m 1 -E '^ *[0-9]{4}-[0-9]{2}-[0-9]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}, ' "$readme") ||
  fail "README.md shows no alarm mail"
body_line=${body_line#"${body_line%%[! ]*}"}
grep -q -E '^ *Subject: Kestrova Alarm$' "$readme" || fail "README.md shows no mail subject"
grep -q -E '^ *To: "On Call" <oncall@noc\.example>$' "$readme" || fail "README.md shows no mail recipient"
expected_body=${body_line#*, *, }  # without its date and time
# The README's section on a mail that did not arrive, whose table gives each Send Status in quotes.
no_mail=$(sed -n '/^## No mail arrived?$/,/^## /p' "$readme")
[ -n "$no_mail" ] || fail "README.md has no section \"No mail arrived?\""

# --help: the options on standard output and exit status 0; the README names every one of them.
"$src/scripts/first-alert.sh" --help >"$work/help.out" 2>/dev/null || fail "first-alert.sh --help did not exit 0"
options=$(grep -o -E '^ +--[a-z-]+' "$work/help.out" | tr -d ' ' | grep -v -x -e --help) || true
[ "$(wc -l <<<"$options")" -ge 6 ] || fail "first-alert.sh --help lists too few options: $(cat "$work/help.out")"
for option in $options; do
  grep -q -F -e "$option " "$readme" || fail "README.md does not name the option $option"
done

start_mail_sink "$work" || fail "the mail sink did not start"

# The program folder, its agent kept on loopback (the walkthrough leaves it at its default), and the
# console steps by the script.
home=$work/home
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" \
  "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0" || fail "agent settings"
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
first_alert() { "$src/scripts/first-alert.sh" --folder "$home" "$@" >"$work/script.out" 2>"$work/script.err"; }
first_alert --mail-server 127.0.0.1 --mail-port "$mail_port" --from kestrova@noc.example --to oncall@noc.example \
  --trap-port "$trap_port" || fail "scripts/first-alert.sh"

# What the script refuses, leaving the database as it is.
before=$(sqlite3 "$home/Kestrova.mdb" .dump)
refused=(
  "a second run|--mail-server|127.0.0.1|--from|kestrova@noc.example|--to|oncall@noc.example"
  "a quote in an address|--mail-server|127.0.0.1|--from|kestrova@noc.example|--to|x');DROP--@noc.example"
  "a host with a blank|--mail-server|127.0.0.1 x|--from|kestrova@noc.example|--to|oncall@noc.example"
  "a port beyond 16 bits|--mail-server|127.0.0.1|--mail-port|65536|--from|a@b.example|--to|c@d.example"
)
for case in "${refused[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  if first_alert "${args[@]:1}"; then fail "the script took ${args[0]}"; fi
  grep -q '^first-alert.sh: ' "$work/script.err" || fail "${args[0]}: no reason given: $(cat "$work/script.err")"
done
[ "$(sqlite3 "$home/Kestrova.mdb" .dump)" = "$before" ] || fail "a refused run changed the database"

# The second folder: the same steps, its mail server a port that nobody listens on, the trace of
# "Debug All" on.
gone=$work/gone
"$bin/KestrovaDb" create "$gone" >/dev/null || fail "KestrovaDb create (second folder)"
sqlite3 -batch -init /dev/null "$gone/Kestrova.mdb" \
  "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0;
   UPDATE \"Settings_General\" SET \"DebugMode\" = 'Debug All'" || fail "second folder's settings"
gone_trap_port=$(free_udp_port)
gone_mail_port=$(free_tcp_port)
[ -n "$gone_trap_port" ] && [ -n "$gone_mail_port" ] || fail "no free port"
first_alert --folder "$gone" --mail-server 127.0.0.1 --mail-port "$gone_mail_port" --from kestrova@noc.example \
  --to oncall@noc.example --trap-port "$gone_trap_port" || fail "scripts/first-alert.sh (second folder)"

# Both servers, until their trap receivers listen.
KESTROVA_HOME=$home KESTROVA_EVENTLOG_FILE=$work/events.txt "$bin/KestrovaSrv" >"$work/srv.out" 2>"$work/srv.err" &
server_pid=$!
KESTROVA_HOME=$gone KESTROVA_EVENTLOG_FILE=$work/gone-events.txt "$bin/KestrovaSrv" >"$work/gone.out" 2>"$work/gone.err" &
gone_pid=$!
listening() {
  grep -q '^I \[101\]' "$2" 2>/dev/null &&
    sqlite3 "$1/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null | grep -q 'Trap Server Started'
}
wait_for $limit listening "$home" "$work/events.txt" || fail "KestrovaSrv did not start its trap receiver"
wait_for $limit listening "$gone" "$work/gone-events.txt" || fail "the second KestrovaSrv did not start its trap receiver"

# The README's trap, to each test port; net-snmp with folders of its own.
snmp_dir=$work/snmp
mkdir "$snmp_dir"
# The README's trap to port $1; with "-c COMMUNITY" after it, of that community.
send_readme_trap() {
  local words i line=${trap_line//127.0.0.1:162/127.0.0.1:$1}
  [ $# -lt 3 ] || line=${line/-c public /-c $3 }
  read -r -a words <<<"$line"
  for i in "${!words[@]}"; do [ "${words[$i]}" = "''" ] && words[$i]=""; done
  MIBS= SNMPCONFPATH=$snmp_dir SNMP_PERSISTENT_DIR=$snmp_dir HOME=$snmp_dir "${words[@]}" 2>"$work/snmptrap.err" ||
    fail "snmptrap: $(cat "$work/snmptrap.err")"
}
send_readme_trap "$trap_port"
send_readme_trap "$gone_trap_port"

# The mail of the next check.
wait_for $limit test -s "$work/mail/mail-1.txt" || fail "no mail arrived"
mail=$work/mail/mail-1.txt
field() { sed -n "s/^$1\t//p" "$mail"; }
[ "$(field rcpt_to)" = oncall@noc.example ] || fail "the mail went elsewhere: $(cat "$mail")"
[ "$(field subject)" = "Kestrova Alarm" ] || fail "the subject is not the README's: $(cat "$mail")"
body=$(field body)
body=${body%\\r\\n}
[[ $body =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2},\ [0-9]{2}:[0-9]{2}:[0-9]{2},\  ]] || fail "the body has no date and time: $body"
[ "${body#*, *, }" = "$expected_body" ] || fail "the body is \"$body\", the README shows \"$body_line\""

# The mail to a server that is not there: its Alarm Log row, a failure whose status the README's table
# gives for nothing listening at the mail server's address and port.
alarm() { sqlite3 -batch -init /dev/null "$gone/Kestrova.mdb" "SELECT \"$1\" FROM \"LogFiles_Alarm\"" 2>/dev/null; }
alarm_logged() { [ -n "$(alarm SendStatus)" ]; }
wait_for $limit alarm_logged || fail "no Alarm Log row for the mail to a server that is not there"
status=$(alarm SendStatus)
[ "$(alarm SendStatusInt)" = 3 ] || fail "the mail to a server that is not there did not fail: $status"
row=$(grep -F "| \"$status\" |" <<<"$no_mail") ||
  fail "the Alarm Log says \"$status\", which README.md's \"No mail arrived?\" does not list"
grep -q -i 'nothing listens' <<<"$row" || fail "README.md gives \"$status\" another cause: $row"
grep -q "127.0.0.1 port $gone_mail_port.*Connection refused" "$gone/Debug/SendMailSMTP.txt" ||
  fail "the mail trace does not name the address it could not reach: $(cat "$gone/Debug/SendMailSMTP.txt")"

# A trap of another community: dropped without a report, and named in the trap trace (the second folder
# traces everything) as the README's line says.
traced=$(grep -o -E '`Trap from [0-9.]+ dropped: [^`]*community[^`]*`' <<<"$no_mail") ||
  fail "README.md's \"No mail arrived?\" does not say where a trap of another community shows"
traced=$(sed -e 's/`//g' -e 's/^Trap from [0-9.]* /Trap from 127.0.0.1 /' <<<"$traced")
send_readme_trap "$gone_trap_port" -c Public
wait_for $limit grep -q -F "$traced" "$gone/Debug/Event_SnmpTrap.txt" ||
  fail "the trap trace has no line \"$traced\""
grep -q -E '^W \[107\].*communit' "$work/gone-events.txt" && fail "a trap of another community was reported"

stopped() { ! kill -0 "$1" 2>/dev/null; }
for pid in "$server_pid" "$gone_pid"; do
  kill -TERM "$pid"
  wait_for $limit stopped "$pid" || fail "KestrovaSrv did not stop after SIGTERM"
done
server_pid= gone_pid=
echo "first alert: the README's trap reached the receiver as the README's mail; the README names the status of a"
echo "mail to a server that is not there and the line a trap of another community leaves in the trace"
