#!/usr/bin/python3
"""KestrovaSrv at its descriptor limit, as built: its process may hold 64 descriptors ("ulimit -n 64")
and held TCP syslog connections take every one, with more requests waiting in the listen queue. The
loop does not spin on them (the server's processor time over 4 s of held connections), the check
reports the shortage (the last error the agent publishes), and once the connections end a sender is
served. Every peer on 127.0.0.1.

Usage: descriptor_limit_run.py BIN_DIR (the folder of KestrovaSrv and KestrovaDb)."""
import contextlib
import os
import resource
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from free_port import free_port  # noqa: E402

WAIT_LIMIT = 60  # seconds: the tests' one wait limit
LIMIT = 64  # descriptors the server may hold
PERIOD = 4  # seconds of held connections over which the processor time is measured
# A loop that spins burns the whole period; one that rests wakes four times a second. A quarter of the
# period leaves room for the checks that fall into it on a slow machine.
MOST_CPU = PERIOD / 4
LAST_INTERNAL_ERROR = ".1.3.6.1.4.1.6813.1.10.1.4.2.0"
REPORT = "accept: Too many open files; connection requests wait in the queue until a descriptor is free ("


class Failed(Exception):
    pass


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise Failed(what)


def read_file(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def query(db, sql):
    try:
        with contextlib.closing(sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=2)) as c:
            return c.execute(sql).fetchall()
    except sqlite3.Error:
        return []


def descriptors(pid):
    return {int(n) for n in os.listdir(f"/proc/{pid}/fd")}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()  # from the third field, the state
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def connect_without_waiting(port):
    """A connection request that does not wait for the handshake: the listen queue may be full."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


def run(bin_dir, work):
    home = os.path.join(work, "home")
    db = os.path.join(home, "Kestrova.mdb")
    events = os.path.join(work, "events.txt")
    subprocess.run([os.path.join(bin_dir, "KestrovaDb"), "create", home], check=True, stdout=subprocess.DEVNULL)
    syslog_port = free_port(socket.SOCK_STREAM)
    agent_port = free_port(socket.SOCK_DGRAM)
    with contextlib.closing(sqlite3.connect(db)) as c, c:
        c.execute('UPDATE "Settings_SNMP_Agent" SET "IpAddress" = \'127.0.0.1\', "UdpPort" = ?, '
                  '"GetComm" = \'nms-read\'', (agent_port,))
        c.execute('UPDATE "Event_SysLog" SET "Enabled1" = -1, "Protocol1" = \'TCP\', "IpAddress1" = \'127.0.0.1\', '
                  '"ListeningPort1" = ?', (syslog_port,))
        c.execute('UPDATE "Event_CheckInterval" SET "CheckInterval" = 2')

    env = dict(os.environ, KESTROVA_HOME=home, KESTROVA_EVENTLOG_FILE=events)
    with open(os.path.join(work, "srv.out"), "w") as out, open(os.path.join(work, "srv.err"), "w") as err:
        server = subprocess.Popen([os.path.join(bin_dir, "KestrovaSrv")], env=env, stdout=out, stderr=err)
    try:
        wait_for(lambda: "I [101]" in read_file(events) and
                 "Syslog Server Started" in str(query(db, 'SELECT "Status1" FROM "Event_SysLog"')),
                 "KestrovaSrv did not start")
        pid = server.pid
        hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]
        resource.prlimit(pid, resource.RLIMIT_NOFILE, (LIMIT, hard))

        # Connections in batches the listen queue holds, until every descriptor below the limit is
        # taken; then a batch more, which waits in the queue.
        held = []
        exhausted = lambda: descriptors(pid) >= set(range(LIMIT))
        while not exhausted():
            if len(held) > 4 * LIMIT:
                raise Failed(f"the server holds {len(descriptors(pid))} descriptors after {len(held)} connections")
            before = len(descriptors(pid))
            held += [connect_without_waiting(syslog_port) for _ in range(8)]
            wait_for(lambda: exhausted() or len(descriptors(pid)) >= before + 8,
                     "the server took no more connections")
        held += [connect_without_waiting(syslog_port) for _ in range(8)]

        start = cpu_seconds(pid)
        time.sleep(PERIOD)
        used = cpu_seconds(pid) - start
        if used >= MOST_CPU:
            raise Failed(f"the server spins: {used:.2f} s of processor time in {PERIOD} s of held connections")

        # The check reports it once with its count: the agent's last error.
        snmp = os.path.join(work, "snmp")
        os.makedirs(snmp, exist_ok=True)
        snmp_env = dict(os.environ, MIBS="", SNMPCONFPATH=snmp, SNMP_PERSISTENT_DIR=snmp, HOME=snmp)
        last = [""]

        def reported():
            get = subprocess.run(["snmpget", "-v2c", "-c", "nms-read", "-t", "1", "-r", "0", "-Oqv",
                                  f"127.0.0.1:{agent_port}", LAST_INTERNAL_ERROR],
                                 env=snmp_env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            last[0] = get.stdout
            return REPORT in get.stdout and " failed receives since the last check)" in get.stdout

        try:
            wait_for(reported, "no report of the shortage")
        except Failed:
            raise Failed(f"the agent's last error: {last[0]!r}")

        for s in held:  # the server's descriptors come free as it sees its connections end
            s.close()
        sent = subprocess.run(["logger", "--rfc3164", "-T", "-n", "127.0.0.1", "-P", str(syslog_port),
                               "-p", "daemon.err", "-t", "ups", "battery low"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if sent.returncode != 0:
            raise Failed(f"logger: {sent.stderr}")
        wait_for(lambda: query(db, 'SELECT "Message" FROM "LogFiles_Event" WHERE "Message" = \'ups: battery low\''),
                 "the sender was not served once descriptors were free")

        server.send_signal(signal.SIGTERM)
        try:
            code = server.wait(WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failed("KestrovaSrv did not stop within 60 s of SIGTERM")
        if code != 0:
            raise Failed(f"KestrovaSrv ended with {code}")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    work = tempfile.mkdtemp(prefix="kestrova-descriptors-")
    try:
        run(sys.argv[1], work)
        print("OK")
        return 0
    except (Failed, subprocess.CalledProcessError) as e:
        print(f"FAILED: {e}")
        for name in ("events.txt", "srv.err"):
            text = read_file(os.path.join(work, name))
            if text:
                print(f"--- {name}\n{text[-4000:]}")
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
