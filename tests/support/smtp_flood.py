#!/usr/bin/env python3
"""A slow SMTP client under a flood of connections that never send a command, or beside pools that hold
idle connections.

While a flooder opens --rate connections a second from --flood-address and never writes to them (rate
0: no flood), and each address of --holders keeps --holds connections that send HELO and then idle
(each reopened --reopen seconds after the server closed or refused it, as a connection pool does), the
client sends --mails mails from --client-address with smtplib, pausing --pause seconds before every
command (with --no-quit it closes each connection after the mail's data without QUIT, and connects
again at once). Prints, per mail, the reply code of its data and its number ("250 3"), or the code that
ended it ("421 3"), or "down 3" when the listener could not be reached; then "flood <n>" with the
number of connections the flooder opened and, with holders, "holders <n>" with the number of
connections they opened. The mails start once the flood has opened as many connections as the
listener serves and every holder has had its first connection answered or refused (within 60 s, else
the run fails). Used by the end-to-end tests against KestrovaSrv."""
import argparse
import smtplib
import socket
import sys
import threading
import time

WAIT_LIMIT = 60.0  # seconds: the bound of the wait before the mails, and of each answer to the mails
LISTENER_CONNECTIONS = 9  # the connections the listener serves at once


def flood(address, port, rate, stop, opened, filled):
    held = []
    interval = 1.0 / rate
    next_at = time.monotonic()
    while not stop.is_set():
        try:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((address, 0))
            s.settimeout(1.0)
            s.connect(("127.0.0.1", port))
            held.append(s)
            opened[0] += 1
            if opened[0] >= LISTENER_CONNECTIONS:
                filled.set()
        except OSError:
            pass
        # Keep the number of sockets bounded: the server closes most of them anyway.
        while len(held) > 200:
            held.pop(0).close()
        next_at += interval
        delay = next_at - time.monotonic()
        if delay > 0:
            stop.wait(delay)
    for s in held:
        s.close()


def hold(address, port, reopen, stop, opened, answered):
    """One pooled connection: greeted, HELO, then idle until the server closes it; then again.
    `answered` is set once the listener has greeted, refused or closed a connection of it."""
    while not stop.is_set():
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((address, 0))
            s.settimeout(1.0)
            s.connect(("127.0.0.1", port))
            opened[0] += 1
            f = s.makefile("rb")
            line = f.readline()
            answered.set()  # greeted, refused or closed: the listener has dealt with it
            if line.startswith(b"220"):
                s.sendall(b"HELO pool.example.com\r\n")
                f.readline()
                # Idle: only the server's close (or its 421) ends the wait.
                while not stop.is_set():
                    try:
                        if not s.recv(4096):
                            break
                    except socket.timeout:
                        continue
        except OSError:
            pass
        finally:
            s.close()
        stop.wait(reopen)


def send_mail(a, n):
    pause = lambda: time.sleep(a.pause)
    session = smtplib.SMTP(timeout=WAIT_LIMIT, source_address=(a.client_address, 0))
    try:
        pause()
        session.connect("127.0.0.1", a.port)
        pause()
        code, _ = session.helo("slow.example.com")
        if code != 250:
            return f"{code} {n}"
        pause()
        code, _ = session.mail("nms@example.com")
        if code != 250:
            return f"{code} {n}"
        pause()
        code, _ = session.rcpt("46700000001@sms.example")
        if code != 250:
            return f"{code} {n}"
        pause()
        code, _ = session.data(f"Subject: {a.prefix}{n}\r\nFrom: nms@example.com\r\n\r\nbody {n}\r\n")
        if a.no_quit:
            return f"{code} {n}"  # closed below, without a word
        pause()
        try:
            session.quit()
        except (OSError, smtplib.SMTPException):
            pass
        return f"{code} {n}"
    except smtplib.SMTPResponseException as e:
        return f"{e.smtp_code} {n}"
    except (OSError, smtplib.SMTPException):
        return f"down {n}"
    finally:
        session.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--client-address", default="127.0.0.2")
    p.add_argument("--flood-address", default="127.0.0.3")
    p.add_argument("--rate", type=float, default=100.0)
    p.add_argument("--mails", type=int, default=10)
    p.add_argument("--pause", type=float, default=0.3)
    p.add_argument("--prefix", default="slow-")
    p.add_argument("--holders", default="")
    p.add_argument("--holds", type=int, default=4)
    p.add_argument("--reopen", type=float, default=0.05)
    p.add_argument("--no-quit", action="store_true")
    a = p.parse_args()
    stop = threading.Event()
    opened = [0]
    threads = []
    ready = []  # what the mails wait for: the flood or the pools fill the listener first
    if a.rate > 0:
        filled = threading.Event()
        ready.append(filled)
        threads.append(threading.Thread(target=flood, args=(a.flood_address, a.port, a.rate, stop, opened, filled)))
    held = [0]
    for address in filter(None, a.holders.split(",")):
        for _ in range(a.holds):
            answered = threading.Event()
            ready.append(answered)
            threads.append(threading.Thread(target=hold, args=(address, a.port, a.reopen, stop, held, answered)))
    for t in threads:
        t.start()
    deadline = time.monotonic() + WAIT_LIMIT
    try:
        if not all(e.wait(max(0.0, deadline - time.monotonic())) for e in ready):
            print("the flood or the pools did not reach the listener", file=sys.stderr, flush=True)
            return 1
        for n in range(1, a.mails + 1):
            print(send_mail(a, n), flush=True)
    finally:
        stop.set()
        for t in threads:
            t.join()
    print(f"flood {opened[0]}", flush=True)
    if a.holders:
        print(f"holders {held[0]}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
