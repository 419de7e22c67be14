"""X display numbers that are unique on the whole machine, for private X servers.

Each integration test runs in a network namespace of its own (own_network.py). There an X
server's abstract socket (@/tmp/.X11-unix/X<n>) is private, but its socket file
(/tmp/.X11-unix/X<n>) is in the one /tmp every namespace shares. ``Xvfb -displayfd`` picks the
first number whose abstract socket is free, so every test desktop got :0, and each new one
replaced the socket file of the one before. Programs that reach X only through the file, such
as WebKit's sandboxed web process (it has a network namespace of its own), then connected to
another test's display, or to none once that one had ended.

So the number is chosen here, with the lock files X servers use (/tmp/.X<n>-lock, holding the
owner's pid): a number is taken when its lock file names no live process other than a rig that
is gone, and the rig holds an flock(2) on the file for as long as its desktop lives, so two
rigs never take the same number even when they race. X servers started without -displayfd and
real sessions honour the same files.
"""

import fcntl
import os

LOCK_DIR = "/tmp"
SOCKET_DIR = "/tmp/.X11-unix"
# Well above the numbers of real sessions and of X servers that pick the first free number
# (:0, :1 ...), which do not look at lock files.
FIRST = 50
LAST = 1050


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def socket_path(number):
    return os.path.join(SOCKET_DIR, f"X{number}")


class DisplayLock:
    """Display number ``number``, reserved until :meth:`release`."""

    def __init__(self, number, path, fd):
        self.number = number
        self.path = path
        self._fd = fd

    def release(self):
        if self._fd is None:
            return
        try:
            # Removed while still locked, and only if it is still this file.
            if os.path.samestat(os.fstat(self._fd), os.stat(self.path)):
                os.unlink(self.path)
        except OSError:
            pass
        os.close(self._fd)
        self._fd = None

    def __repr__(self):
        return f"<DisplayLock :{self.number}>"


def _try(number):
    path = os.path.join(LOCK_DIR, f".X{number}-lock")
    try:
        fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o444)
    except OSError:
        return None  # another user's lock file, or a link: not ours to take
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        # The lock is on the file now at that path, not on one its owner just removed.
        if not os.path.samestat(os.fstat(fd), os.stat(path)):
            raise OSError("lock file replaced")
        text = os.pread(fd, 64, 0).decode("ascii", "replace").strip()
        if text.isdigit() and int(text) != os.getpid() and _alive(int(text)):
            raise OSError("display in use")  # an X server's own lock
        content = f"{os.getpid():>10}\n".encode()
        os.ftruncate(fd, 0)
        os.pwrite(fd, content, 0)
    except OSError:
        os.close(fd)
        return None
    return DisplayLock(number, path, fd)


def claim(skip=()):
    """A :class:`DisplayLock` for the first free display number from FIRST on."""
    for number in range(FIRST, LAST):
        if number in skip:
            continue
        lock = _try(number)
        if lock is not None:
            return lock
    raise RuntimeError(f"no free X display number in :{FIRST}..:{LAST - 1} (lock files {LOCK_DIR}/.X<n>-lock)")
