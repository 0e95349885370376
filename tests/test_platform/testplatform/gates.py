"""Named gates a reply can be held behind until the test opens them.

A line "release NAME" on standard input (see lifetime.answer) opens gate NAME for good: a
hold that begins after the release does not wait at all, so a release can never be lost by
coming early."""

import threading

_lock = threading.Lock()
_gates = {}  # guarded by _lock: name -> threading.Event


def _gate(name):
    with _lock:
        return _gates.setdefault(name, threading.Event())


def release(name):
    _gate(name).set()


def wait(name, seconds):
    """True when gate `name` opened within `seconds`."""
    return _gate(name).wait(seconds)
