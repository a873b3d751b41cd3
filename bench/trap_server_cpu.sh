#!/usr/bin/env bash
# CPU time of a running KestrovaSrv per trap at an ordinary rate. A program folder made by KestrovaDb
# create: the trap receiver on a free port of 127.0.0.1, ten trap definitions, a check every 5 s
# (at 50 traps a second the default 10 s would bring 500 traps to a check, beyond the 300 it takes).
# The server is left idle for as long as the traps take (its baseline), then TRAPS
# defined SNMPv2c traps (one of the ten each, a variable binding each) are sent at RATE a second.
# CPU time is the process's user plus system time from /proc/<pid>/stat (in clock ticks), and the
# time on a CPU of its threads from /proc/<pid>/task/*/schedstat (in nanoseconds), read before the
# traps and once every trap is in the event log; the idle time of as long a window is taken off.
# Usage: bench/trap_server_cpu.sh BIN_DIR [TRAPS [RATE]]   (BIN_DIR holds KestrovaSrv and KestrovaDb)
# With PERF_DATA=<file> set, perf records the server while the traps come (not counted in the figures,
# though perf's own work on the machine may add to them).
set -euo pipefail
bin=$(cd "$1" && pwd)
traps=${2:-1000}
rate=${3:-50}

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-trapcpu-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill -KILL "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=tests/support/script_helpers.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/script_helpers.sh"

fail() {
  echo "FAILED: $*" >&2
  for f in "$work"/events.txt "$work"/srv.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}


# User plus system time of the server so far, in clock ticks.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$server_pid/stat"; }
# Time on a CPU of the server's threads so far, in nanoseconds.
cpu_ns() { cat "/proc/$server_pid"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%.0f", s }'; }
clk_tck=$(getconf CLK_TCK)
now() { date +%s.%N; }

home=$work/home
"$bin/KestrovaDb" create "$home" >/dev/null || fail "KestrovaDb create"
trap_port=$(free_udp_port)
[ -n "$trap_port" ] || fail "no free UDP port"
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

KESTROVA_HOME=$home KESTROVA_EVENTLOG_FILE=$work/events.txt "$bin/KestrovaSrv" >"$work/srv.out" 2>"$work/srv.err" &
server_pid=$!
listening() {
  grep -q '^I \[101\]' "$work/events.txt" 2>/dev/null &&
    sqlite3 "$home/Kestrova.mdb" 'SELECT "Status" FROM "Event_SNMP_TrapServer"' 2>/dev/null |
    grep -q 'Trap Server Started'
}
wait_for 300 listening || fail "KestrovaSrv did not start"
sleep $((interval + 2))  # past the start and its first check

window=$(awk -v n="$traps" -v r="$rate" 'BEGIN { printf "%.3f", n / r }')
idle_before=$(cpu_ticks)
idle_ns_before=$(cpu_ns)
t0=$(now)
sleep "$window"
idle_ticks=$(($(cpu_ticks) - idle_before))
idle_ns=$(($(cpu_ns) - idle_ns_before))
idle_seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')

logged() {
  sqlite3 "$home/Kestrova.mdb" "SELECT COUNT(*) FROM \"LogFiles_Event\" WHERE \"Message\" LIKE 'paced %'" 2>/dev/null
}
perf_pid=
if [ -n "${PERF_DATA:-}" ]; then
  perf record -g -p "$server_pid" -o "$PERF_DATA" >/dev/null 2>&1 &
  perf_pid=$!
fi
busy_before=$(cpu_ticks)
busy_ns_before=$(cpu_ns)
t0=$(now)
/usr/bin/python3 - "$trap_port" "$traps" "$rate" <<'EOF' || fail "the sender failed"
import socket, sys, time

def tlv(tag, body):
    n = len(body)
    if n < 0x80:
        head = bytes([n])
    else:
        size = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(size)]) + size
    return bytes([tag]) + head + body

def integer(v, tag=0x02):
    return tlv(tag, v.to_bytes(max(1, (v.bit_length() + 8) // 8), "big", signed=True))

def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytes([40 * parts[0] + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(chunk)
    return tlv(0x06, body)

def trap(request_id, n, text):
    binds = (tlv(0x30, oid("1.3.6.1.2.1.1.3.0") + integer(request_id * 2, 0x43))
             + tlv(0x30, oid("1.3.6.1.6.3.1.1.4.1.0") + oid("1.3.6.1.4.1.99999.0.%d" % n))
             + tlv(0x30, oid("1.3.6.1.4.1.99999.1.1") + tlv(0x04, text.encode())))
    pdu = tlv(0xA7, integer(request_id) + integer(0) + integer(0) + tlv(0x30, binds))
    return tlv(0x30, integer(1) + tlv(0x04, b"public") + pdu)

port, count, rate = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
for i in range(count):
    delay = start + i / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
    sock.sendto(trap(1000 + i, 1 + i % 10, "disk %d at 91%%" % i), ("127.0.0.1", port))
EOF
all_logged() { [ "$(logged)" = "$traps" ]; }
wait_for_seconds() {
  local seconds=$1
  shift
  for ((i = 0; i < seconds; i++)); do
    "$@" && return 0
    sleep 1
  done
  return 1
}
wait_for_seconds $((interval * 3 + 60)) all_logged || fail "only $(logged) of $traps traps in the event log"
busy_ticks=$(($(cpu_ticks) - busy_before))
busy_ns=$(($(cpu_ns) - busy_ns_before))
busy_seconds=$(awk -v a="$t0" -v b="$(now)" 'BEGIN { print b - a }')
if [ -n "$perf_pid" ]; then
  kill -INT "$perf_pid"
  wait "$perf_pid" || true
fi

awk -v bt="$busy_ticks" -v bn="$busy_ns" -v bs="$busy_seconds" -v it="$idle_ticks" -v in_="$idle_ns" \
    -v is="$idle_seconds" -v hz="$clk_tck" -v n="$traps" -v r="$rate" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" '
BEGIN {
  printf "%d traps at %s/s, all in the event log after %.1f s (load %s)\n", n, r, bs, load
  report("stat (ticks)", bt / hz, it / hz)
  report("schedstat", bn / 1e9, in_ / 1e9)
}
function report(what, busy, idle,    same) {
  same = idle * bs / is
  printf "%-13s server CPU %.3f s with the traps, %.3f s idle in %.1f s (%.3f s for as long)\n", what, busy, idle,
    is, same
  printf "%-13s per trap %.1f us less the idle time, %.1f us in all\n", "", (busy - same) * 1e6 / n, busy * 1e6 / n
}'
