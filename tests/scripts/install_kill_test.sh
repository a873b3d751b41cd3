#!/usr/bin/env bash
# scripts/install.sh cut short, on scratch installations run by a stand-in service manager
# (tools/fake-systemd; the machine's systemd and accounts are never touched).
#  upgrade (the default): --upgrade whose KestrovaUpg is killed (SIGKILL) while it replaces the
#    programs: the script says that KestrovaUpg was killed, that the service may be removed and the
#    programs partly replaced, and which command to run again; that command, run as it says, completes
#    the upgrade: every program of the release installed, the service running, nothing left of the
#    killed run, and its last line names every program the upgrade replaced (those the killed run had
#    replaced already among them), where its first names the one program that still differed.
#  conversion CUT (root only): --upgrade of an installation laid out as the release before laid it out
#    (everything in the folder, the account's, three drop-file lines kept by a stop), the script itself
#    killed at one point of laying it out anew: between the data folder's mkdir and its chown
#    (mkdir-then-chown), before the data folder gets its name (before-the-rename), before the
#    database's move and then the release before's --upgrade, which ran the service as root on the
#    folder (before-the-database-then-the-release-before); or the data folder that an earlier
#    conversion cut between its mkdir and its chown left root's (an-earlier-conversion). The same
#    command again ends with the service run as the account, the data folder and every file in it the
#    account's, each kept line made once, and says that it installed every program itself. After the
#    release before's upgrade, a second name of a file of root's in the data folder first makes the run
#    fail, naming it, with the unit that ran the server as root removed.
# Usage: install_kill_test.sh BIN_DIR KILL_LIBRARY [upgrade | conversion CUT]   (CTest passes the Release
# programs' folder and the library that kills at a chosen point, tests/scripts/kill_at_rename.cpp)
set -euo pipefail
bin=$1
kill_library=$2
part=${3:-upgrade}
src=${KESTROVA_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-kill-XXXXXX")
cleanup() {
  local pid
  pid=$(cat "$work/systemd/kestrova.service.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$src/tests/support/script_helpers.sh"

fail() {
  fail_showing "$*" "$work"/install.out "$work"/killed.out "$work"/killed.err "$work"/again.out "$work"/again.err \
    "$work"/cut.out "$work"/before.out "$work"/linked.out "$work"/systemd/calls "$work"/systemd/kestrova.service.log "$work"/events.txt
}

# Everything the programs and the script reach: the stand-in manager, a unit folder, the event log.
use_stand_in_service_manager "$work"
unset KESTROVA_TEST_KILL_AT KESTROVA_TEST_CUT_AT LD_PRELOAD
folder=$work/opt/kestrova
if [ "$(id -u)" -eq 0 ]; then account=nobody; else account=$(id -un); fi
open_to_account "$work" "$account"
names=(Kestrova KestrovaSrv KestrovaUpg KestrovaDb VexaLog)
running() { [ "$("$systemctl" show -p ActiveState kestrova.service)" = ActiveState=active ]; }
installed() { [ "$("$systemctl" show -p LoadState kestrova.service)" = LoadState=loaded ]; }

if [ "$part" = conversion ]; then
  [ "$(id -u)" -eq 0 ] || {
    echo "install_kill_test conversion: needs root (it gives folders to another account); skipped"
    exit 77
  }
  data=$folder/data
  unit=$work/units/kestrova.service
  # As the account (nobody).
  as_account() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
  # What the account plants: a program that notes who ran it in $work/ran.
  : >"$work/ran"
  chmod 0666 "$work/ran"
  printf '#!/bin/sh\necho "$(id -u) $0 $*" >>%s\n' "$work/ran" >"$work/planted"
  chmod 0755 "$work/planted"
  # The layout before in $folder, as the release before's install made it: the programs, the database
  # (the agent on a port of its own choosing), the unit for the folder run as the account. Its service
  # took three lines of VexaLog's and was stopped before a check made them: the stop keeps them for the
  # checks after the next start (every 5 s from then on). The account has left its own program as old
  # copies of three programs, and a journal that names them.
  layout_before() {
    rm -rf "$work/opt"
    mkdir -p "$folder"
    for name in "${names[@]}"; do install -m 0755 "$bin/$name" "$folder/$name"; done
    "$bin/KestrovaDb" create "$folder" >/dev/null || fail "making the database"
    sqlite3 "$folder/Kestrova.mdb" 'UPDATE "Event_CheckInterval" SET "CheckInterval" = 3600;
      UPDATE "Settings_SNMP_Agent" SET "IpAddress" = '"'127.0.0.1'"', "UdpPort" = 0;' || fail "setting up the database"
    chown -R "$account:" "$folder"
    KESTROVA_HOME=$folder "$folder/KestrovaSrv" -install >"$work/before.out" 2>&1 || fail "the unit of the layout before"
    : >"$work/events.txt"
    "$systemctl" start kestrova.service
    wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" || fail "the service of the layout before did not start"
    for n in 1 2 3; do
      as_account "$folder/VexaLog" --home "$folder" --priority Critical --node "waiting$n" --message "line $n" ||
        fail "VexaLog as the account"
    done
    "$systemctl" stop kestrova.service
    grep -q 'Stop: the lines waiting in Event.log are kept in' "$work/events.txt" ||
      fail "the stop of the layout before kept no lines"
    as_account sqlite3 "$folder/Kestrova.mdb" 'UPDATE "Event_CheckInterval" SET "CheckInterval" = 5' ||
      fail "setting the checks"
    for name in VexaLog KestrovaDb KestrovaSrv; do as_account cp "$work/planted" "$folder/$name.old"; done
    as_account sh -c "printf 'service\t4\nold\tVexaLog\nold\tKestrovaDb\nold\tKestrovaSrv\n' >'$folder/KestrovaUpg.journal'"
  }
  # install.sh --upgrade, killed where it runs the command $1 names (see kill_at_rename.cpp).
  cut_at() {
    local status=0
    LD_PRELOAD=$kill_library KESTROVA_TEST_CUT_AT=$1 \
      "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/cut.out" 2>&1 || status=$?
    [ "$status" -eq 137 ] || fail "install.sh cut at \"$1\" ended with $status"
  }
  # What the release before's install.sh --upgrade did on a folder of root's (it came after a run cut
  # short had made the folder root's): its programs into Temp/, given to the folder's owner (root), then
  # its KestrovaUpg put them in place, gave the database it worked on to the folder's owner (root), had
  # its server write the unit for the folder, run as the folder's owner (root), and started it. Here the
  # programs of this checkout, whose server, given the folder whose database lies in it, runs on it as
  # the release before's did.
  upgrade_of_the_release_before() {
    mkdir -p "$folder/Temp"
    for name in "${names[@]}"; do
      install -m 0755 "$bin/$name" "$folder/Temp/$name"
      install -m 0755 "$bin/$name" "$folder/$name"
    done
    chown root:root "$folder/Kestrova.mdb"
    KESTROVA_HOME=$folder "$folder/KestrovaSrv" -install_noMsg >>"$work/before.out" 2>&1 || fail "the release before's unit"
    grep -qx 'User=root' "$unit" || fail "the release before's unit does not run the server as root: $(cat "$unit")"
    : >"$work/events.txt"
    "$systemctl" start kestrova.service
    wait_for 600 grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" || fail "the release before's service did not start"
    [ "$(awk '/^Uid:/ { print $2 }' "/proc/$(cat "$work/systemd/kestrova.service.pid")/status")" = 0 ] ||
      fail "the release before's service does not run as root"
  }
  # Each waiting line in the event log once.
  made_once() {
    [ "$(sqlite3 "$data/Kestrova.mdb" "SELECT group_concat(\"NodeName\" || '=' || n) FROM (SELECT \"NodeName\",
      count(*) AS n FROM \"LogFiles_Event\" WHERE \"NodeName\" LIKE 'waiting%' GROUP BY \"NodeName\" ORDER BY \"NodeName\")")" = \
      "waiting1=1,waiting2=1,waiting3=1" ]
  }
  service_uid() { awk '/^Uid:/ { print $2 }' "/proc/$(cat "$work/systemd/kestrova.service.pid")/status" 2>/dev/null; }

  # Each cut, one a run (the fourth argument): the point where install.sh is cut (empty: the state an
  # earlier conversion cut left, made by hand), and what came between the cut and the run again.
  case ${4:-} in
    mkdir-then-chown) case="chown /.data.new|" ;;
    before-the-rename) case="mv /opt/kestrova/data|" ;;
    before-the-database-then-the-release-before) case="mv /data/Kestrova.mdb|release before" ;;
    an-earlier-conversion) case="|" ;;
    *) fail "no cut ${4:-}" ;;
  esac
  point=${case%%|*}
  between=${case#*|}
  layout_before
  if [ -n "$point" ]; then
    cut_at "$point"
  else
    # The earlier conversion cut between its mkdir and its chown: the folder root's, the data folder
    # too, nothing moved yet.
    chown root:root "$folder"
    chmod 0755 "$folder"
    mkdir -m 0750 "$data"
  fi
  if [ "$between" = "release before" ]; then
    upgrade_of_the_release_before
    # A second name of a file of root's in the data folder, which is never given: the run fails, saying
    # so, and leaves no unit that runs the server as root; once the name is gone, it goes on.
    echo "root's own" >"$work/rootfile"
    chmod 0600 "$work/rootfile"
    ln "$work/rootfile" "$data/linked"
    status=0
    "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/linked.out" 2>&1 || status=$?
    [ "$status" -eq 1 ] || fail "install.sh --upgrade over a second name of root's file ended with $status"
    grep -qF "$data/linked (a file of 2 names: a link to a file elsewhere)" "$work/linked.out" ||
      fail "install.sh did not name the second name of root's file: $(cat "$work/linked.out")"
    grep -q "^install.sh: the unit kestrova.service would run the server as root (User=root) on the data of $folder: it is stopped and removed" \
      "$work/linked.out" || fail "install.sh did not say that it removed the unit that ran the server as root: $(cat "$work/linked.out")"
    [ ! -e "$unit" ] && ! running || fail "the unit that ran the server as root is left: $(cat "$unit")"
    [ "$(stat -c %U:%a:%h "$work/rootfile")" = root:600:2 ] || fail "root's file was changed"
    rm "$data/linked"
  fi
  : >"$work/events.txt"
  "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$bin" >"$work/again.out" 2>&1 ||
    fail "install.sh --upgrade after the cut at \"$point\""
  # It says what it replaced: every program, by itself (after the release before's upgrade, the run
  # that failed had laid the installation out anew and put them in place).
  [ "$between" = "release before" ] || grep -qx "install.sh: upgraded: laid out anew, KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova of this checkout installed in place of the old programs by this script; the service kestrova.service is installed and started" \
    "$work/again.out" || fail "after the cut at \"$point\" install.sh did not say that it installed the programs"
  grep -qx "User=$account" "$unit" && grep -qx "WorkingDirectory=$data" "$unit" ||
    fail "after the cut at \"$point\" the unit is: $(cat "$unit")"
  wait_for 600 running || fail "after the cut at \"$point\" the service does not run"
  [ "$(service_uid)" = 65534 ] || fail "after the cut at \"$point\" the service runs as uid $(service_uid)"
  [ "$(stat -c %U "$data")" = "$account" ] || fail "after the cut at \"$point\" the data folder is $(stat -c %U "$data")'s"
  [ -z "$(find "$data" -user root)" ] || fail "after the cut at \"$point\" root's in the data: $(find "$data" -user root)"
  [ ! -e "$folder/.data.new" ] && [ ! -e "$folder/.laying-out" ] && [ ! -e "$folder/KestrovaUpg.journal" ] ||
    fail "after the cut at \"$point\" left: $(ls -A "$folder")"
  for name in "${names[@]}"; do
    [ "$(stat -c %U "$folder/$name")" = root ] && cmp -s "$bin/$name" "$folder/$name" ||
      fail "after the cut at \"$point\" $folder/$name is not the root's program of this checkout"
  done
  ! grep -q '^0 ' "$work/ran" || fail "after the cut at \"$point\" root ran a program of the account's: $(cat "$work/ran")"
  wait_for 600 made_once || fail "after the cut at \"$point\" the waiting lines were not each made once:" \
    "$(sqlite3 "$data/Kestrova.mdb" 'SELECT "NodeName", "Message" FROM "LogFiles_Event"')"
  echo "install.sh: a conversion of the layout before cut ($4) ends, run again, with the service run as the" \
    "account on its data and each line made once"
  exit 0
fi

# ---- An installation that runs, and a fix release of it (the same programs with bytes appended).
mkdir -p "$work/opt"
"$bin/KestrovaDb" create "$folder" >/dev/null || fail "making the database"
"$src/scripts/install.sh" --folder "$folder" --account "$account" --programs "$bin" >"$work/install.out" 2>&1 ||
  fail "install.sh"
wait_for 600 running || fail "the service does not run after the installation"
mkdir "$work/fix"
for name in "${names[@]}"; do
  cp "$bin/$name" "$work/fix/$name"
  printf '\n# fix release\n' >>"$work/fix/$name"
done

# ---- The upgrade, its KestrovaUpg killed just before it puts the new VexaLog in place (copied beside
# it, the old one kept): the others are replaced, VexaLog not yet, and the service is removed.
status=0
LD_PRELOAD=$kill_library KESTROVA_TEST_KILL_AT=VexaLog \
  "$src/scripts/install.sh" --upgrade --folder "$folder" --programs "$work/fix" >"$work/killed.out" \
  2>"$work/killed.err" || status=$?
[ "$status" -eq 1 ] || fail "install.sh with a killed KestrovaUpg ended with $status"
grep -qx 'KestrovaUpg: Copying program files...' "$work/killed.out" || fail "KestrovaUpg was not killed while it copied"
for name in Kestrova KestrovaSrv KestrovaUpg KestrovaDb; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "the killed run had not replaced $name"
done
cmp -s "$bin/VexaLog" "$folder/VexaLog" || fail "the killed run had replaced VexaLog"
[ -f "$folder/VexaLog.new" ] || fail "the killed run had not copied the new VexaLog beside the old one"
installed && fail "the service was not removed when KestrovaUpg was killed"
said=$(grep '^install.sh: ' "$work/killed.err" || true)
expected="install.sh: KestrovaUpg was ended by signal 9 (exit status 137) before it finished: the service may be"
expected+=" removed and the programs in $folder partly replaced. Run the same command again, "
case "$said" in
  "$expected"*": it completes the upgrade, or restores the previous installation and its service when the upgrade fails.") ;;
  *) fail "install.sh did not say what to do: $said" ;;
