#!/usr/bin/env bash
# Installs Kestrova as a service, upgrades such an installation, or removes its service (docs/install.md):
#   scripts/install.sh [--folder DIR] [--account NAME]   install into DIR (default /opt/kestrova), run by
#                                                       the system account NAME (default kestrova)
#   scripts/install.sh --upgrade [--folder DIR]          the programs of this checkout into DIR/Temp/, then
#                                                       KestrovaUpg DIR
#   scripts/install.sh --uninstall [--folder DIR]        stop and remove the service; the folder stays
# --programs BIN takes the programs from BIN (built before) instead of building them; --help prints the
# usage and does nothing else.
# The layout: the programs in DIR, which root owns and the service's account may not change (root runs
# them: this script, KestrovaUpg, the commands of the guide); the data (the database and its key file,
# the queue files, Backup, Web, Debug, Temp, ExecProg, mibfiles) in DIR/data, the account's, which the
# service runs on. An installation laid out before (everything in DIR, the account's) is laid out so by
# --upgrade (and by an install over its folder), its data kept.
# Run as root on Debian 12. The service manager is $KESTROVA_SYSTEMCTL (default systemctl) and the unit
# folder $KESTROVA_UNIT_DIR (default /etc/systemd/system), as for the programs themselves.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# This command as it was given, for the advice to run it again.
printf -v this_command '%q ' "$0" "$@"
this_command=${this_command% }

mode=install
folder=/opt/kestrova
account=kestrova
programs=
usage_text() {
  cat <<'USAGE'
usage: scripts/install.sh [--folder DIR] [--account NAME] [--programs BIN]
       scripts/install.sh --upgrade [--folder DIR] [--programs BIN]
       scripts/install.sh --uninstall [--folder DIR]
       scripts/install.sh --help
  (none)          install the programs into DIR (root's) and the data into DIR/data (NAME's), and start the
                  service kestrova.service, run by the system account NAME (made when it does not exist);
                  a database already in DIR/data (or in DIR, laid out before) is kept
  --upgrade       put the programs into DIR/Temp/ and run KestrovaUpg DIR: the programs replaced, an older
                  database migrated, the service installed again and started; an installation laid out
                  before (everything in DIR, the account's) first gets the layout above
  --uninstall     stop and remove the service; DIR with its database and key file stays
  --folder DIR    the installation folder (default /opt/kestrova)
  --account NAME  the system account that owns DIR/data and runs the service (default kestrova)
  --programs BIN  take the five programs from BIN (built before) instead of building them
  -h, --help      this text; nothing else is done
Run as root on Debian 12; docs/install.md gives every step.
exit status: 0 done, 1 failed, 2 a command line it does not take
USAGE
}
# A command line it does not take: what was wrong, and the usage.
usage_error() {
  echo "install.sh: $*" >&2
  usage_text >&2
  exit 2
}
for arg in "$@"; do
  case "$arg" in
    -h | --help)
      usage_text
      exit 0
      ;;
  esac
done
while [ $# -gt 0 ]; do
  case "$1" in
    --upgrade) mode=upgrade ;;
    --uninstall) mode=uninstall ;;
    --folder) [ $# -ge 2 ] || usage_error "--folder needs a folder"; folder=$2; shift ;;
    --account) [ $# -ge 2 ] || usage_error "--account needs an account name"; account=$2; shift ;;
    --programs) [ $# -ge 2 ] || usage_error "--programs needs a folder"; programs=$2; shift ;;
    *) usage_error "unknown option \"$1\"" ;;
  esac
  shift
