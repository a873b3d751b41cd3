#!/usr/bin/env bash
# The install way end to end, on a scratch folder with a stand-in service manager that runs the service
# (tools/fake-systemd; the machine's systemd and accounts are never touched): scripts/install.sh lays out
# the installation around a database put there by hand (its mode set) and starts the service; a trap becomes a mail; the database is made an older one
# (8.19); scripts/install.sh --upgrade puts the programs into Temp/ and KestrovaUpg upgrades it; the trap
# becomes a mail again; a fix release (the same schema, other programs) is installed by the same
# command; beside a KestrovaSrv started by hand the reinstall is refused and the service kept;
# scripts/install.sh --uninstall removes the service, keeps the folder and advises removing no account it
# did not make.
# Usage: install_run.sh BIN_DIR   (the folder of the Release programs; CTest passes it)
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-XXXXXX")
sink_pid=
by_hand=
cleanup() {
  local pid
  pid=$(cat "$work/systemd/kestrova.service.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$by_hand" ]; then kill -KILL "$by_hand" 2>/dev/null || true; fi
  if [ -n "$sink_pid" ]; then kill "$sink_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() {
  fail_showing "$*" "$work"/install.out "$work"/upgrade.out "$work"/fix.out "$work"/refused.out "$work"/reinstall.out \
    "$work"/events.txt "$work"/systemd/calls "$work"/systemd/kestrova.service.log "$work"/sink.err
}

# Every wait is bounded by 60 s (the tests' shared limit).
# Everything the programs and the script reach: the stand-in manager, a unit folder, the event log.
use_stand_in_service_manager "$work"
folder=$work/opt/kestrova
# An account that exists before the install: the one running the test, or (as root, whose folder the
# uninstall would never advise removing) nobody.
if [ "$(id -u)" -eq 0 ]; then account=nobody; else account=$(id -un); fi
open_to_account "$work" "$account"
data=$folder/data
db=$data/Kestrova.mdb

start_mail_sink "$work" || fail "the mail sink did not start"

# ---- The installation, around a database restored by hand (as cp leaves it: readable by everyone).
mkdir -p "$work/opt"
"$bin/KestrovaDb" create --parents "$data" >/dev/null || fail "making the database to keep"
chmod 0644 "$db" "$data/Kestrova.key"
"$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/install.out" 2>&1 ||
  fail "install.sh"
grep -q "^install.sh: the database $db is kept (mode 0640)$" "$work/install.out" || fail "the database was not kept"
[ "$(stat -c %a "$db")" = 640 ] || fail "the kept database is not mode 0640"
for name in KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova; do
  [ -x "$folder/$name" ] || fail "$folder/$name was not installed"
done
[ "$(stat -c %a "$data/Kestrova.key")" = 600 ] || fail "the key file is not mode 0600"
[ "$(stat -c %U "$db")" = "$account" ] || fail "the database does not belong to $account"
[ "$(stat -c %U "$data")" = "$account" ] || fail "the data folder does not belong to $account"
if [ "$(id -u)" -eq 0 ]; then
  for name in . KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova; do
    [ "$(stat -c %U:%a "$folder/$name")" = root:755 ] || fail "$folder/$name is not root's (mode 0755)"
  done
fi
unit=$work/units/kestrova.service
for line in "User=$account" "AmbientCapabilities=CAP_NET_BIND_SERVICE" "WorkingDirectory=$data" \
  "ExecStart=\"$folder/KestrovaSrv\"" "Environment=\"KESTROVA_HOME=$data\""; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line: $(cat "$unit")"
done
running() { [ "$("$systemctl" show -p ActiveState kestrova.service)" = ActiveState=active ]; }
running || fail "the service does not run after the installation"
wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" ||
  fail "the installed server did not start"

# The installation's settings (a trap receiver on a free port, checks every 5 s, the sink as mail server,
# one receiver on duty all week and a group that sends it every event) take effect at the next start.
"$systemctl" stop kestrova.service
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
setup_trap_to_mail "$db" "$trap_port" "$mail_port" || fail "setting up the database"

# The service started (since the event log was emptied) and its trap receiver listens.
listening() {
  grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" 2>/dev/null &&
    sqlite3 "$db" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null | grep -q 'Trap Server Started'
}
# Starts the service and waits until its trap receiver listens.
start_service() {
  : >"$work/events.txt"
  "$systemctl" start kestrova.service
  wait_for 600 listening || fail "the service did not start to listen"
}
# Sends a trap and waits for mail number $1 with its text.
trap_to_mail() {
  local n=$1 text=$2
  send_trap "$trap_port" "$text" "$work/snmp" || fail "snmptrap: $(cat "$work/snmp/snmptrap.err")"
  wait_for 600 test -s "$work/mail/mail-$n.txt" || fail "mail $n did not arrive"
  grep -q "^body	.*$text" "$work/mail/mail-$n.txt" || fail "mail $n lacks the trap text: $(cat "$work/mail/mail-$n.txt")"
}

