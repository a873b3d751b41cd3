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
# service runs on. An installation laid out before (everything in DIR, the account's), and any whose DIR
# is not root's alone, is laid out so by --upgrade (and by an install over its folder), its data kept.
# Whatever a run leaves, cut short or not, the data folder and root's files in it are the account's, and
# no unit of the installation runs the server as root.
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
                  service kestrova.service, run by the system account NAME (made when it does not exist,
                  its home /nonexistent); a database already in DIR/data (or in DIR, laid out before) is kept
  --upgrade       put the programs into DIR/Temp/ and run KestrovaUpg DIR: the programs replaced, an older
                  database migrated, the service installed again and started; an installation laid out
                  before (everything in DIR, the account's), or whose DIR is not root's alone, first gets
                  the layout above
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
unit_file=$unit_dir/$unit
names=(KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova)
# Names the system account that the install made for the folder (and only such an account): the
# uninstall advises removing no other, and an upgrade changes no other's home.
account_made=$folder/.install-account
# The mark of a conversion (lay_out_anew) under way, root's: a run cut short leaves it for the next.
laying_out=$folder/.laying-out
# Set once a run goes past its first refusals: from then on it never ends with a unit that runs the
# server as root (finish).
guard_unit=
upg_out=
# Set when this script stopped the service, and whether it ran then (finish starts it again after a
# failure).
stopped=
was_running=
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

# The names of the programs and of what KestrovaUpg keeps beside them in DIR (the copies it writes
# beside, the old files it keeps, its journal and lock), and of install.sh's own copies: whoever may
# change these changes what root runs.
is_program_entry() {
  case "$1" in
    KestrovaSrv | KestrovaDb | VexaLog | KestrovaUpg | Kestrova) return 0 ;;
    KestrovaSrv.* | KestrovaDb.* | VexaLog.* | KestrovaUpg.* | Readme.txt.*) return 0 ;;
    Kestrova.old | Kestrova.new | Kestrova.old.* | Kestrova.new.*) return 0 ;;
    .KestrovaSrv.new | .KestrovaDb.new | .VexaLog.new | .KestrovaUpg.new | .Kestrova.new) return 0 ;;
  esac
  return 1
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

# Makes the folder (mode 0755, and the missing folders above it so too) when missing, and makes it
# root's: refused when a link or anything but a folder lies there. Its mode is set before its owner and
# again after: while the account owns it, the account may set another mode, and once root owns it the
# account can change it no more.
root_folder() {
  local at=$1
  if [ -L "$at" ] || { [ -e "$at" ] && [ ! -d "$at" ]; }; then
    die "$at is $(entry_kind "$at"), not a folder: remove it, then run the same command again"
  fi
  [ -d "$at" ] || (umask 022 && mkdir -p -- "$at")
  if [ -n "$as_root" ]; then
    chmod 0755 "$at"
    chown -h root:root "$at"
    chmod 0755 "$at"
  fi
}

# Whether the entry is a regular file of root's (no link).
roots_file() { [ -f "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %u -- "$1")" = 0 ]; }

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

