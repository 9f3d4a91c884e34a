"""Runs of the service against the simulators with crafted frames that carry a wrong time, and the checks
the time tests make of them: what the rover received (each OSR time with the simulated time at which it
arrived), the console and the hppos_ log. Shared by service_time_test.py and service_time_attack_test.py;
judged() and Checks.check() also serve the runs that judge themselves (service_time_honest_test.py and the
tests built on it). A run is judged by what its simulators delivered: a 1075's lateness counts from the delivery
of the receiver epoch (or record) it answers (Run.lag), and a second whose epoch a busy host held up in a
simulator or relay is no gap of the service's (Run.missing), by their delivery logs (--delivery-log)."""
import bisect
import concurrent.futures
import glob
import math
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import sim_test_support as sup
from gnss_sim import cli, gpstime, rtcm3

POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
T0 = gpstime.parse(START)
# Epochs from the start that the comparisons leave out: the service starts its readers a second after
# it connects, so its first epochs find no record, and the receiver's backlog is solved while the
# records run ahead of it (replayed ten times faster than real time, that second is ten epochs).
WARM_UP = 30
STEP = re.compile(r"^\[\d+\.\d+\]  (?:nsv: |no solution)", re.M)
NOTE = re.compile(r"ERROR|not processed|refused|dropped|not used|jumped|not solved|no SSR data|< 4")


