"""Late receiver epochs, end to end in real time (the simulators at speed 1, corrections from the caster),
twelve runs at once, each on a loopback address of its own, the receiver's link through tools/sim/relay.py:
- a backlog: the link held 12 s and then handing on what it held at once, and held 20 s (cut as silent at
  15 s and opened again, the new connection's 4 s handed on at once) (u-blox and NovAtel),
  and the service stopped 20 s (SIGSTOP, then SIGCONT). At most one 1075 reaches the rover more than
  2 s after its epoch's time and none more than 3 s; the backlog is said in one line on the error
  stream (with "late" and "not solved"); no correction record is dropped or refused as ahead of the
  receiver time, at most 3 "no SSR data" lines from the event on; the OSR times each once and in order,
  every epoch solved before the event and after it (the newest of the backlog excused);
- a link whose delay rises by 3 s for good: every epoch from 10 s after the rise on reaches the rover;
- a link 0.3 s slower than the corrections from the start: the median time from an epoch to its 1075 at
  the rover under timing s is at most 0.15 s worse than under timing g;
- a stall's backlog drained at a line's pace (relay.py --hold AT,S,RATE, the relays on the simulators'
  anchor): the receiver link held 9.5 s and drained at 1000 B/s (its epochs some 50 ms apart); both links
  held 12 s together (one outage of the host's network), the receiver's drained at 1000 B/s and the
  caster's at 20000 B/s, and both at 20000 B/s; under timing s the caster link alone held 9.5 s and
  drained at 20000 B/s (a record every tenth of a second): at most one 1075 more than 1.5 s after its
  epoch's time reaches the rover from the hold on, the held epochs (or records) are said, as a backlog of
  their link or as its delay, and no line takes them for a rise of the link's delay (the live time
  following them);
- in every run the rover's frames are those of the service's frame log, decoded by convbin equal to its
  osr_ log, and agree with the precise products (check_osr.py).
Times are the simulators': the rover's arrival is the simulated time at which the receiver simulator got
the bytes (--record-times), and the moments of the relay and of the signals are mapped to it by the
simulators' Unix anchor. Lateness is counted from the delivery of the receiver epoch (or record) a 1075
answers, and a second whose epoch the simulators delivered late is no gap of the service's (the simulators'
and relays' --delivery-log, service_time_runs.Run.lag and Run.missing).
Usage: service_backlog_test.py <corvane executable>."""
import glob
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_test_support as sup
import service_time_runs as runs
from gnss_sim import cli, rtcm3

CORVANE = None
BEFORE_S = 30         # from the receiver's connection to the event
AFTER_S = 20          # from the end of the event to the stop
LATE_S = 2.0          # an epoch's 1075 later than this at the rover is late ...
LATE_ALLOWED = 1      # ... and so many may be
LATE_MAX_S = 3.0      # none later than this
NO_SSR_ALLOWED = 3    # "no SSR data" lines from the event on
SETTLE_S = 3          # epochs after the first OSR not judged (the caster's first records)
RISE_S = 3.0          # the lasting rise of the link's delay ...
FOLLOW_S = 10         # ... followed within this
SLOWER_S = 0.3        # the receiver's link slower than the corrections from the start
TIMING_MARGIN_S = 0.15
PORTS = {"ublox": 5555, "novatel": 3001}  # the service's receiver ports, the relay's on the run's address
RECORD_LINE = r"record \d+ (dropped from the queue|refused)"
NO_SSR = r"no SSR data"
DRAIN_NOTABLE = re.compile(r"behind|apart|arrive |late|dropped|refused|follow|delay|no SSR data|current again", re.I)


DRAIN_AT = 30         # the drained holds begin so long after the simulators' start ...
DRAIN_OLD_S = 1.5     # ... and from then on a 1075 later than this at the rover is old ...
DRAIN_OLD_ALLOWED = 1  # ... and so many may be (the newest epoch or two of a backlog are current)
# The held epochs said: as a backlog (the receiver's, or the records' that give no OSR their time), or,
# when the drain after a silence longer than the link's window made the whole window, as a delay of the
# link, with the count of the epochs or records not used.
DRAIN_SAID = re.compile(r"late receiver epochs not solved nor sent: .*\(a backlog of its link\)|"
                        r"gives no OSR its time: it came late \(a backlog of the correction link|"
                        r"\(a delay of the receiver's link\): none solved nor sent|"
                        r"\(a delay of the correction link\): none gives an OSR its time")
