"""Runs a command in a network namespace of its own, with only a loopback device.

    own_network.py PROGRAM [ARG]...

The test builds start on fixed loopback addresses (http://127.0.0.1:18301/... is compiled in),
so two runs of the suite on one machine (two checkouts, two CI jobs) would meet on the same
ports: a fixture server fails with "already in use", or worse, an app reaches the other run's
server. Each integration test therefore runs with a loopback of its own. Where the system does
not allow a new network namespace (not root, no CAP_SYS_ADMIN), the command runs as it is.
"""

import ctypes
import fcntl
import os
import socket
import struct
import sys

CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
IFREQ = "16sH14s"  # struct ifreq: name, then ifr_flags in the union


def _loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack(IFREQ, b"lo", 0, b"")
        flags = struct.unpack(IFREQ, fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack(IFREQ, b"lo", flags | IFF_UP, b""))


def main(argv):
    if len(argv) < 2:
        sys.exit(f"usage: {os.path.basename(argv[0])} PROGRAM [ARG]...")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) == 0:
        _loopback_up()
    else:
        error = ctypes.get_errno()
        print(f"own_network: no network namespace of its own ({os.strerror(error)}): the test shares "
              "the machine's loopback, and tests that need their own network are skipped", file=sys.stderr)
    os.execvp(argv[1], argv[1:])


if __name__ == "__main__":
    main(sys.argv)
