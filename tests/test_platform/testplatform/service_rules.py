"""Misbehaviour rules and request recording shared by the media and RTSP services.

A rule is {"service": S, "op": O, "mode": M, "times": N, ...}; it applies to the replies
to operation (or RTSP method) O of service S, every one when "times" is missing, else the
first N. The modes each service knows are listed in its module. Any rule that sends a
reply may add "close_after": true, which closes the connection right behind that reply.

Mode "hold" holds the reply back until an event a test can rely on, not for a time: with
"until": "next_request" (the default) until the client's next bytes arrive on the same
connection, with "until": "release" until the test opens the gate named by "gate" (a line
"release NAME" on standard input). "ms" (default 10000) bounds the hold. The event "hold"
says the reply to "reply" (the operation; not "op", so that counts of requests stay
counts of requests) is being held; "held" says what ended it ("ended": "next_request",
"release", "closed" or "time-out"), so a test can tell an order it made from one that only
happened by waiting.

Every request a service receives is appended, as one JSON object per line, to the file
named by the scenario's "record" key (or --record), when there is one.
"""

import json
import select
import socket
import threading
import time

from . import events, gates
from .rule_table import RuleTable


class ServiceRules(RuleTable):
    """The media and RTSP services' rules: a rule is for the replies to its service's operation."""

    modes = frozenset({"status", "silent", "delay", "close", "split", "double", "other", "big", "garbage",
                       "no_server_port", "single_port", "port_params", "bad_port", "request", "hold"})

    def __init__(self, rules):
        super().__init__(rules)
        for rule in rules:
            if rule["mode"] == "hold" and rule.get("until", "next_request") not in ("next_request", "release"):
                raise ValueError("unknown hold until: %r" % rule.get("until"))
            if rule["mode"] == "hold" and rule.get("until") == "release" and not rule.get("gate"):
                raise ValueError("a hold until release names its gate")

    def applies(self, rule, service, op):
        return rule.get("service") == service and rule.get("op") == op


def send(conn, message, rule, extra=b""):
    """Sends one reply under rule; False when the connection is to be closed."""
    mode = rule["mode"] if rule else None
    keep_open = not (rule or {}).get("close_after", False)
    if mode == "silent":
        return True
    if mode == "close":
        return False
    if mode == "delay":
        time.sleep(rule.get("ms", 500) / 1000.0)
    if mode == "hold":
        hold(conn, rule)
    if mode == "split":
        size = max(1, rule.get("size", 1))
        for i in range(0, len(message), size):
            conn.sendall(message[i:i + size])
            time.sleep(0.001)
        return keep_open
    if mode == "double":
        conn.sendall(extra + message)
        return keep_open
    if mode == "garbage":
        conn.sendall(b"\x00\x17garbage \xff\xfe not a message\r\n\r\n" + message)
        return keep_open
    conn.sendall(message)
    return keep_open


def hold(conn, rule):
    """Waits for what the hold rule names, at most its "ms"; says what ended it in events."""
    until = rule.get("until", "next_request")
    seconds = rule.get("ms", 10000) / 1000.0
    where = {"service": rule.get("service"), "reply": rule.get("op"), "until": until}
    events.event("hold", **where)
    if until == "release":
        ended = "release" if gates.wait(rule["gate"], seconds) else "time-out"
    else:
        readable, _, _ = select.select([conn], [], [], seconds)
        # Peeking leaves the bytes for the conversation; none means the client has gone.
        ended = "time-out" if not readable else "next_request" if conn.recv(1, socket.MSG_PEEK) else "closed"
    events.event("held", ended=ended, **where)


_record_lock = threading.Lock()


def recorder(scenario):
    path = scenario.get("record")

    def record(obj):
        if not path:
            return
        with _record_lock:
            with open(path, "a", encoding="utf-8") as f:
                f.write(json.dumps(obj, ensure_ascii=False, sort_keys=True) + "\n")

    return record
