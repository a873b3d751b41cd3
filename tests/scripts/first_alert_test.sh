#!/usr/bin/env bash
# The README's "A first alert" without the console: a program folder made by KestrovaDb, the console
# steps stored by scripts/first-alert.sh (the mail server an aiosmtpd sink, the trap receiver on a free
# port), KestrovaSrv started, the README's own snmptrap line sent (its port replaced), and the mail the
# README shows must arrive, its date and time aside. So the walkthrough cannot drift from the code.
# Beside it, folders that fail as the README's "No mail arrived?" says, each checked against the line
# the README gives for it, read from the README itself:
#   - gone: its mail server a port on 127.0.0.1 that nobody listens on: the Alarm Log's status, the row
#     of the README's table for it ("nothing listens"), the mail trace naming the address and port; and
#     a trap of another community: no report, the trap trace's line the README quotes;
#   - web: its mail server a web server (another kind of server, which waits for the client to speak
#     first), Time Out 2 s: the status the README's table gives for it;
#   - night: its receiver off duty all week: the README's SNMPv2c linkDown becomes the event the README
#     quotes, no Alarm Log row, and the Filter_Process line the README quotes.
# And the README's time until a failed mail's row, computed from a new database's mail server; a Debug
# Mode change that counts from the check after the server is told, as "Which settings take effect when"
# says; and the guide's copy of the running database and its key, whole and kept from others. Also:
# the script's --help, whose every option the README names, and what the script refuses (a second run
# on the same folder, values that do not belong in its SQL). Every peer on 127.0.0.1.
# Usage: first_alert_test.sh BIN_DIR   (the folder of KestrovaSrv and KestrovaDb; CTest passes it)
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
readme=$src/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-first-alert-XXXXXX")
sink_pid=
web_pid=
declare -A server_pid=()
cleanup() {
  for pid in "${server_pid[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "$sink_pid" "$web_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"
limit=600  # tenths of a second: the tests' one wait limit (60 s); each wait ends once its condition holds

fail() {
  echo "FAILED: $*"
  for f in "$work"/*-events.txt "$work"/*.err; do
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
# Its row of the table for a status.
readme_row() {
  grep -F "| \"$1\" |" <<<"$no_mail" || fail "the Alarm Log says \"$1\", which README.md's \"No mail arrived?\" does not list"
}
# Its quoted lines (in backquotes) that match an extended pattern.
readme_quote() {
  local quoted
  quoted=$(tr '\n' ' ' <<<"$no_mail" | grep -o -E "\`$1\`" | head -n 1) || true
  [ -n "$quoted" ] || fail "README.md's \"No mail arrived?\" quotes nothing like $1"
  sed 's/`//g' <<<"$quoted"
}

# --help: the options on standard output and exit status 0; the README names every one of them.
"$src/scripts/first-alert.sh" --help >"$work/help.out" 2>/dev/null || fail "first-alert.sh --help did not exit 0"
options=$(grep -o -E '^ +--[a-z-]+' "$work/help.out" | tr -d ' ' | grep -v -x -e --help) || true
[ "$(wc -l <<<"$options")" -ge 6 ] || fail "first-alert.sh --help lists too few options: $(cat "$work/help.out")"
for option in $options; do
  grep -q -F -e "$option " "$readme" || fail "README.md does not name the option $option"
done

start_mail_sink "$work" || fail "the mail sink did not start"
# The web server of the folder "web", answering nothing until a client speaks.
mkdir "$work/www"
web_port=$(free_tcp_port)
[ -n "$web_port" ] || fail "no free TCP port"
/usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" "$web_port" \
  >"$work/web.out" 2>"$work/web.err" &
web_pid=$!
wait_for $limit grep -q '^Serving HTTP' "$work/web.out" || fail "the web server did not start"

# A program folder $1 under $work, its agent kept on loopback (the walkthrough leaves it at its
# default), the console steps by the script with the mail server on 127.0.0.1 port $2 and the trap
# receiver on a free port (trap_port[$1]), then the SQL $3.
declare -A trap_port=()
first_alert() { "$src/scripts/first-alert.sh" "$@" >"$work/script.out" 2>"$work/script.err"; }
make_folder() {
  local dir=$work/$1
  "$bin/KestrovaDb" create "$dir" >/dev/null || fail "KestrovaDb create $1"
  sqlite3 -batch -init /dev/null "$dir/Kestrova.mdb" \
    "UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0" || fail "$1: agent settings"
  trap_port[$1]=$(free_udp_port)
  [ -n "${trap_port[$1]}" ] || fail "no free UDP port"
  first_alert --folder "$dir" --mail-server 127.0.0.1 --mail-port "$2" --from kestrova@noc.example \
    --to oncall@noc.example --trap-port "${trap_port[$1]}" || fail "scripts/first-alert.sh ($1)"
  sqlite3 -batch -init /dev/null "$dir/Kestrova.mdb" "$3" || fail "$1: its settings"
}
week_off=$(printf '"%s" = 0, ' DutyTimeMon DutyTimeTue DutyTimeWed DutyTimeThu DutyTimeFri DutyTimeSat DutyTimeSun)
make_folder home "$mail_port" ""
make_folder gone "$(free_tcp_port)" "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Debug All'"
make_folder web "$web_port" "UPDATE \"Settings_Mail_SMTP\" SET \"TimeOut\" = 2, \"Retries\" = 0"
make_folder night "$mail_port" "UPDATE \"Recv_Mail_SMTP\" SET ${week_off%, };
  UPDATE \"Settings_General\" SET \"DebugMode\" = 'Filter Process'"
# The agent of "home" on a port of the test's, told apart from every trap receiver's.
home_agent_port=$(free_udp_port)
while [[ " ${trap_port[*]} " == *" $home_agent_port "* ]]; do home_agent_port=$(free_udp_port); done
sqlite3 -batch -init /dev/null "$work/home/Kestrova.mdb" "UPDATE \"Settings_SNMP_Agent\" SET \"UdpPort\" = $home_agent_port" ||
  fail "home: agent port"

# What the script refuses, leaving the database as it is.
home=$work/home
before=$(sqlite3 "$home/Kestrova.mdb" .dump)
refused=(
  "a second run|--mail-server|127.0.0.1|--from|kestrova@noc.example|--to|oncall@noc.example"
  "a quote in an address|--mail-server|127.0.0.1|--from|kestrova@noc.example|--to|x');DROP--@noc.example"
  "a host with a blank|--mail-server|127.0.0.1 x|--from|kestrova@noc.example|--to|oncall@noc.example"
  "a port beyond 16 bits|--mail-server|127.0.0.1|--mail-port|65536|--from|a@b.example|--to|c@d.example"
)
for case in "${refused[@]}"; do
  IFS='|' read -r -a args <<<"$case"
  if first_alert --folder "$home" "${args[@]:1}"; then fail "the script took ${args[0]}"; fi
  grep -q '^first-alert.sh: ' "$work/script.err" || fail "${args[0]}: no reason given: $(cat "$work/script.err")"
done
[ "$(sqlite3 "$home/Kestrova.mdb" .dump)" = "$before" ] || fail "a refused run changed the database"

# Every server, until its trap receiver listens.
for name in home gone web night; do
  KESTROVA_HOME=$work/$name KESTROVA_EVENTLOG_FILE=$work/$name-events.txt "$bin/KestrovaSrv" \
    >"$work/$name-srv.out" 2>"$work/$name-srv.err" &
  server_pid[$name]=$!
done
listening() {
  grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/$1-events.txt" 2>/dev/null &&
    sqlite3 "$work/$1/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null | grep -q 'Trap Server Started'
}
for name in "${!server_pid[@]}"; do
  wait_for $limit listening "$name" || fail "KestrovaSrv ($name) did not start its trap receiver"
done

# A snmptrap line of the README to the trap receiver of folder $1 (its port in place of 162); with
# "-c COMMUNITY" after it, of that community. net-snmp with folders of its own.
snmp_dir=$work/snmp
mkdir "$snmp_dir"
send_readme_trap() {
  local words i line=${2//127.0.0.1:162/127.0.0.1:${trap_port[$1]}}
  [ $# -lt 4 ] || line=${line/-c public /-c $4 }
  read -r -a words <<<"$line"
  for i in "${!words[@]}"; do [ "${words[$i]}" = "''" ] && words[$i]=""; done
  MIBS= SNMPCONFPATH=$snmp_dir SNMP_PERSISTENT_DIR=$snmp_dir HOME=$snmp_dir "${words[@]}" 2>"$work/snmptrap.err" ||
    fail "snmptrap: $(cat "$work/snmptrap.err")"
}
v2c_line=$(readme_quote "snmptrap -v 2c -c public 127\.0\.0\.1:162 [^\`]*")
send_readme_trap home "$trap_line"
send_readme_trap gone "$trap_line"
send_readme_trap web "$trap_line"
send_readme_trap night "$v2c_line"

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

# A Debug Mode changed in the database counts from the first check after the server is told (the
# console's notice, a Set of DbUpdated over the agent), as the README's "Which settings take effect
# when" says: a trap before the notice is not traced, one after the check that reloaded is.
settings_when=$(sed -n '/^## Which settings take effect when$/,/^## /p' "$readme" | tr '\n' ' ' | tr -s ' ')
grep -q -F "From the server's first check after the console tells it" <<<"$settings_when" &&
  grep -q -F 'the debug mode' <<<"$settings_when" ||
  fail "README.md's \"Which settings take effect when\" does not say that the debug mode counts from the first check after the notice"
events_of() { sqlite3 -batch -init /dev/null "$work/$1/Kestrova.mdb" 'SELECT count(*) FROM "LogFiles_Event"' 2>/dev/null; }
agent=127.0.0.1:$home_agent_port
db_updated=.1.3.6.1.4.1.6813.1.10.1.2.1.0
community() { sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" "SELECT \"$1\" FROM \"Settings_SNMP_Agent\""; }
snmp_tool() { MIBS= SNMPCONFPATH=$snmp_dir SNMP_PERSISTENT_DIR=$snmp_dir HOME=$snmp_dir "$@" 2>"$work/snmp.err"; }
reloaded() { [ "$(snmp_tool snmpget -v2c -c "$(community GetComm)" -On -Oqv -t 5 -r 0 "$agent" "$db_updated")" = 2 ]; }
sqlite3 -batch -init /dev/null "$home/Kestrova.mdb" "UPDATE \"Settings_General\" SET \"DebugMode\" = 'Event Sources'" ||
  fail "home: Debug Mode"
before=$(events_of home)
more_events() { [ "$(events_of home)" -gt "$before" ]; }
send_readme_trap home "$trap_line"
wait_for $limit more_events || fail "home: the second trap became no event"
[ ! -e "$home/Debug/Event_SnmpTrap.txt" ] || fail "a Debug Mode the server was not told of traced a trap"
snmp_tool snmpset -v2c -c "$(community SetComm)" -t 5 -r 2 "$agent" "$db_updated" i 1 >/dev/null ||
  fail "snmpset of DbUpdated: $(cat "$work/snmp.err")"
wait_for $limit reloaded || fail "home: no check reloaded the settings after the notice"
send_readme_trap home "$trap_line"
wait_for $limit grep -q -F 'InTrapOid(' "$home/Debug/Event_SnmpTrap.txt" ||
  fail "a trap after the check that reloaded Debug Mode was not traced"

# The copy of the running database and its key that the README sends to docs/operation.md (its lines,
# with the folder "home" in place of /opt/kestrova/data, a folder of the test's in place of /safe, and
# without runuser: the test's user owns "home"), run under the umask of a root shell: the copy is whole,
# and it and the key are at mode 0600, also over an earlier copy left at 0644.
grep -q -F '(docs/operation.md#copies-of-the-database)' "$readme" ||
  fail "README.md's \"Backup and restore\" does not send the reader to the copy of the database"
copy_lines=$(sed -n '/^## Copies of the database$/,/^## /p' "$src/docs/operation.md" | awk '/^```/ { n++; next } n == 1' |
  sed -e "s#/opt/kestrova/data#$home#g" -e 's#runuser -u kestrova -- ##')
grep -q -F '.backup ' <<<"$copy_lines" && grep -q -F 'Kestrova.key' <<<"$copy_lines" ||
  fail "docs/operation.md has no copy lines of the database and its key: $copy_lines"
mkdir "$work/sqlite-home"
for earlier in none 0644; do
  safe=$work/safe-$earlier
  mkdir "$safe"
  if [ "$earlier" != none ]; then
    : >"$safe/Kestrova.mdb"
    chmod "$earlier" "$safe/Kestrova.mdb"
  fi
  # sqlite3 with a home of its own, so that no ~/.sqliterc of the machine plays a part.
  (umask 022 && HOME=$work/sqlite-home bash -e -c "${copy_lines//\/safe\//$safe/}") >"$work/backup.out" 2>&1 ||
    fail "the copy lines of docs/operation.md: $(cat "$work/backup.out")"
  [ "$(stat -c %a "$safe/Kestrova.mdb")" = 600 ] || fail "the guide's copy has mode $(stat -c %a "$safe/Kestrova.mdb") ($earlier before)"
  [ "$(stat -c %a "$safe/Kestrova.key")" = 600 ] || fail "the guide's key copy has mode $(stat -c %a "$safe/Kestrova.key")"
  [ "$(sqlite3 -batch -init /dev/null "$safe/Kestrova.mdb" 'PRAGMA integrity_check; SELECT "Name" FROM "Recv_Mail_SMTP"')" = \
    "$(printf 'ok\nOn Call')" ] || fail "the guide's copy is not the database ($earlier before)"
  [ ! -e "$home/Kestrova-copy.mdb" ] || fail "the guide's copy leaves its file in the program folder"
done

# A column of the one Alarm Log row of folder $1.
alarm() { sqlite3 -batch -init /dev/null "$work/$1/Kestrova.mdb" "SELECT \"$2\" FROM \"LogFiles_Alarm\"" 2>/dev/null; }
alarm_logged() { [ -n "$(alarm "$1" SendStatus)" ]; }
# The failed mail of folder $1: its status, which the README's table must give the cause $2.
failed_as_readme_says() {
  wait_for $limit alarm_logged "$1" || fail "no Alarm Log row for the mail of $1"
  local status
  status=$(alarm "$1" SendStatus)
  [ "$(alarm "$1" SendStatusInt)" = 3 ] || fail "the mail of $1 did not fail: $status"
  readme_row "$status" | grep -q -i -F "$2" || fail "README.md gives \"$status\" another cause than $2: $(readme_row "$status")"
}

# A mail server that is not there, and the mail trace that names it.
failed_as_readme_says gone 'nothing listens'
grep -q "127.0.0.1 port $(sqlite3 "$work/gone/Kestrova.mdb" 'SELECT "MailPort" FROM "Settings_Mail_SMTP"').*Connection refused" \
  "$work/gone/Debug/SendMailSMTP.txt" ||
  fail "the mail trace does not name the address it could not reach: $(cat "$work/gone/Debug/SendMailSMTP.txt")"
# Another kind of server at the mail port.
failed_as_readme_says web 'another kind of server'

# The time until a failed mail's row: (1 + Send Retries) x Time Out of a new database's mail server.
"$bin/KestrovaDb" create "$work/new" >/dev/null || fail "KestrovaDb create (new)"
seconds=$(sqlite3 "$work/new/Kestrova.mdb" 'SELECT (1 + "Retries") * "TimeOut" FROM "Settings_Mail_SMTP"')
tr '\n' ' ' <<<"$no_mail" | grep -q -F "(1 + **Send Retries**) x **Time Out (sec)** after the check that sent the mail: $seconds s with the defaults" ||
  fail "README.md does not give the time until a failed mail's row, $seconds s with the defaults"

# A receiver off duty: the README's SNMPv2c trap becomes the event it quotes, the Filter_Process trace
# says why the receiver got nothing as the README quotes it, and no Alarm Log row follows.
event=$(readme_quote '1\.3\.6\.1\.6\.3\.1\.1\.5\.3, [^`]*')
logged() { [ -n "$(sqlite3 "$work/night/Kestrova.mdb" 'SELECT "Message" FROM "LogFiles_Event"' 2>/dev/null)" ]; }
wait_for $limit logged || fail "the README's SNMPv2c trap became no event"
[ "$(sqlite3 "$work/night/Kestrova.mdb" 'SELECT "Priority" || "|" || rtrim("Message") FROM "LogFiles_Event"')" = "5 - Normal|$event" ] ||
  fail "the README's SNMPv2c trap became $(sqlite3 "$work/night/Kestrova.mdb" 'SELECT "Priority", "Message" FROM "LogFiles_Event"'), not \"$event\""
not_sent=$(readme_quote 'RecvNotSent\([0-9]+\)=[^`]*')
filter=$work/night/Debug/Filter_Process.txt
# The line, then the hold queue's send list, which the check builds after it delivered the first.
checked() {
  local at
  at=$(tr -d '\r' <"$filter" 2>/dev/null | grep -n -x -F -e "$not_sent" | head -n 1 | cut -d : -f 1)
  [ -n "$at" ] && tr -d '\r' <"$filter" | tail -n +"$at" | grep -q -F ' ***** Send List - Hold Queue *****'
}
wait_for $limit checked || fail "the Filter_Process trace has no line \"$not_sent\" (then the hold queue's send list): $(cat "$filter" 2>/dev/null)"
[ "$(sqlite3 "$work/night/Kestrova.mdb" 'SELECT count(*) FROM "LogFiles_Alarm"')" = 0 ] ||
  fail "a receiver off duty got an Alarm Log row: $(alarm night SendStatus)"

# A trap of another community: dropped without a report, and named in the trap trace (the folder "gone"
# traces everything) as the README's line says.
traced=$(readme_quote 'Trap from [0-9.]+ dropped: [^`]*community[^`]*')
traced=$(sed -e 's/^Trap from [0-9.]* /Trap from 127.0.0.1 /' <<<"$traced")
send_readme_trap gone "$trap_line" -c Public
wait_for $limit grep -q -F "$traced" "$work/gone/Debug/Event_SnmpTrap.txt" || fail "the trap trace has no line \"$traced\""
grep -q -E '^[0-9-]{10} [0-9:]{8} W \[107\].*communit' "$work/gone-events.txt" && fail "a trap of another community was reported"

stopped() { ! kill -0 "$1" 2>/dev/null; }
for name in "${!server_pid[@]}"; do
  kill -TERM "${server_pid[$name]}"
  wait_for $limit stopped "${server_pid[$name]}" || fail "KestrovaSrv ($name) did not stop after SIGTERM"
  unset "server_pid[$name]"
done
echo "first alert: the README's trap reached the receiver as the README's mail; the README's \"No mail arrived?\""
echo "gives the Alarm Log's status of a mail server that is not there and of a web server, the time until it,"
echo "the event of an SNMPv2c trap without a definition, the trace's line of a receiver off duty and of a"
echo "trap of another community; a Debug Mode change counts from the check after the notice; the guide's"
echo "copy of the database and its key are whole, at mode 0600"
