"""The media service's RTP stream side: the client connects to the "server_port" of the
SETUP reply and, after PLAY, gets a real video stream as RTP over TCP, packets back to back,
each framed by the media service's header extension:

    90 60 SEQ(2) TS(4) SSRC(4) | 00 01 00 01 | LEN (2, low byte first) 00 00 | payload

LEN counts the whole packet. The stream is ffmpeg's testsrc2 (H.264 by libx264, bit-exact;
MPEG-4 Part 2 when ffmpeg lacks libx264),
wrapped in the devices' private framing by tests/fixtures/wrap.py, cut into payloads of at
most 1,400 bytes and paced at the stream's frame rate. With "RTP/AVP/UDP" and a client_port
in the SETUP Transport, the same packets go as datagrams to that port instead.

Every connection sends the file `repeat` times (0 = until the client goes). Events:
  {"event": "stream_file", "file", "source", "fps", "frames"} once at start;
  {"event": "stream_start", "connection", "transport"} after PLAY;
  {"event": "stream_end", "connection", "bytes", "packets", "sha256", "md5", "reason"}: the
  payload bytes sent (the framing's own bytes and junk excluded) and their hash.

Misbehaviour rules (--stream-rule, repeatable), each {"mode": M, "at": K, "times": N}:
  bad_head     junk with a head that fails the checks before packet K
  length_zero  a head whose length is 0 before packet K
  length_over  packet K carries 9,000 payload bytes (longer than the client's usual buffer)
  split        every write cut into random pieces of 1 to 700 bytes (seeded)
  close_mid    the connection closed after packet K
"times" limits a rule to the first N connections (default: every one).
"""

import fcntl
import hashlib
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from . import events
from .rule_table import RuleTable
from .tcp_server import TcpServer

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "fixtures")
PAYLOAD_BYTES = 1400
OVER_BYTES = 9000
FPS = 25
FRAMES = 50
SIZE = "176x144"


def has_x264():
    out = subprocess.run(["ffmpeg", "-hide_banner", "-encoders"], capture_output=True, text=True).stdout
    return " libx264 " in out


def make_stream(directory, size=SIZE):
    """live.h264 (or live.m4v without libx264) and live.private with its .expect in
    `directory`, made once, `size` (WxH) pictures. H.264 decodes bit for bit alike in ffmpeg
    and the client."""
    os.makedirs(directory, exist_ok=True)
    done = os.path.join(directory, "done")
    with open(os.path.join(directory, "lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(done):
            h264 = has_x264()
            source = os.path.join(directory, "live.h264" if h264 else "live.m4v")
            encoder = ["-c:v", "libx264", "-bf", "0", "-g", "10", "-bitexact", "-f", "h264"] if h264 else \
                ["-c:v", "mpeg4", "-bf", "0", "-g", "10", "-flags", "+bitexact", "-fflags", "+bitexact", "-f", "m4v"]
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=%s:rate=%d" % (size, FPS), "-frames:v", str(FRAMES), *encoder,
                            source], check=True)
            width, height = (int(v) for v in size.split("x"))
            subprocess.run([sys.executable, os.path.join(FIXTURES, "wrap.py"), "--framing", "private",
                            "--codec", "h264" if h264 else "mpeg4", "--width", str(width), "--height",
                            str(height), "--fps", str(FPS), source, os.path.join(directory, "live.private")],
                           check=True)
            with open(os.path.join(directory, "source"), "w") as f:
                f.write(source)
            open(done, "w").close()
    with open(os.path.join(directory, "source")) as f:
        return os.path.join(directory, "live.private"), f.read()


def rtp_packet(seq, timestamp, payload):
    length = 20 + len(payload)
    head = struct.pack(">BBHII", 0x90, 96, seq & 0xFFFF, timestamp & 0xFFFFFFFF, 0x52560001)
    return head + b"\x00\x01\x00\x01" + struct.pack("<H", length) + b"\x00\x00" + payload


class StreamRules(RuleTable):
    """Every rule is for every new connection (`take_all()`), while its times last."""

    modes = frozenset({"bad_head", "length_zero", "length_over", "split", "close_mid"})
    kind = "stream misbehaviour"


