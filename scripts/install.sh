#!/usr/bin/env bash
# Installs Kestrova as a service, upgrades such an installation, or removes its service (docs/install.md):
#   scripts/install.sh [--folder DIR] [--account NAME]   install into DIR (default /opt/kestrova), run by
#                                                       the system account NAME (default kestrova)
#   scripts/install.sh --upgrade [--folder DIR]          the programs of this checkout into DIR/Temp/, then
#                                                       KestrovaUpg DIR
#   scripts/install.sh --uninstall [--folder DIR]        stop and remove the service; the folder stays
# --programs BIN takes the programs from BIN (built before) instead of building them; --help prints the
# usage and does nothing else.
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
  (none)          install into DIR and start the service kestrova.service, run by the system account NAME
                  (made when it does not exist); a database already in DIR is kept
  --upgrade       put the programs into DIR/Temp/ and run KestrovaUpg DIR: the programs replaced, an older
                  database migrated, the service installed again and started
  --uninstall     stop and remove the service; DIR with its database and key file stays
  --folder DIR    the program folder (default /opt/kestrova)
  --account NAME  the system account that owns DIR and runs the service (default kestrova)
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
systemctl=${KESTROVA_SYSTEMCTL:-systemctl}
unit=kestrova.service
names=(KestrovaSrv KestrovaDb VexaLog KestrovaUpg Kestrova)
# Names the system account that the install made for the folder (and only such an account): the
# uninstall advises removing no other.
account_made=$folder/.install-account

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

# Copies the programs into a folder (each replaced whole: written beside, then renamed).
copy_programs() {
  local into=$1 name
  mkdir -p "$into"
  for name in "${names[@]}"; do
    install -m 0755 "$programs/$name" "$into/.$name.new"
    mv -f "$into/.$name.new" "$into/$name"
  done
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
    [ "$(id -u)" -eq 0 ] || die "the account $account does not exist; making it needs root"
  fi
  build_programs
  copy_programs "$folder"
  say "programs installed in $folder"
  if [ -f "$folder/Kestrova.mdb" ]; then
    # A database put in place by hand (a restored copy) keeps the mode it came with: the service's
    # account alone writes it, as KestrovaDb makes it, and its key file is the account's alone.
    chmod 0640 "$folder/Kestrova.mdb"
    [ ! -f "$folder/Kestrova.key" ] || chmod 0600 "$folder/Kestrova.key"
    say "the database $folder/Kestrova.mdb is kept (mode 0640)"
  else
    "$folder/KestrovaDb" create "$folder"
  fi
  if ! id -u "$account" >/dev/null 2>&1; then
    useradd --system --home-dir "$folder" --no-create-home --shell /usr/sbin/nologin "$account"
    printf '%s\n' "$account" >"$account_made"
    say "system account $account made"
  fi
  chown -R "$account:" "$folder"
  # The server writes its own unit: run as the owner of the folder, with the right to the low ports.
  KESTROVA_HOME=$folder "$folder/KestrovaSrv" -install
  "$systemctl" start "$unit"
  await_running || die "the service did not start; see: journalctl -u kestrova (and $folder/Debug)"
  say "the service $unit runs as $account on $folder"
}

upgrade_kestrova() {
  [ -f "$folder/Kestrova.mdb" ] || die "no installation in $folder (no Kestrova.mdb)"
  build_programs
  copy_programs "$folder/Temp"
  chown -R "$(stat -c %u:%g "$folder")" "$folder/Temp"  # the server uses Temp/ too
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
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$folder/Temp/KestrovaUpg" "$folder" </dev/null | tee "$upg_out"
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
  else
    # KestrovaUpg stops the service before it removes it (KestrovaSrv -uninstall would find its folder
    # taken by the running server).
    "$folder/KestrovaUpg" -uninstall || die "the service could not be removed"
    say "the service $unit is removed"
  fi
  say "kept: $folder with the database Kestrova.mdb and its key file Kestrova.key"
  # Only an account that the install made for this folder, and that still owns it, is the folder's own.
  local owner made=
  owner=$(stat -c %U "$folder" 2>/dev/null || echo root)
  [ ! -f "$account_made" ] || made=$(head -n 1 "$account_made")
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
