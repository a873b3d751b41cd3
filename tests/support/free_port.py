#!/usr/bin/python3
"""A free port on 127.0.0.1 below 32768 (the port columns are 16-bit), for the script tests and the
Python runs: `free_port.py SOCK_STREAM|SOCK_DGRAM` prints one, `free_port(kind)` returns one."""
import random
import socket
import sys


def free_port(kind):
    for _ in range(200):
        port = random.randint(20000, 32767)
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        finally:
            s.close()
        return port
    raise OSError("no free port on 127.0.0.1")


if __name__ == "__main__":
    print(free_port(getattr(socket, sys.argv[1])))
