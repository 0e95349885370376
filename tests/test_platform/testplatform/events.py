"""Event lines on stdout: one JSON object per line, flushed at once, from any thread.

The reader of these lines (a test) may be gone, crashed or ended: writing then fails with a
broken pipe. That is no error of the platform's: the line is dropped, later lines are not
tried (a pipe's reader never comes back), and the caller goes on, so that the lifetime,
stdin and parent watches still end the process."""

import json
import sys
import threading

_lock = threading.Lock()
_gone = False  # guarded by _lock: standard output's reader has gone away


def emit(obj):
    """Writes one event line; False when standard output is gone."""
    global _gone
    line = json.dumps(obj, ensure_ascii=False, sort_keys=True)
    with _lock:
        if _gone:
            return False
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
            return True
        except (BrokenPipeError, ValueError):  # ValueError: stdout already closed
            _gone = True
            return False


def event(name, **fields):
    fields["event"] = name
    return emit(fields)
