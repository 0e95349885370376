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

DEFAULT_SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", "default.json")


def main():
    parser = argparse.ArgumentParser(description="The platform's services on 127.0.0.1, for tests.")
    parser.add_argument("--scenario", default=DEFAULT_SCENARIO, help="scenario file (JSON)")
    parser.add_argument("--lifetime", type=float, default=120.0, help="seconds until it stops by itself")
    parser.add_argument("--stop-on-stdin-eof", action="store_true", help="stop when standard input closes")
    parser.add_argument("--misbehave", action="append", default=[], metavar="JSON",
                        help="one misbehaviour rule (repeatable), added to the scenario's")
    args = parser.parse_args()

    data = scenario.load(args.scenario)
    rules = misbehave.Rules(data.get("misbehave", []) + [json.loads(m) for m in args.misbehave])
    lifetime.start(args.lifetime, args.stop_on_stdin_eof)

    services = [LoginService(data, rules)]
    for service in services:
        service.start()
    events.emit({"ports": {s.name: s.port for s in services}})
    threading.Event().wait()


if __name__ == "__main__":
    main()
