"""The service against the simulators with crafted frames that carry a wrong time (faster than real time,
every run on a loopback address of its own, all runs at once): a position frame 300 s or 599 s ahead,
a NAV-TIMEGPS of week 9999 or one week on, a BESTPOSB 50 weeks on, the same every 30 or 590 epochs, a
TRIVE epoch 3000 s ahead under timing s and h, frames of an unknown week (week 0) repeated 5,000 times,
t and t + 601 s alternating 5,000 times, and a repeated NAV-HPPOSECEF. Each run is compared with a
run without the frames over the epochs after the start-up: the same epochs solved (or the share the
acceptance asks), no gap over 3 s between OSR times, no OSR time twice or ahead of the stream, no
more solve steps, one hppos_ line per epoch. Usage: service_time_test.py <corvane executable>."""
import concurrent.futures
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, gpstime, receiver, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
T0 = gpstime.parse(START)
WEEK_MS = 604800 * 1000
# Epochs from the start that the comparisons leave out: the service starts its readers a second after
# it connects, so its first epochs find no record, and the receiver's backlog is solved while the
# records run ahead of it (replayed ten times faster than real time, that second is ten epochs).
WARM_UP = 30
STEP = re.compile(r"^\[\d+\.\d+\]  (?:nsv: |no solution)", re.M)
NOTE = re.compile(r"ERROR|not processed|refused|dropped|not used|jumped|not solved|no SSR data|< 4")


def osr_epochs(data):
    """Seconds since the GPS epoch of each 1075 frame, in the order sent (the week of the start)."""
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    week = int(T0 // 604800)
    out = []
    for f in frames:
        if (f[3] << 4) | (f[4] >> 4) == 1075:
            ms = (int.from_bytes(f[3:10], "big") >> 2) & ((1 << 30) - 1)
            out.append(week * 604800 + ms / 1000.0)
    return out


class Run:
    """One service run against the simulators; what it sent to the rover, its console and hppos_ log."""

    def __init__(self, kind, timing="g", inject=(), epochs=160, speed=10):
        self.kind, self.timing, self.inject, self.epochs, self.speed = kind, timing, list(inject), epochs, speed
        self.osr = []       # OSR times in the order sent
        self.console = ""
        self.hppos = []     # whole seconds of week of the hppos_ lines
        self.hppos_xyz = []  # their positions
        self.first = None   # the receiver's first epoch (the first connection may come a second late)
        self.error = None

    def window(self):
        """The OSR times from the end of the start-up on."""
        return [t for t in self.osr if t >= T0 + WARM_UP]

    def last_epoch(self):
        return T0 + self.epochs - 1

    def steps(self):
        return len(STEP.findall(self.console))

    def notes(self):
        """The console's lines on steps that did not solve and on refused or dropped data, each kind
        (digits aside) with its count and first text."""
        kinds = {}
        for line in self.console.splitlines():
            if NOTE.search(line):
                kind = re.sub(r"\d+", "#", line)
                first, count = kinds.get(kind, (line, 0))
                kinds[kind] = (first, count + 1)
        return "\n".join("%5d x %s" % (count, first) for first, count in kinds.values())

    def go(self):
        try:
            self._go()
        except Exception as e:  # noqa: BLE001 - reported by the test that reads the run
            self.error = "%s: %s" % (type(e).__name__, e)
        return self

    def _go(self):
        address = cli.own_address()
        port = 5555 if self.kind == "ublox" else 3001
        receiver = ["-d", "tcp:%s:%d" % (address, port)]
        if self.kind == "novatel":
            receiver = ["-n"] + receiver
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "back.bin")
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            args = [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--receiver", self.kind,
                    "--receiver-port", str(port), "--record", record, "--speed", str(self.speed), "--start", START,
                    "--duration", str(self.epochs), "--run-for", str(self.epochs / self.speed + 60),
                    "--address", address]
            for injection in self.inject:
                args += ["--inject", injection]
            sims = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            ended = threading.Event()
            service = None
            watcher = None
            try:
                sup.wait_listening(sims, 2, address)

                def watch():
                    # Both streams end with the data ("stream end"): then only the service's backlog is left.
                    count = 0
                    for line in sims.stdout:
                        m = re.match(r"\[receiver\] sending \w+ epochs from (.*) GPST", line)
                        if m:
                            self.first = gpstime.parse(m.group(1))
                        if "stream end" in line:
                            count += 1
                            if count == 2:
                                ended.set()

                watcher = threading.Thread(target=watch, daemon=True)
                watcher.start()
                with open(os.path.join(tmp, "console.txt"), "wb") as out:
                    service = subprocess.Popen([CORVANE, *receiver, "-M", "tcp:%s:7777" % address, "-s", "m",
                                                "-T", self.timing, "-P", POSITION, "-R", "NOV850          NONE",
                                                "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p", log, "-x"],
                                               cwd=tmp, stdout=out, stderr=subprocess.STDOUT)
                    ended.wait(self.epochs / self.speed + 50)
                    # The backlog: done when the rover's file stops growing.
                    size, end = -1, time.monotonic() + 30
                    while time.monotonic() < end and service.poll() is None:
                        now = os.path.getsize(record) if os.path.exists(record) else 0
                        if now == size:
                            break
                        size = now
                        time.sleep(1.0)
                    service.send_signal(signal.SIGINT)
                    service.wait(timeout=30)
            finally:
                if service is not None and service.poll() is None:
                    service.kill()
                sims.send_signal(signal.SIGINT)
                sims.wait(timeout=30)
                if watcher is not None:
                    watcher.join(5)
                sims.stdout.close()
            with open(os.path.join(tmp, "console.txt"), "rb") as f:
                self.console = f.read().decode(errors="replace")
            if service.returncode != 0:
                raise AssertionError("the service ended with %s: %s" % (service.returncode, self.console[-2000:]))
            if os.path.exists(record):
                with open(record, "rb") as f:
                    self.osr = osr_epochs(f.read())
            for path in glob.glob(os.path.join(log, "hppos_*.txt")):
                with open(path) as f:
                    rows = [line.split("\t") for line in f if line.strip()]
                self.hppos = [int(r[0]) for r in rows]
                self.hppos_xyz = [tuple(float(v) for v in r[1:4]) for r in rows]


