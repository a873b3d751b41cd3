#!/usr/bin/env bash
# CPU time per trap of a running KestrovaSrv and of snmptrapd taking the same stream of traps, and
# their ratio, from one run.
# KestrovaSrv: a program folder made by KestrovaDb create, the trap receiver on a free port of
# 127.0.0.1, ten trap definitions, a check every 5 s (at 50 traps a second the default 10 s would bring
# 500 traps to a check, more than the 300 its trap buffer takes).
# snmptrapd: -f -Lf /dev/null, numeric identifiers (-On), no name look-ups (-n), on a free port of its
# own, with configuration and persistent folders of its own (-C -c <conf>: no configuration of the
# machine is read) and one traphandle for each of the ten trap identifiers; the handler, which
# snmptrapd starts for every trap, appends the trap's text to a file (tee -a), as Kestrova keeps each
# trap as a row of its event log.
# Both are left idle for as long as the traps take (their baselines); then TRAPS defined SNMPv2c traps
# (one of the ten identifiers each, one variable each) are sent at RATE a second, each to both.
# CPU time is user plus system time from /proc/<pid>/stat (clock ticks), for snmptrapd with that of the
# handlers it started and waited for, and for KestrovaSrv also the time on a CPU of its threads from
# /proc/<pid>/task/*/schedstat (nanoseconds); each read before the traps and once every trap is both in
# Kestrova's event log and in the handlers' file, less the idle time of as long a window. The ratio is
# Kestrova's cost (schedstat) over snmptrapd's with its handlers; a second ratio is over snmptrapd's own
# process alone (where starting a handler costs much, as on machines whose process creation is slow,
# the handlers are most of snmptrapd's cost).
# Usage: bench/trap_server_cpu.sh BIN_DIR [TRAPS [RATE]]   (BIN_DIR holds KestrovaSrv and KestrovaDb)
# On a shared machine run it pinned (taskset -c 4,5 bench/trap_server_cpu.sh ...): with two cores or
# more allowed, KestrovaSrv runs on the first half of them and snmptrapd with its handlers on the other
# half, so that neither's work lands in the other's caches and queues. The cores and the load are
# printed with the figures.
# With PERF_DATA=<file> set, perf records the server while the traps come (not counted in the figures,
# though perf's own work on the machine may add to them).
set -euo pipefail
bin=$(cd "$1" && pwd)
traps=${2:-1000}
rate=${3:-50}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-trapcpu-XXXXXX")
server_pid=
trapd_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  if [ -n "$trapd_pid" ]; then kill -KILL "$trapd_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$here/../tests/support/script_helpers.sh"

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/events.txt "$work"/srv.err "$work"/trapd.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}

# User plus system time of the server so far, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$server_pid/stat"; }
# Time on a CPU of the server's threads so far, in nanoseconds.
cpu_ns() { cat "/proc/$server_pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
# User plus system time of snmptrapd and of the handlers it has waited for, in clock ticks.
trapd_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 + $14 + $15 }' "/proc/$trapd_pid/stat"; }
# The same for snmptrapd's own process, without its handlers.
trapd_own_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$trapd_pid/stat"; }
clk_tck=$(getconf CLK_TCK)
now() { date +%s.%N; }
send() { /usr/bin/python3 "$here/paced_traps.py" "$@"; }

# The cores allowed, split in two halves when there are two or more.
cores=$(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status)
read -r -a allowed <<<"$(echo "$cores" | tr ',' '\n' |
  awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) printf "%d ", c }')"
