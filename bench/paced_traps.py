# Sends COUNT defined SNMPv2c traps (community "public") at RATE a second, each to every PORT of
# 127.0.0.1 in turn, so that the receivers of a benchmark take the same stream at the same time. Trap
# i carries the identifier 1.3.6.1.4.1.99999.0.<1 + i % 10> and one variable, 1.3.6.1.4.1.99999.1.1,
# whose value is TEXT with "%d" replaced by i.
# Usage: paced_traps.py COUNT RATE TEXT PORT...
import os
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from start_burst import integer, oid, tlv  # noqa: E402  (the BER encoders of the tests' trap sender)


def trap(request_id, n, text):
    ticks = request_id * 2
    uptime = tlv(0x43, ticks.to_bytes(max(1, (ticks.bit_length() + 8) // 8), "big"))
    binds = (tlv(0x30, oid("1.3.6.1.2.1.1.3.0") + uptime)
             + tlv(0x30, oid("1.3.6.1.6.3.1.1.4.1.0") + oid("1.3.6.1.4.1.99999.0.%d" % n))
             + tlv(0x30, oid("1.3.6.1.4.1.99999.1.1") + tlv(0x04, text.encode())))
    pdu = tlv(0xA7, integer(request_id) + integer(0) + integer(0) + tlv(0x30, binds))
    return tlv(0x30, integer(1) + tlv(0x04, b"public") + pdu)


def main():
    count, rate, text = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    ports = [int(p) for p in sys.argv[4:]]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    for i in range(count):
        delay = start + i / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        datagram = trap(1000 + i, 1 + i % 10, text.replace("%d", str(i)))
        for port in ports:
            sock.sendto(datagram, ("127.0.0.1", port))


main()
