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
# Other parts, each run alone (the second argument):
#  laid-out-by-account: an installation of the layout before that its account laid out as the new one
#    (it made data/ and moved its data in), with a journal of its own that names its own programs as the
#    old copies, and a database whose migration fails. Root's --upgrade, then VexaLog and KestrovaDb
#    migrate as the README and the guide give them: nothing of the account's runs as root, and every
#    program in the folder is root's, the checkout's.
#  hard-links: names in the data folder that are second names of root's files (as the account makes
#    them where fs.protected_hardlinks is 0): the removal and an install over the folder leave root's
#    files as they were; the install names them and fails, and succeeds once they are gone.
#  unreachable: an install into a folder that the account could not reach is refused before anything
#    is done, naming the folder above that is closed to it.
#  home: in an account database of its own (a copy of /etc in a mount namespace of its own): the home of
#    the account the install makes is no folder the account may write, and an upgrade gives that to an
#    account the install made with its home in the data folder.
#  home-given: the same way, an account the admin made keeps its home, the data folder, at an install.
# Usage: root_safety_test.sh BIN_DIR [PART]   (the Release programs; CTest passes it). Needs root (exit 77
# else).
set -euo pipefail
bin=$1
part=${2:-main}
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
# Every program in the folder root's and the checkout's, and no old or new copy of one there.
programs_are_roots() {
  local name
  for name in "${names[@]}"; do
    [ "$(stat -c %U:%a "$folder/$name")" = root:755 ] && cmp -s "$bin/$name" "$folder/$name" ||
      fail "$folder/$name is not root's program of this checkout"
  done
  [ -z "$(find "$folder" -maxdepth 1 -name '*.old' -o -maxdepth 1 -name '*.new')" ] ||
    fail "old or new copies in the folder: $(ls -la "$folder")"
}
# The layout before in $folder, as the release before's install made it: the programs, the database and
# the unit, everything the account's.
layout_before() {
  mkdir -p "$work/opt" "$folder"
  for name in "${names[@]}"; do install -m 0755 "$bin/$name" "$folder/$name"; done
  "$folder/KestrovaDb" create "$folder" >/dev/null || fail "making the database"
  chown -R "$account:" "$folder"
  KESTROVA_HOME=$folder "$folder/KestrovaSrv" -install >"$work/old-install.out" 2>&1 || fail "the unit of the layout before"
}

