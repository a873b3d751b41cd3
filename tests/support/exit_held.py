#!/usr/bin/python3
"""Runs a program as a child and, once it has ended, leaves it unreaped: a zombie, whose /proc entry
still shows the ids it ended with and its controlling terminal, so that a test can look at a program
that ends at once. Writes the child's pid to PIDFILE once it has ended, waits until the file GO exists
(at most LIMIT seconds), then reaps it and exits with its exit status (128 + N for signal N). The
program gets SIGINT, SIGQUIT, SIGPIPE and SIGXFSZ at their defaults (Python ignores the last two).

Usage: exit_held.py PIDFILE GO LIMIT PROGRAM [ARG...]
"""
import os
import signal
import sys
import time


def main():
    pidfile, go, limit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    program = sys.argv[4:]
    pid = os.fork()
    if pid == 0:
        try:
            for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(sig, signal.SIG_DFL)
            os.execvp(program[0], program)
        finally:
            os._exit(127)
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    with open(pidfile + ".tmp", "w") as f:
        f.write("%d\n" % pid)
    os.rename(pidfile + ".tmp", pidfile)
    deadline = time.monotonic() + limit
    while not os.path.exists(go) and time.monotonic() < deadline:
        time.sleep(0.05)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    sys.exit(128 - code if code < 0 else code)


if __name__ == "__main__":
    main()