srv_cores=$cores
trapd_cores=$cores
if [ "${#allowed[@]}" -ge 2 ]; then
  half=$((${#allowed[@]} / 2))
  srv_cores=$(IFS=,; echo "${allowed[*]:0:half}")
  trapd_cores=$(IFS=,; echo "${allowed[*]:half}")
fi

home=$work/home
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
trap_port=$(free_udp_port)
trapd_port=$(free_udp_port)
[ -n "$trap_port" ] && [ -n "$trapd_port" ] && [ "$trap_port" != "$trapd_port" ] || fail "no two free UDP ports"
{
  echo 'UPDATE "Event_CheckInterval" SET "CheckInterval" = 5;'
  echo 'UPDATE "Settings_SNMP_Agent" SET "IpAddress" = '"'127.0.0.1'"', "UdpPort" = 0;'
  echo 'UPDATE "Event_SNMP_TrapServer" SET "Enabled" = -1, "IpAddress" = '"'127.0.0.1'"', "UdpPort" = '"$trap_port"','
  echo '  "Community" = '"'public'"', "SkipTrapsNotDef" = 0;'
  for n in $(seq 1 10); do
    echo 'INSERT INTO "Event_SNMP_MibTrap" ("TrapOid", "TrapName", "LogEvent", "Priority", "NodeName", "Message")'
    echo "  VALUES ('1.3.6.1.4.1.99999.0.$n', 'paced$n', -1, '3 - Minor', '\$R', 'paced $n: \$1');"
  done
} | sqlite3 "$home/Kestrova.mdb" || fail "setting up the database"
interval=$(sqlite3 "$home/Kestrova.mdb" 'SELECT "CheckInterval" FROM "Event_CheckInterval"')

KESTROVA_HOME=$home KESTROVA_EVENTLOG_FILE=$work/events.txt taskset -c "$srv_cores" "$bin/KestrovaSrv" \
  >"$work/srv.out" 2>"$work/srv.err" &
server_pid=$!
listening() {
  grep -q -E '^[0-9-]{10} [0-9:]{8} I \[101\]' "$work/events.txt" 2>/dev/null &&
    sqlite3 "$home/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null |
    grep -q 'Trap Server Started'
}
wait_for 300 listening || fail "KestrovaSrv did not start"

# snmptrapd in folders of its own (configuration; persistent state and home, apart, since snmptrapd
# writes its persistent file under the configuration's name), no MIB modules loaded.
trapd_dir=$work/snmptrapd
trapd_state=$work/snmptrapd-state
handled=$work/handled.txt
mkdir -p "$trapd_dir" "$trapd_state"
{
  echo 'authCommunity log,execute,net public'
  for n in $(seq 1 10); do echo "traphandle .1.3.6.1.4.1.99999.0.$n /usr/bin/tee -a $handled"; done
} >"$trapd_dir/snmptrapd.conf"
env MIBS= SNMPCONFPATH="$trapd_dir" SNMP_PERSISTENT_DIR="$trapd_state" HOME="$trapd_state" \
  taskset -c "$trapd_cores" snmptrapd -f -Lf /dev/null -On -n -C -c "$trapd_dir/snmptrapd.conf" "udp:127.0.0.1:$trapd_port" \
  >/dev/null 2>"$work/trapd.err" &
trapd_pid=$!
# Ready once a probe has reached its handler.
probed() { send 1 1 probe "$trapd_port" && sleep 0.2 && grep -q probe "$handled" 2>/dev/null; }
wait_for 300 probed || fail "snmptrapd did not start"
sleep $((interval + 2))  # past Kestrova's start and its first check

window=$(awk -v n="$traps" -v r="$rate" 'BEGIN { printf "%.3f", n / r }')
idle_before=$(cpu_ticks)
idle_ns_before=$(cpu_ns)
idle_trapd_before=$(trapd_ticks)
idle_own_before=$(trapd_own_ticks)
t0=$(now)
sleep "$window"
idle_ticks=$(($(cpu_ticks) - idle_before))
idle_ns=$(($(cpu_ns) - idle_ns_before))
idle_trapd=$(($(trapd_ticks) - idle_trapd_before))
idle_own=$(($(trapd_own_ticks) - idle_own_before))
idle_seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')

logged() {
  sqlite3 "$home/Kestrova.mdb" "SELECT COUNT(*) FROM \"LogFiles_Event\" WHERE \"Message\" LIKE 'paced %'" 2>/dev/null
}
trapd_handled() { grep -c '"disk [0-9]* at 91%"' "$handled" 2>/dev/null || true; }
# Datagrams the kernel dropped on snmptrapd's socket (its receive queue full: it starts a handler for
# each trap and waits for it, so on a busy machine it may fall behind the stream).
trapd_drops() {
  awk -v at="$(printf '0100007F:%04X' "$trapd_port")" '$2 == at { print $NF }' /proc/net/udp
}
perf_pid=
if [ -n "${PERF_DATA:-}" ]; then
  perf record -g -p "$server_pid" -o "$PERF_DATA" >/dev/null 2>&1 &
  perf_pid=$!
fi
busy_before=$(cpu_ticks)
busy_ns_before=$(cpu_ns)
busy_trapd_before=$(trapd_ticks)
busy_own_before=$(trapd_own_ticks)
dropped_before=$(trapd_drops)
t0=$(now)
send "$traps" "$rate" "disk %d at 91%" "$trap_port" "$trapd_port" || fail "the sender failed"
all_kept() { [ "$(logged)" = "$traps" ] && [ $(($(trapd_handled) + $(trapd_drops) - dropped_before)) -ge "$traps" ]; }
wait_for_seconds() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds; i++)); do
    "$@" && return 0
    sleep 1
  done
  return 1
}
wait_for_seconds $((interval * 3 + 240)) all_kept ||
  fail "$(logged) of $traps traps in the event log, $(trapd_handled) handled by snmptrapd"