# The runs, all at once (each takes about a core's sixth at these speeds; no faster, or the start-up
# backlog of the receiver thread lasts past the warm-up on a loaded machine).
RUNS = {
    "ublox": Run("ublox"),
    # An HPPOS in every epoch (injected first: before the crafted frames of its epoch), then single
    # frames: 300 s and 599 s ahead, NAV-TIMEGPS week 9999 and one week on (each with a NAV-POSECEF of
    # the epoch after it), t and t + 601 s alternating 5,000 times, an HPPOS repeated 1,000 times once
    # and one 300 s ahead.
    "ublox single": Run("ublox", inject=[
        "hpposecef,every=1", "posecef,at=40,dt=300", "posecef,at=55,dt=599",
        "timegps,at=70,week=9999", "posecef,at=70",
        "timegps,at=85,dweek=1", "posecef,at=85",
        "posecef,at=100,dt=601,repeat=5000,alternate=1",
        "hpposecef,at=115,repeat=1000", "hpposecef,at=125,dt=300"]),
    # Every 30 epochs a frame 300 s ahead and a NAV-TIMEGPS of week 9999 with a NAV-POSECEF; every 590
    # epochs one 599 s ahead.
    "ublox every": Run("ublox", epochs=680, inject=[
        "posecef,at=35,every=30,dt=300", "timegps,at=50,every=30,week=9999", "posecef,at=50,every=30",
        "posecef,at=40,every=590,dt=599"]),
    # A NAV-TIMEGPS of week 0 (a receiver that has lost the week) followed by one NAV-POSECEF repeated
    # 5,000 times, and later by t and t + 601 s alternating 5,000 times.
    "ublox week 0": Run("ublox", inject=[
        "timegps,at=50,week=0", "posecef,at=50,repeat=5000",
        "timegps,at=90,week=0", "posecef,at=90,dt=601,repeat=5000,alternate=1"]),
    "novatel": Run("novatel"),
    # One BESTPOSB 50 weeks on, one 300 s ahead, and one 50 weeks on every 30 epochs.
    "novatel single": Run("novatel", inject=[
        "bestpos,at=40,dweek=50", "bestpos,at=60,dt=300", "bestpos,at=75,every=30,dweek=50"]),
    # A TRIVE epoch 3000 s ahead on the VRX link. Under timing s an OSR whose receiver epoch was taken by
    # an earlier step (a receiver thread running ahead of the VRX thread) is not sent: slower replay.
    "timing s": Run("ublox", timing="s", epochs=130, speed=5),
    "timing s, TRIVE ahead": Run("ublox", timing="s", epochs=130, speed=5, inject=["trive,at=45,dt=3000"]),
    "timing h": Run("ublox", timing="h", epochs=130, speed=5),
    "timing h, TRIVE ahead": Run("ublox", timing="h", epochs=130, speed=5, inject=["trive,at=45,dt=3000"]),
}