done
case "$folder" in
  /*) ;;
  *) folder=$(pwd)/$folder ;;
esac
folder=${folder%/}
data=$folder/data
systemctl=${KESTROVA_SYSTEMCTL:-systemctl}
unit_dir=${KESTROVA_UNIT_DIR:-/etc/systemd/system}
unit=kestrova.service
names=(KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova)
# Names the system account that the install made for the folder (and only such an account): the
# uninstall advises removing no other.
account_made=$folder/.install-account
# Root owns the programs and their folder; a user who runs this script without root keeps them.
if [ "$(id -u)" -eq 0 ]; then as_root=1; else as_root=; fi

say() { echo "install.sh: $*"; }
die() {
  echo "install.sh: $*" >&2
  exit 1
}

# systemctl show's value of one property of the unit.
unit_state() { "$systemctl" show -p "$1" "$unit" 2>/dev/null | sed -n "s/^$1=//p"; }

# What the programs need to run (and to be built), then the Release programs of this checkout.
build_programs() {
  "$top/scripts/setup.sh" console
  if [ -n "$programs" ]; then
    programs=$(cd "$programs" && pwd)
  else
    "$top/scripts/configure.sh" "$top/build-install" -DCMAKE_BUILD_TYPE=Release -DKESTROVA_UNIT_TESTS=OFF \
      -DKESTROVA_GUI=ON -DKESTROVA_BENCH=OFF
    cmake --build "$top/build-install" -j"$(nproc)" --target "${names[@]}"
    programs=$top/build-install/bin
  fi
  local missing=() name
  for name in "${names[@]}"; do
    [ -x "$programs/$name" ] || missing+=("$name")
  done
  [ ${#missing[@]} -eq 0 ] || die "$(missing_text "${missing[@]}")"
}

# The refusal of a --programs folder that lacks some of the programs, with the way to build them all:
# scripts/run.sh builds only the server's three (without the window programs, which the console and
# KestrovaUpg are).
missing_text() {
  local text="$programs/$1 is missing" build=${programs%/bin}
  [ $# -eq 1 ] || text+=" (and ${*:2})"
  text+=". "
  if [ "$build/bin" = "$programs" ] && [ -f "$build/CMakeCache.txt" ]; then
    build=${build#"$top"/}
    text+="To build the five programs there: scripts/configure.sh $build -DCMAKE_BUILD_TYPE=Release -DKESTROVA_GUI=ON"
    text+=" && cmake --build $build --target ${names[*]} (scripts/run.sh builds only KestrovaSrv, KestrovaDb and"
    text+=" VexaLog); or leave out --programs, and this script builds them in build-install/."
  else
    text+="Leave out --programs, and this script builds the five programs in build-install/."
  fi
  printf '%s' "$text"
}

# Copies the programs into a folder of root's (each replaced whole: written beside, then renamed).
copy_programs() {
  local into=$1 name
  root_folder "$into"
  for name in "${names[@]}"; do
    rm -f "$into/.$name.new"
    install -m 0755 "$programs/$name" "$into/.$name.new"
    mv -f -T "$into/.$name.new" "$into/$name"
  done
}

# Makes the folder (mode 0755) when missing, and makes it root's: refused when a link or anything but a
# folder lies there.
root_folder() {
  local at=$1
  if [ -L "$at" ] || { [ -e "$at" ] && [ ! -d "$at" ]; }; then
    die "$at is $(entry_kind "$at"), not a folder: remove it, then run the same command again"
  fi
  [ -d "$at" ] || mkdir -p -m 0755 "$at"
  if [ -n "$as_root" ]; then
    chown -h root:root "$at"
    chmod 0755 "$at"
  fi
}

# What an entry is, in words.
entry_kind() {
  if [ -L "$1" ]; then echo "a symbolic link"; elif [ -d "$1" ]; then echo "a folder"; else echo "a $(stat -c %F "$1")"; fi
}

# What keeps the path and every folder above it from being root's alone (each root's, none writable by
# its group or others, but for a sticky folder); nothing when all is root's. The path as given and the
# path it leads to.
not_roots_alone() {
  local at uid mode kind
  for at in "$1" "$(readlink -f -- "$1")"; do
    while :; do
      read -r uid mode kind < <(stat -c '%u %a %F' -- "$at" 2>/dev/null || echo "none 0 none")
      if [ "$uid" = none ]; then echo "$at cannot be looked at"; return; fi
      if [ "$uid" != 0 ]; then echo "$at belongs to $(stat -c %U -- "$at")"; return; fi
      if [ "$kind" != "symbolic link" ] && (((8#$mode & 8#022) != 0)) &&
        ! { [ "$kind" = directory ] && (((8#$mode & 8#1000) != 0)); }; then
        echo "$at may be written by others than root"
        return
      fi
      [ "$at" = / ] && break
      at=$(dirname -- "$at")
    done
  done
}

# Runs a command as the account of the data folder (its uid, gid and groups), for what is done to the
# account's files: nothing the account planted there (a link) reaches further than the account itself.
as_owner_of() {
  local folder=$1
  shift
  if [ -n "$as_root" ] && [ "$(stat -c %u "$folder")" != 0 ]; then
    setpriv --reuid="$(stat -c %u "$folder")" --regid="$(stat -c %g "$folder")" --init-groups -- "$@"
  else
    "$@"
  fi
}

# The installation's layout: "new" (the data in DIR/data), "before" (everything in DIR, as this script
# laid it out before), or "none".
layout() {
  if [ -f "$folder/Kestrova.mdb" ] && [ ! -L "$folder/Kestrova.mdb" ]; then
    echo before
  elif [ -d "$data" ] && [ ! -L "$data" ] && [ -f "$data/Kestrova.mdb" ]; then
    echo new
  else
    echo none
  fi
}

# Lays out an installation of the layout before anew, its service stopped: DIR becomes root's, at once,
# so that the account can no longer add, rename or remove anything there; everything of the account's
# moves into DIR/data (renamed: nothing is read or followed), the programs, which the account could
# replace, go (the caller installs those of this checkout), and the account's note of the account the
# install made is written again as root's. A run cut short is completed by the next one.
lay_out_anew() {
  local owner entry name
  # The account: the folder's owner (the database's, where a run cut short made the folder root's).
  owner=$(stat -c %u:%g "$folder")
  [ "$owner" != 0:0 ] || owner=$(stat -c %u:%g "$folder/Kestrova.mdb")
  # A server started by hand holds the folder's instance lock (the folder itself).
  if ! flock -n -E 75 "$folder" true; then
    die "a KestrovaSrv runs on $folder outside the service manager: stop it, then run the same command again"
  fi
  root_folder "$folder"
  if [ -L "$data" ] || { [ -e "$data" ] && [ ! -d "$data" ]; }; then
    die "$data is $(entry_kind "$data"), not a folder: remove it, then run the same command again"
  fi
  if [ ! -d "$data" ]; then
    mkdir -m 0750 "$data"
    [ -z "$as_root" ] || chown -h "$owner" "$data"
  fi
  shopt -s dotglob nullglob
  for entry in "$folder"/*; do
    name=${entry##*/}
    case "$name" in
      data | .install-account | Kestrova.mdb | KestrovaUpg.journal) continue ;;
      KestrovaSrv | KestrovaDb | VexaLog | KestrovaUpg | Kestrova | KestrovaUpg.lock) rm -rf -- "$entry" ;;
      KestrovaSrv.* | KestrovaDb.* | VexaLog.* | KestrovaUpg.* | Kestrova.old | Kestrova.new | Kestrova.old.tmp)
        rm -rf -- "$entry" ;;
      *)
        [ ! -e "$data/$name" ] && [ ! -L "$data/$name" ] ||
          die "$data/$name is there already: $folder/$name cannot go there; move one of them away, then run the same command again"
        mv -n -T -- "$entry" "$data/$name"
        ;;
    esac
  done
  shopt -u dotglob nullglob
  # The database goes last: while it lies in DIR, a run cut short is completed by the next one.
  [ ! -e "$data/Kestrova.mdb" ] && [ ! -L "$data/Kestrova.mdb" ] ||
    die "$data/Kestrova.mdb is there already: $folder/Kestrova.mdb cannot go there; move one of them away, then run the same command again"
  mv -n -T -- "$folder/Kestrova.mdb" "$data/Kestrova.mdb"
  # The note (the account's until now) is read only when it is a plain file, never through a link.
  if [ -e "$account_made" ] || [ -L "$account_made" ]; then
    name=
    if [ -f "$account_made" ] && [ ! -L "$account_made" ]; then
      name=$( (head -n 1 -- "$account_made" 2>/dev/null || true) | tr -cd 'A-Za-z0-9_.-')
    fi
    rm -f -- "$account_made"
    [ -z "$name" ] || printf '%s\n' "$name" >"$account_made"
  fi
  # The journal of an upgrade that did not end stays with the programs, root's, with what it notes of the
  # service and of the copy of the database (which moved into the data folder with the database); its
  # program files are gone with the old programs, and so are its lines for them.
  local journal=$folder/KestrovaUpg.journal
  if [ -e "$journal" ] || [ -L "$journal" ]; then
    if [ -f "$journal" ] && [ ! -L "$journal" ] && [ "$(stat -c %u "$journal")" != 0 ]; then
      rm -f -- "$journal.root"
      { grep -v -E $'^(old|new)\t' -- "$journal" || true; } >"$journal.root"
      mv -f -T -- "$journal.root" "$journal"
      [ -s "$journal" ] || rm -f -- "$journal"
    elif [ ! -f "$journal" ] || [ -L "$journal" ]; then
      rm -f -- "$journal"
    fi
  fi
  say "laid out anew: the programs in $folder are root's, the data in $data the account's"
}

