#!/usr/bin/env bash
# Captures the datagrams that the net-snmp command-line tools send, one fixture per message
# (NAME.hex here and NAME.bin in the fuzzer's seed corpus), on 127.0.0.1 only.
# The fixtures are checked in; run this again only to refresh them (request ids will change,
# so the expectations in tests/platform/snmp/codec_test.cpp must follow).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
corpus=$(cd "$here/../../.." && pwd)/fuzz/corpus/snmp
mkdir -p "$corpus"
export MIBS="" SNMP_PERSISTENT_DIR=$(mktemp -d)
trap 'rm -rf "$SNMP_PERSISTENT_DIR"' EXIT
py=/usr/bin/python3

# capture NAME TOOL ARGS... ("@" in the arguments becomes 127.0.0.1:PORT)
capture() {
  local name=$1; shift
  local out; out=$(mktemp)
  $py - "$out" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".port", "w").write(str(s.getsockname()[1]))
s.settimeout(5)
data, _ = s.recvfrom(65535)
open(sys.argv[1], "wb").write(data)
PY
  local pid=$!
  while [ ! -s "$out.port" ]; do sleep 0.05; done
  local port; port=$(cat "$out.port")
  local args=()
  for a in "$@"; do args+=("${a//@/127.0.0.1:$port}"); done
  "${args[@]}" >/dev/null 2>&1 || true
  wait "$pid"
  cp "$out" "$corpus/$name.bin"
  od -An -v -tx1 "$out" | tr -d ' \n' | fold -w 64 > "$here/$name.hex"
  echo >> "$here/$name.hex"
  rm -f "$out" "$out.port"
  echo "captured $name ($(stat -c %s "$corpus/$name.bin") bytes)"
}

q=(-r0 -t1)
capture get_v1        snmpget -v1 -c public "${q[@]}" @ 1.3.6.1.2.1.1.1.0 1.3.6.1.2.1.1.3.0
capture get_v2c       snmpget -v2c -c public "${q[@]}" @ 1.3.6.1.2.1.1.1.0 1.3.6.1.4.1.6813.1.10.1.1.1.0
capture getnext_v1    snmpgetnext -v1 -c public "${q[@]}" @ 1.3.6.1.2.1.1
capture getnext_v2c   snmpgetnext -v2c -c public "${q[@]}" @ 1.3.6.1.4.1.6813.1.10
capture getbulk_v2c   snmpbulkget -v2c -c public -Cn1 -Cr10 "${q[@]}" @ 1.3.6.1.2.1.1.3 1.3.6.1.2.1.1
capture set_v1        snmpset -v1 -c private "${q[@]}" @ 1.3.6.1.4.1.6813.1.10.1.1.1.0 i 2
capture set_v2c       snmpset -v2c -c private "${q[@]}" @ 1.3.6.1.2.1.1.5.0 s nms-01 \
                        1.3.6.1.4.1.6813.1.10.1.2.1.0 i 1 1.3.6.1.2.1.4.20.1.1.0 a 10.1.2.3 \
                        1.3.6.1.2.1.1.2.0 o 1.3.6.1.4.1.6813.1.10 1.3.6.1.2.1.1.3.0 t 9000 \
                        1.3.6.1.2.1.2.2.1.5.1 u 4294967295 1.3.6.1.2.1.1.4.0 x "00 FF 80"
capture trap_v1       snmptrap -v1 -c public @ 1.3.6.1.4.1.6813.1.10.2 127.0.0.2 6 1 12345 \
                        1.3.6.1.4.1.6813.1.10.1.3.1 s "Duty desk" 1.3.6.1.4.1.6813.1.10.1.3.3 i 2 \
                        1.3.6.1.4.1.6813.1.10.1.3.4 i -1
capture trap_v1_cold  snmptrap -v1 -c public @ 1.3.6.1.4.1.9 10.20.30.40 0 0 4294967295
capture trap_v2c      snmptrap -v2c -c public @ 4200 1.3.6.1.4.1.6813.1.10.2.0.1 \
                        1.3.6.1.6.3.18.1.3.0 a 192.0.2.7 \
                        1.3.6.1.4.1.6813.1.10.1.3.1 s "Duty desk" 1.3.6.1.4.1.6813.1.10.1.3.4 i -2147483648 \
                        1.3.6.1.2.1.2.2.1.10.1 c 4000000000 1.3.6.1.2.1.31.1.1.1.6.1 C 18446744073709551615 \
                        1.3.6.1.2.1.2.2.1.5.1 u 128 1.3.6.1.2.1.1.3.0 t 0 1.3.6.1.2.1.1.2.0 o 0.0 \
                        1.3.6.1.4.1.2021.1.1 U 5 1.3.6.1.4.1.2021.1.2 F 1.5 1.3.6.1.4.1.2021.1.3 n ""
capture inform_v2c    snmpinform -v2c -c public "${q[@]}" @ 100 1.3.6.1.6.3.1.1.5.1 \
                        1.3.6.1.2.1.1.5.0 s "kestrova-test"

# The answer of the real trap daemon to the captured inform.
dir=$(mktemp -d)
printf 'authCommunity log,execute,net public\n' > "$dir/snmptrapd.conf"
port=$($py -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
snmptrapd -f -Lo -C -c "$dir/snmptrapd.conf" "udp:127.0.0.1:$port" >"$dir/log" 2>&1 &
tpid=$!
$py - "$corpus/inform_v2c.bin" "$port" "$corpus/response_v2c.bin" <<'PY'
import socket, sys, time
msg = open(sys.argv[1], "rb").read()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
for _ in range(25):  # the daemon needs a moment to bind
    s.sendto(msg, ("127.0.0.1", int(sys.argv[2])))
    try:
        data, _ = s.recvfrom(65535)
        open(sys.argv[3], "wb").write(data)
        break
    except socket.timeout:
        time.sleep(0.1)
else:
    sys.exit("no answer from snmptrapd")
PY
kill "$tpid"; wait "$tpid" || true
rm -rf "$dir"
od -An -v -tx1 "$corpus/response_v2c.bin" | tr -d ' \n' | fold -w 64 > "$here/response_v2c.hex"
echo >> "$here/response_v2c.hex"
echo "captured response_v2c"