trapd_kept=$(trapd_handled)
busy_ticks=$(($(cpu_ticks) - busy_before))
busy_ns=$(($(cpu_ns) - busy_ns_before))
busy_trapd=$(($(trapd_ticks) - busy_trapd_before))
busy_own=$(($(trapd_own_ticks) - busy_own_before))
busy_seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
if [ -n "$perf_pid" ]; then
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi

awk -v bt="$busy_ticks" -v bn="$busy_ns" -v bs="$busy_seconds" -v it="$idle_ticks" -v in_="$idle_ns" \
    -v is="$idle_seconds" -v dt="$busy_trapd" -v di="$idle_trapd" -v ot="$busy_own" -v oi="$idle_own" -v hz="$clk_tck" -v n="$traps" -v r="$rate" \
    -v cores="KestrovaSrv $srv_cores, snmptrapd $trapd_cores" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v kept="$trapd_kept" '
BEGIN {
  printf "%d traps at %s/s to each: all in the event log after %.1f s; ", n, r, bs
  if (kept == n) printf "all handled by snmptrapd\n"
  else printf "%d handled by snmptrapd, the rest dropped by its full receive queue\n", kept
  printf "cores: %s; load %s\n", cores, load
  report("Kestrova", "stat (ticks)", bt / hz, it / hz, n)
  ours = report("Kestrova", "schedstat", bn / 1e9, in_ / 1e9, n)
  own = report("snmptrapd", "own process", ot / hz, oi / hz, kept)
  theirs = report("snmptrapd", "+ handlers", dt / hz, di / hz, kept)
  if (theirs > 0) printf "ratio Kestrova / snmptrapd: %.3f (%.1f / %.1f us a trap)\n", ours / theirs, ours, theirs
  if (own > 0) printf "ratio Kestrova / snmptrapd without its handlers: %.3f (%.1f / %.1f us a trap)\n", ours / own, ours, own
}
# The CPU time per trap taken, less the idle time of as long a window.
function report(who, what, busy, idle, taken,    same, each) {
  same = idle * bs / is
  each = taken > 0 ? (busy - same) * 1e6 / taken : 0
  printf "%-9s %-12s CPU %.3f s with the traps, %.3f s idle in %.1f s (%.3f s for as long)\n", who, what, busy,
    idle, is, same
  printf "%-9s %-12s per trap %.1f us less the idle time, %.1f us in all\n", "", "", each,
    (taken > 0 ? busy * 1e6 / taken : 0)
  return each
}'
