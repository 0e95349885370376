#!/usr/bin/env python3
"""What a running client costs the machine, measured from the outside.

Runs the client headless against the test platform on loopback (tests/test_platform) and reads,
for every thread, the CPU time (/proc/PID/task/TID/schedstat, or /proc/PID/stat) and
/proc/PID/task/TID/status (voluntary_ctxt_switches + nonvoluntary_ctxt_switches) at both
ends of a window:

  - logged in and idle (device tree shown): wake-ups per second;
  - playing the platform's 352x288 25 fps live channel: CPU time and context switches per second, beside
    ffmpeg decoding the same stream in real time to rgb24 (one decoding thread), as ratios.

Usage: scripts/client_cost.py BUILD-DIR [--window SECONDS] [--by-thread]
"""

import argparse
import json
import os
import queue
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TICKS = os.sysconf("SC_CLK_TCK")
USER = "值班员"
# The scenario's 352x288 channel at 25 pictures a second (东门入口, second in tree order), fed a
# stream of that size: the client then decodes and draws every picture ffmpeg decodes.
CHANNEL = "1:0"
STREAM_SIZE = "352x288"
PASSWORD = "夜班2026"


def cpu_seconds(pid):
    """User + system CPU time of every thread so far. /proc/PID/stat counts in clock ticks
    (10 ms), too coarse for a process that uses a fraction of a percent, so the threads'
    schedstat (nanoseconds on a CPU) are summed; stat is the fallback without them."""
    total_ns, found = 0, False
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total_ns += int(f.read().split()[0])
                found = True
        except (FileNotFoundError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    if found:
        return total_ns / 1e9
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command: state is field 3, utime 14 and stime 15 (1-based, whole line).
    return (int(fields[11]) + int(fields[12])) / TICKS


def switches_by_thread(pid):
    """{(tid, name): context switches so far}."""
    counts = {}
    for tid in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, tid)) as f:
                name = f.read().strip()
            total = 0
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
            counts[(tid, name)] = total
        except FileNotFoundError:
            pass  # a thread that ended meanwhile
    return counts


BY_THREAD = False


def measure_once(pid, seconds, label):
    c0, s0, t0 = cpu_seconds(pid), switches_by_thread(pid), time.monotonic()
    time.sleep(seconds)
    c1, s1, t1 = cpu_seconds(pid), switches_by_thread(pid), time.monotonic()
    # A thread that began within the window counts from 0; one that ended counts no more.
    per = {k: v - s0.get(k, 0) for k, v in s1.items()}
    if BY_THREAD:
        for (tid, name), n in sorted(per.items(), key=lambda kv: -kv[1]):
            if n > 0:
                print("  %s thread %s %-16s %.1f switches/s" % (label, tid, name, n / (t1 - t0)))
    return (c1 - c0) / (t1 - t0), sum(per.values()) / (t1 - t0)


PARTS = 3


def measure(pid, seconds, label=""):
    """CPU seconds per second and context switches per second: the medians of PARTS parts
    of `seconds`, so one burst of the loaded machine's doing does not decide the figure,
    and the parts themselves ([(cpu, switches)...]) for the spread."""
    parts = [measure_once(pid, seconds / PARTS, label) for _ in range(PARTS)]
    return statistics.median(p[0] for p in parts), statistics.median(p[1] for p in parts), parts


def spread(ours, theirs, index):
    """The largest distance, in percent, of one part's ratio (our part k over their part k)
    from the ratio of the medians: how far the figure would move on one part's say."""
    mid = statistics.median(p[index] for p in ours) / statistics.median(p[index] for p in theirs)
    worst = 0.0
    for a, b in zip(ours, theirs):
        if b[index] > 0 and mid > 0:
            worst = max(worst, abs(a[index] / b[index] / mid - 1) * 100)
    return worst


def lines_of(stream):
    """A queue fed with the stream's lines by a thread of its own (None at the end)."""
    q = queue.Queue()

    def pump():
        for line in stream:
            q.put(line)
        q.put(None)

    threading.Thread(target=pump, daemon=True).start()
    return q


def wait_for_event(q, name, timeout):
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            raise RuntimeError("no %r event within %.0f s" % (name, timeout))
        try:
            line = q.get(timeout=left)
        except queue.Empty:
            continue
        if line is None:
            raise RuntimeError("the client ended before its %r event" % name)
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if event.get("event") == name:
            return event