esac
again=${said#"$expected"}
again=${again%%": it completes the upgrade"*}

# ---- The same command again, as the script gave it: the upgrade completes.
: >"$work/events.txt"
eval "$again" >"$work/again.out" 2>"$work/again.err" || fail "the same command again: $again"
grep -qx "install.sh: the new programs are in $folder/Temp (VexaLog differs from the installed one); KestrovaUpg installs them" \
  "$work/again.out" || fail "install.sh did not say which program differs"
grep -qx 'KestrovaUpg: Kestrova upgraded successfully. The service is started.' "$work/again.out" ||
  fail "KestrovaUpg did not report the upgrade"
grep -qx "install.sh: upgraded: ${names[*]} replaced; the service kestrova.service is installed and started" \
  "$work/again.out" || fail "install.sh did not name every program the upgrade replaced"
for name in "${names[@]}"; do
  cmp -s "$work/fix/$name" "$folder/$name" || fail "$folder/$name is not the program of the fix release"
done
[ -z "$(ls "$folder" | grep -E '\.(old|new)$|KestrovaUpg.journal' || true)" ] || fail "files left: $(ls "$folder")"
[ -z "$(ls -A "$folder/Temp")" ] || fail "the installed programs stay in Temp/: $(ls "$folder/Temp")"
wait_for 600 running || fail "the service does not run after the upgrade was completed"
echo "install.sh: a KestrovaUpg killed while it replaced the programs is named with the command to run again," \
  "which completes the upgrade and names every program replaced"
