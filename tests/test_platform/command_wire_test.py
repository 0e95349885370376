"""The command protocol's messages as the media, control and dms services read and write them.

    python3 -m unittest discover -s tests/test_platform -p '*_test.py'
"""

import contextlib
import http.client
import io
import socket
import unittest

from testplatform import command_wire as wire
from testplatform import control_service, media_service, scenario, service_rules


def message(head_lines, body=b""):
    return b"POST /loginSvr HTTP/1.1\r\n" + b"".join(line + b"\r\n" for line in head_lines) + b"\r\n" + body


class SplitMessageTest(unittest.TestCase):
    def test_a_whole_message_is_cut_from_what_follows(self):
        data = message([b"Content-Length: 3", b"CFL_Asynch: operation=loginSvr&sequence=7"], b"a=b") + b"POST"
        start, headers, body, rest = wire.split_message(data)
        self.assertEqual(start, b"POST /loginSvr HTTP/1.1")
        self.assertEqual(body, b"a=b")
        self.assertEqual(rest, b"POST")
        self.assertEqual(wire.envelope(headers), {"operation": "loginSvr", "sequence": "7"})

    def test_a_part_of_a_message_waits_for_more(self):
        data = message([b"Content-Length: 3"], b"a=b")
        for cut in (len(data) - 1, data.find(b"\r\n\r\n") + 2, 1):
            with self.subTest(bytes=cut):
                self.assertIsNone(wire.split_message(data[:cut]))

    def test_bytes_that_cannot_be_a_message_are_refused(self):
        cases = [
            ("head without end over the bound", b"POST / HTTP/1.1\r\nX: " + b"a" * wire.MAX_HEAD),
            ("body over the bound", message([b"Content-Length: %d" % (wire.MAX_BODY + 1)])),
            ("negative length", message([b"Content-Length: -1"])),
            ("length no number", message([b"Content-Length: 12x"])),
            ("header line without colon", message([b"Content-Length 3"], b"a=b")),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    wire.split_message(data)

    def test_the_bounds_themselves_are_accepted(self):
        self.assertIsNone(wire.split_message(b"P" * wire.MAX_HEAD))
        body = b"x" * wire.MAX_BODY
        self.assertEqual(wire.split_message(message([b"Content-Length: %d" % len(body)], body))[2], body)


class PairsTest(unittest.TestCase):
    def test_pairs_are_cut_at_their_first_equals_sign(self):
        self.assertEqual(wire.parse_pairs(" id = 12 &userpsw=pa=ss&bare&=v"),
                         {"id": "12", "userpsw": "pa=ss", "": "v"})

    def test_unstripped_pairs_keep_gbk_bytes_read_as_latin1(self):
        # The media service reads a form as Latin-1 and compares the password's GBK bytes; a
        # GBK character may end in 0xA0 or 0x85, which str.strip() counts as blanks.
        password = b"\x81\xa0\x81\x85".decode("gbk")
        text = (b"userpsw=" + password.encode("gbk") + b"&id= 1").decode("latin-1")
        pairs = wire.parse_pairs(text, strip=False)
        self.assertEqual(pairs["userpsw"].encode("latin-1"), password.encode("gbk"))
        self.assertEqual(pairs["id"], " 1")
        self.assertNotEqual(wire.parse_pairs(text)["userpsw"].encode("latin-1"), password.encode("gbk"))


class ResponseTest(unittest.TestCase):
    def test_a_response_reads_back_through_pythons_own_http_client(self):
        body = wire.xml_body([("sessionkey", 4242), ("name", "东门")])
        data = wire.response(403, "addCamera", "17", 0, body, unit="BLS")

        class Sock:
            def makefile(self, mode):
                return io.BytesIO(data)

        reply = http.client.HTTPResponse(Sock())
        reply.begin()
        self.assertEqual((reply.status, reply.reason), (403, "Forbidden"))
        self.assertEqual(reply.getheader("CFL_Asynch"),
                         "version=1.0.0.0&operation=addCamera&session=0&sequence=17&unit=BLS&id=0")
        self.assertEqual(reply.read().decode("gbk"),
                         '<?xml version="1.0" encoding="UTF-8" ?>\n<body>\n    <sessionkey>4242</sessionkey>\n'
                         '    <name>东门</name>\n</body>\n')

    def test_a_request_reads_back_through_split_message(self):
        data = wire.request("127.0.0.1", 9001, "cuAlarm", 9001, [("id", "3201"), ("message", "motion")])
        start, headers, body, rest = wire.split_message(data)
        self.assertEqual(start, b"POST http://127.0.0.1:9001/cuAlarm HTTP/1.1")
        self.assertEqual(wire.envelope(headers)["sequence"], "9001")
        self.assertEqual(wire.parse_pairs(body.decode("gbk")), {"id": "3201", "message": "motion"})
        self.assertEqual(rest, b"")


class ServicesTest(unittest.TestCase):
    """The services that read the command protocol close a connection whose bytes pass its bounds."""

    def services(self):
        data = scenario.load(None)
        media = media_service.MediaService(data, service_rules.ServiceRules([]), {})
        control = control_service.make_services(data, "separate", [])
        return [media] + control

    def test_a_head_or_body_past_the_bounds_closes_the_connection(self):
        cases = [
            ("head without end", b"POST /loginSvr HTTP/1.1\r\nX: " + b"a" * wire.MAX_HEAD),
            ("body", message([b"Content-Length: %d" % (wire.MAX_BODY + 1)])),
        ]
        with contextlib.redirect_stdout(io.StringIO()):
            services = self.services()
            for service in services:
                service.start()
            for service in services:
                for name, data in cases:
                    with self.subTest(service=service.name, case=name):
                        self.assertTrue(closed_after(service.port, data))


def closed_after(port, data):
    """Whether the service closes the connection within ten seconds of `data` (as long as the
    C++ tests wait for any event: a loaded machine is slow)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        conn.sendall(data)
        try:
            while conn.recv(65536):
                pass
        except ConnectionResetError:
            pass
        except socket.timeout:
            return False
    return True


if __name__ == "__main__":
    unittest.main()