class StreamService(TcpServer):
    name = "stream"

    def __init__(self, scenario, rules, repeat=0, cache=None):
        config = dict(scenario.get("stream", {}))
        size = str(config.get("size", SIZE))
        if not re.fullmatch(r"[1-9][0-9]{1,3}x[1-9][0-9]{1,3}", size):
            raise ValueError("stream size %r is not WIDTHxHEIGHT" % size)
        # Each size is made once into a folder of its own; the default keeps its old folder.
        default = "roamview-live-stream-2" + ("" if size == SIZE else "-" + size)
        cache = cache or config.get("cache") or os.path.join(tempfile.gettempdir(), default)
        self.file, self.source = make_stream(cache, size)
        with open(self.file, "rb") as f:
            self.data = f.read()
        self.fps = int(config.get("fps", FPS))
        self.repeat = int(config.get("repeat", repeat))
        self.rules = StreamRules(rules)
        self._listen()
        self._play = threading.Event()
        self._transport = ""
        self._lock = threading.Lock()

    def tap(self, record):
        """Wraps an RTSP service's request recorder: SETUP and PLAY reach this service."""
        def tapped(entry):
            op = entry.get("op")
            if op == "SETUP":
                with self._lock:
                    self._transport = entry.get("headers", {}).get("Transport", "")
                self._play.clear()
            elif op == "PLAY":
                self._play.set()
                if "UDP" in self._transport and "client_port=" in self._transport:
                    threading.Thread(target=self._serve_udp, args=(self._transport,), daemon=True).start()
            record(entry)
        return tapped

    def announce(self):
        """The stream_file event; after the ports line, which readers take first."""
        events.event("stream_file", file=self.file, source=self.source, fps=self.fps, frames=FRAMES)

    def _packets(self, rules):
        """(payload, extra bytes before the packet) in order, for one pass over the file."""
        over = {r.get("at", 0) for r in rules if r["mode"] == "length_over"}
        at, index = 0, 0
        while at < len(self.data):
            size = OVER_BYTES if index in over else PAYLOAD_BYTES
            yield index, self.data[at:at + size]
            at += size
            index += 1

    def _packets_per_tick(self):
        packets = max(1, (len(self.data) + PAYLOAD_BYTES - 1) // PAYLOAD_BYTES)
        return max(1, (packets + FRAMES - 1) // FRAMES)

    def _serve(self, conn, cid):
        """A connection ends with "stream_end" (what was sent), not "close"."""
        events.event("connect", service=self.name, connection=cid)
        sent = {"bytes": 0, "packets": 0, "hash": hashlib.sha256(), "md5": hashlib.md5(), "reason": "done"}
        try:
            if not self._play.wait(30):
                sent["reason"] = "no play"
                return
            self._play.clear()
            rules = self.rules.take_all()
            events.event("stream_start", service=self.name, connection=cid, transport="tcp")
            rng = random.Random(7)
            self._send_stream(lambda b: self._write(conn, b, rules, rng), rules, sent)
        except OSError:
            sent["reason"] = "client gone"
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()
            events.event("stream_end", service=self.name, connection=cid, bytes=sent["bytes"],
                         packets=sent["packets"], sha256=sent["hash"].hexdigest(), md5=sent["md5"].hexdigest(),
                         reason=sent["reason"])

    def _serve_udp(self, transport):
        port = int(transport.split("client_port=")[1].split("-")[0].split(";")[0])
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sent = {"bytes": 0, "packets": 0, "hash": hashlib.sha256(), "md5": hashlib.md5(), "reason": "done"}
        events.event("stream_start", service=self.name, connection=0, transport="udp")
        try:
            self._send_stream(lambda b: sock.sendto(b, ("127.0.0.1", port)), [], sent)
        except OSError:
            sent["reason"] = "client gone"
        finally:
            sock.close()
            events.event("stream_end", service=self.name, connection=0, bytes=sent["bytes"],
                         packets=sent["packets"], sha256=sent["hash"].hexdigest(), md5=sent["md5"].hexdigest(),
                         reason=sent["reason"])

    @staticmethod
    def _write(conn, data, rules, rng):
        if any(r["mode"] == "split" for r in rules):
            at = 0
            while at < len(data):
                n = rng.randint(1, 700)
                conn.sendall(data[at:at + n])
                at += n
        else:
            conn.sendall(data)

    def _send_stream(self, write, rules, sent):
        bad = {r.get("at", 0) for r in rules if r["mode"] == "bad_head"}
        zero = {r.get("at", 0) for r in rules if r["mode"] == "length_zero"}
        close = {r.get("at", 0) for r in rules if r["mode"] == "close_mid"}
        per_tick = self._packets_per_tick()
        tick = 1.0 / self.fps
        seq, passes = 0, 0
        next_time = time.monotonic()
        while self.repeat == 0 or passes < self.repeat:
            for index, payload in self._packets(rules):
                number = passes * 1000000 + index
                if index in bad and passes == 0:
                    junk = struct.pack(">BBH", 0x80, 96, 0) + b"\x00" * 8 + b"junk-without-extension"
                    write(junk)
                if index in zero and passes == 0:
                    write(struct.pack(">BBH", 0x90, 96, 0) + b"\x00" * 8 + b"\x00\x01\x00\x01\x00\x00\x00\x00")
                packet = rtp_packet(seq, seq * 3600, payload)
                write(packet)
                seq += 1
                sent["bytes"] += len(payload)
                sent["packets"] += 1
                sent["hash"].update(payload)
                sent["md5"].update(payload)
                if index in close and passes == 0:
                    sent["reason"] = "closed mid-stream"
                    return
                if (number + 1) % per_tick == 0:
                    next_time += tick
                    delay = next_time - time.monotonic()
                    if delay > 0:
                        time.sleep(delay)
            passes += 1
