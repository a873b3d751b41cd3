#!/usr/bin/env bash
# Root and the service's account, on installations made by scripts/install.sh with a stand-in service
# manager (tools/fake-systemd runs the service as its User=; the machine's systemd is never touched):
# whoever takes over the network-facing server holds the account (here nobody), and root runs nothing and
# writes through nothing that the account can change.
#  1. An installation laid out as the release before laid it out (everything in the folder, the
#     account's), its service running and a row of its own: the account plants programs of its own in
#     the folder and in Temp/ and keeps replacing them while root runs scripts/install.sh --upgrade. None
#     of them runs as root; the installation ends laid out anew (the programs root's, the data the
#     account's in data/), the unit following, the row kept and the service running.
#  2. On that installation the account may replace, rename or link nothing above its data; it links
#     Backup, Event.log.lock and KestrovaUpg's journal names to root-only files and plants programs in its
#     data. Then, as root: --upgrade (a fix release, the account replacing programs meanwhile), VexaLog
#     and KestrovaDb as the guide gives them, KestrovaSrv and the console on the data folder, --uninstall. Nothing the
#     account wrote runs as root, no file outside the data folder changes, and each command works or
#     says what to run instead.
#  3. An installation of the layout before whose KestrovaUpg the account replaced: --uninstall removes
#     the service without running it.
# Usage: root_safety_test.sh BIN_DIR   (the Release programs; CTest passes it). Needs root (exit 77 else).
set -euo pipefail
bin=$1
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
[ "$(id -u)" -eq 0 ] || {
  echo "root_safety_test: needs root (it gives folders to another account); skipped"
  exit 77
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-root-safety-XXXXXX")
swapper=
by_root=
cleanup() {
  local pid
  pid=$(cat "$work/systemd/kestrova.service.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$swapper" ]; then kill "$swapper" 2>/dev/null || true; fi
  if [ -n "$by_root" ]; then kill -KILL "$by_root" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() {
  fail_showing "$*" "$work"/*.out "$work"/ran "$work"/systemd/calls "$work"/systemd/kestrova.service.log "$work"/events.txt
}

use_stand_in_service_manager "$work"
account=nobody
open_to_account "$work" "$account"
names=(KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova)
folder=$work/opt/kestrova
data=$folder/data
unit=$work/units/kestrova.service
running() { [ "$("$systemctl" show -p ActiveState kestrova.service)" = ActiveState=active ]; }
installed() { [ "$("$systemctl" show -p LoadState kestrova.service)" = LoadState=loaded ]; }
# A command run as the account.
as_account() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }

# What the account plants: a program that notes who ran it, and how, in $work/ran.
: >"$work/ran"
chmod 0666 "$work/ran"
mkdir -p "$work/planted"
printf '#!/bin/sh\necho "$(id -u) $0 $*" >>%s\n' "$work/ran" >"$work/planted/program"
chmod 0755 "$work/planted" "$work/planted/program"
ran_as_root() { grep -q '^0 ' "$work/ran"; }
# Keeps replacing the programs of the folders given (and of their Temp/) with the planted one, as the
# account, until it is ended.
start_swapper() {
  (
    exec setpriv --reuid=65534 --regid=65534 --clear-groups -- bash -c 'while :; do for dir in "$@"; do
      for name in KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova; do
        cp -f '"$work"'/planted/program "$dir/$name" 2>/dev/null; cp -f '"$work"'/planted/program "$dir/Temp/$name" 2>/dev/null
      done; done; sleep 0.02; done' swapper "$@" </dev/null >/dev/null 2>&1
  ) &
  swapper=$!
}
stop_swapper() {
  kill "$swapper" 2>/dev/null || true
  wait "$swapper" 2>/dev/null || true
  swapper=
}

# Files of root's that the account may not reach, and what they are now; the account links to them.
mkdir -m 0700 "$work/rootonly" "$work/rootonly/folder"
echo "root's own" >"$work/rootonly/secret"
chmod 0600 "$work/rootonly/secret"
rootonly_state() { find "$work/rootonly" -printf '%p %u %m %s %T@\n' | sort; sha256sum "$work/rootonly/secret"; }
rootonly_before=$(rootonly_state)
rootonly_unchanged() { [ "$(rootonly_state)" = "$rootonly_before" ]; }

# ---- 1. The layout before: everything in the folder, the account's, as scripts/install.sh made it.
mkdir -p "$work/opt" "$folder"
for name in "${names[@]}"; do install -m 0755 "$bin/$name" "$folder/$name"; done
"$folder/KestrovaDb" create "$folder" >/dev/null || fail "making the database"
sqlite3 "$folder/Kestrova.mdb" "INSERT INTO \"Recv_Mail_SMTP\" (\"Name\", \"Enabled\", \"MailAddress\", \"MailServer1\")
  VALUES ('Kept', -1, 'kept@noc.example', '')" || fail "adding a row"
chown -R "$account:" "$folder"
KESTROVA_HOME=$folder "$folder/KestrovaSrv" -install >"$work/old-install.out" 2>&1 || fail "the unit of the layout before"
"$systemctl" start kestrova.service
wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" || fail "the service did not start"
# The account's programs in the folder and in Temp/, replaced again and again while root upgrades, and a
# journal of its own that names program files for root to put back or remove.
as_account mkdir -p "$folder/Temp"
as_account sh -c "printf 'service\t4\nnew KestrovaSrv\nold VexaLog\n' >'$folder/KestrovaUpg.journal'"
start_swapper "$folder"
: >"$work/events.txt"
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/relaid.out" 2>&1 ||
  fail "install.sh --upgrade of the layout before"
stop_swapper
ran_as_root && fail "root ran a program of the account's"
grep -q "^install.sh: laid out anew: the programs in $folder are root's, the data in $data the account's$" \
  "$work/relaid.out" || fail "install.sh did not say that it laid the installation out anew"
for name in . "${names[@]}"; do
  [ "$(stat -c %U:%a "$folder/$name")" = root:755 ] || fail "$folder/$name is not root's (0755) after the upgrade"
done
for name in "${names[@]}"; do
  cmp -s "$bin/$name" "$folder/$name" || fail "$folder/$name is not the program of this checkout"
done
[ "$(stat -c %U "$data")" = "$account" ] && [ "$(stat -c %U "$data/Kestrova.mdb")" = "$account" ] ||
  fail "the data are not the account's"
[ ! -e "$folder/Kestrova.mdb" ] || fail "the database stayed among the programs"
[ ! -e "$folder/KestrovaUpg.journal" ] || fail "the account's journal stayed: $(cat "$folder/KestrovaUpg.journal")"
[ "$(sqlite3 "$data/Kestrova.mdb" "SELECT count(*) FROM \"Recv_Mail_SMTP\" WHERE \"Name\" = 'Kept'")" = 1 ] ||
  fail "the row was not kept"
for line in "ExecStart=\"$folder/KestrovaSrv\"" "WorkingDirectory=$data" "Environment=\"KESTROVA_HOME=$data\"" \
  "User=$account"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks $line: $(cat "$unit")"
done
wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" || fail "the service did not start again"
running || fail "the service does not run after the installation was laid out anew"
service_uid=$(awk '/^Uid:/ { print $2 }' "/proc/$(cat "$work/systemd/kestrova.service.pid")/status")
[ "$service_uid" = 65534 ] || fail "the service runs as uid $service_uid"

# The copy and the restore of docs/operation.md, as given there (for /opt/kestrova this installation,
# for /safe a folder of root's, for kestrova its account): the restore brings the row back.
mkdir -m 0700 "$work/safe"
guide_commands() {
  sed -n '/^## Copies of the database$/,/^## /p' "$src/docs/operation.md" | awk '/^```/ { code = !code; next } code' |
    sed -e "s#/opt/kestrova#$folder#g" -e "s#/safe#$work/safe#g" -e "s#-u kestrova#-u $account#g" \
      -e "s#^systemctl #\"\$systemctl\" #"
}
[ "$(guide_commands | grep -c .)" -ge 9 ] || fail "docs/operation.md gives no copy and restore: $(guide_commands)"
backup=$(guide_commands | sed -n '1,/^"\$systemctl" stop/p' | sed '$d')
restore=$(guide_commands | sed -n '/^"\$systemctl" stop/,$p')
(eval "$backup") >"$work/backup.out" 2>&1 || fail "the guide's copy of the database"
[ -s "$work/safe/Kestrova.mdb" ] && [ -s "$work/safe/Kestrova.key" ] || fail "the guide's copy made no files"
sqlite3 "$data/Kestrova.mdb" "DELETE FROM \"Recv_Mail_SMTP\" WHERE \"Name\" = 'Kept'"
(eval "$restore") >"$work/restore.out" 2>&1 || fail "the guide's restore of the database"
[ "$(sqlite3 "$data/Kestrova.mdb" "SELECT count(*) FROM \"Recv_Mail_SMTP\" WHERE \"Name\" = 'Kept'")" = 1 ] ||
  fail "the guide's restore did not bring the row back"
[ "$(stat -c %U:%a "$data/Kestrova.mdb")" = "$account:640" ] && [ "$(stat -c %U:%a "$data/Kestrova.key")" = "$account:600" ] ||
  fail "the restored files are not the account's at their modes"
wait_for 600 running || fail "the service does not run after the guide's restore"

# ---- 2. The account may change nothing above its data.
for target in "$folder" "${names[@]/#/$folder/}" "$folder/Temp"; do
  as_account sh -c "printf x >>'$target'" 2>/dev/null && fail "the account wrote $target"
  as_account mv "$target" "$target.moved" 2>/dev/null && fail "the account renamed $target"
done
as_account mv "$folder" "$work/opt/moved" 2>/dev/null && fail "the account renamed the installation folder"
as_account ln -s "$work/rootonly/secret" "$folder/KestrovaUpg.journal" 2>/dev/null && fail "the account linked in $folder"
# Within its data: links to root's files where the programs make or open theirs, and its own programs.
as_account rm -rf "$data/Backup"
as_account ln -s "$work/rootonly/folder" "$data/Backup"
for name in Event.log.lock KestrovaUpg.journal KestrovaUpg.journal.tmp KestrovaUpg.lock; do
  as_account ln -sf "$work/rootonly/secret" "$data/$name"
done
as_account mkdir -p "$data/Temp"
for name in "${names[@]}"; do
  as_account cp -f "$work/planted/program" "$data/$name"
  as_account cp -f "$work/planted/program" "$data/Temp/$name"
done

# A fix release (the same programs with bytes appended), the account replacing programs meanwhile.
mkdir "$work/fix"
for name in "${names[@]}"; do
  cp "$bin/$name" "$work/fix/$name"
  printf '\n# fix release\n' >>"$work/fix/$name"
done
start_swapper "$folder" "$data"
: >"$work/events.txt"
"$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/fix.out" 2>&1 ||
  fail "install.sh --upgrade with a fix release"
stop_swapper
grep -q '^KestrovaUpg: Kestrova upgraded successfully. The service is started.$' "$work/fix.out" ||
  fail "KestrovaUpg did not report the fix release installed"
for name in "${names[@]}"; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "$folder/$name is not the program of the fix release"
  [ "$(stat -c %U:%a "$folder/$name")" = root:755 ] || fail "$folder/$name of the fix release is not root's"
done
wait_for 600 running || fail "the service of the fix release does not run"

# VexaLog as root, as the README gives it: it writes as the account, so the link it finds at the lock
# leads it nowhere; it says so.
status=0
"$folder/VexaLog" --priority Critical --node router1 --message 'fan failed' >"$work/vexalog.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "VexaLog through a planted lock link ended with $status"
grep -q 'Event.log' "$work/vexalog.out" || fail "VexaLog did not name what it could not write"
as_account rm -f "$data/Event.log.lock"
"$folder/VexaLog" --priority Critical --node router1 --message 'fan failed' >>"$work/vexalog.out" 2>&1 ||
  fail "VexaLog as root"
[ "$(stat -c %U "$data/Event.log")" = "$account" ] || fail "VexaLog's drop file is not the account's"

# KestrovaDb migrate as the guide gives it (the service stopped; a current database only gets the
# log indexes it lacks), on the installation folder and on its data folder alike.
"$systemctl" stop kestrova.service
"$folder/KestrovaDb" migrate "$folder" >"$work/migrate.out" 2>&1 || fail "KestrovaDb migrate as root"
"$folder/KestrovaDb" migrate "$data" >>"$work/migrate.out" 2>&1 || fail "KestrovaDb migrate of the data folder"

# KestrovaSrv started by root on the data folder: it runs as the account, whose Backup leads to root's
# folder.
: >"$work/events.txt"
"$folder/KestrovaSrv" >"$work/by-root.out" 2>&1 &
by_root=$!
wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" || fail "KestrovaSrv started by root did not start"
root_uid=$(awk '/^Uid:/ { print $2, $3, $4, $5 }' "/proc/$by_root/status")
[ "$root_uid" = "65534 65534 65534 65534" ] || fail "KestrovaSrv started by root runs as uids $root_uid"
kill -TERM "$by_root"
wait "$by_root" || fail "KestrovaSrv started by root did not end well"
by_root=

# The console started by root (its window system opened as root's) works on the data as the account.
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime "$folder/Kestrova" >"$work/console.out" 2>&1 &
by_root=$!
console_as_account() { [ "$(awk '/^Uid:/ { print $2, $3, $4, $5 }' "/proc/$by_root/status" 2>/dev/null)" = "65534 65534 65534 65534" ]; }
wait_for 600 console_as_account || fail "the console started by root does not act as the account"
wait_for 600 test -e "$data/Kestrova.lock" || fail "the console started by root took no lock"
[ "$(stat -c %U "$data/Kestrova.lock")" = "$account" ] || fail "the console's lock is not the account's"
kill -KILL "$by_root"
wait "$by_root" 2>/dev/null || true
by_root=

# The removal: the installation's own KestrovaUpg, root's, stops and removes the service.
"$systemctl" start kestrova.service
wait_for 600 running || fail "the service did not start for the removal"
"$src/scripts/install.sh" --uninstall --folder "$folder" >"$work/uninstall.out" 2>&1 || fail "install.sh --uninstall"
[ ! -e "$unit" ] || fail "the unit is still there"
grep -q "^install.sh: kept: $folder with the database $data/Kestrova.mdb" "$work/uninstall.out" ||
  fail "the removal does not say where the database is"
ran_as_root && fail "root ran a program of the account's"
rootonly_unchanged || fail "a file of root's changed: $(diff <(echo "$rootonly_before") <(rootonly_state))"

# ---- 3. The layout before, whose KestrovaUpg the account replaced: the removal does not run it.
old=$work/opt/old
mkdir -p "$old"
for name in "${names[@]}"; do install -m 0755 "$bin/$name" "$old/$name"; done
"$old/KestrovaDb" create "$old" >/dev/null || fail "making the database of the layout before"
chown -R "$account:" "$old"
KESTROVA_HOME=$old "$old/KestrovaSrv" -install >>"$work/old-install.out" 2>&1 || fail "the unit of the layout before"
as_account cp -f "$work/planted/program" "$old/KestrovaUpg"
"$src/scripts/install.sh" --uninstall --folder "$old" >"$work/old-uninstall.out" 2>&1 ||
  fail "install.sh --uninstall of the layout before"
grep -q "^install.sh: $old/KestrovaUpg is not run as root: $old/KestrovaUpg belongs to $account$" \
  "$work/old-uninstall.out" || fail "the removal does not say why it did not run KestrovaUpg"
[ ! -e "$unit" ] || fail "the unit of the layout before is still there"
ran_as_root && fail "root ran a program of the account's"
echo "root safety: the layout before laid out anew by --upgrade with the account's programs swapped meanwhile," \
  "its row kept and its service running; nothing above the data changed by the account; a fix release," \
  "VexaLog, KestrovaDb and KestrovaSrv run by root and the removal ran nothing of the account's and changed" \
  "no file of root's; the removal of the layout before did not run the account's KestrovaUpg"
