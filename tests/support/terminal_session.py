#!/usr/bin/python3
"""A terminal of its own, as root types into one: a pseudo-terminal whose session a program leads (an
interactive shell, or another program), driven by commands read from standard input, one a line, each
answered by one line on standard output:

  type TEXT    types TEXT and Enter, then waits for the shell's next prompt: "ok STATUS" (the exit
               status the prompt shows, from PS1 '[$?] ...')
  start TEXT   types TEXT and Enter and does not wait: "ok"
  prompt       waits for the shell's next prompt: "ok STATUS"
  intr         types Ctrl-C: "ok"
  hangup       closes the terminal (as a closed window does) and waits for the session's program to
               end: "ok STATUS"
  end          waits for the session's program to end: "ok STATUS" (128 + N for signal N)

A wait that does not end within the limit answers "timeout". The first line says "pid N", N the
session's program, once a shell has shown its first prompt. Everything the terminal shows goes to the
transcript file. The shell's prompt is PS1 of the environment, which must show '[$?] kestrova-terminal# '.

Usage: terminal_session.py TRANSCRIPT LIMIT_SECONDS shell|program [ARGV...]
  shell: ARGV runs an interactive shell (default: bash --norc --noprofile -i); program: ARGV is the
  session's program itself.
"""
import os
import pty
import re
import select
import signal
import sys
import time

PROMPT = re.compile(rb"\[(\d+)\] kestrova-terminal[$#] ")


def default_signals():
    """Every signal as a login gives it to a shell: none ignored (Python ignores SIGPIPE and SIGXFSZ,
    and whoever started the test may ignore SIGINT), none blocked."""
    for sig in range(1, signal.NSIG):
        if sig not in (signal.SIGKILL, signal.SIGSTOP):
            try:
                signal.signal(sig, signal.SIG_DFL)
            except (OSError, ValueError):
                pass
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


def main():
    transcript_path, limit, kind = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    program = sys.argv[4:] or ["bash", "--norc", "--noprofile", "-i"]
    pid, master = pty.fork()
    if pid == 0:
        try:
            default_signals()
            os.execvp(program[0], program)
        finally:
            os._exit(127)
    transcript = open(transcript_path, "wb", buffering=0)
    shown = bytearray()
    prompts_seen = 0
    ended = None  # the program's exit status once reaped

    def answer(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    def drain(timeout):
        nonlocal master
        if master is None:
            time.sleep(timeout)
            return
        ready, _, _ = select.select([master], [], [], timeout)
        if not ready:
            return
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: every slave side closed
            data = b""
        if not data:
            os.close(master)
            master = None
            return
        shown.extend(data)
        transcript.write(data)

    def reap():
        nonlocal ended
        if ended is None:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                ended = os.waitstatus_to_exitcode(status)
                if ended < 0:
                    ended = 128 - ended
        return ended is not None

    def wait(condition):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if condition():
                return True
            drain(0.05)
        return condition()

    def next_prompt():
        nonlocal prompts_seen

        def arrived():
            return len(PROMPT.findall(bytes(shown))) > prompts_seen

        if not wait(arrived):
            return "timeout"
        found = PROMPT.findall(bytes(shown))
        prompts_seen = len(found)
        return "ok " + found[-1].decode()

    def type_line(text):
        os.write(master, text.encode() + b"\r")

    # Commands, read while the terminal is drained, so that a program writing to it never waits.
    def commands():
        pending = b""
        while True:
            while b"\n" not in pending:
                watched = [0] + ([master] if master is not None else [])
                ready, _, _ = select.select(watched, [], [])
                if master is not None and master in ready:
                    drain(0)
                if 0 in ready:
                    data = os.read(0, 4096)
                    if not data:
                        return
                    pending += data
            line, _, pending = pending.partition(b"\n")
            yield line.decode()

    if kind == "shell":
        next_prompt()
    answer("pid %d" % pid)
    for line in commands():
        verb, _, text = line.partition(" ")
        if verb == "type":
            type_line(text)
            answer(next_prompt())
        elif verb == "start":
            type_line(text)
            answer("ok")
        elif verb == "prompt":
            answer(next_prompt())
        elif verb == "intr":
            os.write(master, b"\x03")
            answer("ok")
        elif verb in ("hangup", "end"):
            if verb == "hangup" and master is not None:
                os.close(master)
                master = None
            answer("ok %d" % ended if wait(reap) else "timeout")
        else:
            answer("unknown command: " + verb)
    if not reap():
        os.kill(pid, 9)
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
