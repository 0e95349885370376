"""Ends the process by itself: after a bounded time, when stdin reaches EOF (if asked), or
when the parent process goes away. Each of these ends it even when its standard output is
gone: the last event line is best effort, the exit is not."""

import os
import sys
import threading
import time

from . import events


def _exit(why):
    try:
        events.event("stop", reason=why)
    finally:
        os._exit(0)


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
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        _exit("stdin closed")

    threading.Thread(target=timer, daemon=True).start()
    threading.Thread(target=parent_watch, daemon=True).start()
    if watch_stdin:
        threading.Thread(target=stdin_watch, daemon=True).start()