case "$part" in
  main) ;;
  laid-out-by-account)
    layout_before
    # As the account: the data moved into a folder data of its own making, its program as the old copy of
    # three programs and a journal that names them, and a database whose migration fails (its columns
    # are those of 9.02, its stored version says 8.19).
    as_account mkdir -m 0750 "$data"
    for name in Kestrova.mdb Kestrova.key; do as_account mv "$folder/$name" "$data/$name"; done
    as_account sqlite3 "$data/Kestrova.mdb" "UPDATE \"Settings_General\" SET \"Version\" = '8.19'" || fail "the account's 8.19"
    for name in VexaLog KestrovaDb KestrovaSrv; do as_account cp "$work/planted/program" "$folder/$name.old"; done
    as_account sh -c "printf 'service\t4\nold\tVexaLog\nold\tKestrovaDb\nold\tKestrovaSrv\n' >'$folder/KestrovaUpg.journal'"
    status=0
    "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/upgrade.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "install.sh --upgrade of a database whose migration fails ended with $status"
    grep -q "^install.sh: laid out anew: " "$work/upgrade.out" || fail "the folder of the account's was not laid out anew"
    grep -qF "install.sh: $folder/KestrovaUpg.journal, of an upgrade that did not end, lay where another user than root could write it: it is removed unread" \
      "$work/upgrade.out" || fail "install.sh did not say that it removed the account's journal"
    ran_as_root && fail "root ran a program of the account's: $(cat "$work/ran")"
    programs_are_roots
    [ "$(stat -c %U:%a "$folder")" = root:755 ] || fail "$folder is not root's"
    [ ! -e "$folder/KestrovaUpg.journal" ] || [ "$(stat -c %U "$folder/KestrovaUpg.journal")" = root ] ||
      fail "the account's journal stayed"
    # VexaLog as the README gives it, KestrovaDb migrate as the guide gives it (it fails as the upgrade did).
    "$folder/VexaLog" --priority Critical --node router1 --message 'fan failed' >"$work/vexalog.out" 2>&1 ||
      fail "VexaLog as root"
    "$folder/KestrovaDb" migrate "$folder" >"$work/migrate.out" 2>&1 && fail "KestrovaDb migrate of the failing database succeeded"
    ran_as_root && fail "root ran a program of the account's: $(cat "$work/ran")"
    programs_are_roots
    echo "root safety: the layout before laid out by its account, with its journal, old copies and a failing" \
      "migration: --upgrade, VexaLog and KestrovaDb migrate ran nothing of the account's as root, the programs are root's"
    exit 0
    ;;
  hard-links)
    "$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/install.out" 2>&1 ||
      fail "install.sh"
    "$src/scripts/install.sh" --uninstall --folder "$folder" >"$work/uninstall.out" 2>&1 || fail "install.sh --uninstall"
    # Second names of root's files where the server's write-ahead log and key file lie (made here by
    # root, as the account makes them where the kernel lets it link files of others).
    echo "root's log" >"$work/rootonly/log"
    chmod 0600 "$work/rootonly/log"
    rootonly_before=$(rootonly_state)
    as_account rm -f "$data/Kestrova.mdb-wal" "$data/Kestrova.key"
    ln "$work/rootonly/log" "$data/Kestrova.mdb-wal"
    ln "$work/rootonly/secret" "$data/Kestrova.key"
    status=0
    "$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/relinked.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "the install over second names of root's files ended with $status"
    rootonly_unchanged || fail "a file of root's changed: $(diff <(echo "$rootonly_before") <(rootonly_state))"
    for name in Kestrova.mdb-wal Kestrova.key; do
      grep -q "$data/$name (a file of 2 names: a link to a file elsewhere)" "$work/relinked.out" ||
        fail "the install did not name $name"
    done
    [ ! -e "$unit" ] || fail "the install that failed left a unit: $(cat "$unit")"
    # Once the names are gone (root's files stay), the install goes on; what root made in the account's
    # folders (a folder of root's with a file, deep in the data) is given to the account.
    as_account rm -f "$data/Kestrova.mdb-wal" "$data/Kestrova.key"
    as_account mkdir -p "$data/Backup/kept"
    mkdir "$data/Backup/kept/by-root"
    echo "a copy" >"$data/Backup/kept/by-root/copy"
    "$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/install-again.out" 2>&1 ||
      fail "install.sh once the names are gone"
    rootonly_unchanged || fail "a file of root's changed: $(diff <(echo "$rootonly_before") <(rootonly_state))"
    [ "$(stat -c %U "$data/Backup/kept/by-root" "$data/Backup/kept/by-root/copy" | sort -u)" = "$account" ] ||
      fail "what root made in the data is not the account's"
    wait_for 600 running || fail "the service does not run"
    echo "root safety: second names of root's files in the data folder: the removal and the install left them root's;" \
      "the install named them and failed, and went on once they were gone"
    exit 0
    ;;
  unreachable)
    # The folder, and what is made above it (none of it there yet): each refusal names the first folder
    # that the account may not pass through.
    mkdir -m 0700 "$work/closed"
    mkdir -m 0711 "$work/passable"
    mkdir -m 0700 "$work/passable/closed"
    for case in "$work/closed/kestrova|$work/closed" "$work/passable/closed/deeper/kestrova|$work/passable/closed"; do
      into=${case%%|*}
      closed=${case#*|}
      before=$(find "$work/closed" "$work/passable" "$work/units" | sort)
      status=0
      "$src/scripts/install.sh" --folder "$into" --account "$account" --programs "$bin" >"$work/closed.out" 2>"$work/closed.err" ||
        status=$?
      [ "$status" -eq 1 ] || fail "the install into $into ended with $status"
      grep -qF "install.sh: $closed (mode 700, root's) is closed to the account $account, which runs the service" \
        "$work/closed.err" || fail "the install into $into: $(cat "$work/closed.err")"
      [ ! -s "$work/closed.out" ] || fail "the install into $into went on: $(cat "$work/closed.out")"
      [ "$(find "$work/closed" "$work/passable" "$work/units" | sort)" = "$before" ] ||
        fail "the refused install into $into changed the folders: $(find "$work/closed" "$work/passable" "$work/units")"
      ! grep -v '^show ' "$work/systemd/calls" || fail "the refused install into $into did more than ask the service manager"
    done
    echo "root safety: an install into a folder the account cannot reach is refused first, naming the folder closed to it"
    exit 0
    ;;
  home | home-given)
    # In a mount namespace of its own, over a copy of /etc: the accounts made here are nowhere else.
    if [ -z "${KESTROVA_TEST_OWN_ETC:-}" ]; then
      rm -rf "$work"
      exec env KESTROVA_TEST_OWN_ETC=1 unshare --mount --propagation private -- bash "$0" "$@"
    fi
    cp -a /etc "$work/etc"
    mount --bind "$work/etc" /etc
    # The accounts made here take ids of their own: useradd's first free system uid is the same in the
    # namespace of a test run beside this one, and usermod would take that test's processes for this
    # account's ("user ... is currently used by process ...").
    own_id=$((20000 + $$ % 20000 * 2))
    sed -i -e '/^[[:space:]]*SYS_[UG]ID_M[AI][XN][[:space:]]/d' /etc/login.defs
    printf 'SYS_UID_MIN %s\nSYS_UID_MAX %s\nSYS_GID_MIN %s\nSYS_GID_MAX %s\n' \
      "$own_id" $((own_id + 1)) "$own_id" $((own_id + 1)) >>/etc/login.defs
    ! getent passwd "$own_id" $((own_id + 1)) >/dev/null && ! getent group "$own_id" $((own_id + 1)) >/dev/null ||
      fail "the ids $own_id and $((own_id + 1)) are taken"
    # The home runuser gives the account is no folder it may write (nor make).
    home_is_safe() {
      local home
      home=$(runuser -u "$1" -- sh -c 'echo "$HOME"')
      [ "$home" = /nonexistent ] || fail "the home of $1 is $home"
      runuser -u "$1" -- sh -c 'test -w "$HOME" || mkdir "$HOME" 2>/dev/null' && fail "$1 may write its home $home"
      return 0
    }
    if [ "$part" = home-given ]; then
      # An account the admin made, whose home is the data folder of the installation: it keeps it.
      given=kestrova-given
      mkdir -p "$data"
      useradd --system --home-dir "$data" --no-create-home --shell /usr/sbin/nologin "$given"
      "$src/scripts/install.sh" --account "$given" --folder "$folder" --programs "$bin" >"$work/given.out" 2>&1 ||
        fail "install.sh with the account the admin made"
      [ "$(getent passwd "$given" | cut -d: -f6)" = "$data" ] || fail "the install changed the home of $given"
      echo "root safety: an account the admin made keeps its home"
      exit 0
    fi
    made=kestrova-home
    "$src/scripts/install.sh" --folder "$folder" --account "$made" --programs "$bin" >"$work/install.out" 2>&1 ||
      fail "install.sh with an account to make"
    grep -qx "install.sh: system account $made made (its home /nonexistent)" "$work/install.out" || fail "the account was not made"
    home_is_safe "$made"
    # The home an earlier install gave it: the data folder. The upgrade changes it.
    "$systemctl" stop kestrova.service
    usermod -d "$data" "$made"
    "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/upgrade.out" 2>&1 || fail "install.sh --upgrade"
    grep -qx "install.sh: the home of the account $made is /nonexistent now (it was $data, where the account may write)" \
      "$work/upgrade.out" || fail "the upgrade did not say that it changed the home"
    home_is_safe "$made"
    wait_for 600 running || fail "the service does not run after the upgrade"
    echo "root safety: the account the install makes has the home /nonexistent; an upgrade gives it to an account" \
      "the install made with its home in the data folder"
    exit 0
    ;;
  *) fail "no part $part" ;;
esac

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
