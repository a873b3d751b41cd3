# Sends COUNT defined SNMPv2c traps (community "public") at RATE a second, each to every PORT of
# 127.0.0.1 in turn, so that the receivers of a benchmark take the same stream at the same time. Trap
# i carries the identifier 1.3.6.1.4.1.99999.0.<1 + i % 10> and one variable, 1.3.6.1.4.1.99999.1.1,
# whose value is TEXT with "%d" replaced by i.
# Usage: paced_traps.py COUNT RATE TEXT PORT...
import socket
import sys
import time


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
