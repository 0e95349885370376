"""The platform's control service over the command protocol: HTTP/1.1 requests whose form
bodies carry the fields and whose "CFL_Asynch" header line carries the envelope, answered
with XML bodies under <body>. It serves loginSvr, dmsAddClient, addDvr and dmsGrantClient,
and, in the "same" layout, the device-management operations too (dms_service), so the
client's second link goes to this very address and port.

Misbehaviour rules for these services (--http-misbehave, JSON, repeatable):

  {"operation": OP, "mode": M, "times": N, "service": S, ...}

applying to the responses to operation OP (every one when "times" is missing, else the
first N), on service S ("control" or "dms"; both when missing). Modes:
  status   status     answer with this HTTP status (the body stays well formed)
  silent              no answer
  late     delay_ms   the answer after delay_ms
  garbage             status 200 with a body that is no XML document
  close               close the connection instead of answering
  drop                answer, then close the connection
  alarm               answer, then send an unsolicited cuAlarm request on the connection

Every request is an event line: service, connection, operation, envelope numbers and the
form body (the value of "userpsw" masked; "userpsw_ok" says whether it was the device's).
"""

import threading
import time

from . import command_wire as wire
from . import events
from .rule_table import RuleTable
from .tcp_server import TcpServer, messages


class HttpRules(RuleTable):
    """A rule is for the responses to its operation on its service, or on both when it names none."""

    modes = frozenset({"status", "silent", "late", "garbage", "close", "drop", "alarm"})
    kind = "http misbehaviour"

    def applies(self, rule, service, operation):
        return rule.get("operation") == operation and rule.get("service") in (None, service)


class CommandService(TcpServer):
    """One listening port of the command protocol; subclasses give `operations`, a map of
    operation name to a function (connection state, form) -> list of (element, value)."""

    name = "command"

    def __init__(self, scenario, rules, port=0):
        self.scenario = scenario
        self.rules = rules
        self._listen(port, reuse_address=True)
        self.operations = {}
        self._lock = threading.Lock()

    def _converse(self, conn, cid):
        state = {"connection": cid, "alarms": 0}
        for (start, headers, body), _ in messages(conn, wire.split_message, self._bad_request(cid)):
            if not self._answer(conn, state, start, headers, body):
                return

    def _answer(self, conn, state, start, headers, body):
        parts = start.decode("latin-1").split(" ")
        path = parts[1] if len(parts) > 1 else ""
        if path.startswith("http://"):
            path = path[len("http://"):].partition("/")[2]
        path = path.lstrip("/")
        envelope = wire.envelope(headers)
        operation = path.rstrip("?") or envelope.get("operation", "")
        text = body.decode("gbk", "replace")
        form = wire.parse_pairs(text)
        sequence = _number(envelope.get("sequence"))
        fields = {"service": self.name, "connection": state["connection"], "operation": operation,
                  "method": parts[0], "uri": parts[1] if len(parts) > 1 else "",
                  "sequence": sequence, "session": _number(envelope.get("session")),
                  "unit": envelope.get("unit", ""), "id": _number(envelope.get("id")),
                  "body": _mask(text)}
        if "userpsw" in form:
            fields["userpsw_ok"] = self._password_ok(form)
        handler = self.operations.get(operation)
        rule = self.rules.take(self.name, operation)
        if rule is not None:
            fields["misbehave"] = rule["mode"]
        events.event("request", **fields)
        if handler is None:
            status, elements = 404, [("useless", "")]
        else:
            status, elements = 200, handler(state, form)
        mode = rule["mode"] if rule else None
        if mode == "silent":
            return True
        if mode == "close":
            return False
        if mode == "late":
            time.sleep(rule.get("delay_ms", 1000) / 1000.0)
        if mode == "status":
            status = rule.get("status", 500)
        payload = wire.xml_body(elements)
        if mode == "garbage":
            payload = b"<body><ip>127.0.0.1</i"
        conn.sendall(wire.response(status, operation, sequence, state.get("session", 0), payload))
        if mode == "alarm":
            self._send_alarm(conn, state)
        return mode != "drop"

    def _send_alarm(self, conn, state):
        state["alarms"] += 1
        device = next(iter(self.scenario.get("devices", [])), {"camera_id_base": "0"})
        form = [("type", 1), ("status", 1), ("channelno", 1), ("alarmLevel", 2), ("alarmTime", 1700000000),
                ("devtype", 0), ("id", device["camera_id_base"]), ("message", "motion")]
        conn.sendall(wire.request("127.0.0.1", self.port, "cuAlarm", 9000 + state["alarms"], form))
        events.event("alarm_sent", service=self.name, connection=state["connection"])

    def _password_ok(self, form):
        for d in self.scenario.get("devices", []):
            if form.get("id") in (d.get("camera_id_base"), d.get("id")):
                return form.get("userpsw") == d.get("password")
        return False


def _number(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return 0


def _mask(text):
    pairs = text.split("&")
    return "&".join("userpsw=***" if p.startswith("userpsw=") else p for p in pairs)


class ControlService(CommandService):
    name = "control"

    def __init__(self, scenario, rules, dms_port_of, dms_operations=None):
        super().__init__(scenario, rules)
        self._dms_port_of = dms_port_of  # where dmsAddClient sends the client's second link
        self._clients = 0
        self.operations = {
            "loginSvr": self._login,
            "dmsAddClient": self._add_client,
            "addDvr": self._add_dvr,
            "dmsGrantClient": self._grant,
        }
        if dms_operations:
            self.operations.update(dms_operations)

    def _login(self, state, form):
        return [("sessionkey", 4242), ("heartbeat", 30), ("useless", "")]

    def _add_client(self, state, form):
        with self._lock:
            self._clients += 1
            n = self._clients
        port = self._dms_port_of()
        return [("ip", "127.0.0.1"), ("devip", "127.0.0.1"), ("port", port), ("prot", 1),
                ("session", 7000 + n), ("devport", port), ("clientid", 1000 + n), ("token", 0xA000 + n)]

    def _add_dvr(self, state, form):
        return [("session", 8001)]

    def _grant(self, state, form):
        return [("session", 8002), ("useless", "")]


def make_services(scenario, layout, rules):
    """The control service and, in the "separate" layout, the DMS on its own port. The
    ports line names "dms" either way."""
    from . import dms_service

    http_rules = HttpRules(rules)
    if layout == "same":
        holder = {}
        control = ControlService(scenario, http_rules, lambda: holder["port"], dms_service.operations())
        holder["port"] = control.port
        return [control, _Alias("dms", control.port)]
    dms = dms_service.DmsService(scenario, http_rules)
    return [ControlService(scenario, http_rules, lambda: dms.port), dms]


class _Alias:
    """A name in the ports line for a service that another one serves."""

    def __init__(self, name, port):
        self.name = name
        self.port = port

    def start(self):
        pass
