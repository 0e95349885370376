"""The platform's media service, command-protocol side: loginSvr, addCamera and addClient
over HTTP/1.1 with the "CFL_Asynch" envelope line, form bodies in and XML bodies out.

A form body is split at each "&" and each pair at its first "=", so a value may hold "=";
names and values are kept as sent (command_wire reads the messages).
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

from . import command_wire as wire
from . import events, service_rules
from .tcp_server import TcpServer, messages

UNIT = "BLS"  # the unit the media service names in its envelope


class MediaService(TcpServer):
    name = "media"
    ends_connection = (OSError, ValueError)  # bytes that are no message end it, with no bad_request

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

    def _converse(self, conn, cid):
        for (start, headers, body), raw in messages(conn, wire.split_message):
            if not self._answer(conn, cid, start.decode("latin-1"), headers, body, raw):
                return

    def _answer(self, conn, cid, request_line, headers, body, raw):
        envelope = wire.envelope(headers)
        op = envelope.get("operation", "")
        sequence = envelope.get("sequence", "0")
        form = wire.parse_pairs(body.decode("latin-1"), strip=False)
        self.record({"service": self.name, "connection": cid, "op": op, "request_line": request_line,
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
        payload = wire.xml_body(elements)
        if rule is not None:
            mode = rule["mode"]
            if mode == "status":
                status = rule.get("code", 404)
            elif mode == "other":
                operation = rule.get("as_op", "addClient")
            elif mode == "big":
                pad = rule.get("bytes", 9000) - len(payload)
                payload = payload[:-len(b"</body>\n")] + b" " * max(0, pad) + b"</body>\n"
        message = wire.response(status, operation, sequence, 0, payload, unit=UNIT)
        extra = wire.response(200, operation, str(int(sequence or 0) + 1000), 0, payload, unit=UNIT)
        return service_rules.send(conn, message, rule, extra)