start_service
trap_to_mail 1 'fan failed'

# ---- An older database: the columns of the steps after 8.19 and the log indexes taken away.
"$systemctl" stop kestrova.service
running && fail "the service did not stop"
sqlite3 "$db" <<'EOF' || fail "making the database an older one"
ALTER TABLE "Settings_Mail_SMTP" DROP COLUMN "UseAuth";
ALTER TABLE "Settings_Mail_SMTP" DROP COLUMN "AuthMode";
ALTER TABLE "Settings_Mail_SMTP" DROP COLUMN "Account";
ALTER TABLE "Settings_Mail_SMTP" DROP COLUMN "Passw";
ALTER TABLE "Settings_Mail_SMTP" DROP COLUMN "CharSet";
ALTER TABLE "SuppGrp_Perm" DROP COLUMN "ReqAckNoAck";
ALTER TABLE "SuppGrp_Perm" DROP COLUMN "ReqAckRunProg";
UPDATE "Settings_General" SET "Version" = '8.19';
EOF
sqlite3 "$db" "SELECT 'DROP INDEX \"' || name || '\";' FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL" |
  sqlite3 "$db" || fail "dropping the log indexes"
# A server of this release refuses the older file and says how to upgrade it.
: >"$work/events.txt"
"$systemctl" start kestrova.service
wait_for 600 grep -q 'has the stored version 8.19; this program needs 9.02: upgrade it with KestrovaUpg' \
  "$work/events.txt" || fail "the server did not refuse the older database"
# Its process closes the database after that line: what follows changes the file only once it has ended.
stopped() { ! running; }
wait_for 600 stopped || fail "the server that refused the older database did not end"

# KestrovaUpg refuses what it cannot upgrade, and a sequence that fails, with exit status 1; each line
# it writes begins with its name.
upg() {
  local ended=0
  env -u DISPLAY "$folder/KestrovaUpg" "$folder" </dev/null >"$work/upg.out" 2>"$work/upg.err" || ended=$?
  ! grep -hv '^KestrovaUpg: ' "$work/upg.out" "$work/upg.err" || fail "a line of KestrovaUpg without its name"
  return "$ended"
}
sqlite3 "$db" "UPDATE \"Settings_General\" SET \"Version\" = '9.05'"
before=$(md5sum <"$db")
status=0
upg || status=$?
[ "$status" -eq 1 ] || fail "KestrovaUpg on 9.05 ended with $status"
grep -q 'has the stored version "9.05", which KestrovaUpg 9.02 cannot upgrade' "$work/upg.err" ||
  fail "KestrovaUpg did not refuse 9.05: $(cat "$work/upg.err")"
[ "$(md5sum <"$db")" = "$before" ] || fail "KestrovaUpg changed a database it refused"
sqlite3 "$db" "UPDATE \"Settings_General\" SET \"Version\" = '8.19'"
status=0
upg || status=$?  # no new programs in Temp/
[ "$status" -eq 1 ] || fail "KestrovaUpg without new programs ended with $status"
grep -q 'Temp/Kestrova is missing or cannot be run' "$work/upg.err" ||
  fail "KestrovaUpg did not name the missing program: $(cat "$work/upg.err")"

# ---- The upgrade: new programs into Temp/, then KestrovaUpg on the terminal.
: >"$work/events.txt"
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/upgrade.out" 2>&1 ||
  fail "install.sh --upgrade"
grep -q '^KestrovaUpg: Kestrova upgraded successfully. The service is started.$' "$work/upgrade.out" ||
  fail "KestrovaUpg did not report the upgrade"
# Every line names its program (the setup of what the build needs, the script, KestrovaUpg with its
# status lines).
! grep -vE '^(setup \([a-z]+\)|install\.sh|KestrovaUpg): ' "$work/upgrade.out" ||
  fail "lines of no program's in the upgrade's output"
[ "$(sqlite3 "$db" 'SELECT "Version" FROM "Settings_General"')" = 9.02 ] || fail "the database was not migrated"
[ -f "$db.pre-8.19" ] || fail "no copy of the database as it was"
# KestrovaUpg, run by root, made the copy and migrated the database as the data folder's owner.
for file in "$db" "$db.pre-8.19"; do
  [ "$(stat -c %U "$file")" = "$account" ] || fail "$file is not $account's after the upgrade"
