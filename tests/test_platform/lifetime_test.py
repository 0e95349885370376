#!/usr/bin/env python3
"""The test platform ends on each of its ways to end (lifetime, standard input closed, parent
gone) even after the test reading its output has gone away: a platform left behind would
hold ports and threads into later runs. Its sync line, the fixtures' barrier, is answered in
order."""

import json
import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PLATFORM = [sys.executable, os.path.join(HERE, "run_platform.py")]
END_LIMIT = 20.0  # seconds from the reason to end until it has ended


def ended(pid):
    """True when pid is gone or a zombie (ended, not yet reaped by whoever adopted it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def read_start(out):
    """Reads the platform's start-up lines, up to its last (stream_file): after it only the
    watches write, so the first write that meets the closed pipe is theirs."""
    lines = []
    while not lines or b'"stream_file"' not in lines[-1]:
        line = out.readline()
        if not line:
            break
        lines.append(line)
    return b"".join(lines)


def wait_ended(pid, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if ended(pid):
            return True
        time.sleep(0.05)
    return ended(pid)


class PlatformEndsWithoutItsReader(unittest.TestCase):
    def start(self, *args):
        p = subprocess.Popen(PLATFORM + list(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.reap, p)
        start = read_start(p.stdout)
        self.assertIn(b'"ports"', start)
        self.assertIn(b'"stream_file"', start)
        return p

    @staticmethod
    def reap(p):
        if p.poll() is None:
            p.kill()
        p.wait()
        for f in (p.stdin, p.stdout):
            if f and not f.closed:
                f.close()

    def test_lifetime_ends_it(self):
        p = self.start("--lifetime", "2")
        p.stdout.close()  # the reader is gone; the "stop" event then meets a broken pipe
        self.assertEqual(p.wait(timeout=2 + END_LIMIT), 0)

    def test_stdin_eof_ends_it(self):
        p = self.start("--lifetime", "600", "--stop-on-stdin-eof")
        p.stdout.close()
        p.stdin.close()
        self.assertEqual(p.wait(timeout=END_LIMIT), 0)

    def test_sync_is_answered_behind_every_earlier_line(self):
        p = self.start("--lifetime", "600", "--stop-on-stdin-eof")
        for n in (1, 2, 12):
            p.stdin.write(b"sync %d\n" % n)
            p.stdin.flush()
            self.assertEqual(json.loads(p.stdout.readline()), {"event": "sync", "n": n})
        p.stdin.write(b"sync x\nnoise\nsync 3\n")  # what is not a sync line is ignored
        p.stdin.flush()
        self.assertEqual(json.loads(p.stdout.readline()), {"event": "sync", "n": 3})
        p.stdin.close()
        self.assertEqual(json.loads(p.stdout.readline()), {"event": "stop", "reason": "stdin closed"})
        self.assertEqual(p.wait(timeout=END_LIMIT), 0)

    def test_parent_exit_ends_it(self):
        # A parent that starts the platform with our pipe as its output, says its pid, and ends.
        parent = subprocess.Popen(
            [sys.executable, "-c",
             "import subprocess, sys\n"
             "p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL)\n"
             "print(p.pid, flush=True)\n"
             "sys.stdin.read()\n",
             *PLATFORM, "--lifetime", "600"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(self.reap, parent)
        pid = int(parent.stdout.readline())
        self.addCleanup(lambda: ended(pid) or os.kill(pid, 9))
        self.assertIn(b'"stream_file"', read_start(parent.stdout))
        parent.stdout.close()  # the reader is gone
        parent.stdin.close()  # the parent ends
        self.assertEqual(parent.wait(timeout=END_LIMIT), 0)
        self.assertTrue(wait_ended(pid, END_LIMIT), f"platform {pid} still running after its parent ended")


if __name__ == "__main__":
    unittest.main()
