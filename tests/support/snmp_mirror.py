#!/usr/bin/python3
"""A control peer for the tests that poll an agent: answers every SNMP request on 127.0.0.1 at once
with the request itself made a response (its values left as they were asked, NULL), which snmpget
takes as an answer. It does nothing else, so a poll of it left unanswered within its time-out says
that the machine did not run even this process in that time. Says its port on the first line of its
standard output ("PORT n"). Ends on SIGTERM, and by itself once the test that started it has gone
(a test killed at its time limit, say)."""
import os
import socket
import sys


def length_at(data, at):
    """The length of the TLV whose length octets start at `at`, and where its content starts."""
    first = data[at]
    if first < 0x80:
        return first, at + 1
    count = first & 0x7F
    return int.from_bytes(data[at + 1:at + 1 + count], "big"), at + 1 + count


def as_response(data):
    """The message with its PDU's tag made GetResponse (0xA2); None for anything else."""
    try:
        if data[0] != 0x30:
            return None
        _, at = length_at(data, 1)
        for _ in range(2):  # version, community
            length, content = length_at(data, at + 1)
            at = content + length
        if data[at] not in (0xA0, 0xA1, 0xA5):  # GetRequest, GetNextRequest, GetBulkRequest
            return None
        return data[:at] + b"\xa2" + data[at + 1:]
    except IndexError:
        return None


def main():
    parent = os.getppid()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(1)
    print("PORT %d" % s.getsockname()[1], flush=True)
    while os.getppid() == parent:
        try:
            data, peer = s.recvfrom(65535)
        except socket.timeout:
            continue
        answer = as_response(data)
        if answer is not None:
            try:
                s.sendto(answer, peer)
            except OSError:
                pass  # an asker gone meanwhile


if __name__ == "__main__":
    sys.exit(main())
