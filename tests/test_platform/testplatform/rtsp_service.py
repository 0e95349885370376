"""The media service's RTSP stream-control side: SETUP answers with a session and the
"server_port" of its RTP service; PLAY and TEARDOWN are answered as the client sends them
(with the empty request URI). One thread per connection.

Scenario keys (optional), under "rtsp": session (text, default "20260001"), server_port
(default 6970).

Misbehaviour rules {"service": "rtsp" or "rtsp2", "op": METHOD, "mode": M, ...}:
  status code | silent | delay ms | close | split size | double (a reply to CSeq + 1000
  first, in the same write) | big bytes (a body of that size) | garbage |
  no_server_port | single_port (server_port=P) | port_params (server_port=P;ssrc=1a-2b) |
  bad_port (server_port=x) | request (a server OPTIONS request instead of the reply) |
  hold (until the next request or a released gate; see service_rules)
"""


from . import events, service_rules
from .tcp_server import TcpServer, messages


def cut_rtsp(buffer):
    end = buffer.find(b"\r\n\r\n")
    if end < 0:
        return None
    lines = buffer[:end].decode("latin-1").split("\r\n")
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip() or 0)
    total = end + 4 + length
    if len(buffer) < total:
        return None
    return lines, buffer[total:]


def headers_of(lines):
    out = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        out[name.strip()] = value.strip()
    return out


class RtspService(TcpServer):
    ends_connection = (OSError, ValueError)  # bytes that are no message end it, with no bad_request

    def __init__(self, scenario, rules, name="rtsp"):
        self.name = name
        self.config = dict(scenario.get("rtsp", {}))
        self.rules = rules
        self.record = service_rules.recorder(scenario)
        self._listen()

    def _converse(self, conn, cid):
        for (lines,), raw in messages(conn, cut_rtsp):
            if not self._answer(conn, cid, lines, raw):
                return

    def _answer(self, conn, cid, lines, raw):
        parts = lines[0].split(" ")
        method = parts[0]
        headers = headers_of(lines)
        cseq = headers.get("CSeq", "0")
        self.record({"service": self.name, "connection": cid, "op": method, "request_line": lines[0],
                     "headers": headers, "raw": raw.decode("latin-1"), "raw_hex": raw.hex()})
        events.event("request", service=self.name, connection=cid, op=method, cseq=cseq)
        rule = self.rules.take(self.name, method)
        mode = rule["mode"] if rule else None
        session = str(self.config.get("session", "20260001"))
        port = int(self.config.get("server_port", 6970))
        status, body, extra_headers = 200, b"", []
        if method == "SETUP":
            transport = headers.get("Transport", "RTP/AVP/TCP;unicast")
            if mode == "no_server_port":
                pass
            elif mode == "single_port":
                transport += ";server_port=%d" % port
            elif mode == "port_params":
                transport += ";server_port=%d;ssrc=1a-2b;mode=play" % port
            elif mode == "bad_port":
                transport += ";server_port=x"
            else:
                transport += ";server_port=%d-%d" % (port, port + 1)
            extra_headers = [("Transport", transport), ("Session", session)]
        elif method in ("PLAY", "TEARDOWN"):
            extra_headers = [("Session", session)]
        else:
            status = 405
        if mode == "status":
            status = rule.get("code", 404)
        if mode == "big":
            body = b"v=0\r\n" + b"a" * max(0, rule.get("bytes", 9000) - 5)

        def message(seq):
            reason = {200: "OK", 404: "Not Found", 405: "Method Not Allowed", 454: "Session Not Found"}.get(
                status, "Error")
            text = "RTSP/1.0 %d %s\r\nCSeq: %s\r\n" % (status, reason, seq)
            for name, value in extra_headers:
                text += "%s: %s\r\n" % (name, value)
            text += "Content-Length: %d\r\n\r\n" % len(body)
            return text.encode("latin-1") + body

        if mode == "request":
            conn.sendall(("OPTIONS * RTSP/1.0\r\nCSeq: %s\r\n\r\n" % cseq).encode("latin-1"))
            return True
        extra = message(str(int(cseq or 0) + 1000)) if cseq.isdigit() else b""
        return service_rules.send(conn, message(cseq), rule, extra)
