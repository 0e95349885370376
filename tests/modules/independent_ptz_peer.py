#!/usr/bin/env python3
"""A second, separately written peer for camera control: the platform's control service and
device-management service in one single-threaded select loop, standard library only.

It differs from tests/test_platform on purpose where the protocol leaves room: several requests
read at once are answered in order, its header lines come in another order and letter case,
its XML bodies have no line breaks and list their elements in another order, and the
dmsAddClient answer names a first address where nothing listens, so the client has to use
the second ("devip"/"devport").

  independent_ptz_peer.py [--control-layout separate|same] [--drop-after-ptz N]
                          [--stop-on-stdin-eof] [--lifetime SECONDS]

First line on standard output: {"ports": {"control": P, "dms": Q}}; then one line per
request: {"event": "request", "service": S, "connection": C, "operation": O, "body": B,
"sequence": N}. With --drop-after-ptz N the N-th cuPtz is recorded and its connection
closed without an answer. With --stop-on-stdin-eof a line "sync N" on standard input is
answered with {"event": "sync", "n": N}, behind every line written before it (the test
fixtures' barrier before they count requests).
"""

import argparse
import json
import os
import selectors
import socket
import sys
import threading
import time

_output = threading.Lock()


def emit(obj):
    """One whole line on standard output: the select loop and the stdin watch both write."""
    with _output:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()

ANSWERS = {
    "loginSvr": lambda peer, conn: [("useless", ""), ("heartbeat", 60), ("sessionkey", 99)],
    "addDvr": lambda peer, conn: [("session", 31)],
    "dmsGrantClient": lambda peer, conn: [("useless", ""), ("session", 32)],
    "cuConnectToDMS": lambda peer, conn: [("session", 600 + conn.number)],
}
CAMERA_COMMANDS = {"cuPtz", "cuCameraOperation", "cuSit", "cuPrePoint"}


class Connection:
    def __init__(self, sock, service, number):
        self.sock = sock
        self.service = service
        self.number = number
        self.inbox = b""


class Peer:
    def __init__(self, layout, drop_after_ptz):
        self.selector = selectors.DefaultSelector()
        self.listeners = {}
        self.connections = 0
        self.ptz_seen = 0
        self.drop_after_ptz = drop_after_ptz
        self.logins = 0
        control = self._listen("control")
        dms = control if layout == "same" else self._listen("dms")
        self.ports = {"control": control.getsockname()[1], "dms": dms.getsockname()[1]}

    def _listen(self, service):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        s.listen(16)
        s.setblocking(False)
        self.selector.register(s, selectors.EVENT_READ, ("listen", service))
        return s

    def run(self):
        emit({"ports": self.ports})
        while True:
            for key, _ in self.selector.select():
                kind, what = key.data
                if kind == "listen":
                    self._accept(key.fileobj, what)
                else:
                    self._read(what)

    def _accept(self, listener, service):
        sock, _ = listener.accept()
        self.connections += 1
        conn = Connection(sock, service, self.connections)
        self.selector.register(sock, selectors.EVENT_READ, ("conn", conn))

    def _read(self, conn):
        try:
            data = conn.sock.recv(32768)
        except OSError:
            data = b""
        if not data:
            self._close(conn)
            return
        conn.inbox += data
        while True:
            request = take_request(conn)
            if request is None:
                return
            if not self._answer(conn, *request):
                self._close(conn)
                return

    def _close(self, conn):
        self.selector.unregister(conn.sock)
        conn.sock.close()

    def _answer(self, conn, operation, envelope, body):
        sequence = int(envelope.get("sequence", "0") or 0)
        emit({"event": "request", "service": conn.service, "connection": conn.number, "operation": operation,
              "body": body, "sequence": sequence})
        if operation == "cuPtz":
            self.ptz_seen += 1
            if self.ptz_seen == self.drop_after_ptz:
                return False
        if operation == "dmsAddClient":
            self.logins += 1
            # Port 1 of this host: refused, so the second address has to be used.
            elements = [("token", 70 + self.logins), ("clientid", 2000 + self.logins), ("devport", self.ports["dms"]),
                        ("session", 5), ("prot", 1), ("port", 1), ("devip", "127.0.0.1"), ("ip", "127.0.0.1")]
        elif operation in CAMERA_COMMANDS:
            elements = [("useless", ""), ("level", 1), ("clientname", "peer")]
        elif operation in ANSWERS:
            elements = ANSWERS[operation](self, conn)
        else:
            conn.sock.sendall(reply(404, operation, sequence, [("useless", "")]))
            return True
        conn.sock.sendall(reply(200, operation, sequence, elements))
        return True


def take_request(conn):
    """(operation, envelope pairs, body text) of the first whole request in the inbox, taken
    out of it; None while incomplete."""
    head_end = conn.inbox.find(b"\r\n\r\n")
    if head_end < 0:
        return None
    head = conn.inbox[:head_end].decode("latin-1").split("\r\n")
    fields = {}
    for line in head[1:]:
        name, _, value = line.partition(":")
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", "0"))
    if len(conn.inbox) < head_end + 4 + length:
        return None
    body = conn.inbox[head_end + 4:head_end + 4 + length].decode("gbk", "replace")
    conn.inbox = conn.inbox[head_end + 4 + length:]
    envelope = dict(p.partition("=")[::2] for p in fields.get("cfl_asynch", "").split("&") if "=" in p)
    target = head[0].split(" ")[1] if " " in head[0] else ""
    operation = target.rsplit("/", 1)[-1].rstrip("?") or envelope.get("operation", "")
    return operation, envelope, body


def reply(status, operation, sequence, elements):
    body = ('<?xml version="1.0" encoding="GB2312"?><body>'
            + "".join("<%s>%s</%s>" % (n, v, n) for n, v in elements) + "</body>").encode("gbk")
    head = ("HTTP/1.1 %d %s\r\n"
            "CFL_Asynch: version=1.0.0.0&operation=%s&session=0&sequence=%d&unit=DMS&id=0\r\n"
            "Content-Type: text/xml\r\n"
            "Content-Length: %d\r\n\r\n" % (status, "OK" if status == 200 else "Not Found", operation, sequence,
                                            len(body)))
    return head.encode("ascii") + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control-layout", choices=["separate", "same"], default="separate")
    parser.add_argument("--drop-after-ptz", type=int, default=0)
    parser.add_argument("--stop-on-stdin-eof", action="store_true")
    parser.add_argument("--lifetime", type=float, default=120.0)
    args = parser.parse_args()
    deadline = time.monotonic() + args.lifetime

    def end_by_time():
        time.sleep(max(0.0, deadline - time.monotonic()))
        os._exit(0)

    threading.Thread(target=end_by_time, daemon=True).start()
    if args.stop_on_stdin_eof:
        def end_on_eof():
            for line in sys.stdin:
                words = line.split()
                if len(words) == 2 and words[0] == "sync" and words[1].isdigit():
                    emit({"event": "sync", "n": int(words[1])})
            os._exit(0)

        threading.Thread(target=end_on_eof, daemon=True).start()
    Peer(args.control_layout, args.drop_after_ptz).run()


if __name__ == "__main__":
    main()
