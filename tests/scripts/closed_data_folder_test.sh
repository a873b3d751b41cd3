#!/usr/bin/env bash
# An installation laid out as scripts/install.sh lays it out (the programs root's in DIR, the data in
# DIR/data, mode 0750, the service's account's), and a third user who runs VexaLog, KestrovaDb migrate
# and the console there, each finding DIR/data by itself: each names the data folder, its owner and the
# command to run instead (setsid -w runuser -u ACCOUNT -- the command as typed </dev/null), exits 1, and nothing in DIR or
# its data is made or changed; so too for an account that only a name service knows, and for a uid that
# none knows, whose refusal gives a command that root then runs as printed. Then root on an installation whose data folder holds no database yet:
# VexaLog and KestrovaSrv say that they looked in the folder data beside them. Root runs the programs
# through setpriv; skipped when not run as root.
# Usage: closed_data_folder_test.sh BIN_DIR   (the folder of VexaLog, KestrovaDb, Kestrova and KestrovaSrv)
set -euo pipefail
bin=$1
if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: gives the data folder to another account and runs programs as a third user: needs root"
  exit 77
fi
setpriv=/usr/bin/setpriv
[ -x "$setpriv" ] || { echo "SKIPPED: $setpriv (util-linux) is missing"; exit 77; }

account_uid=65534 other_uid=1
account=$(id -nu "$account_uid") group=$(id -ng "$account_uid") other=$(id -nu "$other_uid")

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-closed-XXXXXX")
trap 'rm -rf "$work"' EXIT
work=$(realpath "$work")
chmod 0755 "$work"
fail() {
  echo "FAILED: $*"
  exit 1
}

dir=$work/kestrova
mkdir -m 0755 "$dir"
for program in VexaLog KestrovaDb Kestrova KestrovaSrv; do
  install -m 0755 "$bin/$program" "$dir/$program"
done
"$bin/KestrovaDb" create "$dir/data" >/dev/null
chown -R "$account_uid:$account_uid" "$dir/data"
chmod 0750 "$dir/data"
# The third user's own home and state (the console's first-run files go there, not to the machine's).
state=$work/state
mkdir -m 0700 "$state"
chown "$other_uid:$other_uid" "$state"

record() { find "$dir" -printf '%p %u %g %m %s %T@\n' | sort; }
before=$(record)

