#!/usr/bin/env python3
"""Connects to the X display DISPLAY (":N") the way the race at a server
reset happens: a first client is set up; a second one connects but has not
sent its set-up yet when the first one leaves; then the second one sends it.
Prints what the server answered the second client and exits 0 when it was
let in, 1 when it was dropped or refused."""
import os
import socket
import struct
import sys
import time

SETUP = struct.pack("<cxHHHHxx", b"l", 11, 0, 0, 0)


def connect(number):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect("/tmp/.X11-unix/X%d" % number)
    return s


def set_up(s):
    try:
        s.sendall(SETUP)
        head = s.recv(8)
    except OSError as e:
        return "error %s" % e
    if not head:
        return "closed"
    return {0: "refused", 1: "accepted", 2: "asked to authenticate"}.get(head[0], "answer %d" % head[0])


def main():
    number = int(os.environ["DISPLAY"].lstrip(":").split(".")[0])
    first = connect(number)
    if set_up(first) != "accepted":
        print("the first client was not let in")
        return 1
    second = connect(number)
    time.sleep(0.3)  # the server has taken the second connection
    first.close()
    time.sleep(0.5)  # the server has seen the first one leave
    answer = set_up(second)
    print("second client: %s" % answer)
    return 0 if answer == "accepted" else 1


sys.exit(main())