# Waits up to 20 s for the service to run.
await_running() {
  local i
  for ((i = 0; i < 200; i++)); do
    [ "$(unit_state ActiveState)" = active ] && return 0
    sleep 0.1
  done
  return 1
}

install_kestrova() {
  if [ "$(unit_state LoadState)" = loaded ]; then
    die "the service $unit is installed already; upgrade it with scripts/install.sh --upgrade"
  fi
  if ! id -u "$account" >/dev/null 2>&1; then
    [ -n "$as_root" ] || die "the account $account does not exist; making it needs root"
  fi
  build_programs
  if [ "$(layout)" = before ]; then
    lay_out_anew
  fi
  copy_programs "$folder"
  say "programs installed in $folder"
  if ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --home-dir "$data" --no-create-home --shell /usr/sbin/nologin "$account"
    printf '%s\n' "$account" >"$account_made"
    say "system account $account made"
  fi
  if [ -L "$data" ] || { [ -e "$data" ] && [ ! -d "$data" ]; }; then
    die "$data is $(entry_kind "$data"), not a folder: remove it, then run the same command again"
  fi
  [ -d "$data" ] || mkdir -m 0750 "$data"
  # The data folder is the account's; what lies in it already stays whose it is.
  [ -z "$as_root" ] || chown -h "$account:" "$data"
  if [ -f "$data/Kestrova.mdb" ]; then
    # A database put in place by hand (a restored copy, perhaps root's) becomes the account's, and
    # keeps no mode it came with: the service's account alone writes it, as KestrovaDb makes it, and its
    # key file is the account's alone. The owner is given to the entries themselves (chown -h follows
    # no link); the modes are set as the account, so that no link there leads a change elsewhere.
    local file
    if [ -n "$as_root" ]; then
      for file in Kestrova.mdb Kestrova.mdb-wal Kestrova.mdb-shm Kestrova.key; do
        [ ! -e "$data/$file" ] || chown -h "$account:" "$data/$file"
      done
    fi
    as_owner_of "$data" chmod 0640 "$data/Kestrova.mdb"
    [ ! -f "$data/Kestrova.key" ] || as_owner_of "$data" chmod 0600 "$data/Kestrova.key"
    say "the database $data/Kestrova.mdb is kept (mode 0640)"
  else
    # Run by root on the account's folder, KestrovaDb makes the files as the account.
    "$folder/KestrovaDb" create "$data"
  fi
  # The server writes its own unit: the programs' server, run as the owner of the data folder, with the
  # right to the low ports.
  KESTROVA_HOME=$data "$folder/KestrovaSrv" -install
  "$systemctl" start "$unit"
  await_running || die "the service did not start; see: journalctl -u kestrova (and $data/Debug)"
  say "the service $unit runs as $account on $data"
}

