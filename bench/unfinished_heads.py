"""Clients that each send most of a request head and never its end, for bench/idle_memory.sh.

    unfinished_heads.py CLIENTS BYTES

Opens CLIENTS connections to 127.0.0.1:3020 and sends BYTES of a head on each. Once every
byte has been taken by the service (no client has anything left in its send queue), prints
"held"; then waits for a line on standard input, closes every connection and prints "closed".
"""
import fcntl
import select
import socket
import struct
import sys
import time

SIOCOUTQ = 0x5411  # bytes still in a socket's send queue


def main():
    clients, size = int(sys.argv[1]), int(sys.argv[2])
    start = b"GET / HTTP/1.1\r\nHost: 127.0.0.1:3020\r\nX-Pad: "
    head = start + b"p" * (size - len(start))
    conns = []
    for _ in range(clients):
        s = socket.create_connection(("127.0.0.1", 3020))
        s.setblocking(False)
        conns.append([s, memoryview(head)])

    pending = list(conns)
    deadline = time.monotonic() + 1200
    while pending:
        if time.monotonic() > deadline:
            sys.exit("the service stopped reading")
        batch = pending[:1000]  # select takes descriptors below 1024 only
        waiting = [c[0] for c in batch if c[0].fileno() < 1024]
        if waiting:
            select.select([], waiting, [], 0.2)
        rest = []
        for c in pending:
            try:
                sent = c[0].send(c[1])
                c[1] = c[1][sent:]
            except BlockingIOError:
                pass
            if len(c[1]):
                rest.append(c)
        pending = rest

    while any(struct.unpack("i", fcntl.ioctl(c[0].fileno(), SIOCOUTQ, b"\0" * 4))[0] for c in conns):
        if time.monotonic() > deadline:
            sys.exit("the service stopped reading")
        time.sleep(0.1)
    print("held", flush=True)
    sys.stdin.readline()
    for c in conns:
        c[0].close()
    print("closed", flush=True)


main()
