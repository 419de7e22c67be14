"""Process plumbing shared by the rig: spawning, polling and killing.

Every helper process (Xvfb, dbus-daemon, openbox, the app under test) is
started in a session of its own, so that it and everything it forks (WebKit's
web and network processes, for instance) can be found again through the
session id in /proc/PID/stat and killed as one group.  When the caller is the
main thread, the child is also started under ``setpriv --pdeathsig KILL`` so
that it dies with the test process even if that one is killed with SIGKILL and
never gets to run its clean-up.
"""

import os
import shutil
import signal
import subprocess
import threading
import time

__all__ = ["wait_for", "spawn", "session_members", "stop_process", "kill_sessions"]

_SETPRIV = shutil.which("setpriv")


def wait_for(predicate, timeout=10, interval=0.05, what="the condition"):
    """Call ``predicate`` until it returns something truthy and return that.

    Raises AssertionError naming ``what`` once ``timeout`` seconds have passed.
    The predicate is always called at least once, and once more at the
    deadline, so a slow machine never fails a check that holds by then.
    Exceptions raised by the predicate propagate.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(
                f"timed out after {timeout:g} s waiting for {what} (last value: {value!r})")
        time.sleep(min(interval, remaining))


def _resolve(program, env):
    path = env.get("PATH", os.defpath) if env is not None else None
    found = shutil.which(program, path=path)
    if found is None:
        raise FileNotFoundError(f"program not found or not executable: {program!r}")
    return found


def spawn(argv, *, env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
          cwd=None, pass_fds=()):
    """Start ``argv`` in a new session (its pid is also its pgid and sid)."""
    argv = [str(a) for a in argv]
    argv[0] = _resolve(argv[0], env)
    prefix = []
    if _SETPRIV and threading.current_thread() is threading.main_thread():
        # The parent-death signal fires when the *thread* that forked exits,
        # so only use it from the main thread, which lives as long as the test.
        prefix = [_SETPRIV, "--pdeathsig", "KILL", "--"]
    return subprocess.Popen(
        prefix + argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
        stdout=stdout, stderr=stderr, pass_fds=tuple(pass_fds),
        start_new_session=True, close_fds=True)


def _proc_stat(pid):
    """(state, ppid, pgrp, session) of a process, or None if it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("ascii", "replace")
    except OSError:
        return None
    # The command name is in parentheses and may itself contain spaces or ')'.
    fields = data[data.rfind(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3])


def session_members(sids):
    """Pids of live (non-zombie) processes whose session id is in ``sids``."""
    sids = set(sids)
    found = []
    if not sids:
        return found
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        st = _proc_stat(int(name))
        if st and st[3] in sids and st[0] not in ("Z", "X"):
            found.append(int(name))
    return sorted(found)


def _signal_pid(pid, sig):
    try:
        os.kill(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def kill_sessions(sids, timeout=5.0):
    """SIGKILL every process in the given sessions until none is left.

    Returns the pids still alive after ``timeout`` (normally none).
    """
    deadline = time.monotonic() + timeout
    while True:
        members = session_members(sids)
        if not members or time.monotonic() > deadline:
            return members
        for pid in members:
            _signal_pid(pid, signal.SIGKILL)
        time.sleep(0.02)


def stop_process(proc, timeout=10.0, sig=signal.SIGTERM):
    """Politely stop ``proc`` (started by :func:`spawn`), then everything in its session.

    Sends ``sig`` to the process itself (not its children, so that a program
    that handles SIGTERM can shut its helpers down itself), waits up to
    ``timeout`` seconds, then SIGKILLs it.  Whatever is left of its session
    afterwards is SIGKILLed too.  Returns the process's return code (negative
    for a signal).
    """
    if proc.poll() is None:
        _signal_pid(proc.pid, sig)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            _signal_pid(proc.pid, signal.SIGKILL)
            proc.wait()
    kill_sessions([proc.pid])
    return proc.returncode
