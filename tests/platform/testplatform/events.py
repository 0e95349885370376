"""Event lines on stdout: one JSON object per line, flushed at once, from any thread."""

import json
import sys
import threading

_lock = threading.Lock()


def emit(obj):
    line = json.dumps(obj, ensure_ascii=False, sort_keys=True)
    with _lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def event(name, **fields):
    fields["event"] = name
    emit(fields)