def setUpModule():
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(RUNS)) as pool:
        list(pool.map(Run.go, RUNS.values()))


class ServiceWithWrongTimes(unittest.TestCase):
    def run_of(self, name):
        run = RUNS[name]
        self.assertIsNone(run.error, name)
        return run

    def check_stream(self, name, gaps=True):
        """The OSR times: each once, in order, none ahead of the stream, (gaps) no gap over 3 s after the
        start-up."""
        run = self.run_of(name)
        times = run.window()
        self.assertGreaterEqual(len(times), 20, name)
        self.assertEqual(times, sorted(set(times)), "%s: an OSR time twice or out of order" % name)
        self.assertLessEqual(max(run.osr), run.last_epoch(), "%s: an OSR ahead of its receiver epoch" % name)
        if gaps:
            self.assertEqual([(a - T0, b - T0) for a, b in zip(times, times[1:]) if b - a > 3], [],
                             "%s: gaps between OSR times (s from the start); the console says:\n%s"
                             % (name, run.notes()))
        return times

    def check_against(self, name, base, fewer, gaps=True):
        times = self.check_stream(name, gaps)
        reference = self.check_stream(base, gaps)
        # The base solves nearly every epoch after the start-up (what the comparisons stand on; a
        # loaded machine may cost it a few).
        self.assertGreaterEqual(len(reference), 0.9 * (RUNS[base].epochs - WARM_UP), base)
        self.assertGreaterEqual(len(times), len(reference) - fewer, "%s against %s" % (name, base))
        return times

    def test_single_frames_ahead_or_of_another_week(self):
        self.check_against("ublox single", "ublox", 3)
        self.check_against("novatel single", "novatel", 3)

    def test_frames_every_30_and_590_epochs(self):
        run = self.run_of("ublox every")
        times = self.check_stream("ublox every")
        self.assertGreaterEqual(len(times), 0.95 * (run.epochs - WARM_UP))

    def test_alternating_times_add_no_steps(self):
        base = self.run_of("ublox").steps()
        self.assertLessEqual(self.run_of("ublox single").steps(), base + 10)
        self.assertLessEqual(self.run_of("ublox week 0").steps(), base + 10)

    def test_week_zero_repeated_gives_one_osr_per_time(self):
        self.check_against("ublox week 0", "ublox", 3)

    def test_trive_epoch_ahead_under_timing_s_and_h(self):
        for timing in ("s", "h"):
            with self.subTest(timing=timing):
                self.check_against("timing %s, TRIVE ahead" % timing, "timing %s" % timing, 5, gaps=False)

    def test_one_hppos_line_per_epoch(self):
        run = self.run_of("ublox single")
        week_seconds = int(T0 // 604800) * 604800
        sent = list(range(int(run.first - week_seconds), int(run.last_epoch() - week_seconds) + 1))
        self.assertGreaterEqual(len(sent), run.epochs - 5)
        self.assertEqual(run.hppos, sent)
        # The simulator's antenna, as the high-precision message carries it (0.1 mm).
        for xyz in run.hppos_xyz:
            for v, truth in zip(xyz, receiver.DEFAULT_POSITION):
                self.assertAlmostEqual(v, truth, delta=1.5e-4)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