done
[ -z "$(ls "$folder" "$data" | grep -E '\.(old|new)$|KestrovaUpg.journal' || true)" ] ||
  fail "files left: $(ls "$folder" "$data")"
[ -z "$(ls -A "$folder/Temp")" ] || fail "the installed programs stay in Temp/: $(ls "$folder/Temp")"
[ "$(sqlite3 "$db" 'SELECT count(*) FROM "SuppGrp_Perm" WHERE "Name" = '"'Everything'"' AND "ReqAckNoAck" = 0')" = 1 ] ||
  fail "the support group was not kept"
wait_for 600 listening || fail "the upgraded service does not listen"
running || fail "the upgraded service does not run"
trap_to_mail 2 'fan failed again'

# ---- A fix release: the same schema, other programs (here the same ones with bytes appended). The
# database is current, so nothing migrates, but the programs are replaced and the service runs them.
mkdir "$work/fix"
for name in KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova; do
  cp "$bin/$name" "$work/fix/$name"
  printf '\n# fix release\n' >>"$work/fix/$name"
done
: >"$work/events.txt"
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/fix.out" 2>&1 ||
  fail "install.sh --upgrade with a fix release"
grep -q '^KestrovaUpg: Kestrova upgraded successfully. The service is started.$' "$work/fix.out" ||
  fail "KestrovaUpg did not report the fix release installed"
grep -q '^install.sh: upgraded: Kestrova KestrovaSrv KestrovaUpg KestrovaDb VexaLog replaced' "$work/fix.out" ||
  fail "install.sh did not say what it replaced"
for name in KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "$folder/$name is not the program of the fix release"
done
copies=("$data"/Kestrova.mdb.pre-*)
[ ${#copies[@]} = 1 ] || fail "a database that was current was copied: ${copies[*]}"
wait_for 600 listening || fail "the service of the fix release does not listen"
running || fail "the service of the fix release does not run"

# ---- A KestrovaSrv started by hand on the folder (the service stopped): the reinstall (the same
# programs again) is refused before the service is touched, naming the process; once it has ended, the
# same command installs the service again.
"$systemctl" stop kestrova.service
: >"$work/events.txt"
KESTROVA_HOME=$data "$folder/KestrovaSrv" >"$work/by-hand.out" 2>&1 &
by_hand=$!
wait_for 600 listening || fail "the server started by hand did not start"
status=0
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/refused.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the reinstall beside a server started by hand ended with $status"
grep -q "is open in KestrovaSrv (process $by_hand)" "$work/refused.out" || fail "the refusal does not name the server"
grep -q 'Nothing has been changed.' "$work/refused.out" || fail "the refusal does not say that nothing changed"
grep -q '^install.sh: upgraded' "$work/refused.out" && fail "install.sh said upgraded after a refusal"
[ -f "$unit" ] || fail "the refused reinstall removed the unit"
[ "$("$systemctl" show -p UnitFileState kestrova.service)" = UnitFileState=enabled ] ||
  fail "the refused reinstall changed the service"
# Ended (or a zombie, which only its reaping keeps).
hand_ended() {
  local state
  state=$(sed 's/.*) //' "/proc/$by_hand/stat" 2>/dev/null | cut -c1)
  [ -z "$state" ] || [ "$state" = Z ]
}
kill -TERM "$by_hand"
wait_for 600 hand_ended || fail "the server started by hand did not end"
wait "$by_hand" || true
by_hand=
: >"$work/events.txt"
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/reinstall.out" 2>&1 ||
  fail "install.sh --upgrade once the server started by hand has ended"
grep -q '^KestrovaUpg: The Kestrova Service started successfully.$' "$work/reinstall.out" ||
  fail "KestrovaUpg did not reinstall"
grep -q '^install.sh: nothing to replace' "$work/reinstall.out" || fail "install.sh did not say that nothing was replaced"
wait_for 600 listening || fail "the reinstalled service does not listen"

# ---- The removal of the service: the folder stays.
"$src/scripts/install.sh" --uninstall --folder "$folder" >"$work/uninstall.out" 2>&1 || fail "install.sh --uninstall"
[ ! -e "$unit" ] || fail "the unit is still there"
running && fail "the service still runs"
[ -f "$db" ] && [ -f "$data/Kestrova.key" ] || fail "the database or its key file went with the service"
grep -q "rm -rf '$folder'" "$work/uninstall.out" || fail "the removal does not say how to remove the folder"
grep -q userdel "$work/uninstall.out" && fail "the removal advises removing the account $account, which the install did not make"
echo "install.sh: installed, trap in and mail out, 8.19 upgraded by KestrovaUpg, trap in and mail out, a fix release" \
  "installed, the reinstall refused beside a server started by hand and done once it ended, service removed"