class Platform:
    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "tests/test_platform/run_platform.py"), "--stop-on-stdin-eof",
             "--lifetime", "300", "--live-road", "--stream-size", STREAM_SIZE],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.ports = json.loads(self.proc.stdout.readline())["ports"]
        stream = json.loads(self.proc.stdout.readline())
        self.source = stream["source"]
        self.fps = stream.get("fps", 25)
        self.frames = stream.get("frames", 50)

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def run_client(build, platform, home, extra, seconds):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=home)
    proc = subprocess.Popen(
        [os.path.join(build, "app/roamview"), "--server", "127.0.0.1:%d" % platform.ports["login"], "--user", USER,
         "--password-stdin", "--auto-login", "--json-status", "--no-single-instance", "--exit-after",
         str(seconds)] + extra,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    proc.stdin.write(PASSWORD + "\n")
    proc.stdin.close()
    return proc, lines_of(proc.stdout)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--window", type=float, default=8.0, help="seconds measured in each state")
    parser.add_argument("--by-thread", action="store_true", help="also print each thread's context switches")
    args = parser.parse_args()
    global BY_THREAD
    BY_THREAD = args.by_thread
    window = args.window
    settle = 1.5  # after the state is reached: start-up work is not the state's cost
    platform = Platform()
    home = tempfile.mkdtemp(prefix="roamview-cost-")
    try:
        def client_state(extra, reached, label):
            """Starts the client, waits for the `reached` event, lets it settle and measures
            the state: (the event, cpu, switches, parts)."""
            client, events = run_client(args.build, platform, home, extra, int(window + settle + 30))
            try:
                event = wait_for_event(events, reached, 30)
                time.sleep(settle)
                cpu, switches, parts = measure(client.pid, window, label)
                if client.poll() is not None:
                    raise RuntimeError("the client ended within the window: its figures would be partial")
                return event, cpu, switches, parts
            finally:
                stop(client)

        _, idle_cpu, idle_wakes, _ = client_state([], "tree", "idle")
        # Drawn pictures, not only a played stream: the state measured is playing.
        first, play_cpu, play_switches, play_parts = client_state(["--open-channel", CHANNEL], "first_picture",
                                                                  "playing")

        # The stream as the platform sends it, over and over: an elementary stream cannot be
        # looped by ffmpeg itself (no seeking), but copies laid end to end decode as one.
        with open(platform.source, "rb") as f:
            once = f.read()
        looped = os.path.join(home, "looped" + os.path.splitext(platform.source)[1])
        frames = platform.frames or 1
        copies = int((settle + window + 5) * platform.fps / frames) + 1
        with open(looped, "wb") as f:
            f.write(once * copies)
        # One decoding thread, as the client's H.264 decoder runs one, read in real time (-re)
        # as the client receives it.
        ffmpeg = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-threads", "1", "-i", looped,
             "-threads", "1", "-pix_fmt", "rgb24", "-f", "null", "-"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(settle)
            ff_cpu, ff_switches, ff_parts = measure(ffmpeg.pid, window, "ffmpeg")
            if ffmpeg.poll() is not None:
                raise RuntimeError("ffmpeg ended within the window: its figures would be partial")
        finally:
            stop(ffmpeg)
    finally:
        platform.close()

    print("idle logged in: %.1f wake-ups/s (goal at most 20), %.2f%% of a core" % (idle_wakes, idle_cpu * 100))
    print("playing: %.2f%% of a core, %.0f context switches/s" % (play_cpu * 100, play_switches))
    print("ffmpeg -re to rgb24: %.2f%% of a core, %.0f context switches/s" % (ff_cpu * 100, ff_switches))
    print("ratio playing CPU / ffmpeg CPU = %.3f (goal at most 2) [median of %d parts, spread \u00b1%.1f%%]"
          % (play_cpu / ff_cpu if ff_cpu > 0 else float("inf"), PARTS, spread(play_parts, ff_parts, 0)))
    print("ratio playing switches / ffmpeg switches = %.3f (goal at most 2) [median of %d parts, spread \u00b1%.1f%%]"
          % (play_switches / ff_switches if ff_switches > 0 else float("inf"), PARTS, spread(play_parts, ff_parts, 1)))
    # The player holds back about 0.52 s of pictures at 25 fps before it draws the first.
    goal_ms = 520 * 25 / platform.fps + 300
    print("login to first picture: %d ms (goal at most %.0f), PLAY to first picture: %d ms"
          % (first["since_login_ms"], goal_ms, first["since_play_ms"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
