"""The listening side the platform's TCP services share: a loopback socket, an accept loop on
a thread of its own, and each connection served by `_serve(conn, cid)` on a thread of its
own, connections numbered from 1 in order of arrival.

`_serve` brackets a connection with its "connect" and "close" events and leaves the
conversation to the service's `_converse(conn, cid)`; the errors in `ends_connection` end a
conversation quietly. `messages` reads a connection's messages with the service's own cut."""

import socket
import threading

from . import events


class TcpServer:
    ends_connection = (OSError,)

    def _listen(self, port=0, reuse_address=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if reuse_address:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self._next_id = 0
        self._id_lock = threading.Lock()

    def start(self):
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def _accept_loop(self):
        while True:
            conn, _ = self.sock.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._id_lock:
                self._next_id += 1
                cid = self._next_id
            threading.Thread(target=self._serve, args=(conn, cid), daemon=True).start()

    def _serve(self, conn, cid):
        events.event("connect", service=self.name, connection=cid)
        try:
            self._converse(conn, cid)
        except self.ends_connection:
            pass
        finally:
            conn.close()
            events.event("close", service=self.name, connection=cid)

    def _bad_request(self, cid):
        """A `refused` for `messages` that says why in a "bad_request" event."""
        return lambda error: events.event("bad_request", service=self.name, connection=cid, error=error)


def messages(conn, split, refused=None):
    """Each whole message `split` cuts from what `conn` receives, as (parts, its bytes), until
    the peer closes. split(buffer) gives the message's parts and then the rest of the buffer,
    or None while the message is incomplete, and raises ValueError for bytes that cannot be
    one: that ends the messages after `refused(error text)`, or passes the error on when there
    is no `refused`."""
    buffer = b""
    while True:
        data = conn.recv(65536)
        if not data:
            return
        buffer += data
        while True:
            try:
                cut = split(buffer)
            except ValueError as e:
                if refused is None:
                    raise
                refused(str(e))
                return
            if cut is None:
                break
            rest = cut[-1]
            yield cut[:-1], buffer[:len(buffer) - len(rest)]
            buffer = rest