# A backlog taken for a rise of the link's delay: the live time (or the records' live time) follows it.
DRAIN_FOLLOWED = re.compile(r"live time follows them|delay rose")


def backlog_line(line):
    return "late" in line and "not solved" in line


class Run(runs.Run):
    """One real-time run: the simulators (receiver, caster), the relay between the service and the
    receiver, the service; hold (s the relay holds the receiver's bytes), pause (s the service is
    stopped) or delay (AT,SECONDS: the relay's delay from AT s on) at BEFORE_S s after the connection.
    Runs of other tests add to it: sim_args (more arguments of run_sims.py), relay_moments (more
    --hold or --delay of the receiver's relay), caster_moments (the caster's link through a relay of
    its own with these moments, in s from its first connection), cfg_first (lines at the head of the
    service's configuration file, whose keys win over the run's own), service_args (more options of the
    service), and override act() (the event)."""

    def __init__(self, kind, hold=0, pause=0, delay=None, timing="g", after=AFTER_S, before=BEFORE_S):
        super().__init__(kind, timing=timing, epochs=before + max(hold, pause) + after, speed=1)
        self.hold, self.pause, self.delay, self.after, self.before = hold, pause, delay, after, before
        self.connected = None  # Unix time of the service's connection to the relay
        self.sim_args = []
        self.relay_moments = []
        self.caster_moments = None
        self.check_frames = True  # convbin's reading against the osr_ log and check_osr.py
        self.cfg_first = ""       # lines at the head of the service's configuration file (a key there wins)
        self.service_args = []    # more options of the service
        self.out = self.err = ""  # the service's output and error streams
        self.out_at = self.err_at = 0  # their lengths just before the event
        self.said = []        # (Unix time it was read, line) of the service's output and error streams
        self.event = None     # (GPS s the event began, GPS s it ended)
        self.stopped = None   # GPS s of the stop
        self.sent = []        # the rover's frames
        self.logged = []      # the frames of the service's frame log
        self.osr_lines = {}   # the osr_ log (sup.osr_log)
        self.decoded = []     # the rover's bytes by convbin
        self.checked = (None, "")  # check_osr.py: exit status, output
        self.relay_said = []  # the relay's lines
        self.caster_relay_said = []  # the caster relay's lines
        self.address = self.anchor = None
        self.pieces = []      # (--record file, --record-times file, Unix anchor) of each start of the simulators
        self.by_piece = []    # ([OSR time], [simulated time it reached the rover]) of each of them
        self.sims_said = []   # (Unix time read, line) of the simulators
        self.sim_ports = {}   # the ports the simulators listen on (their first start)
        self.readers = []     # the threads that read the outputs of the simulators and relays
        self.procs = []       # the simulators and relays running

    def delivery_path(self):
        """The delivery log of every simulator and relay of the run (their --delivery-log)."""
        return os.path.join(self.tmp, "delivery.log")

    def gps(self, unix, anchor=None):
        """The simulators' time of a Unix time (of their first start, or of the anchor given)."""
        return runs.T0 + (unix - (self.anchor if anchor is None else anchor))

    def length(self):
        """s from the receiver's connection to the stop."""
        return self.before + max(self.hold, self.pause) + self.after

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        """Starts run_sims.py (on the Unix anchor given, the run's own by default) with a record of its
        own; the ports it listens on by name."""
        anchor = self.anchor if anchor is None else anchor
        n = len(self.pieces)
        record, times = (os.path.join(self.tmp, "back%d.%s" % (n, e)) for e in ("bin", "times"))
        self.pieces.append((record, times, anchor))
        sims = subprocess.Popen(
            [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--receiver", self.kind, "--receiver-port",
             str(receiver_port), "--vrx-port", "-1", "--caster-port", str(caster_port), "--record", record,
             "--record-times", times, "--delivery-log", self.delivery_path(), "--start", runs.START, "--anchor-unix",
             repr(anchor), "--run-for",
             str(self.length() + 180), "--address", self.address, *self.sim_args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(sims)
        ports = sup.wait_listening(sims, 2, self.address)
        self.sim_ports = self.sim_ports or ports

        def drain():
            for line in sims.stdout:
                self.sims_said.append((time.time(), line))

        self.readers.append(threading.Thread(target=drain, daemon=True))
        self.readers[-1].start()
        return ports

    def start_relay(self, port, to, moments, lines):
        """Starts relay.py on the run's address (port 0: a free one) to the port `to`, its lines with the
        Unix time each was read into `lines`; the port it listens on."""
        relay = subprocess.Popen(
            [sys.executable, os.path.join(sup.TOOLS, "relay.py"), "--address", self.address, "--port", str(port),
             "--to", str(to), *moments, "--delivery-log", self.delivery_path(), "--run-for", str(self.length() + 180)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(relay)
        relay_port = sup.wait_listening(relay, 1, self.address)["relay"]

        def drain():
            for line in relay.stdout:
                lines.append((time.time(), line))

        self.readers.append(threading.Thread(target=drain, daemon=True))
        self.readers[-1].start()
        return relay_port

    def start_vrx_relay(self, ports, moments, lines):
        """With the simulators' VRX server (sim_args with --vrx-port 0): waits for its port and the caster's
        (start_sims waits for two servers to listen; the third one's line comes after them), puts a relay
        with these moments (its lines into `lines`) on VRX port 7777 of the run's address in front of it and
        has the service take its VRX data there; the ports by name."""
        end = time.monotonic() + 30
        while not {"vrx", "caster"} <= set(ports) and time.monotonic() < end:
            for _, line in list(self.sims_said):
                m = re.match(r"\[(vrx|caster)\] listening on %s:(\d+)" % re.escape(self.address), line)
                if m:
                    ports[m.group(1)] = int(m.group(2))
            time.sleep(0.05)
        if not {"vrx", "caster"} <= set(ports):
            raise AssertionError("the VRX server or caster did not listen: %s" % [t for _, t in self.sims_said])
        self.start_relay(7777, ports["vrx"], moments, lines)
        self.service_args = ["-M", "tcp:%s:7777" % self.address]
        return ports

    def stop_proc(self, p, kill=False):
        """Stops a simulator or relay of the run (SIGKILL with kill: it vanishes without a word)."""
        if p.poll() is None:
            if kill:
                p.kill()
            else:
                p.send_signal(signal.SIGINT)
            p.wait(timeout=30)

    def act(self, connected, service):
        """The event, from self.before s after the receiver's connection (Unix time connected) on."""
        if self.pause:
            sleep_until(connected + self.before)
            service.send_signal(signal.SIGSTOP)
            began = time.time()
            sleep_until(began + self.pause)
            service.send_signal(signal.SIGCONT)
            self.event = (self.gps(began), self.gps(time.time()))
        elif self.hold:
            began = unix_of(wait_for(self.relay_lines, r"hold of .* begins", self.before + 30, line=True))
            ended = unix_of(wait_for(self.relay_lines, r"hold of .* ends", self.hold + 30, line=True))
            self.event = (self.gps(began), self.gps(ended))
        elif self.delay and self.delay[0] > 0:
            began = unix_of(wait_for(self.relay_lines, r"delay of .* from now on", self.before + 30, line=True))
            self.event = (self.gps(began), self.gps(began))

    def _go(self, corvane):
        self.address = cli.own_address()
        self.anchor = time.time()
        self.relay_lines = []  # (Unix time read, line) of the receiver's relay
        self.caster_relay_lines = []
        with tempfile.TemporaryDirectory() as tmp:
            self.tmp = tmp
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            service = None
            watching = threading.Event()
            try:
                ports = self.start_sims()
                moments = list(self.relay_moments)
                if self.hold:
                    moments += ["--hold", "%g,%g" % (self.before, self.hold)]
                if self.delay:
                    moments += ["--delay", "%g,%g" % self.delay]
                relay_port = self.start_relay(PORTS[self.kind], ports["receiver"], moments, self.relay_lines)
                caster_port = ports["caster"]
                if self.caster_moments is not None:
                    caster_port = self.start_relay(0, caster_port, self.caster_moments, self.caster_relay_lines)
                cfg = os.path.join(tmp, "service.cfg")
                with open(cfg, "w") as f:
                    f.write(self.cfg_first)
                    f.write("rcv.device = %s\nrcv.port = tcp:%s:%d\nntrip.server = %s\nntrip.port = %d\n"
                            "sol.ssr_mode = p\nsol.timing_reference = %s\nspp.tropopt = UNB3M\nspp.cfgpath = %s\n"
                            "sol.antname = \"NOV850          NONE\"\nlog.path = %s/\nlog.txtfile = yes\n"
                            % (self.kind, self.address, relay_port, self.address, caster_port, self.timing,
                               sup.DEMO, log))
                out_path, err_path = os.path.join(tmp, "out.txt"), os.path.join(tmp, "err.txt")
                with open(out_path, "wb") as out, open(err_path, "wb") as err:
                    # A session of its own: while the service is stopped (SIGSTOP), a process of the test's
                    # own group that ends (another run's simulator) would leave a group with a stopped
                    # member orphaned, and the kernel would send that group SIGHUP: an orderly stop.
                    service = subprocess.Popen([corvane, "-f", cfg, "-P", runs.POSITION, *self.service_args],
                                               cwd=tmp, stdout=out, stderr=err, start_new_session=True)
                self.readers.append(threading.Thread(target=self._watch, args=((out_path, err_path), watching),
                                                     daemon=True))
                self.readers[-1].start()
                connected = wait_for(self.relay_lines, r"client .* connected", 60)
                if connected is None:
                    raise AssertionError("the service did not connect to the relay")
                self.connected = connected
                sleep_until(connected + self.before - 0.5)
                self.out_at, self.err_at = os.path.getsize(out_path), os.path.getsize(err_path)
                self.act(connected, service)
                sleep_until(connected + self.length())
                self.stopped = self.gps(time.time(), self.pieces[-1][2])
                if service.poll() is not None:
                    raise AssertionError("the service ended by itself with %s" % service.returncode)
                service.send_signal(signal.SIGINT)
                service.wait(timeout=60)
            finally:
                if service is not None and service.poll() is None:
                    service.kill()
                    service.wait(timeout=30)
                for p in reversed(self.procs):
                    self.stop_proc(p)
                watching.set()
                for reader in self.readers:
                    reader.join(10)
                for p in self.procs:
                    p.stdout.close()
            self.relay_said = [line for _, line in self.relay_lines]
            self.caster_relay_said = [line for _, line in self.caster_relay_lines]
            with open(os.path.join(tmp, "out.txt"), "rb") as f:
                self.out = f.read().decode(errors="replace")
            with open(os.path.join(tmp, "err.txt"), "rb") as f:
                self.err = f.read().decode(errors="replace")
            self.console = self.out + self.err
            if service.returncode != 0:
                raise AssertionError("the service ended with %s: %s" % (service.returncode, self.err[-2000:]))
            data = b""
            for record, times, _ in self.pieces:
                if os.path.exists(record):
                    osr, arrived = runs.rover_times(record, times)
                    self.by_piece.append((osr, arrived))
                    self.osr += osr
                    self.arrived += arrived
                    with open(record, "rb") as f:
                        data += f.read()
            self.sent = rtcm3.split_frames(data)[0]
            self.delivered = sup.deliveries(self.delivery_path())
            with open(one(log, "osr_rtcm_2*.bin"), "rb") as f:
                self.logged, bad = rtcm3.split_frames(f.read())
                assert bad == 0, "bad frames in the frame log"
            if self.check_frames:
                self.osr_lines = sup.osr_log(one(log, "osr_2*.txt"))
                self.decoded = sup.decode_with_convbin(data, tmp)[1]
                check = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "check_osr.py"), self.pieces[0][0]],
                                       capture_output=True, text=True)
                self.checked = (check.returncode, check.stdout[-3000:] + check.stderr)

    def _watch(self, paths, done):
        """Reads the service's output and error streams as they grow, each whole line into take()."""
        files = [open(p, "rb") for p in paths]
        rest = [b""] * len(files)
        try:
            while True:
                last = done.is_set()
                for k, f in enumerate(files):
                    rest[k] += f.read()
                    *lines, rest[k] = rest[k].split(b"\n")
                    self.take([line.decode(errors="replace") for line in lines])
                if last:
                    return
                done.wait(0.1)
        finally:
            for f in files:
                f.close()

    def take(self, lines):
        """Keeps the service's lines just read: each with the Unix time it was read, into said."""
        now = time.time()
        self.said += [(now, line) for line in lines]

    def lateness(self):
        """(s from the start, s from its epoch's time to the rover) of each 1075 the rover got, less what a busy
        host held up the delivery of its receiver epoch (or record) by (Run.lag)."""
        return [(t - runs.T0, self.lag(t, at)) for t, at in zip(self.osr, self.arrived)]

    def late(self, limit):
        return [(round(t), round(late, 2)) for t, late in self.lateness() if late > limit]

    def since_event(self, pattern):
        """Lines of the output and error streams from just before the event on that match pattern."""
        text = self.out[self.out_at:] + self.err[self.err_at:]
        return [line for line in text.splitlines() if re.search(pattern, line)]

    def unsolved(self, lo, hi):
        """Whole seconds (from the start) in [lo, hi] that got no OSR."""
        return [t - runs.T0 for t in self.missing(lo, hi)]

    def after_window(self):
        """The epochs (GPS s, first and last) that must all be solved after the event: from the one after
        the newest of a backlog on, or from FOLLOW_S s after a lasting rise of the delay on; up to the
        last that reached the service 2 s before the stop."""
        began, ended = self.event
        if self.delay:
            return began + FOLLOW_S, self.stopped - self.delay[1] - 2
        return int(ended) + 1, self.stopped - 2

    def settled(self):
        return min(self.osr) + SETTLE_S

    def median_lateness(self):
        return statistics.median(late for t, late in self.lateness() if t + runs.T0 >= self.settled())


class Drained(Run):
    """A stall of the receiver's link, the caster's or both together, from DRAIN_AT s after the simulators'
    start for `hold` s; each link then drains what it held at its rate (bytes a second: `rates` by link,
    "receiver" or "caster", those not named untouched). The relays count their moments from the simulators'
    anchor, so that two links hold together."""

    CRITERION = ("from the hold on at most %d 1075 more than %g s late, the held epochs said (a backlog or a "
                 "delay of the link), none followed as a rise of the delay" % (DRAIN_OLD_ALLOWED, DRAIN_OLD_S))

    def __init__(self, hold, rates, timing="g"):
        super().__init__("ublox", timing=timing, before=DRAIN_AT, after=hold + AFTER_S)
        self.check_frames = False  # the frames are judged by the other runs; here the times alone
        self.rates = rates
        self.since = None  # Unix time of the hold's beginning (the report shows the lines from it on)
        for link, rate in rates.items():
            moments = ["--hold", "%g,%g,%g" % (DRAIN_AT, hold, rate)]
            if link == "receiver":
                self.relay_moments = moments
            else:
                self.caster_moments = moments

    def start_relay(self, port, to, moments, lines):
        return super().start_relay(port, to, ["--anchor-unix", repr(self.anchor), *moments], lines)

    def act(self, connected, service):
        lines = self.relay_lines if "receiver" in self.rates else self.caster_relay_lines
        began = unix_of(wait_for(lines, r"hold of .* begins", DRAIN_AT + 30, line=True))
        ended = unix_of(wait_for(lines, r"drain ends at unix", self.length() + 31, line=True))
        self.since = began
        self.event = (self.gps(began), self.gps(ended))

    def judge(self):
        began, ended = self.event
        frames = [(round(at - began, 2), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                  if at >= began]
        old = [(at, lag) for at, lag in frames if lag > DRAIN_OLD_S]
        said = [line.strip() for at, line in self.said if at >= self.since and DRAIN_SAID.search(line)]
        followed = [line.strip() for at, line in self.said if at >= self.since and DRAIN_FOLLOWED.search(line)]
        text = ["%d 1075 from the hold on (drained %.1f s after it began), %d more than %g s late (s from the hold, s "
                "late: %s); %d backlog lines, %d lines following a rise" % (
                    len(frames), ended - began, len(old), DRAIN_OLD_S, old[:10], len(said), len(followed))]
        text += ["    said: %s" % line[:160] for line in (said[:2] + followed[:2])]
        return len(old) <= DRAIN_OLD_ALLOWED and bool(said) and not followed, text


def one(folder, pattern):
    found = glob.glob(os.path.join(folder, pattern))
    if len(found) != 1:
        raise AssertionError("%s: %s in %s" % (pattern, found, os.listdir(folder)))
    return found[0]


def sleep_until(unix):
    left = unix - time.time()
    if left > 0:
        time.sleep(left)


def wait_for(lines, pattern, limit_s, line=False):
    """The Unix time at which a line matching pattern was read (the line with line=True), None after
    limit_s."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        for at, text in list(lines):
            if re.search(pattern, text):
                return text if line else at
        time.sleep(0.05)
    if line:
        raise AssertionError("the relay did not say %r: %s" % (pattern, [t for _, t in lines]))
    return None


def unix_of(line):
    return float(re.search(r"at unix (\d+\.\d+)", line).group(1))


# A hold shorter than the service's silent-link cut (15 s from the last byte, which may come a second before
# the hold), and one longer: the link is closed, opened again, and the new connection's bytes held too.
HOLDS = [(kind, hold) for kind in ("ublox", "novatel") for hold in (12, 20)]
BACKLOGS = {**{"%s, link held %d s" % (kind, hold): Run(kind, hold=hold) for kind, hold in HOLDS},
            "ublox, service stopped 20 s": Run("ublox", pause=20)}
RISE = "ublox, link %g s slower from then on" % RISE_S
TIMINGS = {timing: "ublox, link %g s slower from the start, timing %s" % (SLOWER_S, timing) for timing in "sg"}
# Stalls drained at a line's pace: (hold s, {link: bytes a second}, timing). The u-blox receiver sends some
# 110 B/s (the epochs' 52 B, the ephemerides every 30 s), the caster some 2300 B/s.
DRAINS = {"receiver link held 9.5 s, drained at 1000 B/s": (9.5, {"receiver": 1000}, "g"),
          "both links held 12 s, drained at 1000 and 20000 B/s": (12, {"receiver": 1000, "caster": 20000}, "g"),
          "both links held 12 s, drained at 20000 B/s": (12, {"receiver": 20000, "caster": 20000}, "g"),
          "-T s, caster link held 9.5 s, drained at 20000 B/s": (9.5, {"caster": 20000}, "s")}
DRAINED = {name: Drained(*case) for name, case in DRAINS.items()}
RUNS = {**BACKLOGS,
        RISE: Run("ublox", delay=(BEFORE_S, RISE_S), after=FOLLOW_S + AFTER_S),
        **{name: Run("ublox", delay=(0, SLOWER_S), timing=timing, after=AFTER_S) for timing, name in TIMINGS.items()},
        **DRAINED}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        if isinstance(run, Drained):
            return runs.judged(run, DRAIN_NOTABLE)
        if not run.osr:
            return "no OSR"
        worst = max(late for _, late in run.lateness())
        text = ("%5.1f s wall, %3d OSR, latest %6.2f s, %3d over %g s, median %.2f s; since the event: "
                "%d record lines, %d no SSR data, %d backlog lines"
                % (run.wall, len(run.osr), worst, len(run.late(LATE_S)), LATE_S, run.median_lateness(),
                   len(run.since_event(RECORD_LINE)), len(run.since_event(NO_SSR)),
                   len([line for line in run.err[run.err_at:].splitlines() if backlog_line(line)])))
        if run.event is not None:
            began, ended = run.event
            text += "; epochs without OSR before it %s, after it %s" % (
                run.unsolved(run.settled(), began - 1), run.unsolved(*run.after_window()))
        return text

    runs.report(RUNS, describe)


class LateReceiverEpochs(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_backlog_is_neither_solved_nor_sent(self):
        for name in BACKLOGS:
            with self.subTest(name):
                run = self.run_of(name)
                began, ended = run.event
                notes = "; the console says:\n" + run.notes()
                if run.hold:  # the relay held the bytes and handed them on together
                    self.assertTrue([line for line in run.relay_said if "handed on" in line], run.relay_said)
                self.assertLessEqual(len(run.late(LATE_S)), LATE_ALLOWED, "%s: 1075 frames (s from the start, s late) "
                                     "more than %g s late: %s%s" % (name, LATE_S, run.late(LATE_S), notes))
                self.assertEqual(run.late(LATE_MAX_S), [], "%s: 1075 frames more than %g s late" % (name, LATE_MAX_S))
                self.assertEqual(run.osr, sorted(set(run.osr)), "%s: an OSR time twice or backwards" % name)
                self.assertEqual(run.lines(RECORD_LINE), [], "%s: records dropped or refused" % name)
                self.assertLessEqual(len(run.since_event(NO_SSR)), NO_SSR_ALLOWED, name + notes)
                said = [line for line in run.err[run.err_at:].splitlines() if backlog_line(line)]
                self.assertEqual(len(said), 1, "%s: the backlog said in one line on the error stream: %s%s"
                                 % (name, said, notes))
                self.assertEqual(run.unsolved(run.settled(), began - 1), [],
                                 "%s: epochs before the event without OSR%s" % (name, notes))
                # The newest epoch of the backlog may be solved, or not.
                self.assertEqual(run.unsolved(*run.after_window()), [],
                                 "%s: epochs after the event (%d s from the start) without OSR%s"
                                 % (name, ended - runs.T0, notes))

    def test_a_lasting_rise_of_the_delay_is_followed(self):
        run = self.run_of(RISE)
        began, _ = run.event
        self.assertEqual(run.unsolved(*run.after_window()), [],
                         "epochs without OSR from %d s after the rise (%d s from the start) on; the console says:\n%s"
                         % (FOLLOW_S, began - runs.T0, run.notes()))

    def test_timing_s_keeps_up_with_timing_g_on_a_slower_link(self):
        medians = {}
        for timing, name in TIMINGS.items():
            run = self.run_of(name)
            lo, hi = run.settled(), run.stopped - 2
            self.assertLessEqual(len(run.missing(lo, hi)), 0.1 * (hi - lo), "%s: epochs without OSR; the console "
                                 "says:\n%s" % (name, run.notes()))
            medians[timing] = run.median_lateness()
        self.assertLessEqual(medians["s"], medians["g"] + TIMING_MARGIN_S,
                             "median s from an epoch's time to its 1075 at the rover, by timing: %s" % medians)

    def test_a_backlog_drained_at_a_line_pace_is_neither_sent_nor_taken_for_a_rise(self):
        for name in DRAINED:
            with self.subTest(name):
                self.check(name)

    def test_the_rover_gets_the_logged_frames(self):
        for name in (name for name, run in RUNS.items() if run.check_frames):
            with self.subTest(name):
                run = self.run_of(name)
                common = min(len(run.sent), len(run.logged))
                self.assertGreater(common, 20, name)
                self.assertEqual(run.sent[:common], run.logged[:common], name)
                self.assertLessEqual(abs(len(run.sent) - len(run.logged)), 2, name)
                compared, differ = sup.against_osr_log(run.decoded, run.osr_lines)
                self.assertEqual(differ, [], name)
                self.assertGreater(compared, 100, name)
                self.assertEqual(run.checked[0], 0, "%s: check_osr.py says:\n%s" % (name, run.checked[1]))


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_backlog_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    sup.require_tool("convbin")
    unittest.main()