def osr_frames(data):
    """(seconds since the GPS epoch, offset of the frame's end in data) of each 1075 frame, in the order
    sent (the week of the start)."""
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    week = int(T0 // 604800)
    out = []
    at = 0
    for f in frames:
        at = data.index(f, at) + len(f)
        if (f[3] << 4) | (f[4] >> 4) == 1075:
            ms = (int.from_bytes(f[3:10], "big") >> 2) & ((1 << 30) - 1)
            out.append((week * 604800 + ms / 1000.0, at))
    return out


def osr_epochs(data):
    """Seconds since the GPS epoch of each 1075 frame, in the order sent (the week of the start)."""
    return [t for t, _ in osr_frames(data)]


def rover_times(record, times):
    """([OSR time], [simulated time at which it reached the rover]) of the 1075 frames of the receiver
    simulator's --record file, by its --record-times file."""
    with open(record, "rb") as f:
        frames = osr_frames(f.read())
    pieces = []
    with open(times) as f:
        for line in f:
            at, size = line.split()
            pieces.append((int(size), float(at)))
    ends = [size for size, _ in pieces]
    return ([t for t, _ in frames],
            [pieces[min(bisect.bisect_left(ends, end), len(pieces) - 1)][1] for _, end in frames])


class Run:
    """One service run against the simulators; what it sent to the rover, its console and hppos_ log."""

    def __init__(self, kind, timing="g", inject=(), epochs=160, speed=10):
        self.kind, self.timing, self.inject, self.epochs, self.speed = kind, timing, list(inject), epochs, speed
        self.osr = []       # OSR times in the order sent
        self.arrived = []   # the simulated time at which each of them reached the rover
        self.console = ""
        self.hppos = []     # whole seconds of week of the hppos_ lines
        self.hppos_xyz = []  # their positions
        self.first = None   # the receiver's first epoch (the first connection may come a second late)
        self.vrx_first = None  # the VRX device's first epoch
        self.error = None
        self.wall = None    # s the run took
        self.delivered = {}  # how late the simulators delivered each epoch (sim_test_support.deliveries)

    def window(self):
        """The OSR times from the end of the start-up on."""
        return [t for t in self.osr if t >= T0 + WARM_UP]

    def last_epoch(self):
        return T0 + self.epochs - 1

    def receiver_epoch(self, index):
        """Time of the receiver's epoch of this index (counted from its connection, as injections are)."""
        return self.first + index

    def vrx_epoch(self, index):
        """Time of the VRX device's epoch of this index (counted from its connection)."""
        return self.vrx_first + index

    def causes(self):
        """The simulators whose epoch of a time an OSR of that time answers: the receiver's, and under timing
        s and h the records' too."""
        return ("receiver",) if self.timing == "g" else ("receiver", "vrx", "caster")

    def held_up(self, t):
        """s the receiver epoch (and under timing s and h the record) an OSR of time t answers reached the
        service later than the simulators and relays meant: a busy host held it up."""
        return sup.held_up(self.delivered, t, self.causes())

    def lag(self, t, at):
        """How late an OSR of time t that reached the rover at `at` is, counted from the delivery of what it
        answers: a receiver epoch (or record) that a busy host held up is not the service's fault."""
        return at - t - self.held_up(t)

    def lags(self):
        """lag() of each OSR the rover got, in the order sent."""
        return [self.lag(t, at) for t, at in zip(self.osr, self.arrived)]

    def excused(self, t):
        """Whether a second without OSR is no fault of the service: its receiver epoch or its record reached
        the service late (sim_test_support.LATE_DELIVERY_S beyond what the simulators and relays meant)."""
        return sup.delivered_late(self.delivered, t, ("receiver", "vrx", "caster"))

    def missing(self, lo, hi):
        """Whole seconds in [lo, hi] that got no OSR although the simulators delivered them on time."""
        sent = set(self.osr)
        return [t for t in range(int(math.ceil(lo)), int(math.floor(hi)) + 1) if t not in sent and not self.excused(t)]

    def longest_without(self, lo, hi):
        """The longest row of whole seconds in [lo, hi] without OSR (a second the simulators delivered late
        ends no row and counts in none), and the first second of it (None: none)."""
        sent = set(self.osr)
        best, first, row, start = 0, None, 0, None
        for t in range(int(math.ceil(lo)), int(math.floor(hi)) + 1):
            if t not in sent and self.excused(t):
                continue
            if t in sent:
                row = 0
                continue
            row, start = row + 1, t if row == 0 else start
            if row > best:
                best, first = row, start
        return best, first

    def steps(self):
        return len(STEP.findall(self.console))

    def lines(self, pattern, after_start=False):
        """The console's lines that match a regular expression (after_start: only those after the line of
        the first OSR; before it the first epochs may find no ephemeris or no record)."""
        text = self.console
        if after_start:
            text = text[text.find("SSR2OSR conversion OK") + 1:] if "SSR2OSR conversion OK" in text else ""
        return [line for line in text.splitlines() if re.search(pattern, line)]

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

    def go(self, corvane):
        began = time.monotonic()
        try:
            self._go(corvane)
        except Exception as e:  # noqa: BLE001 - reported by the test that reads the run
            self.error = "%s: %s" % (type(e).__name__, e)
        self.wall = time.monotonic() - began
        return self

    def _go(self, corvane):
        address = cli.own_address()
        port = 5555 if self.kind == "ublox" else 3001
        receiver = ["-d", "tcp:%s:%d" % (address, port)]
        if self.kind == "novatel":
            receiver = ["-n"] + receiver
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "back.bin")
            times = os.path.join(tmp, "back.times")
            delivery = os.path.join(tmp, "delivery.log")
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            args = [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--receiver", self.kind,
                    "--receiver-port", str(port), "--record", record, "--record-times", times,
                    "--delivery-log", delivery, "--speed", str(self.speed), "--start", START, "--duration", str(self.epochs),
                    "--run-for", str(self.epochs / self.speed + 60), "--address", address]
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
                        # The first connection's (the VRX device closes at the end of its data, and the
                        # service connects again).
                        m = re.match(r"\[(receiver|vrx)\] sending \w+ epochs from (.*) GPST", line)
                        if m and m.group(1) == "receiver" and self.first is None:
                            self.first = gpstime.parse(m.group(2))
                        elif m and m.group(1) == "vrx" and self.vrx_first is None:
                            self.vrx_first = gpstime.parse(m.group(2))
                        if "stream end" in line:
                            count += 1
                            if count == 2:
                                ended.set()

                watcher = threading.Thread(target=watch, daemon=True)
                watcher.start()
                with open(os.path.join(tmp, "console.txt"), "wb") as out:
                    service = subprocess.Popen([corvane, *receiver, "-M", "tcp:%s:7777" % address, "-s", "m",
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
            self.delivered = sup.deliveries(delivery, self.speed)
            if os.path.exists(record):
                self.osr, self.arrived = rover_times(record, times)
            for path in glob.glob(os.path.join(log, "hppos_*.txt")):
                with open(path) as f:
                    rows = [line.split("\t") for line in f if line.strip()]
                self.hppos = [int(r[0]) for r in rows]
                self.hppos_xyz = [tuple(float(v) for v in r[1:4]) for r in rows]


def summary(runs):
    """One line per run: wall time, OSR times after the start-up, epochs without one and the first of them."""
    out = []
    for name, run in runs.items():
        if run.error:
            out.append("%-40s %s" % (name, run.error))
            continue
        lost = run.missing(T0 + WARM_UP, run.last_epoch())
        out.append("%-40s %5.1f s wall, %4d OSR after the start-up, %4d epochs without (from s: %s)"
                   % (name, run.wall, len(run.window()), len(lost), [t - T0 for t in lost[:8]]))
    return "\n".join(out)


def run_all(runs, corvane, workers=None):
    """Runs every run, at most `workers` at once (all at once by default), the longest first."""
    order = sorted(runs, key=lambda r: -r.epochs / r.speed)
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers or len(order)) as pool:
        list(pool.map(lambda r: r.go(corvane), order))


def report(runs, describe, width=50):
    """Writes a report of the runs of a RUNS table to standard error: per run its name and its error, or
    what describe(run) gives (a text, or a list whose first text follows the name and whose others are
    lines of their own)."""
    out = []
    for name, run in runs.items():
        said = [run.error] if run.error else describe(run)
        said = [said] if isinstance(said, str) else said
        out.append("%-*s %s" % (width, name, said[0]))
        out.extend(said[1:])
    sys.stderr.write("\n" + "\n".join(out) + "\n")


def measures(measured):
    """What a run's judge() measured, a text or a list of texts, as a list of texts."""
    return measured if isinstance(measured, list) else [measured]


def judged(run, notable):
    """What report() says of a run that judges itself (judge() gives whether its criterion was met and what
    was measured): the measure, the criterion and the first ten of the service's lines that match notable
    from the run's moment (or its connection) on."""
    try:
        ok, measured = run.judge()
    except Exception as e:  # noqa: BLE001 - a run that went wrong is reported, not judged
        return "not judged: %s: %s" % (type(e).__name__, e)
    measured = measures(measured)
    since = run.since if run.since is not None else run.connected or 0.0
    return ["%5.1f s wall, %s: %s" % (run.wall, "met" if ok else "NOT MET", measured[0]), *measured[1:],
            "    criterion: %s" % run.CRITERION] + [
        "    %6.1f s after the connection: %s" % (at - run.connected, line.strip()[:170])
        for at, line in run.said if at >= since and notable.search(line) and "nbconnect" not in line][:10]


class Checks:
    """Checks of the runs of a RUNS table (a unittest.TestCase mixin)."""

    RUNS = {}

    def run_of(self, name):
        run = self.RUNS[name]
        self.assertIsNone(run.error, name)
        return run

    def check(self, name):
        """A run that judges itself met its criterion."""
        run = self.run_of(name)
        ok, measured = run.judge()
        self.assertTrue(ok, "%s: %s; criterion: %s; the console says:\n%s" % (
            name, "\n".join("%s" % m for m in measures(measured)), run.CRITERION, run.notes()))

    def check_stream(self, name, gaps=True):
        """The OSR times: each once, in order, none outside the replay, none more than a second ahead of
        the newest receiver epoch sent when it reached the rover, (gaps) no gap over 3 s after the
        start-up."""
        run = self.run_of(name)
        times = run.window()
        self.assertGreaterEqual(len(times), 20, name)
        self.assertEqual(times, sorted(set(times)), "%s: an OSR time twice or out of order" % name)
        self.assertGreaterEqual(min(run.osr), T0, "%s: an OSR before the replay" % name)
        self.assertLessEqual(max(run.osr), run.last_epoch(), "%s: an OSR ahead of its receiver epoch" % name)
        ahead = [(t - T0, round(at - T0, 1)) for t, at in zip(run.osr, run.arrived) if t > math.floor(at) + 1]
        self.assertEqual(ahead, [], "%s: OSR times (s from the start) ahead of the receiver's stream when they "
                         "reached the rover (at s from the start)" % name)
        if gaps:  # the seconds whose epochs the simulators delivered late left out (Run.longest_without)
            self.assertEqual([(a - T0, b - T0) for a, b in zip(times, times[1:])
                              if b - a > 3 and run.longest_without(a + 1, b - 1)[0] > 2], [],
                             "%s: gaps between OSR times (s from the start); the console says:\n%s"
                             % (name, run.notes()))
        return times

    def check_nearly_every(self, name, spared=0):
        """At most a tenth of the seconds after the start-up without OSR, beside `spared` the run's crafted
        frames may cost and those whose epochs the simulators delivered late (Run.missing)."""
        run = self.run_of(name)
        lost = run.missing(T0 + WARM_UP, run.last_epoch())
        self.assertLessEqual(len(lost), spared + 0.1 * (run.epochs - WARM_UP - spared),
                             "%s: seconds (from the start) without OSR: %s; the console says:\n%s"
                             % (name, [t - T0 for t in lost], run.notes()))

    def check_against(self, name, base, fewer, gaps=True, after=None, span=40):
        """The run solves at most `fewer` epochs fewer than the base after the start-up; with after (the
        time of the crafted frames), only the span epochs from it are compared (record-timed steps lose
        an epoch here and there on a loaded machine) and the run solves nearly every epoch, as the base."""
        times = self.check_stream(name, gaps)
        reference = self.check_stream(base, gaps)
        # The base solves nearly every epoch after the start-up (what the comparisons stand on; a
        # loaded machine may cost it a few).
        self.check_nearly_every(base)
        run = self.run_of(name)
        if after is None:
            self.assertGreaterEqual(len(times), len(reference) - fewer, "%s against %s; the console says:\n%s"
                                    % (name, base, run.notes()))
            return times
        self.check_nearly_every(name)
        lost = run.missing(after - 1, after + span)
        lost_base = self.RUNS[base].missing(after - 1, after + span)
        self.assertLessEqual(len(lost) - len(lost_base), fewer,
                             "%s against %s: epochs (s from the start) without OSR from the crafted frames at %d s on: "
                             "%s against %s; the console says:\n%s" % (name, base, after - T0, [t - T0 for t in lost],
                                                                       [t - T0 for t in lost_base], run.notes()))
        return times

    def check_events(self, name, indices, cost=1, span=20):
        """Each odd frame (or frames) sent with the receiver epoch of one of these indices costs at most
        `cost` epochs: OSR times missing from the epoch before it to span epochs after it."""
        run = self.run_of(name)
        for index in indices:
            t = run.receiver_epoch(index)
            lost = run.missing(t - 1, t + span)
            self.assertLessEqual(len(lost), cost, "%s: epochs (s from the start) without OSR after the frames at "
                                 "%d s: %s; the console says:\n%s" % (name, t - T0, [m - T0 for m in lost],
                                                                     run.notes()))
