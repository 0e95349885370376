"""The rule table every service counts its misbehaviour rules down with.

    python3 -m unittest discover -s tests/test_platform -p '*_test.py'
"""

import socket
import threading
import unittest
from unittest import mock

from testplatform import control_service, gates, misbehave, service_rules, stream_service


class CountdownTest(unittest.TestCase):
    def test_times_bound_each_rule_and_only_its_own_requests_count(self):
        table = service_rules.ServiceRules([
            {"service": "media", "op": "addCamera", "mode": "status", "times": 2},
            {"service": "media", "op": "addCamera", "mode": "silent"},
            {"service": "rtsp", "op": "SETUP", "mode": "close", "times": 0},
        ])
        self.assertIsNone(table.take("rtsp", "SETUP"), "times 0 never applies")
        self.assertIsNone(table.take("media", "loginSvr"))
        taken = [table.take("media", "addCamera")["mode"] for _ in range(4)]
        self.assertEqual(taken, ["status", "status", "silent", "silent"],
                         "the first rule for the request while its times last, then the next")

    def test_each_service_says_what_a_rule_is_for(self):
        cases = [
            # (table, a request it is for, one it is not for)
            (misbehave.Rules([{"command": 2, "mode": "silent", "times": 1}]), (2,), (3,)),
            (control_service.HttpRules([{"operation": "cuPtz", "mode": "late", "times": 1}]),
             ("dms", "cuPtz"), ("dms", "addDvr")),
            (control_service.HttpRules([{"operation": "cuPtz", "service": "dms", "mode": "late", "times": 1}]),
             ("dms", "cuPtz"), ("control", "cuPtz")),
        ]
        for table, for_it, not_for_it in cases:
            with self.subTest(table=type(table).__name__, request=for_it):
                self.assertIsNone(table.take(*not_for_it))
                self.assertIsNotNone(table.take(*for_it))
                self.assertIsNone(table.take(*for_it), "its one time is spent")

    def test_flood_rules_apply_on_connect_and_never_to_a_reply(self):
        table = misbehave.Rules([{"command": 1, "mode": "flood", "count": 5, "times": 1}])
        self.assertIsNone(table.take(1))
        self.assertEqual([r["mode"] for r in table.of_mode("flood")], ["flood"])
        self.assertEqual(len(table.of_mode("flood")), 1, "of_mode spends no times")

    def test_stream_rules_are_taken_together_per_connection(self):
        table = stream_service.StreamRules([{"mode": "split", "times": 1}, {"mode": "close_mid", "at": 3}])
        self.assertEqual([r["mode"] for r in table.take_all()], ["split", "close_mid"])
        self.assertEqual([r["mode"] for r in table.take_all()], ["close_mid"])

    def test_the_callers_rules_are_left_as_given(self):
        given = [{"mode": "split", "times": 1}]
        stream_service.StreamRules(given).take_all()
        self.assertEqual(given, [{"mode": "split", "times": 1}])

    def test_times_hold_under_threads_taking_at_once(self):
        table = misbehave.Rules([{"command": 4, "mode": "double", "times": 500}])
        hits = []

        def take():
            for _ in range(200):
                if table.take(4) is not None:
                    hits.append(1)

        threads = [threading.Thread(target=take) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(hits), 500)

    def test_an_unknown_mode_is_refused_with_the_tables_name(self):
        cases = [
            (misbehave.Rules, {"command": 1, "mode": "status"}, "unknown misbehaviour mode: 'status'"),
            (service_rules.ServiceRules, {"mode": "late"}, "unknown misbehaviour mode: 'late'"),
            (control_service.HttpRules, {"mode": "delay"}, "unknown http misbehaviour mode: 'delay'"),
            (stream_service.StreamRules, {}, "unknown stream misbehaviour mode: None"),
        ]
        for table, rule, message in cases:
            with self.subTest(table=table.__name__):
                with self.assertRaises(ValueError) as caught:
                    table([rule])
                self.assertEqual(str(caught.exception), message)

    def test_a_hold_names_what_it_waits_for(self):
        cases = [
            ({"mode": "hold", "until": "soon"}, "unknown hold until: 'soon'"),
            ({"mode": "hold", "until": "release"}, "a hold until release names its gate"),
        ]
        for rule, message in cases:
            with self.subTest(rule=rule):
                with self.assertRaises(ValueError) as caught:
                    service_rules.ServiceRules([rule])
                self.assertEqual(str(caught.exception), message)


class HoldTest(unittest.TestCase):
    """A held reply goes out only once its event came, and says which event ended the hold."""

    def held(self, rule, trigger):
        """Sends b"reply" under rule on one end of a socket pair while trigger(client end) runs
        on another thread; the reply's bytes and the "held" event's "ended"."""
        server, client = socket.socketpair()
        seen = []
        began = threading.Event()

        def event(name, **fields):
            seen.append((name, fields))
            began.set()

        with server, client, mock.patch.object(service_rules.events, "event", event):
            t = threading.Thread(target=service_rules.send, args=(server, b"reply", rule))
            t.start()
            # The hold has begun before the trigger, as when a test waits for the "hold" event.
            self.assertTrue(began.wait(30))
            trigger(client)
            t.join(30)
            self.assertFalse(t.is_alive())
            client.settimeout(30)
            reply = client.recv(64)
        self.assertEqual(seen[0][0], "hold")
        self.assertEqual(seen[-1][0], "held")
        return reply, seen[-1][1]["ended"]

    def test_each_way_a_hold_ends(self):
        gate = "hold-test-gate"
        cases = [
            ("next_request", {"mode": "hold", "ms": 30000}, lambda c: c.sendall(b"TEARDOWN")),
            ("release", {"mode": "hold", "until": "release", "gate": gate, "ms": 30000},
             lambda c: gates.release(gate)),
            ("time-out", {"mode": "hold", "ms": 50}, lambda c: None),
        ]
        for ended, rule, trigger in cases:
            with self.subTest(ended=ended):
                reply, how = self.held(rule, trigger)
                self.assertEqual(reply, b"reply")
                self.assertEqual(how, ended)

    def test_a_hold_leaves_the_next_request_to_the_conversation(self):
        server, client = socket.socketpair()
        with server, client, mock.patch.object(service_rules.events, "event", lambda name, **f: None):
            client.sendall(b"TEARDOWN")
            service_rules.send(server, b"reply", {"mode": "hold", "ms": 30000})
            self.assertEqual(server.recv(64), b"TEARDOWN")


if __name__ == "__main__":
    unittest.main()
