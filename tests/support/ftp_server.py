#!/usr/bin/python3
"""An FTP server for the upload tests (pyftpdlib), on 127.0.0.1 and a free port below 32768, or above
32767 with --high-port (printed as "PORT <n>"; upload settings keep the port in a 16-bit column, where a
port above 32767 is stored as its negative twin).

One user (--user, --password) with full rights in --root; with --anonymous also the anonymous login
(any password) with the same rights there. Every command it receives is noted in
<events> as one line (the password as "PASS ***"). With --stall-stor N every STOR is answered only N
seconds later, while the server goes on serving other connections. With --never-confirm-stor a STOR
is answered "150", its data is taken, and the "226" that should follow never comes."""
import argparse
import logging
import random
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", required=True)
    ap.add_argument("--password", required=True)
    ap.add_argument("--events", required=True)
    ap.add_argument("--stall-stor", type=float, default=0)
    ap.add_argument("--high-port", action="store_true")
    ap.add_argument("--anonymous", action="store_true")
    ap.add_argument("--never-confirm-stor", action="store_true")
    a = ap.parse_args()
    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)

    authorizer = DummyAuthorizer()
    authorizer.add_user(a.user, a.password, a.root, perm="elradfmwMT")
    if a.anonymous:
        authorizer.add_anonymous(a.root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(a.events, "a", encoding="utf-8") as f:
                f.write(("PASS ***" if cmd == "PASS" else line) + "\n")
            super().pre_process_command(line, cmd, arg)

        def ftp_STOR(self, file, mode="w"):
            if a.stall_stor > 0:
                self.ioloop.call_later(a.stall_stor, FTPHandler.ftp_STOR, self, file, mode)
                return None
            return super().ftp_STOR(file, mode)

    class NeverConfirming(DTPHandler):
        def close(self):
            if self.receive:
                self._resp = None  # the upload's data arrived; its confirmation stays unsaid
            super().close()

    if a.never_confirm_stor:
        Handler.dtp_handler = NeverConfirming
    Handler.authorizer = authorizer
    Handler.banner = "Kestrova test FTP server ready."
    Handler.auth_failed_timeout = 0.1
    Handler.permit_privileged_ports = True
    rng = random.SystemRandom()
    low, high = (32768, 65535) if a.high_port else (20000, 32767)
    for attempt in range(200):
        try:
            server = FTPServer(("127.0.0.1", rng.randint(low, high)), Handler)
            break
        except OSError:
            if attempt == 199:
                raise
    print(f"PORT {server.address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
