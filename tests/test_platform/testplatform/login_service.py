"""The platform's login service: login, service addresses, device list, channels of one
device and heartbeats, one thread per connection."""


from . import events
from . import login_wire as wire
from . import misbehave
from .tcp_server import TcpServer, messages

LOGIN_OK, LOGIN_UNKNOWN_USER, LOGIN_WRONG_PASSWORD = 0, 1, 2


class LoginService(TcpServer):
    name = "login"

    def __init__(self, scenario, rules):
        self.scenario = scenario
        self.rules = rules
        self._listen()

    def _converse(self, conn, cid):
        for rule in self.rules.of_mode("flood"):
            self._flood(conn, rule)
        for (command, body), _ in messages(conn, wire.split_request, self._bad_request(cid)):
            if not self._answer(conn, cid, command, body):
                return

    def _answer(self, conn, cid, command, body):
        fields = {"service": self.name, "connection": cid, "command": command}
        reply = None
        if command == wire.LOGIN:
            user = wire.text_field(body[:64])
            password = wire.text_field(body[64:128])
            result = self._login_result(user, password)
            fields["user"] = user.decode("gbk", "replace")  # never the password
            fields["result"] = result
            reply = wire.message(wire.LOGIN, result=result)
        elif command == wire.SERVICE_ADDRESSES:
            s = self.scenario["services"]
            reply = wire.message(wire.SERVICE_ADDRESSES,
                                 wire.service_entry(s["media"]["address"], s["media"]["port"]) +
                                 wire.service_entry(s["control"]["address"], s["control"]["port"]))
        elif command == wire.DEVICE_LIST:
            reply = wire.message(wire.DEVICE_LIST,
                                 b"".join(wire.device_record(d) for d in self.scenario["devices"]))
        elif command == wire.CHANNELS:
            device_id = body.decode("gbk", "replace")
            fields["device"] = device_id
            device = next((d for d in self.scenario["devices"] if d["id"] == device_id), None)
            channels = device["channels"] if device else []
            reply = wire.message(wire.CHANNELS, b"".join(wire.channel_record(c) for c in channels))
        elif command == wire.HEARTBEAT:
            if self.scenario.get("heartbeat_reply", True):
                reply = wire.message(wire.HEARTBEAT)
        rule = self.rules.take(command)
        if rule is not None:
            fields["misbehave"] = rule["mode"]
        events.event("request", **fields)
        if reply is None:
            return True
        return misbehave.send(conn, reply, rule)

    def _login_result(self, user, password):
        for u in self.scenario["users"]:
            if u["name"].encode("gbk") == user:
                return LOGIN_OK if u["password"].encode("gbk") == password else LOGIN_WRONG_PASSWORD
        return LOGIN_UNKNOWN_USER

    def _flood(self, conn, rule):
        command = rule.get("as_command", wire.DEVICE_LIST)
        if command == wire.DEVICE_LIST:
            one = wire.message(command, b"".join(wire.device_record(d) for d in self.scenario["devices"]))
        else:
            one = wire.message(command)
        count = rule.get("count", 1000)
        batch = max(1, 65536 // len(one))
        sent = 0
        while sent < count:
            n = min(batch, count - sent)
            conn.sendall(one * n)
            sent += n
