#!/usr/bin/python3
"""A sender on the standby link, as a primary (or someone on its address) would be: connects from
--bind to --to:--port, sends the header for the archive and waits for the standby's answer ("OK",
CR LF, its challenge, CR LF). If the answer is "OK", it sends the archive and then the code: with
--key, the code over the header, the archive and the challenge under that key file, as a primary
computes it (HMAC-SHA-512/256 under a BLAKE2b-derived subkey, as libsodium's crypto_kdf derives it);
without, none. Then it closes and prints the answer's first line.

--record FILE keeps every byte it sent (header, archive, code) in FILE; --replay FILE sends such a
recording again as it stands: its header, and after the answer the rest, whatever the challenge."""
import argparse
import hashlib
import hmac
import socket
import struct
import sys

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


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--archive")
    p.add_argument("--key")
    p.add_argument("--record")
    p.add_argument("--replay")
    a = p.parse_args()
    if a.replay:
        recorded = open(a.replay, "rb").read()
        end = recorded.index(b"\r\n") + 2
        header, rest = recorded[:end], recorded[end:]
    else:
        archive = open(a.archive, "rb").read()
        header = b"Kestrova.zip---%d\r\n" % len(archive)
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(10)
    s.bind((a.bind, 0))
    s.connect((a.to, a.port))
    s.sendall(header)
    answer = read_answer(s)
    lines = answer.split(b"\r\n")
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