# Whether DIR itself is root's alone: a folder (no link) of root's that neither its group nor others may
# write, and no conversion of this script's was cut short in it (its mark, root's, lies there then).
folder_roots_alone() {
  local uid mode
  [ -d "$folder" ] && [ ! -L "$folder" ] || return 1
  read -r uid mode < <(stat -c '%u %a' -- "$folder")
  [ "$uid" = 0 ] && (((8#$mode & 8#022) == 0)) && [ ! -e "$laying_out" ] && [ ! -L "$laying_out" ]
}

# The first entry of DIR among the programs and what KestrovaUpg keeps beside them, and Temp/, that
# root alone may not have written: of another owner, a link or no regular file (in a DIR of root's alone,
# a second name of a file of root's, such as KestrovaUpg's old copy, is root's too). Nothing when there
# is none.
foreign_entry() {
  local entry name uid mode kind
  shopt -s dotglob nullglob
  for entry in "$folder"/*; do
    name=${entry##*/}
    if is_program_entry "$name"; then
      if ! roots_file "$entry"; then
        shopt -u dotglob nullglob
        echo "$entry"
        return
      fi
    elif [ "$name" = Temp ]; then
      read -r uid mode kind < <(stat -c '%u %a %F' -- "$entry" 2>/dev/null || echo "none 0 none")
      if [ "$uid" != 0 ] || [ "$kind" != directory ] || (((8#$mode & 8#022) != 0)); then
        shopt -u dotglob nullglob
        echo "$entry"
        return
      fi
    fi
  done
  shopt -u dotglob nullglob
}

# Whether the installation is to be laid out anew (lay_out_anew): everything of it in DIR (the layout
# before), or, as root, a DIR that is not root's alone or that holds a program (or an old or new copy,
# the journal, Temp/) that root alone may not have written, whatever the layout looks like.
needs_laying_out() {
  [ "$(layout)" = before ] && return 0
  [ -n "$as_root" ] && [ -d "$folder" ] || return 1
  ! folder_roots_alone || [ -n "$(foreign_entry)" ]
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

# The account the install made, as DIR/.install-account names it: read only from a regular file of one
# name (of root's, when run as root), never through a link; nothing when there is none.
made_account() { account_note "${as_root:+0}"; }

# The name DIR/.install-account holds, read only from a regular file of one name (never through a link)
# and, when $1 is given, of the owner uid $1; nothing otherwise.
account_note() {
  local uid links
  [ -f "$account_made" ] && [ ! -L "$account_made" ] || return 0
  read -r uid links < <(stat -c '%u %h' -- "$account_made" 2>/dev/null || echo "none 0")
  [ "$links" = 1 ] || return 0
  [ -z "$1" ] || [ "$uid" = "$1" ] || return 0
  (head -c 256 -- "$account_made" 2>/dev/null || true) | head -n 1 | tr -cd 'A-Za-z0-9_.-'
}

# The unit file's User= (empty when it has none or there is no unit).
unit_user() { sed -n 's/^User=//p' "$unit_file" 2>/dev/null | tail -n 1; }

# uid:gid of the user $1 (a uid), its primary group from the account data, else $2.
account_ids() {
  local gid
  gid=$(getent passwd "$1" | cut -d: -f4) || gid=
  echo "$1:${gid:-$2}"
}

# The service's account of an installation, as uid:gid: the first owner other than root of DIR/data,
# of DIR and of the database (in DIR/data or in DIR), else the unit's User= or the account the install
# made, when not root. Fails when all of them are root's.
installation_account() {
  local at uid name
  for at in "$data" "$folder" "$data/Kestrova.mdb" "$folder/Kestrova.mdb"; do
    uid=$(stat -c %u -- "$at" 2>/dev/null) || continue
    if [ "$uid" != 0 ]; then
      account_ids "$uid" "$(stat -c %g -- "$at")"
      return 0
    fi
  done
  for name in "$(unit_user)" "$(made_account)"; do
    [ -n "$name" ] || continue
    uid=$(id -u -- "$name" 2>/dev/null) || continue
    if [ "$uid" != 0 ]; then
      echo "$uid:$(id -g -- "$name")"
      return 0
    fi
  done
  return 1
}

# A user's name, or its number when it has none.
user_name() { getent passwd "$1" | cut -d: -f1 | grep . || echo "uid $1"; }

# Refuses, before anything is done, an installation folder that the service's account (uid:gid $1, or
# an account yet to be made when empty) could not reach: the first folder above DIR that it may not pass
# through is named. Missing folders are made passable (root_folder).
refuse_what_the_account_cannot_reach() {
  local ids=$1 name=$2 at above=() closed=
  at=$(dirname -- "$folder")
  while :; do
    [ ! -d "$at" ] || above=("$at" "${above[@]}")
    [ "$at" = / ] && break
    at=$(dirname -- "$at")
  done
  if [ -n "$ids" ]; then
    # shellcheck disable=SC2016 # the script of the shell run as the account
    closed=$(setpriv --reuid="${ids%%:*}" --regid="${ids#*:}" --init-groups -- \
      sh -c 'for at; do [ -x "$at" ] || { echo "$at"; exit; }; done' sh "${above[@]}" 2>/dev/null ||
      setpriv --reuid="${ids%%:*}" --regid="${ids#*:}" --clear-groups -- \
        sh -c 'for at; do [ -x "$at" ] || { echo "$at"; exit; }; done' sh "${above[@]}")
  else
    # A system account made anew has a group of its own and no other: what others may do is its lot.
    for at in "${above[@]}"; do
      if (((8#$(stat -c %a -- "$at") & 8#001) == 0)); then
        closed=$at
        break
      fi
    done
  fi
  [ -z "$closed" ] || die "$closed (mode $(stat -c %a -- "$closed"), $(stat -c %U -- "$closed")'s) is closed to the account" \
    "$name, which runs the service and must reach its data in $data. Let the account through it (chmod o+x" \
    "$closed, or a group of the account's), or install elsewhere (--folder DIR); nothing has been changed"
}

# Makes the data folder of the account uid:gid $1 (empty: the caller's): under a name of its own in DIR,
# its mode set, then given, then renamed to data, so that a run cut short leaves either no data folder
# or the account's. What a run cut short left under that name is taken up, or removed when root's.
make_data_folder() {
  local owner=$1 temp=$folder/.data.new uid
  if [ -L "$temp" ] || { [ -e "$temp" ] && [ ! -d "$temp" ]; }; then
    rm -f -- "$temp"
  elif [ -d "$temp" ]; then
    uid=$(stat -c %u -- "$temp")
    if [ -z "$owner" ] || [ "$uid" = "${owner%%:*}" ]; then
      mv -T -- "$temp" "$data"
      return
    fi
    [ "$uid" = 0 ] || die "$temp, a data folder that a run cut short made for $(user_name "$uid"), lies in the way: remove it, then run the same command again"
    rm -rf -- "$temp"
  fi
  mkdir -m 0750 -- "$temp"
  chmod 0750 "$temp"
  [ -z "$as_root" ] || [ -z "$owner" ] || chown -h "$owner" "$temp"
  mv -T -- "$temp" "$data"
}

# Gives the data folder and what of root's lies in it to the account uid:gid $1, as root: every folder,
# and every regular file of one name (a second name is a link to a file elsewhere, which is never
# given), found and given one name at a time without following a link, through the descriptor it was
# looked at by. The names after $1 (in the data folder itself) are given from any owner. Fails, naming
# them, when root's files there could not be given; a root-owned data folder first gets mode 0750.
give_data() {
  local owner=$1 uid
  shift
  uid=$(stat -c %u -- "$data")
  if [ "$uid" != "${owner%%:*}" ]; then
    [ "$uid" != 0 ] || chmod 0750 "$data"
    chown -h "$owner" "$data"
  fi
  local refusal
  refusal=$(perl -e "$give_data_program" -- "$data" "${owner%%:*}" "${owner#*:}" "$@" 2>&1 >/dev/null) || die "$refusal"
}
# shellcheck disable=SC2016 # a program of perl's
give_data_program='
use strict;
use warnings;
use Fcntl qw(:DEFAULT :mode);
my ($top, $uid, $gid, @named) = @ARGV;
my %named = map { $_ => 1 } @named;
my $open = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
my ($entries, $max_entries, $max_depth) = (0, 1000000, 64);
my @kept;
sub stop { print STDERR @_; exit 1; }
sub walk {
  my ($folder, $path, $depth) = @_;
  chdir($folder) or stop("$path cannot be entered: $!");
  opendir(my $list, ".") or stop("$path cannot be read: $!");
  while (defined(my $name = readdir($list))) {
    next if $name eq "." || $name eq "..";
    ++$entries <= $max_entries or stop("$top holds more than $max_entries entries: they are not looked at one by one");
    my @l = lstat($name) or next;
    next if S_ISLNK($l[2]);
    my $at = "$path/$name";
    if (S_ISDIR($l[2])) {
      $depth < $max_depth or stop("$at lies more than $max_depth folders deep in $top");
      sysopen(my $inner, $name, $open | O_DIRECTORY) or next;
      my @f = stat($inner);
      next unless $f[0] == $l[0] && $f[1] == $l[1];
      if ($f[4] == 0) { chown($uid, $gid, $inner) or stop("$at cannot be given: $!"); }
      walk($inner, $at, $depth + 1);
      chdir($folder) or stop("$path cannot be entered again: $!");
    } elsif ($l[4] == 0 || ($depth == 0 && $named{$name} && $l[4] != $uid)) {
      my $why = !S_ISREG($l[2]) ? "not a regular file" : $l[3] != 1 ? "a file of $l[3] names: a link to a file elsewhere" : "";
      if ($why eq "") {
        if (sysopen(my $file, $name, $open)) {
          my @f = stat($file);
          if (S_ISREG($f[2]) && $f[3] == 1 && $f[0] == $l[0] && $f[1] == $l[1]) {
            chown($uid, $gid, $file) or stop("$at cannot be given: $!");
            next;
          }
          $why = "it changed while it was looked at";
        } else {
          next if $!{ENOENT};
          $why = "it cannot be opened: $!";
        }
      }
      push @kept, "$at ($why)";
    }
  }
  closedir($list);
}
sysopen(my $data, $top, $open | O_DIRECTORY) or stop("$top cannot be opened: $!");
my @t = stat($data);
$t[4] == $uid or stop("$top does not belong to the account");
walk($data, $top, 0);
exit 0 unless @kept;
my $more = @kept > 5 ? " and " . (@kept - 5) . " more" : "";
stop("files in the data folder that cannot be given to the account: " . join(", ", @kept[0 .. ($#kept < 4 ? $#kept : 4)])
  . "$more. Remove them from the data folder (of a second name only that name goes, the file elsewhere stays), then run"
  . " the same command again");
'

# Moves the entry $1 of DIR into DIR/data by rename (nothing is read or followed); refused when the
# data folder holds that name already.
move_into_data() {
  if [ -e "$data/$1" ] || [ -L "$data/$1" ]; then
    shopt -u dotglob nullglob
    die "$data/$1 is there already: $folder/$1 cannot go there; move one of them away, then run the same command again"
  fi
  mv -n -T -- "$folder/$1" "$data/$1"
}

# Lays out an installation anew (see needs_laying_out), its service stopped, for the account uid:gid $1
# (empty: the caller's). DIR becomes root's first, so that the account can no longer add, rename or
# remove anything there; then, before any step that may fail, the programs and what KestrovaUpg keeps
# beside them go: all of them when DIR was not root's alone (the account could have put any file
# there, root's too, under those names), else those that root alone could not have written. The caller
# installs the programs of this checkout. Everything else moves into DIR/data (renamed: nothing is read
# or followed), the database last; a data folder is made as make_data_folder makes it. A run cut short
# leaves its mark in DIR, and the next run completes it as one over a DIR that was not root's alone.
lay_out_anew() {
  local owner=$1 entry name trusted='' journal=$folder/KestrovaUpg.journal journal_gone=''
  ! folder_roots_alone || trusted=1
  # A server started by hand holds the folder's instance lock (the folder itself).
  if ! flock -n -E 75 "$folder" true; then
    die "a KestrovaSrv runs on $folder outside the service manager: stop it, then run the same command again"
  fi
  root_folder "$folder"
  if [ -n "$as_root" ]; then
    rm -f -- "$laying_out"
    : >"$laying_out"
  fi
  [ -e "$journal" ] || [ -L "$journal" ] || journal_gone=none
  shopt -s dotglob nullglob
  for entry in "$folder"/*; do
    name=${entry##*/}
    is_program_entry "$name" || continue
    if [ -n "$trusted" ] && roots_file "$entry"; then continue; fi
    rm -rf -- "$entry"
  done
  shopt -u dotglob nullglob
  if [ -z "$journal_gone" ] && [ ! -e "$journal" ] && [ ! -L "$journal" ]; then
    say "$journal, of an upgrade that did not end, lay where another user than root could write it: it is removed" \
      "unread, and the upgrade starts from the installation as it is (a copy of the database that it noted stays in $data)"
  fi
  # Temp/ of root's is the programs' (where DIR was root's alone; else it goes, and is made anew with the
  # programs); one of the account's is its data.
  local programs_temp=''
  if [ -d "$folder/Temp" ] && [ ! -L "$folder/Temp" ] && [ "$(stat -c %u -- "$folder/Temp")" = 0 ]; then
    if [ -n "$trusted" ]; then programs_temp=1; else rm -rf -- "$folder/Temp"; fi
  fi
  # The note of the account the install made (the account's until now) is read only from a regular file
  # of one name, never through a link, and written again as root's.
  if [ -e "$account_made" ] || [ -L "$account_made" ]; then
    name=$(account_note '')
    rm -f -- "$account_made"
    [ -z "$name" ] || printf '%s\n' "$name" >"$account_made"
  fi
  if [ -L "$data" ] || { [ -e "$data" ] && [ ! -d "$data" ]; }; then
    die "$data is $(entry_kind "$data"), not a folder: remove it, then run the same command again"
  fi
  [ -d "$data" ] || make_data_folder "$owner"
  shopt -s dotglob nullglob
  for entry in "$folder"/*; do
    name=${entry##*/}
    case "$name" in
      data | .data.new | .install-account | .laying-out | Kestrova.mdb | Kestrova.mdb-wal | Kestrova.mdb-shm | \
        Kestrova.mdb-journal) continue ;;
      Temp) [ -z "$programs_temp" ] || continue ;;
      Readme.txt) [ -z "$trusted" ] || ! roots_file "$entry" || continue ;;
    esac
    is_program_entry "$name" && continue
    move_into_data "$name"
  done
  shopt -u dotglob nullglob
  # The database goes last, and its logs right after it, so that they are never apart while it lies in
  # DIR, where a release before would open it (a log without its database has no reader). A run cut
  # short is completed by the next one.
  for name in Kestrova.mdb Kestrova.mdb-wal Kestrova.mdb-shm Kestrova.mdb-journal; do
    entry=$folder/$name
    [ -e "$entry" ] || [ -L "$entry" ] || continue
    move_into_data "$name"
  done
  rm -f -- "$laying_out"
  say "laid out anew: the programs in $folder are root's, the data in $data the account's"
}

# The home of the account that the install made (its note), when it is still this installation's
# folder or data folder, which the account may write: it becomes /nonexistent, which no account may
# make, as Debian gives its system accounts. Any other home, and any other account, stays as it is.
# usermod refuses while a process of the account runs: the caller stops the service first.
home_to_change() {
  local name entry
  [ -n "$as_root" ] || return 1
  name=$(made_account)
  [ -n "$name" ] || return 1
  entry=$(getent passwd "$name") || return 1
  [ "$(cut -d: -f3 <<<"$entry")" != 0 ] || return 1
  case "$(cut -d: -f6 <<<"$entry")" in
    "$folder" | "$folder/" | "$data" | "$data/") echo "$name" ;;
    *) return 1 ;;
  esac
}
change_home() {
  local name=$1 home refusal
  home=$(getent passwd "$name" | cut -d: -f6)
  if refusal=$(usermod -d /nonexistent "$name" 2>&1); then
    say "the home of the account $name is /nonexistent now (it was $home, where the account may write)"
  else
    echo "install.sh: the home of the account $name stays $home, where the account may write ($(tr '\n' ' ' <<<"$refusal"| sed 's/ *$//')):" \
      "once no process of $name runs, run: usermod -d /nonexistent $name" >&2
  fi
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

# Whether the unit is this installation's (its working folder DIR or DIR/data) and runs the server as
# root (User=root, or no User= at all).
unit_runs_root_here() {
  local at user
  [ -f "$unit_file" ] || return 1
  at=$(sed -n 's/^WorkingDirectory=//p' "$unit_file" | tail -n 1)
  at=${at//%%/%}
  at=${at%/}
  [ "$at" = "$folder" ] || [ "$at" = "$data" ] || return 1
  user=$(unit_user)
  [ -z "$user" ] || [ "$user" = 0 ] || [ "$(id -u -- "$user" 2>/dev/null)" = 0 ]
}

# At the end of an install or an upgrade that went past its first refusals, however it ends: a unit of
# this installation that would run the server as root (one of a release before, written for a folder
# of root's) is stopped and removed, and the run fails. A service that ran before this script stopped
# it runs again when the run failed, whatever step it failed at.
finish() {
  local status=$?
  [ -z "$upg_out" ] || rm -f -- "$upg_out"
  if [ -n "$as_root" ] && [ -n "$guard_unit" ] && unit_runs_root_here; then
    echo "install.sh: the unit $unit would run the server as root (User=$(unit_user)) on the data of $folder: it is" \
      "stopped and removed. The service is not installed: run the same command again once what is said above is mended" >&2
    "$systemctl" stop "$unit" >/dev/null 2>&1 || true
    "$systemctl" disable "$unit" >/dev/null 2>&1 || true
    rm -f -- "$unit_file"
    "$systemctl" daemon-reload >/dev/null 2>&1 || true
    status=1
  fi
  if [ "$status" -ne 0 ] && [ -n "$stopped" ] && [ -n "$was_running" ] && [ "$(unit_state LoadState)" = loaded ] &&
    [ "$(unit_state ActiveState)" != active ]; then
    "$systemctl" start "$unit" >/dev/null 2>&1 || true
  fi
  exit "$status"
}

install_kestrova() {
  if [ "$(unit_state LoadState)" = loaded ]; then
    die "the service $unit is installed already; upgrade it with scripts/install.sh --upgrade"
  fi
  local ids=
  if id -u -- "$account" >/dev/null 2>&1; then
    [ "$(id -u -- "$account")" != 0 ] || die "the account $account is root: the service runs as a system account of its own, never as root"
    ids=$(id -u -- "$account"):$(id -g -- "$account")
  else
    [ -n "$as_root" ] || die "the account $account does not exist; making it needs root"
  fi
  [ -z "$as_root" ] || refuse_what_the_account_cannot_reach "$ids" "$account"
  build_programs
  guard_unit=1
  local made=
  if [ -z "$ids" ]; then
    useradd --system --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin "$account"
    ids=$(id -u -- "$account"):$(id -g -- "$account")
    made=1
    say "system account $account made (its home /nonexistent)"
  fi
  [ -n "$as_root" ] || ids=
  if needs_laying_out; then
    lay_out_anew "$ids"
  fi
  copy_programs "$folder"
  say "programs installed in $folder: ${names[*]}"
  if [ -n "$made" ]; then
    rm -f -- "$account_made"
    printf '%s\n' "$account" >"$account_made"
  fi
  local name
  if name=$(home_to_change); then change_home "$name"; fi
  if [ -L "$data" ] || { [ -e "$data" ] && [ ! -d "$data" ]; }; then
    die "$data is $(entry_kind "$data"), not a folder: remove it, then run the same command again"
  fi
  [ -d "$data" ] || make_data_folder "$ids"
  # The data folder is the account's, and so is what root left there (a database put in place by hand,
  # a restored copy); the database and its key file become the account's from any owner. What else
  # lies in it stays whose it is.
  [ -z "$as_root" ] || give_data "$ids" Kestrova.mdb Kestrova.mdb-wal Kestrova.mdb-shm Kestrova.key
  if [ -f "$data/Kestrova.mdb" ]; then
    # A database put in place by hand keeps no mode it came with: the service's account alone writes
    # it, as KestrovaDb makes it, and its key file is the account's alone. The modes are set as the
    # account, so that no link there leads a change elsewhere.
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
  local kind ids='' name=''
  kind=$(layout)
  [ "$kind" != none ] || die "no installation in $folder (no Kestrova.mdb in $data, nor in $folder)"
  if [ -n "$as_root" ] && ids=$(installation_account); then
    refuse_what_the_account_cannot_reach "$ids" "$(user_name "${ids%%:*}")"
  fi
  build_programs
  if [ -n "$as_root" ] && [ -z "$ids" ]; then
    die "nothing in $folder says which account runs the service (the folder, its data and the database are root's," \
      "and the unit names no other): give the data folder to the service's account (chown ACCOUNT: $data), then run the same command again"
  fi
  guard_unit=1
  # An installation to be laid out anew (needs_laying_out) is laid out so first, its service stopped: the
  # programs of this checkout become root's there, the data the account's in DIR/data, and the unit
  # follows. So is one whose account's home is to change. KestrovaUpg then installs and starts the
  # service.
  local relaid=''
  needs_laying_out && relaid=1
  name=$(home_to_change) || true
  if [ -n "$relaid" ] || [ -n "$name" ]; then
    [ "$(unit_state ActiveState)" != active ] || was_running=1
    if [ "$(unit_state LoadState)" = loaded ]; then
      "$systemctl" stop "$unit" || die "the service $unit could not be stopped to lay the installation out anew or give its account another home"
    fi
    stopped=1
  fi
  if [ -n "$relaid" ]; then
    lay_out_anew "$ids"
    copy_programs "$folder"
  fi
  [ -z "$name" ] || change_home "$name"
  # The data folder and what of root's lies in it are the account's (a run cut short, or a release
  # before that ran the service as root, may have left them root's).
  [ -z "$as_root" ] || give_data "$ids"
  if [ -n "$relaid" ] && [ "$(unit_state LoadState)" = loaded ]; then
    KESTROVA_HOME=$data "$folder/KestrovaSrv" -install_noMsg ||
      die "the unit could not be written for the data in $data: run the same command again"
  fi
  # The new programs wait in a folder of root's (the data folder has a Temp/ of its own).
  copy_programs "$folder/Temp"
  # The programs that differ from the installed ones: KestrovaUpg replaces them (on a current database
  # too, without a migration).
  local changed=()
  for name in "${names[@]}"; do
    cmp -s "$folder/Temp/$name" "$folder/$name" || changed+=("$name")
  done
  if [ ${#changed[@]} -eq 1 ]; then
    say "the new programs are in $folder/Temp (${changed[0]} differs from the installed one); KestrovaUpg installs them"
  elif [ ${#changed[@]} -gt 1 ]; then
    say "the new programs are in $folder/Temp (${changed[*]} differ from the installed ones); KestrovaUpg installs them"
  elif [ -n "$relaid" ]; then
    say "the programs of this checkout are installed in $folder in place of the old ones (${names[*]});" \
      "KestrovaUpg upgrades an older database and installs the service again"
  else
    say "the programs in $folder are those of this checkout already; KestrovaUpg upgrades an older database and installs the service again"
  fi
  # On the terminal, without asking: the windows need a display, and the question was asked by this call.
  # Its standard output is shown as it comes and kept for its last line, which names what it replaced.
  local status
  upg_out=$(mktemp)
  set +e
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u KESTROVA_HOME "$folder/Temp/KestrovaUpg" "$folder" </dev/null |
    tee "$upg_out"
  status=${PIPESTATUS[0]}
  set -e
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
  # After laying the installation out anew, this script has put the programs in place itself.
  local replaced
  replaced=$(sed -n 's/^KestrovaUpg: program files replaced: //p' "$upg_out" | tail -n 1)
  if [ -n "$relaid" ]; then
    if [ -n "$replaced" ] && [ "$replaced" != none ]; then replaced=" and KestrovaUpg $replaced"; else replaced=; fi
    say "upgraded: laid out anew, ${names[*]} of this checkout installed in place of the old programs by this" \
      "script$replaced; the service $unit is installed and started"
  elif [ -n "$replaced" ] && [ "$replaced" != none ]; then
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
    rm -f -- "$unit_file"
    "$systemctl" daemon-reload || true
    say "the service $unit is removed"
  fi
  local kept=$data
  [ "$(layout)" != before ] || kept=$folder
  say "kept: $folder with the database $kept/Kestrova.mdb and its key file $kept/Kestrova.key"
  # Only an account that the install made for this folder, and that still owns its data, is the folder's own.
  local owner made
  owner=$(stat -c %U "$kept" 2>/dev/null || echo root)
  made=$(made_account)
  if [ -n "$made" ] && [ "$made" = "$owner" ]; then
    say "to remove them too: rm -rf '$folder'; userdel $owner"
  else
    say "to remove them too: rm -rf '$folder'"
  fi
}

[ "$mode" = uninstall ] || trap finish EXIT
case "$mode" in
  install) install_kestrova ;;
  upgrade) upgrade_kestrova ;;
  uninstall) uninstall_kestrova ;;
esac