shut_out="$other may not enter the folder $dir/data, which belongs to $account (mode 0750, group $group)"
run_as="run this program as $account or as root (as root: setsid -w runuser -u $account -- "
# program|the command as the refusal gives it|its arguments, one a field
cases=(
  "VexaLog|$dir/VexaLog -p 1 -n r1 -m 'fan failed'|-p|1|-n|r1|-m|fan failed"
  "KestrovaDb|$dir/KestrovaDb migrate $dir|migrate|$dir"
  "Kestrova|$dir/Kestrova"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -a f <<<"$case"
  program=${f[0]} command=${f[1]}
  args=("${f[@]:2}")
  status=0
  # Bounded: a console that went on would wait in a message box for an answer.
  (cd "$state" && timeout -k 5 60 "$setpriv" --reuid="$other_uid" --regid="$other_uid" --clear-groups \
    env -i PATH=/usr/bin:/bin HOME="$state" XDG_CONFIG_HOME="$state" XDG_CACHE_HOME="$state" \
    XDG_DATA_HOME="$state" XDG_RUNTIME_DIR="$state" QT_QPA_PLATFORM=offscreen \
    "$dir/$program" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null) || status=$?
  [ "$status" = 1 ] || fail "$program run by $other: exit status $status, not 1; stderr: $(cat "$work/err")"
  grep -q -F -e "$shut_out: $run_as$command </dev/null)" "$work/err" ||
    fail "$program run by $other does not say whose the folder is and whom to run it as: $(cat "$work/err")"
  [ "$(record)" = "$before" ] || fail "$program run by $other changed the installation: $(diff <(echo "$before") <(record) || true)"
done

# The data folder of an account that only a name service knows (as LDAP or sssd would give it; here the
# name services' wrapper with files of its own), then of a uid that none knows: the refusal names the
# account by the system's look-up, and for the unknown uid gives a command that runuser could not take,
# which root then runs as printed: VexaLog writes its line as that uid.
wrapper=/usr/lib/x86_64-linux-gnu/libnss_wrapper.so
[ -f "$wrapper" ] || fail "$wrapper (libnss-wrapper, scripts/packages/tests.txt) is missing"
service_uid=4100123 unknown_uid=4100999
for uid in "$service_uid" "$unknown_uid"; do
  ! getent passwd "$uid" >/dev/null || fail "uid $uid is known here already"
done
printf '%s\n' "root:x:0:0:root:/root:/bin/sh" "$other:x:$other_uid:$other_uid::/:/bin/sh" \
  "ldapsrv:x:$service_uid:$service_uid::/nonexistent:/usr/sbin/nologin" >"$work/passwd"
printf '%s\n' "root:x:0:" "$(id -ng "$other_uid"):x:$other_uid:" "ldapgrp:x:$service_uid:" \
  "ldapops:x:4100124:ldapsrv" >"$work/group"
name_services=(LD_PRELOAD="$wrapper" NSS_WRAPPER_PASSWD="$work/passwd" NSS_WRAPPER_GROUP="$work/group")
for uid in "$service_uid" "$unknown_uid"; do
  chown -R "$uid:$uid" "$dir/data"
  before=$(record)
  status=0
  (cd "$state" && timeout -k 5 60 "$setpriv" --reuid="$other_uid" --regid="$other_uid" --clear-groups \
    env -i PATH=/usr/bin:/bin "${name_services[@]}" "$dir/VexaLog" -p 1 -n r1 -m x >"$work/out" 2>"$work/err" \
    </dev/null) || status=$?
  [ "$status" = 1 ] || fail "VexaLog on the folder of uid $uid: exit status $status, not 1: $(cat "$work/err")"
  [ "$(record)" = "$before" ] || fail "VexaLog run by $other changed the folder of uid $uid"
  if [ "$uid" = "$service_uid" ]; then
    grep -q -F -e "$other may not enter the folder $dir/data, which belongs to ldapsrv (mode 0750, group ldapgrp): run this program as ldapsrv or as root (as root: setsid -w runuser -u ldapsrv -- $dir/VexaLog -p 1 -n r1 -m x </dev/null)" \
      "$work/err" || fail "the account that only a name service knows is not named: $(cat "$work/err")"
    continue
  fi
  printed="setsid -w setpriv --reuid=$uid --regid=$uid --clear-groups -- $dir/VexaLog -p 1 -n r1 -m x </dev/null"
  grep -q -F -e "which belongs to uid $uid (mode 0750, group gid $uid): run this program as uid $uid or as root (as root: $printed)" \
    "$work/err" || fail "the refusal gives no command for a uid no name service knows: $(cat "$work/err")"
  (cd "$state" && timeout -k 5 60 sh -c "$printed" >"$work/out" 2>"$work/err" </dev/null) ||
    fail "the printed command failed: $printed: $(cat "$work/err")"
  [ "$(stat -c %u "$dir/data/Event.log")" = "$uid" ] || fail "the printed command did not write as uid $uid"
done
chown -R "$account_uid:$account_uid" "$dir/data"

# A data folder without its database: where each looked, in its own words.
mv "$dir/data" "$work/data.kept"
mkdir -m 0750 "$dir/data"
looked=(
  "VexaLog|no database Kestrova.mdb in the folder $dir/data (the folder data beside VexaLog, as neither --home nor KESTROVA_HOME is given)|-p|1|-n|r1|-m|x"
  "KestrovaSrv|Hint: the program folder $dir/data (the folder data beside KestrovaSrv: KESTROVA_HOME is not set) holds no Kestrova.mdb"
)
for case in "${looked[@]}"; do
  IFS='|' read -r -a f <<<"$case"
  program=${f[0]} said=${f[1]}
  args=("${f[@]:2}")
  status=0
  (cd "$state" && timeout -k 5 60 env -u KESTROVA_HOME KESTROVA_SYSLOG_SOCKET="$work/no-syslog" \
    KESTROVA_EVENTLOG_FILE= "$dir/$program" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null) || status=$?
  [ "$status" = 1 ] || fail "$program on a data folder without its database: exit status $status, not 1: $(cat "$work/err")"
  grep -q -F -e "$said" "$work/err" || fail "$program does not say it looked in the folder data beside it: $(cat "$work/err")"
done
echo "VexaLog, KestrovaDb and the console run by $other on the data folder of $account: told whom to run them as"
