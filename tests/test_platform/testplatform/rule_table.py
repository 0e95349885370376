"""The misbehaviour rule table every service keeps: rules given as JSON objects with a "mode"
and an optional "times", checked against the service's modes when the platform starts, and
counted down under one lock as the service's threads take them.

A rule without "times" applies every time; one with "times": N the first N times, and then
never again. What a rule applies to (a command, an operation of a service, a connection) is
the service's own: each service's table says it in `applies`.
"""

import threading


class RuleTable:
    modes = frozenset()
    kind = "misbehaviour"  # names the table in the error for an unknown mode

    def __init__(self, rules):
        for rule in rules:
            if rule.get("mode") not in self.modes:
                raise ValueError("unknown %s mode: %r" % (self.kind, rule.get("mode")))
        self._rules = [dict(r) for r in rules]
        self._lock = threading.Lock()

    def applies(self, rule, *request):
        """Whether `rule` is one for `request`; every rule is, unless the service says otherwise."""
        return True

    def take(self, *request):
        """The first rule for `request` with times left, counted down; None when there is none."""
        with self._lock:
            for rule in self._rules:
                if self.applies(rule, *request) and _count_down(rule):
                    return rule
        return None

    def take_all(self, *request):
        """Every rule for `request` with times left, each counted down."""
        with self._lock:
            return [rule for rule in self._rules if self.applies(rule, *request) and _count_down(rule)]

    def of_mode(self, mode):
        """The rules of `mode`, whatever their times (for rules that apply outside any request)."""
        return [rule for rule in self._rules if rule["mode"] == mode]


def _count_down(rule):
    times = rule.get("times")
    if times is None:
        return True
    if times <= 0:
        return False
    rule["times"] = times - 1
    return True
