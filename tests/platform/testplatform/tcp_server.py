"""The listening side the platform's TCP services share: a loopback socket, an accept loop on
a thread of its own, and each connection served by `_serve(conn, cid)` on a thread of its
own, connections numbered from 1 in order of arrival."""

import socket
import threading


class TcpServer:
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