upgrade_kestrova() {
  local kind
  kind=$(layout)
  [ "$kind" != none ] || die "no installation in $folder (no Kestrova.mdb in $data, nor in $folder)"
  build_programs
  # An installation of the layout before (or one whose folder is not root's alone) is laid out anew
  # first, its service stopped: the programs of this checkout become root's there, the data the
  # account's in DIR/data, and the unit follows. KestrovaUpg then installs and starts the service.
  local was_running= relaid=
  if [ "$kind" = before ] || { [ -n "$as_root" ] && [ -n "$(not_roots_alone "$folder")" ]; }; then
    [ "$(unit_state ActiveState)" != active ] || was_running=1
    if [ "$(unit_state LoadState)" = loaded ]; then
      "$systemctl" stop "$unit" || die "the service $unit could not be stopped to lay the installation out anew"
    fi
    if [ "$kind" = before ]; then lay_out_anew; else root_folder "$folder"; fi
    copy_programs "$folder"
    if [ "$(unit_state LoadState)" = loaded ]; then
      KESTROVA_HOME=$data "$folder/KestrovaSrv" -install_noMsg ||
        die "the unit could not be written for the data in $data: run the same command again"
    fi
    relaid=1
  fi
  # The new programs wait in a folder of root's (the data folder has a Temp/ of its own).
  copy_programs "$folder/Temp"
  # The programs that differ from the installed ones: KestrovaUpg replaces them (on a current database
  # too, without a migration).
  local name changed=()
  for name in "${names[@]}"; do
    cmp -s "$folder/Temp/$name" "$folder/$name" || changed+=("$name")
  done
  if [ ${#changed[@]} -eq 1 ]; then
    say "the new programs are in $folder/Temp (${changed[0]} differs from the installed one); KestrovaUpg installs them"
  elif [ ${#changed[@]} -gt 1 ]; then
    say "the new programs are in $folder/Temp (${changed[*]} differ from the installed ones); KestrovaUpg installs them"
  else
    say "the programs in $folder are those of this checkout already; KestrovaUpg upgrades an older database and installs the service again"
  fi
  # On the terminal, without asking: the windows need a display, and the question was asked by this call.
  # Its standard output is shown as it comes and kept for its last line, which names what it replaced.
  local status
  upg_out=$(mktemp)
  trap 'rm -f "$upg_out"' EXIT
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KESTROVA_HOME "$folder/Temp/KestrovaUpg" "$folder" </dev/null |
    tee "$upg_out"
  status=${PIPESTATUS[0]}
  set -e
  # The service that ran before the installation was laid out anew runs again, whatever KestrovaUpg did.
  if [ -n "$relaid" ] && [ -n "$was_running" ] && [ "$status" -ne 0 ] && [ "$(unit_state LoadState)" = loaded ] &&
    [ "$(unit_state ActiveState)" != active ]; then
    "$systemctl" start "$unit" || true
  fi
  if [ "$status" -gt 128 ]; then
    # Killed: the run ended wherever it was, without a word (the service may be removed, a program half
    # replaced). Its journal lets the next run complete the upgrade or put the previous one back.
    die "KestrovaUpg was ended by signal $((status - 128)) (exit status $status) before it finished: the service" \
      "may be removed and the programs in $folder partly replaced. Run the same command again, $this_command:" \
      "it completes the upgrade, or restores the previous installation and its service when the upgrade fails."
  fi
  [ "$status" -eq 0 ] || die "KestrovaUpg failed (exit status $status): the installation is as its messages above say"
  # Success means the programs of this checkout are the installed ones (KestrovaUpg has taken their
  # copies out of Temp/).
  for name in "${names[@]}"; do
    cmp -s "$programs/$name" "$folder/$name" ||
      die "KestrovaUpg ended without an error, but $folder/$name is not the program of this checkout: the programs were not installed"
  done
  # What KestrovaUpg replaced (a run completed after a kill included): its last line names the files.
  local replaced
  replaced=$(sed -n 's/^KestrovaUpg: program files replaced: //p' "$upg_out" | tail -n 1)
  if [ -n "$replaced" ] && [ "$replaced" != none ]; then
    say "upgraded: $replaced replaced; the service $unit is installed and started"
  else
    say "nothing to replace: the programs were those of this checkout already; the service $unit is installed and started"
  fi
}

uninstall_kestrova() {
  if [ "$(unit_state LoadState)" != loaded ]; then
    say "the service $unit is not installed"
  elif [ -z "$as_root" ] || [ -z "$(not_roots_alone "$folder/KestrovaUpg")" ]; then
    # KestrovaUpg stops the service before it removes it (KestrovaSrv -uninstall would find its folder
    # taken by the running server).
    "$folder/KestrovaUpg" -uninstall || die "the service could not be removed"
    say "the service $unit is removed"
  else
    # A KestrovaUpg that another user could have replaced is not run as root: the service manager
    # removes the service itself.
    say "$folder/KestrovaUpg is not run as root: $(not_roots_alone "$folder/KestrovaUpg")"
    "$systemctl" stop "$unit" || true
    "$systemctl" disable "$unit" || die "the service could not be disabled"
    rm -f -- "$unit_dir/$unit"
    "$systemctl" daemon-reload || true
    say "the service $unit is removed"
  fi
  local kept=$data
  [ "$(layout)" != before ] || kept=$folder
  say "kept: $folder with the database $kept/Kestrova.mdb and its key file $kept/Kestrova.key"
  # Only an account that the install made for this folder, and that still owns its data, is the folder's own.
  local owner made=
  owner=$(stat -c %U "$kept" 2>/dev/null || echo root)
  if [ -f "$account_made" ] && [ ! -L "$account_made" ]; then made=$(head -n 1 -- "$account_made"); fi
  if [ -n "$made" ] && [ "$made" = "$owner" ]; then
    say "to remove them too: rm -rf '$folder'; userdel $owner"
  else
    say "to remove them too: rm -rf '$folder'"
  fi
}

case "$mode" in
  install) install_kestrova ;;
  upgrade) upgrade_kestrova ;;
  uninstall) uninstall_kestrova ;;
esac
