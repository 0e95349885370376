"""The platform's media service, command-protocol side: loginSvr, addCamera and addClient
over HTTP/1.1 with the "CFL_Asynch" envelope line, form bodies in and XML bodies out.

A form body is split at each "&" and each pair at its first "=", so a value may hold "=".
addCamera for a camera of a scenario device must carry that device's password ("userpsw");
its request event then says "userpsw_ok", and a wrong password is answered with status 403.

Scenario keys (all optional), under "media":
  url                  stream URL, "primary|secondary"; "{rtsp}" and "{rtsp2}" become the
                       RTSP services' ports
  camera_session_id    addCamera's cameraSessionId
  client_session_id    addClient's clientSessionId

Misbehaviour rules {"service": "media", "op": OPERATION, "mode": M, "times": N, ...}:
  status    code      the reply carries this HTTP status
  silent              no reply
  delay     ms        the reply after ms
  close               the connection is closed instead of a reply
  split     size      the reply in writes of `size` bytes (default 1)
  double              an unsolicited reply (sequence + 1000) and the reply in one write
  other     as_op     the reply names operation as_op
  big       bytes     the reply's body padded to `bytes` (default 9000)
  garbage             bytes that are no message, then the reply
Any of them that sends a reply may add "close_after": true (the connection is closed
right behind the reply).
"""

import time

from . import events, service_rules
from .tcp_server import TcpServer

UNITS = {"BLS": 3}


def parse_envelope(line):
    fields = {}
    for pair in line.split("&"):
        key, _, value = pair.partition("=")
        fields[key.strip()] = value.strip()
    return fields


def parse_form(body):
    fields = {}
    for pair in body.split("&"):
        key, _, value = pair.partition("=")
        fields[key] = value
    return fields


def cut_http(buffer):
    """(head lines, body, rest) of the first whole message in buffer, or None."""
    end = buffer.find(b"\r\n\r\n")
    if end < 0:
        return None
    head = buffer[:end].decode("latin-1")
    lines = head.split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip() or 0)
    total = end + 4 + length
    if len(buffer) < total:
        return None
    return lines, buffer[end + 4:total], buffer[total:]


def xml_body(elements):
    inner = "".join("    <%s>%s</%s>\n" % (k, v, k) for k, v in elements)
    return ('<?xml version="1.0" encoding="UTF-8" ?>\n<body>\n' + inner + "</body>\n").encode("gbk")


def reply(status, operation, sequence, body):
    reason = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}.get(status, "Error")
    head = ("HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: text/xml\r\n"
            "CFL_Asynch:version=1.0.0.0&operation=%s&session=0&sequence=%s&unit=BLS&id=0\r\n\r\n"
            % (status, reason, len(body), operation, sequence))
    return head.encode("latin-1") + body


class MediaService(TcpServer):
    name = "media"

    def __init__(self, scenario, rules, ports):
        self.config = dict(scenario.get("media", {}))
        self.rules = rules
        self.ports = ports  # filled with the other services' ports before any client comes
        self.record = service_rules.recorder(scenario)
        self.devices = scenario.get("devices", [])
        self._listen()

    def _password_ok(self, form):
        """Whether addCamera carried its device's password; None for a camera of no device.

        The camera id is the device's camera_id_base, "$" and the channel number."""
        base = form.get("cameraid", "").partition("$")[0]
        for d in self.devices:
            if base and base == d.get("camera_id_base"):
                return form.get("userpsw", "").encode("latin-1") == d.get("password", "").encode("gbk")
        return None

    def _serve(self, conn, cid):
        events.event("connect", service=self.name, connection=cid)
        buffer = b""
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                buffer += data
                while True:
                    cut = cut_http(buffer)
                    if cut is None:
                        break
                    lines, body, rest = cut
                    raw = buffer[:len(buffer) - len(rest)]
                    buffer = rest
                    if not self._answer(conn, cid, lines, body, raw):
                        return
        except (OSError, ValueError):
            pass
        finally:
            conn.close()
            events.event("close", service=self.name, connection=cid)

    def _answer(self, conn, cid, lines, body, raw):
        envelope = {}
        for line in lines[1:]:
            if line.startswith("CFL_Asynch:"):
                envelope = parse_envelope(line[len("CFL_Asynch:"):])
        op = envelope.get("operation", "")
        sequence = envelope.get("sequence", "0")
        form = parse_form(body.decode("latin-1"))
        self.record({"service": self.name, "connection": cid, "op": op, "request_line": lines[0],
                     "envelope": envelope, "form": form, "raw": raw.decode("latin-1"), "raw_hex": raw.hex()})
        fields = {}
        password_ok = None
        if op == "addCamera":
            password_ok = self._password_ok(form)
            if password_ok is not None:
                fields["userpsw_ok"] = password_ok
        events.event("request", service=self.name, connection=cid, op=op, sequence=sequence, **fields)
        if op == "loginSvr":
            elements = [("sessionkey", 1), ("heartbeat", 30), ("useless", "")]
        elif op == "addCamera":
            url = self.config.get("url", "rtsp://127.0.0.1:{rtsp}/live/1")
            url = url.replace("{rtsp}", str(self.ports.get("rtsp", 0)))
            url = url.replace("{rtsp2}", str(self.ports.get("rtsp2", 0)))
            elements = [("url", url), ("cameraSessionId", self.config.get("camera_session_id", 5)), ("useless", "")]
        elif op == "addClient":
            elements = [("clientSessionId", self.config.get("client_session_id", 21)),
                        ("token", form.get("token", "0"))]
        else:
            elements = []
        rule = self.rules.take(self.name, op)
        status = 200 if password_ok is not False else 403
        operation = op
        payload = xml_body(elements)
        if rule is not None:
            mode = rule["mode"]
            if mode == "status":
                status = rule.get("code", 404)
            elif mode == "other":
                operation = rule.get("as_op", "addClient")
            elif mode == "big":
                pad = rule.get("bytes", 9000) - len(payload)
                payload = payload[:-len(b"</body>\n")] + b" " * max(0, pad) + b"</body>\n"
        message = reply(status, operation, sequence, payload)
        extra = reply(200, operation, str(int(sequence or 0) + 1000), payload)
        return service_rules.send(conn, message, rule, extra)
