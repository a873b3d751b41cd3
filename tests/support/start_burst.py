#!/usr/bin/python3
"""Sends numbered SNMPv2c traps and syslog messages (UDP and TCP) to a server that is starting, each
kind only once the server's socket for it is bound or listening (read from /proc/net, so the server
is never raced for its port). Runs until --stop-file exists (at most 120 s), then prints one line per
item sent: "trap 7", "udp 3", "tcp 12"."""
import argparse
import os
import socket
import sys
import time


def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(n):
    return tlv(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True))


def oid(text):
    parts = [int(p) for p in text.split(".")]
    out = bytes([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.insert(0, 0x80 | (p & 0x7F))
            p >>= 7
        out += bytes(chunk)
    return tlv(0x06, out)


def trap(community, request_id, text):
    binds = (tlv(0x30, oid("1.3.6.1.2.1.1.3.0") + tlv(0x43, (1234).to_bytes(2, "big")))
             + tlv(0x30, oid("1.3.6.1.6.3.1.1.4.1.0") + oid("1.3.6.1.4.1.99999.0.1"))
             + tlv(0x30, oid("1.3.6.1.4.1.99999.1") + tlv(0x04, text.encode())))
    pdu = tlv(0xA7, integer(request_id) + integer(0) + integer(0) + tlv(0x30, binds))
    return tlv(0x30, integer(1) + tlv(0x04, community.encode()) + pdu)


def bound(port, proto):
    """True when something on this machine has the port bound (UDP) or listening (TCP) on 127.0.0.1."""
    want = "0100007F:%04X" % port
    with open("/proc/net/" + proto) as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == want and (proto == "udp" or fields[3] == "0A"):
                return True
    return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--trap-port", type=int, required=True)
    p.add_argument("--udp-port", type=int, required=True)
    p.add_argument("--tcp-port", type=int, required=True)
    p.add_argument("--community", default="public")
    p.add_argument("--stop-file", required=True)
    p.add_argument("--interval", type=float, default=0.05)
    a = p.parse_args()
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tcp = None
    sent = []
    counts = {"trap": 0, "udp": 0, "tcp": 0}
    end = time.monotonic() + 120
    while not os.path.exists(a.stop_file) and time.monotonic() < end:
        if bound(a.trap_port, "udp"):
            counts["trap"] += 1
            n = counts["trap"]
            out.sendto(trap(a.community, n, "start-trap-%d" % n), ("127.0.0.1", a.trap_port))
            sent.append("trap %d" % n)
        if bound(a.udp_port, "udp"):
            counts["udp"] += 1
            n = counts["udp"]
            out.sendto(b"<9>burst: start-udp-%d" % n, ("127.0.0.1", a.udp_port))
            sent.append("udp %d" % n)
        if tcp is None and bound(a.tcp_port, "tcp"):
            tcp = socket.create_connection(("127.0.0.1", a.tcp_port), timeout=5)
        if tcp is not None:
            counts["tcp"] += 1
            n = counts["tcp"]
            tcp.sendall(b"<9>burst: start-tcp-%d\n" % n)
            sent.append("tcp %d" % n)
        time.sleep(a.interval)
    if tcp is not None:
        tcp.close()
    print("\n".join(sent))
    return 0


if __name__ == "__main__":
    sys.exit(main())
