#!/usr/bin/python3
"""A mail server for the delivery tests, on 127.0.0.1 and a free port (printed as "PORT <n>"). The
port is at most 32000, the highest the console's mail-server pane accepts (mail server records keep
their port in a 16-bit column). With --port it takes that port (one a test's other peer just gave up),
waiting up to a minute while it is still in use.

Every mail it takes is decoded with Python's own mail parser and written to <out>/mail-<n>.txt as
"key<TAB>value" lines (CR, LF, TAB and backslash escaped). Every RCPT and AUTH is noted in
<out>/events.txt. With --password it offers AUTH LOGIN and CRAM-MD5 for --account; with --reject it
answers every RCPT with that reply; with --hold-from n it takes mail n and those after it (written and
noted "HOLD n") but never answers their data."""
import argparse
import asyncio
import hmac
import os
import random
import secrets
import sys
from email import policy
from email.header import decode_header, make_header
from email.parser import BytesParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING


def esc(text):
    return (text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t"))


class Sink:
    def __init__(self, out, account, password, reject, hold_from):
        self.out, self.account, self.password, self.reject = out, account, password, reject
        self.hold_from = hold_from
        self.count = 0

    def note(self, line):
        with open(os.path.join(self.out, "events.txt"), "a") as f:
            f.write(line + "\n")

    def authenticator(self, server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and data.login.decode() == self.account
              and data.password.decode() == self.password)
        self.note(f"AUTH {mechanism} {'ok' if ok else 'fail'}")
        return AuthResult(success=ok, handled=False)

    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{secrets.token_hex(8)}@kestrova-test>".encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)
        user, _, digest = answer.decode(errors="replace").rpartition(" ")
        expected = hmac.new(self.password.encode(), challenge, "md5").hexdigest()
        ok = user == self.account and hmac.compare_digest(digest, expected)
        self.note(f"AUTH CRAM-MD5 {'ok' if ok else 'fail'}")
        return AuthResult(success=ok, handled=False)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        self.note(f"RCPT {address}")
        if self.reject:
            return self.reject
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        msg = BytesParser(policy=policy.default).parsebytes(envelope.content)
        fields = {
            "mail_from": envelope.mail_from,
            "rcpt_to": ",".join(envelope.rcpt_tos),
            "authenticated": str(bool(session.authenticated)),
            "from": str(msg["From"]),
            "to": str(make_header(decode_header(msg.get("To", "")))),
            "subject": str(make_header(decode_header(msg.get("Subject", "")))),
            "x_priority": str(msg.get("X-Priority", "")),
            "importance": str(msg.get("Importance", "")),
            "charset": str(msg.get_content_charset() or ""),
            "body": msg.get_content(),
            "raw": envelope.content.decode("latin-1"),
        }
        with open(os.path.join(self.out, f"mail-{self.count}.txt"), "w", encoding="utf-8") as f:
            for key, value in fields.items():
                f.write(f"{key}\t{esc(value)}\n")
        self.note(f"DATA {self.count}")
        if self.hold_from and self.count >= self.hold_from:
            self.note(f"HOLD {self.count}")
            await asyncio.Event().wait()
        return "250 OK queued"


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--account", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--reject", default="")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--hold-from", type=int, default=0)
    a = ap.parse_args()
    sink = Sink(a.out, a.account, a.password, a.reject, a.hold_from)
    auth = {}
    if a.password:
        auth = dict(auth_require_tls=False, authenticator=sink.authenticator, auth_exclude_mechanism=["PLAIN"])
    else:
        auth = dict(auth_exclude_mechanism=["LOGIN", "PLAIN", "CRAM-MD5"])
    loop = asyncio.get_running_loop()
    rng = random.SystemRandom()
    for attempt in range(200):
        try:
            server = await loop.create_server(lambda: SMTP(sink, hostname="kestrova-test", **auth), "127.0.0.1",
                                              a.port or rng.randint(20000, 32000))
            break
        except OSError:
            if attempt == 199:
                raise
            if a.port:
                await asyncio.sleep(0.3)
    print(f"PORT {server.sockets[0].getsockname()[1]}", flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
