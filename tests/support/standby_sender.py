#!/usr/bin/python3
"""A sender on the standby link, as a primary (or someone on its address) would be: connects from
--bind to --to:--port, sends the header for the archive and waits for the standby's answer ("OK",
CR LF, its challenge, CR LF). If the answer is "OK", it sends the archive and then the code: with
--key, the code over the header, the archive and the challenge under that key file, as a primary
computes it (HMAC-SHA-512/256 under a BLAKE2b-derived subkey, as libsodium's crypto_kdf derives it);
without, none. Then it closes and prints the answer's first line.

--record FILE keeps every byte it sent (header, archive, code) in FILE; --replay FILE sends such a
recording again as it stands: its header, and after the answer the rest, whatever the challenge.

--drip SECONDS announces --announce bytes and, after an "OK", sends one zero byte every SECONDS until
the standby closes the connection (at most --drip-limit seconds); it prints the answer's first line
and then "closed after <n> bytes" (or "still open after <n> bytes" when the limit ended it)."""
import argparse
import hashlib
import hmac
import socket
import struct
import sys
import time

LINK_SUBKEY_ID = 1
LINK_CONTEXT = b"KsLink01"


def link_code(key_file, header, archive, challenge):
    key = open(key_file, "rb").read()
    subkey = hashlib.blake2b(b"", digest_size=32, key=key, salt=struct.pack("<Q", LINK_SUBKEY_ID) + bytes(8),
                             person=LINK_CONTEXT + bytes(8)).digest()
    return hmac.new(subkey, header + archive + challenge, hashlib.sha512).digest()[:32]


def read_answer(s):
    answer = b""
    while answer.count(b"\r\n") < 2 and len(answer) < 256:
        chunk = s.recv(256)
        if not chunk:
            break
        answer += chunk
    return answer


def drip(s, interval, limit):
    """One byte every `interval` seconds until the standby closes; the bytes sent and whether it closed."""
    sent = 0
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            s.sendall(b"\0")
            sent += 1
            s.settimeout(interval)
            if not s.recv(256):  # the standby sends nothing after its answer: this is its close
                return sent, True
        except socket.timeout:
            continue
        except OSError:
            return sent, True
    return sent, False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--archive")
    p.add_argument("--key")
    p.add_argument("--record")
    p.add_argument("--replay")
    p.add_argument("--drip", type=float)
    p.add_argument("--announce", type=int)
    p.add_argument("--drip-limit", type=float, default=600)
    a = p.parse_args()
    if a.drip:
        header = b"Kestrova.zip---%d\r\n" % a.announce
    elif a.replay:
        recorded = open(a.replay, "rb").read()
        end = recorded.index(b"\r\n") + 2
        header, rest = recorded[:end], recorded[end:]
    else:
        archive = open(a.archive, "rb").read()
        header = b"Kestrova.zip---%d\r\n" % len(archive)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(60)  # the shared wait limit of the tests, for the standby's answer
    s.bind((a.bind, 0))
    s.connect((a.to, a.port))
    s.sendall(header)
    answer = read_answer(s)
    lines = answer.split(b"\r\n")
    if a.drip:
        print(lines[0].decode("ascii", "replace"), flush=True)
        if lines[0] == b"OK":
            sent, closed = drip(s, a.drip, a.drip_limit)
            print(("closed after %d bytes" if closed else "still open after %d bytes") % sent, flush=True)
        s.close()
        return 0
    if lines[0] == b"OK":
        if not a.replay:
            code = link_code(a.key, header, archive, lines[1]) if a.key else b""
            rest = archive + code
        s.sendall(rest)
        if a.record:
            open(a.record, "wb").write(header + rest)
    s.close()
    print(lines[0].decode("ascii", "replace"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
