#!/usr/bin/env python3
"""Sends numbered mails to an SMTP listener with smtplib and prints, per mail, the reply code and its
number ("250 7", "554 8"), or "down 9" when the listener could not be reached. Each mail has the
subject "<prefix><n>" (none with --no-subject). Used by the end-to-end tests against KestrovaSrv."""
import argparse
import smtplib
import sys
import time

WAIT_LIMIT = 60.0  # seconds: the bound of the wait for each answer of the listener, as for every wait of a test


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--count", type=int, default=1)
    p.add_argument("--first", type=int, default=1)
    p.add_argument("--prefix", default="mail-")
    p.add_argument("--delay", type=float, default=0.0)
    p.add_argument("--no-subject", action="store_true")
    p.add_argument("--one-session", action="store_true", help="all mails over one connection")
    a = p.parse_args()
    session = None
    for n in range(a.first, a.first + a.count):
        headers = "" if a.no_subject else f"Subject: {a.prefix}{n}\r\n"
        body = f"{headers}From: nms@example.com\r\n\r\nbody {n}\r\n"
        try:
            if session is None:
                session = smtplib.SMTP("127.0.0.1", a.port, timeout=WAIT_LIMIT)
                session.helo("nms.example.com")
            session.mail("nms@example.com")
            session.rcpt("46700000001@sms.example")
            code, _ = session.data(body)
            print(f"{code} {n}", flush=True)
        except smtplib.SMTPDataError as e:
            print(f"{e.smtp_code} {n}", flush=True)
        except (OSError, smtplib.SMTPException):
            print(f"down {n}", flush=True)
            session = None
        if not a.one_session and session is not None:
            try:
                session.quit()
            except (OSError, smtplib.SMTPException):
                pass
            session = None
        if a.delay:
            time.sleep(a.delay)
    if session is not None:
        try:
            session.quit()
        except (OSError, smtplib.SMTPException):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
