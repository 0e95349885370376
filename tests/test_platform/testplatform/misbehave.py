"""Misbehaviour rules. Each rule is a JSON object:

  {"command": C, "mode": M, "times": N, ...}

applying to the replies of request command C (every one when "times" is missing, else the
first N). Modes and their fields:
  silent                  no reply
  late        delay_ms    the reply after delay_ms (later requests wait behind it)
  close_mid               half the reply, then the connection is closed
  bytewise                the reply in 1-byte writes
  double                  the reply twice in one write
  lie_long    by          the length word says `by` (default 8) bytes more than there are
  lie_short   by          the length word says `by` (default 2) bytes fewer than there are
  lie_huge                the length word says 0x8001
  other       as_command  the reply goes out with command word as_command
  junk_first  length      in front of the reply, in the same write, a message of 20 + length
                          bytes (default 2) with the reply's command word whose last bytes are
                          not a trailer (a length of 2 or less leaves no room for one)
  cut_body    by          the body loses its last `by` bytes (default 1); the length word
                          and trailer stay consistent, so only the records do not fit
  flood       count       on connect (command is ignored), `count` unsolicited replies of
              as_command  command as_command (default 1) in large writes, as fast as the
                          client takes them
"""

import struct
import time

from .rule_table import RuleTable


class Rules(RuleTable):
    """The login service's rules: a rule is for the replies to its command; flood rules are
    for no reply but for every connect (`of_mode("flood")`)."""

    modes = frozenset({"silent", "late", "close_mid", "bytewise", "double", "lie_long", "lie_short",
                       "lie_huge", "other", "cut_body", "flood", "junk_first"})

    def applies(self, rule, command):
        return rule["mode"] != "flood" and rule.get("command") == command


def with_length(message, length):
    return message[:16] + struct.pack("<I", length) + message[20:]


def send(conn, message, rule):
    """Sends one reply under `rule`; returns False when the connection is to be closed."""
    if rule is None:
        conn.sendall(message)
        return True
    mode = rule["mode"]
    true_length = len(message) - 20
    if mode == "silent":
        return True
    if mode == "late":
        time.sleep(rule.get("delay_ms", 1000) / 1000.0)
        conn.sendall(message)
    elif mode == "close_mid":
        conn.sendall(message[: max(1, len(message) // 2)])
        return False
    elif mode == "bytewise":
        for i in range(len(message)):
            conn.sendall(message[i:i + 1])
    elif mode == "double":
        conn.sendall(message + message)
    elif mode == "lie_long":
        conn.sendall(with_length(message, true_length + rule.get("by", 8)))
    elif mode == "lie_short":
        conn.sendall(with_length(message, max(0, true_length - rule.get("by", 2))))
    elif mode == "lie_huge":
        conn.sendall(with_length(message, 0x8001))
    elif mode == "cut_body":
        body = message[20:-3]
        body = body[: max(0, len(body) - rule.get("by", 1))]
        conn.sendall(with_length(message[:20], len(body) + 3) + body + message[-3:])
    elif mode == "junk_first":
        length = rule.get("length", 2)
        junk = with_length(message[:20], length) + b"\x41" * length
        conn.sendall(junk + message)
    elif mode == "other":
        conn.sendall(message[:4] + struct.pack("<I", rule["as_command"]) + message[8:])
    return True
