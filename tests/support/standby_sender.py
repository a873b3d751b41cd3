#!/usr/bin/python3
"""A sender on the standby link, as a primary (or someone on its address) would be: connects from
--bind to --to:--port, sends the header for the archive, waits for the reply and, if it is "OK",
sends the archive and then the bytes of --code (none when not given) and closes. Prints the reply."""
import argparse
import socket
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--to", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--archive", required=True)
    p.add_argument("--code")
    a = p.parse_args()
    archive = open(a.archive, "rb").read()
    code = open(a.code, "rb").read() if a.code else b""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(10)
    s.bind((a.bind, 0))
    s.connect((a.to, a.port))
    s.sendall(b"Kestrova.zip---%d\r\n" % len(archive))
    reply = b""
    while not reply.endswith(b"\r\n"):
        chunk = s.recv(16)
        if not chunk:
            break
        reply += chunk
    if reply == b"OK\r\n":
        s.sendall(archive + code)
    s.close()
    print(reply.decode("ascii", "replace").strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
