#!/usr/bin/python3
"""A small GStreamer RTSP server on loopback for the RTSP client's interop test.

One mount ("/test" by default) streams a live JPEG test picture over RTP. The server binds
127.0.0.1 on a port the system picks and prints one JSON line {"event": "ready", "port": N}
once it listens; after that, one JSON line per response it sends:
{"event": "response", "status": 200, "reason": "OK", "cseq": "2", "session": "...",
"transport": "..."}, so the test can record what the server made of each request.

It ends when its standard input closes or after --lifetime seconds, whichever is first.
Needs the system interpreter's GObject bindings (python3-gi, gir1.2-gst-rtsp-server-1.0).
"""

import argparse
import json
import os
import sys
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

DEFAULT_LAUNCH = (
    "( videotestsrc is-live=true ! video/x-raw,format=I420,width=176,height=144,framerate=10/1 "
    "! jpegenc ! rtpjpegpay name=pay0 pt=26 )"
)


def emit(record):
    # The reading test may be gone: a broken pipe drops the line, the stdin watch and the
    # lifetime still end the server.
    try:
        sys.stdout.write(json.dumps(record) + "\n")
        sys.stdout.flush()
    except (BrokenPipeError, ValueError):
        pass


def header(message, field):
    res, value = message.get_header(field, 0)
    return value if res == GstRtsp.RTSPResult.OK else None


def on_send_message(_client, *args):
    # 1.22 passes (context, message); older releases passed (session, message).
    message = args[-1]
    if not isinstance(message, GstRtsp.RTSPMessage):
        return
    if message.get_type() != GstRtsp.RTSPMsgType.RESPONSE:
        return
    res, code, reason, _version = message.parse_response()
    if res != GstRtsp.RTSPResult.OK:
        return
    emit(
        {
            "event": "response",
            "status": int(code),
            "reason": reason,
            "cseq": header(message, GstRtsp.RTSPHeaderField.CSEQ),
            "session": header(message, GstRtsp.RTSPHeaderField.SESSION),
            "transport": header(message, GstRtsp.RTSPHeaderField.TRANSPORT),
        }
    )


# The bindings cannot wrap the signal's context argument and say so once per connection on
# stderr; the message argument, the one read here, comes through whole.
warnings.filterwarnings("ignore", message=".*G_VALUE_HOLDS_OBJECT.*")


def on_client_connected(_server, client):
    emit({"event": "connect"})
    client.connect("send-message", on_send_message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mount", default="/test")
    parser.add_argument("--launch", default=DEFAULT_LAUNCH)
    parser.add_argument("--lifetime", type=float, default=30.0)
    args = parser.parse_args()

    Gst.init(None)
    loop = GLib.MainLoop()

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(args.launch)
    factory.set_shared(True)
    # Loopback only: the media's UDP sockets bind the loopback address too. A port pair
    # already taken is skipped for the next one.
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("127.0.0.1", "127.0.0.1", 42000, 42999, 0)
    factory.set_address_pool(pool)
    server.get_mount_points().add_factory(args.mount, factory)
    server.connect("client-connected", on_client_connected)
    if server.attach(None) == 0:
        emit({"event": "error", "reason": "attach failed"})
        return 1

    def stdin_event(_fd, _condition):
        try:
            data = os.read(0, 4096)
        except OSError:
            data = b""
        if not data:
            loop.quit()
            return False
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP,
                      stdin_event)
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)

    emit({"event": "ready", "port": server.get_bound_port()})
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
