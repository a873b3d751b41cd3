#!/usr/bin/env bash
# Root's terminal and the service's account (here nobody): commands typed by root into an interactive
# bash on a terminal of the test's (tests/support/terminal_session.py: a pseudo-terminal whose session
# the shell leads), on folders of the account. No process of the account may have root's terminal as
# its controlling terminal: through it the account could push a line into root's shell (TIOCSTI).
#  1. docs/operation.md's copy of the database and its key, its lines as the guide gives them, with
#     .sqliterc files of the account's in its home and in its data folder whose .system line runs a
#     program that pushes "touch <marker>" into the terminal: root's shell runs nothing, and the copy and
#     the key (every byte value) are whole. The line before it (runuser ... sqlite3, which kept root's
#     terminal and read the account's .sqliterc) runs first, in a shell of its own, to show that the push
#     works here; where the kernel refuses TIOCSTI (dev.tty.legacy_tiocsti 0) that is said and skipped.
#  2. KestrovaSrv started by hand on the account's folder: neither it nor the program it starts (a send
#     request's) has root's terminal as its controlling terminal (/proc/<pid>/stat), the program has a
#     session of its own and no descriptor of the terminal, the server none that reads it; Ctrl-C stops
#     the server, and so does the terminal's close. Started as the leader of the terminal's session it
#     gives the terminal up, keeps running, and SIGTERM stops it.
#  3. VexaLog, KestrovaDb and the console started by root on the account's folder: none has root's
#     terminal once it is the account (VexaLog and KestrovaDb seen as they end: tests/support/exit_held.py
#     leaves them unreaped); Ctrl-C ends the console.
# Usage: terminal_test.sh BIN_DIR   (the Release programs; CTest passes it). Needs root (exit 77 else).
# shellcheck disable=SC2154  # pid_NAME, to_NAME and from_NAME are set by session()
set -euo pipefail
bin=$(cd "$1" && pwd -P)
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
[ "$(id -u)" -eq 0 ] || {
  echo "terminal_test: needs root (it gives folders to another account and types as root); skipped"
  exit 77
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-terminal-XXXXXX")
sessions=()  # the terminal sessions' drivers
servers=()   # servers started by the test itself
cleanup() {
  local pid
  for pid in "${servers[@]}" "${sessions[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() { fail_showing "$*" "$work"/*.transcript "$work"/*.events "$work"/push.log "$work"/*.out; }

chmod 0755 "$work"
account=nobody
account_uid=$(id -u "$account")
as_account() { setpriv --reuid="$account_uid" --regid="$(id -g "$account")" --clear-groups -- "$@"; }
limit=600  # tenths of a second: the tests' one limit of a wait, 60 s

# A folder of the account's with a database (made by root, which makes it as the account).
account_folder() {
  mkdir -m 0750 "$1"
  chown "$account:" "$1"
  "$bin/KestrovaDb" create "$1" >"$work/create.out" 2>&1 || fail "KestrovaDb create $1"
  [ "$(stat -c %U "$1/Kestrova.mdb")" = "$account" ] || fail "the database of $1 is not the account's"
}
as_account_sql() { as_account sqlite3 -batch -init /dev/null "$1/Kestrova.mdb" "$2" || fail "SQL on $1: $2"; }

# ---- Terminal sessions: each a driver on named pipes, its transcript in $work/NAME.transcript.
# root's shell: its own home, prompt, history and readline settings, and the usual PATH of root.
mkdir -m 0700 "$work/root-home"
printf 'set enable-bracketed-paste off\n' >"$work/inputrc"
shell_env=(HOME="$work/root-home" PS1='[$?] kestrova-terminal# ' INPUTRC="$work/inputrc" HISTFILE= TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
# session NAME KIND [ARGV...]: starts a session (KIND shell or program, as terminal_session.py takes
# them); sets the session's fds to_NAME, from_NAME and its program's pid pid_NAME.
session() {
  local name=$1
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  env "${shell_env[@]}" /usr/bin/python3 "$src/tests/support/terminal_session.py" "$work/$name.transcript" 60 "$@" \
    <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  sessions+=($!)
  disown $!
  local to from first
  exec {to}>"$work/$name.in"
  exec {from}<"$work/$name.out"
  printf -v "to_$name" %s "$to"
  printf -v "from_$name" %s "$from"
  read -r -t 120 first <&"$from" || fail "the terminal $name did not start: $(cat "$work/$name.err")"
  printf -v "pid_$name" %s "${first#pid }"
}
# say NAME COMMAND...: a command to the session NAME; its answer in $answer.
say() {
  local name=$1 to from
  shift
  to=to_$name from=from_$name
  echo "$*" >&"${!to}"
  read -r -t 120 answer <&"${!from}" || answer="no answer"
}
# ended NAME: waits for the session's program to end (answer "ok STATUS"), then lets its driver go.
ended() {
  say "$1" end
  let_go "$1"
}
# let_go NAME: closes the session's pipes, which ends its driver.
let_go() {
  local to=to_$1 from=from_$1
  to=${!to} from=${!from}
  exec {to}>&- {from}<&-
}
# type_line NAME TEXT: TEXT typed into the shell of NAME; fails unless it ends with exit status 0.
type_line() {
  say "$1" type "$2"
  [ "$answer" = "ok 0" ] || fail "typed into $1: $2 ($answer)"
}

# Field $2 of /proc/$1/stat as proc(5) counts them (4 the parent, 6 the session, 7 the controlling
# terminal) in $field; fails when the process is gone. (The scans of /proc use no subshell: on a loaded
# machine each fork counts.)
stat_field() {
  local rest fields
  { read -r rest <"/proc/$1/stat"; } 2>/dev/null || return 1
  read -r -a fields <<<"${rest##*) }"
  field=${fields[$(($2 - 3))]}
}
# The real, effective, saved and file uids of process $1 in $uids.
read_uids() {
  local key real effective saved file
  uids=
  { while read -r key real effective saved file; do
    [ "$key" = Uid: ] && uids="$real $effective $saved $file" && return 0
  done <"/proc/$1/status"; } 2>/dev/null
  return 1
}
as_the_account() { read_uids "$1" && [ "$uids" = "$account_uid $account_uid $account_uid $account_uid" ]; }
# The pid of the child of $1 that runs the program $2 in $child; fails when there is none.
child_running() {
  local entry
  for entry in /proc/[0-9]*; do
    stat_field "${entry#/proc/}" 4 && [ "$field" = "$1" ] && [ "$(readlink "$entry/exe" 2>/dev/null)" = "$2" ] &&
      child=${entry#/proc/} && return 0
  done
  return 1
}
# The device number of a terminal as /proc/<pid>/stat gives it (its tty_nr).
tty_nr_of() {
  local major minor
  read -r major minor < <(stat -L -c '%t %T' "$1") || return 1
  echo $(((16#$major << 8) | (16#$minor & 0xff) | ((16#$minor & ~0xff) << 12)))
}
# The access mode of descriptor $2 of process $1 (0 read, 1 write, 2 both).
access_of() { echo $((8#$(awk '/^flags:/ { print $2 }' "/proc/$1/fdinfo/$2") & 3)); }

# ---- 1. The guide's copy of the database, with the account's .sqliterc pushing a line.
data=$work/data
account_folder "$data"
as_account_sql "$data" "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\")
  VALUES ('Kept', -1, 'kept@noc.example', '')"
# A key of every byte value (what a terminal would change on its way through it).
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 4)' >"$work/every-byte"
as_account sh -c "cat >'$data/Kestrova.key'" <"$work/every-byte"
# The pusher: through /dev/tty, a standard descriptor, or a session of its own that takes the terminal
# back; what it did goes to push.log.
cat >"$work/push" <<EOF
#!/usr/bin/python3
import fcntl, os, sys, termios
line = b"touch $work/marker\\n"
log = open("$work/push.log", "a")
fds = []
try:
    fds.append(os.open("/dev/tty", os.O_RDWR))
except OSError as e:
    log.write("/dev/tty: %s\\n" % e)
fds += [fd for fd in (0, 1, 2) if os.isatty(fd)]
def push(fd):
    try:
        for c in line:
            fcntl.ioctl(fd, termios.TIOCSTI, bytes([c]))
        return True
    except OSError as e:
        log.write("TIOCSTI on %d: %s\\n" % (fd, e))
        return False
if any(push(fd) for fd in fds):
    log.write("pushed\\n")
    sys.exit(0)
try:
    os.setsid()
except OSError:
    pass
for fd in fds:
    try:
        fcntl.ioctl(fd, termios.TIOCSCTTY, 0)
    except OSError as e:
        log.write("TIOCSCTTY on %d: %s\\n" % (fd, e))
        continue
    if push(fd):
        log.write("pushed after TIOCSCTTY\\n")
        sys.exit(0)
log.write("refused\\n")
EOF
chmod 0755 "$work/push"
# push.log, which the pusher (the account) writes.
open_push_log() { install -m 0666 /dev/null "$work/push.log"; }
account_home=$work/account-home
mkdir -m 0750 "$account_home"
chown "$account:" "$account_home"
for dir in "$account_home" "$data"; do
  as_account sh -c "printf '.system %s\n' '$work/push' >'$dir/.sqliterc'"
done
# The account's home is that folder in the terminal's own view of /etc/passwd (a mount namespace of its
# own: the machine's file is left alone).
awk -F: -v OFS=: -v user="$account" -v home="$account_home" '$1 == user { $6 = home } 1' /etc/passwd >"$work/passwd"
chmod 0644 "$work/passwd"
namespaced=(unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/passwd && exec bash --norc --noprofile -i'
  "$work/passwd")
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "terminal_test: no mount namespace may be made here: the guide's copy is not typed"
else
  tiocsti=$(cat /proc/sys/dev/tty/legacy_tiocsti 2>/dev/null || echo 1)
  # The line before: root's shell runs the pushed line (where the kernel allows the push).
  open_push_log
  session old shell "${namespaced[@]}"
  type_line old "runuser -u $account -- sqlite3 $data/Kestrova.mdb \".backup $data/before.mdb\""
  wait_for $limit grep -q -e '^pushed' -e '^refused' "$work/push.log" ||
    fail "the account's .sqliterc did not run its program: the check shows nothing"
  if [ "$tiocsti" = 0 ]; then
    echo "terminal_test: the kernel refuses TIOCSTI (dev.tty.legacy_tiocsti is 0): the push is not shown against the line before"
  else
    grep -q '^pushed' "$work/push.log" || fail "the pusher could not push a line against the line before"
    wait_for $limit test -e "$work/marker" || fail "root's shell did not run the line pushed against the line before"
  fi
  say old start exit
  ended old
  rm -f "$work/marker" "$data/before.mdb"
  open_push_log

  # The guide's lines: for /opt/kestrova/data this data folder, for /safe a folder of root's, for
  # kestrova the account.
  mkdir -m 0700 "$work/safe"
  guide_copy=$(sed -n '/^## Copies of the database$/,/^## /p' "$src/docs/operation.md" | awk '/^```/ { n++; next } n == 1' |
    sed -e "s#/opt/kestrova/data#$data#g" -e "s#/safe/#$work/safe/#g" -e "s#-u kestrova #-u $account #g")
  grep -q -F '.backup ' <<<"$guide_copy" && grep -q -F 'Kestrova.key' <<<"$guide_copy" ||
    fail "docs/operation.md has no copy lines of the database and its key: $guide_copy"
  session guide shell "${namespaced[@]}"
  while IFS= read -r line; do
    [ -n "$line" ] && type_line guide "$line"
  done <<<"$guide_copy"
  # Typed last: once it has run, so has any line pushed before it.
  type_line guide "touch $work/after-the-guide"
  wait_for $limit test -e "$work/after-the-guide" || fail "root's shell did not run the line after the guide's"
  [ ! -e "$work/marker" ] || fail "root's shell ran a line that the account pushed during the guide's copy"
  [ "$(sqlite3 -batch -init /dev/null "$work/safe/Kestrova.mdb" 'PRAGMA integrity_check; SELECT "Name" FROM "Recv_Mail_SMTP"')" = \
    "$(printf 'ok\nKept')" ] || fail "the guide's copy is not the database"
  cmp -s "$work/every-byte" "$work/safe/Kestrova.key" || fail "the guide's copy of the key is not the key"
  say guide start exit
  ended guide
fi

# ---- 2. KestrovaSrv started by hand on the account's folder.
srv=$work/srv
account_folder "$srv"
as_account_sql "$srv" "UPDATE \"Event_CheckInterval\" SET \"CheckInterval\" = 5;
  UPDATE \"Settings_SNMP_Agent\" SET \"IpAddress\" = '127.0.0.1', \"UdpPort\" = 0"
# The program a send request starts notes its pid, session, terminal and descriptors.
as_account mkdir "$srv/ExecProg"
as_account sh -c "cat >'$srv/ExecProg/report'" <<'EOF'
#!/bin/sh
{ echo $$ $(cut -d' ' -f6,7 /proc/$$/stat); for f in /proc/$$/fd/*; do readlink "$f"; done; } >"$(dirname "$0")/started.tmp"
mv "$(dirname "$0")/started.tmp" "$(dirname "$0")/started.txt"
EOF
as_account chmod 0755 "$srv/ExecProg/report"
# srv_line EVENTS: the command line that starts the server on the folder, its event log in EVENTS.
srv_line() {
  install -o "$account" -m 0644 /dev/null "$1"
  echo "KESTROVA_HOME=$srv KESTROVA_EVENTLOG_FILE=$1 $bin/KestrovaSrv"
}
started() { grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$1"; }
stopped() { grep -q -E '^[0-9-]{10} [0-9:]{8} I \[102\]' "$1"; }
# Neither the server $1 nor any process of the account has the terminal the server writes to as its
# controlling terminal; the server runs as the account and holds no descriptor that reads the terminal.
no_terminal_kept() {
  as_the_account "$1" || fail "the server runs as uids $uids"
  stat_field "$1" 7 && [ "$field" = 0 ] || fail "the server has a controlling terminal ($field)"
  [ "$(readlink "/proc/$1/fd/0")" = /dev/null ] || fail "the server's standard input is $(readlink "/proc/$1/fd/0")"
  local fd
  for fd in 1 2; do
    [ "$(access_of "$1" "$fd")" = 1 ] || fail "the server's descriptor $fd is not for writing alone"
  done
  local terminal entry
  terminal=$(tty_nr_of "$(readlink "/proc/$1/fd/1")")
  for entry in /proc/[0-9]*; do
    read_uids "${entry#/proc/}" && [[ $uids == "$account_uid "* ]] || continue
    if stat_field "${entry#/proc/}" 7 && [ "$field" = "$terminal" ]; then
      fail "process ${entry#/proc/} of the account has the terminal"
    fi
  done
}

session srv shell
say srv start "$(srv_line "$work/srv.events")"
wait_for $limit started "$work/srv.events" || fail "KestrovaSrv started by hand did not start"
child_running "$pid_srv" "$bin/KestrovaSrv" || fail "no KestrovaSrv runs in the terminal's shell"
server=$child
# A send request whose receiver is a program: the next check starts it.
as_account sh -c "printf '%s\tPopupNetSend\t\tRunProg\treport\t\t1\tterminal check\r\n' '$(date '+%F %T')' \
  >'$srv/SnmpMess.tmp' && mv '$srv/SnmpMess.tmp' '$srv/SnmpMess.log'"
wait_for $limit test -e "$srv/ExecProg/started.txt" || fail "the server did not start the program of the send request"
read -r program session_of_program tty_of_program <"$srv/ExecProg/started.txt"
[ "$session_of_program" = "$program" ] || fail "the started program is in session $session_of_program, not its own"
[ "$tty_of_program" = 0 ] || fail "the started program has the controlling terminal $tty_of_program"
terminal_path=$(readlink "/proc/$server/fd/1")
[[ $terminal_path == /dev/pts/* ]] || fail "the server's output is $terminal_path, not the terminal"
! grep -q -x -F "$terminal_path" "$srv/ExecProg/started.txt" || fail "the started program holds the terminal: $(cat "$srv/ExecProg/started.txt")"
no_terminal_kept "$server"
say srv intr
say srv prompt
[ "$answer" = "ok 0" ] || fail "KestrovaSrv did not end well on Ctrl-C ($answer)"
stopped "$work/srv.events" || fail "KestrovaSrv did not run its stop sequence on Ctrl-C"
say srv start exit
ended srv

# The terminal closed under a server in the foreground.
session closed shell
say closed start "$(srv_line "$work/closed.events")"
wait_for $limit started "$work/closed.events" || fail "KestrovaSrv started by hand did not start again"
child_running "$pid_closed" "$bin/KestrovaSrv" || fail "no KestrovaSrv runs in the second terminal's shell"
server=$child
no_terminal_kept "$server"
say closed hangup
let_go closed
wait_for $limit stopped "$work/closed.events" || fail "KestrovaSrv did not stop when its terminal closed"
wait_for $limit test ! -e "/proc/$server" || fail "KestrovaSrv still runs after its terminal closed"

# The server as the leader of the terminal's session (ssh -t host KestrovaSrv).
install -o "$account" -m 0644 /dev/null "$work/leader.events"
KESTROVA_HOME=$srv KESTROVA_EVENTLOG_FILE=$work/leader.events session leader program "$bin/KestrovaSrv"
wait_for $limit started "$work/leader.events" || fail "KestrovaSrv leading its terminal's session did not start"
[ -e "/proc/$pid_leader" ] || fail "KestrovaSrv leading its terminal's session ended when it gave the terminal up"
no_terminal_kept "$pid_leader"
kill -TERM "$pid_leader"
ended leader
[ "$answer" = "ok 0" ] || fail "KestrovaSrv leading its terminal's session did not end well on SIGTERM ($answer)"
stopped "$work/leader.events" || fail "KestrovaSrv leading its terminal's session did not run its stop sequence"

# ---- 3. VexaLog, KestrovaDb and the console.
session tools shell
terminal_nr=$(tty_nr_of "$(readlink "/proc/$pid_tools/fd/0")")
# held NAME COMMAND: COMMAND typed into the shell, its program left unreaped as it ends; prints its
# uids and controlling terminal.
held() {
  rm -f "$work/held.pid" "$work/held.go"
  say tools start "/usr/bin/python3 $src/tests/support/exit_held.py $work/held.pid $work/held.go 120 $2"
  wait_for $limit test -e "$work/held.pid" || fail "$1 did not end"
  local pid
  pid=$(cat "$work/held.pid")
  read_uids "$pid"
  stat_field "$pid" 7
  echo "$uids tty $field"
  touch "$work/held.go"
  say tools prompt
  [ "$answer" = "ok 0" ] || fail "$1 typed by root failed ($answer)"
}
# How the observation sees a program that keeps the terminal: root's /bin/true has it.
[ "$(held true /bin/true)" = "0 0 0 0 tty $terminal_nr" ] || fail "a program that keeps the terminal is not seen so"
for command in "VexaLog|$bin/VexaLog --home $srv --priority Critical --node router1 --message 'terminal check'" \
  "KestrovaDb|$bin/KestrovaDb migrate $srv"; do
  seen=$(held "${command%%|*}" "${command#*|}")
  [ "$seen" = "$account_uid $account_uid $account_uid $account_uid tty 0" ] ||
    fail "${command%%|*} typed by root ended as: $seen (uids, controlling terminal)"
done
say tools start "QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime KESTROVA_HOME=$srv $bin/Kestrova"
console=
find_console() { child_running "$pid_tools" "$bin/Kestrova" && console=$child && as_the_account "$console"; }
wait_for $limit find_console || fail "the console started by root does not act as the account"
stat_field "$console" 7 && [ "$field" = 0 ] || fail "the console has a controlling terminal ($field)"
say tools intr
say tools prompt
[ "$answer" != timeout ] || fail "Ctrl-C did not end the console"
say tools start exit
ended tools

echo "terminal: root's shell ran nothing the account pushed during the guide's copy, which is whole; KestrovaSrv" \
  "by hand, the program it started, VexaLog, KestrovaDb and the console had no controlling terminal as the" \
  "account; Ctrl-C, the terminal's close and SIGTERM stopped the server"
