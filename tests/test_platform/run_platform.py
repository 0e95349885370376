#!/usr/bin/env python3
"""Runs the test platform on loopback; see README.md for the command line."""

import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testplatform import events, lifetime, misbehave, scenario  # noqa: E402
from testplatform.login_service import LoginService  # noqa: E402
from testplatform import control_service  # noqa: E402
from testplatform.media_service import MediaService  # noqa: E402
from testplatform.rtsp_service import RtspService  # noqa: E402
from testplatform.service_rules import ServiceRules  # noqa: E402
from testplatform.stream_service import StreamService  # noqa: E402

DEFAULT_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", "default.json")


def main():
    parser = argparse.ArgumentParser(description="The platform's services on 127.0.0.1, for tests.")
    parser.add_argument("--scenario", default=DEFAULT_SCENARIO, help="scenario file (JSON)")
    parser.add_argument("--lifetime", type=float, default=120.0, help="seconds until it stops by itself")
    parser.add_argument("--stop-on-stdin-eof", action="store_true", help="stop when standard input closes")
    parser.add_argument("--misbehave", action="append", default=[], metavar="JSON",
                        help="one misbehaviour rule (repeatable), added to the scenario's")
    parser.add_argument("--rule", action="append", default=[], metavar="JSON",
                        help="one media/RTSP misbehaviour rule (repeatable), see service_rules.py")
    parser.add_argument("--record", default=None, help="append every media/RTSP request to this JSON-lines file")
    parser.add_argument("--control-layout", choices=["separate", "same"], default="separate",
                        help="device-management service on its own port, or on the control service's")
    parser.add_argument("--http-misbehave", action="append", default=[], metavar="JSON",
                        help="one misbehaviour rule of the control and device-management services")
    parser.add_argument("--stream-rule", action="append", default=[], metavar="JSON",
                        help="one RTP stream misbehaviour rule (repeatable), see stream_service.py")
    parser.add_argument("--stream-size", metavar="WxH",
                        help="picture size of the live stream (default 176x144; a scenario's stream.size too)")
    parser.add_argument("--stream-repeat", type=int, default=0, help="passes over the stream file (0: endless)")
    parser.add_argument("--live-road", action="store_true",
                        help="the login service names this platform's own media and control services")
    parser.add_argument("--live-control", action="store_true",
                        help="the login service names this platform's own control service")
    args = parser.parse_args()

    data = scenario.load(args.scenario)
    rules = misbehave.Rules(data.get("misbehave", []) + [json.loads(m) for m in args.misbehave])
    lifetime.start(args.lifetime, args.stop_on_stdin_eof)

    services = [LoginService(data, rules)]
    control = control_service.make_services(data, args.control_layout, [json.loads(m) for m in args.http_misbehave])
    if args.live_road:
        # The control service hands out the device-management service itself (dmsAddClient).
        data["services"]["control"] = {"address": "127.0.0.1", "port": control[0].port}
    services += control
    if args.record:
        data["record"] = args.record
    service_rules = ServiceRules(data.get("service_rules", []) + [json.loads(r) for r in args.rule])
    if args.stream_size:
        data.setdefault("stream", {})["size"] = args.stream_size
    stream = StreamService(data, [json.loads(r) for r in args.stream_rule], args.stream_repeat)
    data.setdefault("rtsp", {}).setdefault("server_port", stream.port)
    rtsp = [RtspService(data, service_rules, "rtsp"), RtspService(data, service_rules, "rtsp2")]
    for service in rtsp:
        service.record = stream.tap(service.record)
    services.append(stream)
    media = MediaService(data, service_rules, {s.name: s.port for s in rtsp})
    if args.live_road:
        data["services"]["media"] = {"address": "127.0.0.1", "port": media.port}
    if args.live_control:
        control = next(s for s in services if s.name == "control")
        data["services"]["control"] = {"address": "127.0.0.1", "port": control.port}
    services += [media] + rtsp
    for service in services:
        service.start()
    events.emit({"ports": {s.name: s.port for s in services}})
    stream.announce()
    threading.Event().wait()


if __name__ == "__main__":
    main()
