"""Ends the process by itself: after a bounded time, when stdin reaches EOF (if asked), or
when the parent process goes away. Each of these ends it even when its standard output is
gone: the last event line is best effort, the exit is not."""

import os
import sys
import threading
import time

from . import events, gates


def _exit(why):
    try:
        events.event("stop", reason=why)
    finally:
        os._exit(0)


def answer(line):
    """A line "sync N" on stdin is answered with the event {"event": "sync", "n": N}: a reader
    that sees it has seen every event line written before it (a test's barrier before it
    counts what the platform recorded). A line "release NAME" opens the gate NAME that a
    "hold" rule's reply waits behind (see gates). Other lines are ignored."""
    words = line.split()
    if len(words) == 2 and words[0] == b"sync" and words[1].isdigit():
        events.event("sync", n=int(words[1]))
    elif len(words) == 2 and words[0] == b"release":
        gates.release(words[1].decode("utf-8", "replace"))


def start(lifetime_seconds, watch_stdin):
    parent = os.getppid()

    def timer():
        time.sleep(lifetime_seconds)
        _exit("lifetime")

    def parent_watch():
        while True:
            time.sleep(0.2)
            if os.getppid() != parent:
                _exit("parent gone")

    def stdin_watch():
        try:
            for line in sys.stdin.buffer:
                answer(line)
        except (OSError, ValueError):
            pass
        _exit("stdin closed")

    threading.Thread(target=timer, daemon=True).start()
    threading.Thread(target=parent_watch, daemon=True).start()
    if watch_stdin:
        threading.Thread(target=stdin_watch, daemon=True).start()
