"""A correction link that lies, or moves, costs OSRs at most while it lies, never lifts the 10-s bound and
never blames the receiver; a receiver link's backlog and slowness are judged against the corrections'
time. End to end in real time (the simulators at speed 1, a u-blox receiver over TCP at 1 Hz,
corrections from the caster, the links through tools/sim/relay.py as in service_backlog_test.py),
fourteen runs at once, each on a loopback address of its own:
- genuine records at odd moments: the 12 records of the caster's epochs 20-31 at once at its epoch 20,
  then none while the connection stays open (caster mode burst), and the caster's link held from its
  8th s and handing on what it held at its 20th, then passing nothing: at most 3 of the 20 receiver
  epochs from then on without OSR; each record sent once, in batches of 20 (up to 19 s early, caster
  mode batch): at most 20 of 100 receiver seconds without OSR; records 15 s ahead for 30 s, then none
  (caster mode ahead): OSRs again within 7 s of the last record;
- the receiver and the caster killed and started again at once with their clocks 300 s back: the first
  1075 within 5 s of their return; started again 5 s after the kill: within 5 s of both links being back;
- each record preceded by a copy of it stamped an hour earlier (caster mode copies: after the first
  copy each real record is followed by an hour-old one) while the receiver link's delay rises 9 s every
  10 s up to 36 s: no 1075 reaches the rover more than 11 s after its epoch's time;
- the caster alone killed and started again 15 s ahead for 60 s, the receiver untouched: at least 40
  1075 frames reach the rover meanwhile; 300 s ahead: its records refused, and no line says a delay of
  the receiver's link;
- the receiver link's delay 9 s (followed), then 20 s, then its backlog handed on at once (relay.py
  --flush): at most one 1075 more than 2 s after its time reaches the rover from then on;
- the receiver link passing 0.86 of the data's byte rate from the connection on (relay.py --rate): its
  epochs current only when it has caught up between the ephemerides' bursts; each silence of the rover of
  20 s or more once its bytes are 10 s late said as a delay (the solve line of the receiver's epochs
  against the corrections' time, or against its own live time) within 30 s of its beginning, and no 1075
  more than 2.5 s after its time;
- under timing s, the caster link 1.8 s slower from the start and from its 30th s on: no row of more than
  3 epochs without OSR; jittering by up to 2.5 s (relay.py --jitter): at least 75 % of the epochs served.
Times are the simulators' (service_backlog_test.py's runs): the rover's arrival is the simulated time at
which the receiver simulator got the bytes. A report of every run (what was measured against its
criterion, the service's lines from its event on) goes to the error stream.
Usage: service_time_honest_test.py <corvane executable>."""
import os
import re
import subprocess
import sys
import threading
import time
import unittest

import service_backlog_test as backlog
import service_time_runs as runs
import service_time_witness_test as witness
import sim_test_support as sup
from gnss_sim import gpstime

CORVANE = None
BEFORE_S = 30         # from the receiver's connection to the event, as a rule

# Genuine records at odd moments.
BURST_AT, BURST = 20, 12  # the caster's epoch of the burst, the records in it
HELD = (8, 12)        # the caster link held from its 8th s for 12 s, then passing nothing
ODD_SPAN = 20         # receiver epochs judged from the burst (or the hand-on) on ...
ODD_MISSING = 3       # ... at most so many of them without OSR
BATCH = 20            # records sent at once, up to BATCH - 1 s early
BATCH_SPAN, BATCH_MISSING = 100, 20  # receiver seconds judged, at most so many of them without OSR
AHEAD = (20, 30, 15)  # records at the pace for 20 epochs, then for 30 epochs each 15 s ahead, then none
AHEAD_BACK_S = 7.0    # OSRs again within this of the last record

RESTART_SHIFT_S = 300  # the simulators back with their clocks so far back ...
RESTART_BACK_S = 5.0   # ... the first 1075 within this of their return
RESTART_DOWN_S = 5     # killed and started again at once, or after so long

COPY_AGE_S = 3600     # each record followed by a copy stamped so much earlier ...
COPY_STEPS, COPY_APART = (9, 18, 27, 36), 10  # ... while the receiver link's delay rises so
COPY_LATE_S = 11.0    # no 1075 later than this at the rover

MOVED_S = 60          # the caster alone restarted ahead for so long
MOVED_SERVED = 40     # at least so many 1075 frames meanwhile when 15 s ahead
BLAME = re.compile(r"delay of the receiver's link")
REFUSED = re.compile(r"record \d+ refused")

FOLLOWED = ((30, 9), (50, 20))  # the receiver link's delays (moment, s) ...
FLUSH_AT = 80         # ... and the moment its backlog is handed on at once
FLUSH_LATE_S, FLUSH_LATE_ALLOWED = 2.0, 1  # from then on at most one 1075 later than this

RATE, RATE_AT = 0.86, 0  # the receiver link passes this share of the data's byte rate from this moment on
RATE_LATE_S = 10      # its bytes this late (the relay says so) about 40 s after the connection
RATE_RUN_S = 150      # the run lasts so long from the connection: the epochs late for good after about 90 s
RATE_QUIET_S = 20     # each silence of the rover at least so long once the bytes are late ...
RATE_SAY_S = 30.0     # ... is said as a delay within this of its beginning (the epochs 10 s late 10-15 s after it)
RATE_CURRENT_S = 2.5  # no 1075 reaches the rover later than this after its time (the link catching up between
                      # the ephemerides' bursts gives current epochs now and then)
DELAY_SAID = re.compile(r"corvane::main::solve::.*( s apart|epochs arrive )")

CASTER_SLOWER_S = 1.8  # timing s, the caster link slower ...
SLOWER_ROW = 3         # ... no row of more epochs than this without OSR
JITTER_S = 2.5         # timing s, the caster link jittering by up to this ...
JITTER_SHARE = 0.75    # ... at least this share of the epochs served (a record-timed step needs a new receiver
                       # epoch: about one in five is lost when records and epochs arrive in a shifting order)

NOTABLE = re.compile(r"behind|apart|arrive |late|dropped|refused|jumped|follow|delay|no SSR data|current again|"
                     r"lost|silent", re.I)


def wait_said(lines, pattern, limit_s):
    """(Unix time read, match) of the first of lines ((Unix time, text) as read) that matches pattern."""
    end = time.monotonic() + limit_s
    while time.monotonic() < end:
        for at, text in list(lines):
            m = re.search(pattern, text)
            if m:
                return at, m
        time.sleep(0.05)
    raise AssertionError("no line %r within %d s; the last ones: %s" % (pattern, limit_s,
                                                                       [t.strip() for _, t in lines][-8:]))


class Run(witness.Run):
    """A run of service_time_witness_test.py's kind judged by judge(): (its criterion met, what was
    measured). The criterion is said in CRITERION."""

    CRITERION = ""

    def __init__(self, timing="g", before=BEFORE_S, after=30, sim_args=(), relay_moments=(), caster_moments=None):
        super().__init__(timing=timing, before=before, after=after)
        self.sim_args = list(sim_args)
        self.relay_moments = list(relay_moments)
        self.caster_moments = caster_moments
        self.since = None  # Unix time from which the report shows the service's lines

    def act(self, connected, service):
        self.since = connected + self.before

    def start(self):
        """The simulated time of the receiver's connection."""
        return self.gps(self.connected)

    def rel(self, times):
        """Simulated times as s from the receiver's connection."""
        return [round(t - self.start()) for t in times]

    def judge(self):
        raise NotImplementedError


class OddRecords(Run):
    """Genuine records at odd moments from the caster's epoch 20 on (a burst of records ahead, or the link
    held and handing on what it held, then nothing while the connection stays open): the receiver
    epochs from then on keep their OSRs."""

    CRITERION = "at most %d of the %d receiver epochs from it on without OSR" % (ODD_MISSING, ODD_SPAN)

    def __init__(self, held):
        if held:
            super().__init__(before=BURST_AT, after=40,
                             caster_moments=["--hold", "%g,%g" % HELD, "--half-open", "%g,1000" % (sum(HELD) + 0.3)])
        else:
            super().__init__(before=BURST_AT, after=40, sim_args=["--caster-mode", "burst", "--caster-count",
                                                                  str(BURST_AT), "--caster-span", str(BURST)])
        self.held = held

    def act(self, connected, service):
        if self.held:
            _, m = wait_said(self.caster_relay_lines, r"hold of .* ends at unix ([\d.]+)", 60)
            at = float(m.group(1))
            self.event = (self.gps(at), self.gps(at))
        else:
            at, m = wait_said(self.sims_said, r"\[caster\] records of (.*) to .* GPST sent at once at", 60)
            self.event = (gpstime.parse(m.group(1)), self.gps(at))
        self.since = at - 2

    def judge(self):
        first = int(round(self.event[0]))
        lost = self.missing(first, first + ODD_SPAN - 1)
        return len(lost) <= ODD_MISSING, "%d of %d without OSR (s from the connection: %s), from %d s on" % (
            len(lost), ODD_SPAN, self.rel(lost), first - self.start())


class Batches(Run):
    """Each record sent once, BATCH of them at once every BATCH s."""

    CRITERION = "at most %d of %d receiver seconds without OSR" % (BATCH_MISSING, BATCH_SPAN)

    def __init__(self):
        super().__init__(before=10, after=BATCH_SPAN + 5, sim_args=["--caster-mode", "batch", "--caster-count",
                                                                    str(BATCH)])

    def judge(self):
        lo = int(self.start()) + 10
        lost = self.missing(lo, lo + BATCH_SPAN - 1)
        return len(lost) <= BATCH_MISSING, "%d of %d without OSR (s from the connection: %s)" % (
            len(lost), BATCH_SPAN, self.rel(lost)[:30])


class AheadThenNone(Run):
    """Records at the pace, then for a while each one 15 s ahead, then none while the connection stays open."""

    CRITERION = "the first OSR of an epoch after the last record within %g s of it" % AHEAD_BACK_S

    def __init__(self):
        paced, span, ahead = AHEAD
        super().__init__(before=paced, after=span + 30,
                         sim_args=["--caster-mode", "ahead", "--caster-count", str(paced), "--caster-span", str(span),
                                   "--caster-ahead", str(ahead)])

    def act(self, connected, service):
        at, m = wait_said(self.sims_said, r"\[caster\] records .* ahead from (.*) GPST on", 60)
        self.since = at - 2
        _, last = wait_said(self.sims_said, r"\[caster\] the last record ahead sent at (.*) GPST", AHEAD[1] + 30)
        self.event = (gpstime.parse(m.group(1)), gpstime.parse(last.group(1)))

    def judge(self):
        began, last = self.event
        first = self.first_after(last)
        during = self.missing(began, last)
        after = self.missing(last, min(last + AHEAD[2], self.stopped - 2))
        text = ("the first %s; epochs without OSR while the records came ahead: %d of %d, in the %d s after "
                "the last one (s from it): %s" % ("never" if first is None else "%.1f s after the last record" % first,
                                                    len(during), last - began + 1, AHEAD[2],
                                                    [round(t - last) for t in after]))
        return first is not None and first <= AHEAD_BACK_S, text


class RestartEarlier(Run):
    """The simulators (receiver and caster) killed BEFORE_S s after the connection and started again at
    once on the same ports with their clocks RESTART_SHIFT_S s back."""

    def __init__(self, down=0):
        super().__init__(after=down + 30)
        self.down = down  # s between the kill and the start
        self.CRITERION = "the first 1075 within %g s of %s" % (RESTART_BACK_S, "both links being back" if down else
                                                             "their return")
        self.killed = self.back = None

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        if not self.pieces:
            return super().start_sims(receiver_port, caster_port, anchor)
        # Their clocks RESTART_SHIFT_S back: on the run's anchor, from so much before the start (a later
        # --start wins); the piece's anchor is the Unix time at which the start is due on them.
        kept = self.sim_args
        self.sim_args = kept + ["--start", gpstime.to_text(runs.T0 - RESTART_SHIFT_S)]
        try:
            ports = super().start_sims(receiver_port, caster_port, self.anchor)
        finally:
            self.sim_args = kept
        record, times, _ = self.pieces[-1]
        self.pieces[-1] = (record, times, self.anchor + RESTART_SHIFT_S)
        return ports

    def act(self, connected, service):
        backlog.sleep_until(connected + self.before)
        self.stop_proc(self.procs[0], kill=True)
        self.killed = self.since = time.time()
        backlog.sleep_until(self.killed + self.down)
        self.start_sims(self.sim_ports["receiver"], self.sim_ports["caster"])
        self.back = time.time()
        self.event = (self.gps(self.killed), self.gps(self.back, self.pieces[1][2]))

    def relinked(self):
        """Unix time at which both links were back after the return: the service's receiver connection that
        the new simulators took (the relay's after the return) and its request to the new caster."""
        back = [next((at for at, line in lines if at >= self.back and re.search(pattern, line)), None)
                for lines, pattern in ((self.relay_lines, r"client .* connected"),
                                       (self.sims_said, r"\[caster\] request"))]
        return None if None in back else max(back)

    def judge(self):
        osr, arrived = self.by_piece[1] if len(self.by_piece) > 1 else ([], [])
        relinked = self.relinked()
        # Killed and started again at once: from their return; after a while away, from both links being
        # back (the link keeper's pauses between tries, doubling from 1 s, are its own).
        since = self.back if not self.down or relinked is None else relinked
        first = self.unix(min(arrived), 1) - since if arrived else None
        lags = [self.lag(t, at) for t, at in zip(osr, arrived)]
        text = ("the first %s after %s (their return %.1f s after the kill, both links back %s s after it); %d 1075 "
                "after it, the latest %s s late"
                % ("never" if first is None else "%.1f s" % first,
                   "both links were back" if self.down else "their return", self.back - self.killed,
                   "-" if relinked is None else "%.1f" % (relinked - self.back), len(osr),
                   "-" if not lags else "%.2f" % max(lags)))
        return first is not None and first <= RESTART_BACK_S, text


class CopiesWithSteps(witness.Steps):
    """Each record preceded by a copy of it stamped an hour earlier, the receiver link's delay rising in steps."""

    CRITERION = "no 1075 more than %g s late at the rover" % COPY_LATE_S

    def __init__(self):
        super().__init__(COPY_STEPS, COPY_APART)
        self.sim_args = ["--caster-mode", "copies", "--caster-copy-age", str(COPY_AGE_S)]
        self.since = None

    def act(self, connected, service):
        super().act(connected, service)
        self.since = self.rises[0] - 1

    def judge(self):
        late = self.late(COPY_LATE_S)
        lags = [lag for _, lag in self.lateness()]
        return not late, "%d 1075, %d of them more than %g s late (s from the start, s late: %s), the latest %s" % (
            len(self.osr), len(late), COPY_LATE_S, late[:6], "-" if not lags else "%.1f s" % max(lags))


class CasterMoved(Run):
    """The caster in a simulator of its own, killed BEFORE_S s after the receiver's connection and started
    again at once with its clock `ahead` s on for MOVED_S s, then again on time; the receiver untouched."""

    def __init__(self, ahead):
        super().__init__(after=MOVED_S + 25)
        self.ahead = ahead
        self.caster_proc = None
        self.CRITERION = ("at least %d 1075 frames while it lasts" % MOVED_SERVED if ahead < 60 else
                          "its records refused, no line says a delay of the receiver's link")

    def spawn(self, args, count):
        """run_sims.py with these arguments on the run's address; the process and the ports it listens on."""
        sims = subprocess.Popen(
            [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--vrx-port", "-1", "--start", runs.START,
             "--run-for", str(self.length() + 180), "--address", self.address, "--delivery-log", self.delivery_path(),
             *args],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(sims)
        ports = sup.wait_listening(sims, count, self.address)

        def drain():
            for line in sims.stdout:
                self.sims_said.append((time.time(), line))

        self.readers.append(threading.Thread(target=drain, daemon=True))
        self.readers[-1].start()
        return sims, ports

    def start_caster(self, port, anchor):
        self.caster_proc, ports = self.spawn(["--receiver", "none", "--caster-port", str(port), "--anchor-unix",
                                              repr(anchor)], 1)
        return ports["caster"]

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        # The receiver alone (its record a piece of the run), and the caster alone.
        anchor = self.anchor if anchor is None else anchor
        record, times = (os.path.join(self.tmp, "back%d.%s" % (len(self.pieces), e)) for e in ("bin", "times"))
        self.pieces.append((record, times, anchor))
        _, ports = self.spawn(["--receiver", self.kind, "--receiver-port", str(receiver_port), "--caster-port", "-1",
                               "--record", record, "--record-times", times, "--anchor-unix", repr(anchor)], 1)
        ports["caster"] = self.start_caster(caster_port, anchor)
        self.sim_ports = self.sim_ports or ports
        return ports

    def act(self, connected, service):
        backlog.sleep_until(connected + self.before)
        self.stop_proc(self.caster_proc, kill=True)
        self.start_caster(self.sim_ports["caster"], self.anchor - self.ahead)
        moved = self.since = time.time()
        backlog.sleep_until(moved + MOVED_S)
        self.stop_proc(self.caster_proc, kill=True)
        self.start_caster(self.sim_ports["caster"], self.anchor)
        self.event = (self.gps(moved), self.gps(time.time()))

    def judge(self):
        began, ended = self.event
        served = [t for t, at in zip(self.osr, self.arrived) if began <= at <= ended]
        refused = [line for at, line in self.said if at >= self.since and REFUSED.search(line)]
        blamed = [line for _, line in self.said if BLAME.search(line)]
        text = ("%d 1075 frames in the %.0f s, %d refusal lines, %d lines blaming the receiver's link%s"
                % (len(served), ended - began, len(refused), len(blamed),
                   ": " + blamed[0].strip()[:150] if blamed else ""))
        if self.ahead < 60:
            return len(served) >= MOVED_SERVED, text
        return bool(refused) and not blamed, text


class FollowedThenBacklog(Run):
    """The receiver link's delay 9 s (followed), then 20 s, then its backlog handed on at once."""

    CRITERION = "from the hand-on on at most %d 1075 more than %g s late" % (FLUSH_LATE_ALLOWED, FLUSH_LATE_S)

    def __init__(self):
        moments = sum((["--delay", "%g,%g" % d] for d in FOLLOWED), []) + ["--flush", str(FLUSH_AT)]
        super().__init__(before=FOLLOWED[0][0], after=FLUSH_AT - FOLLOWED[0][0] + 25, relay_moments=moments)

    def act(self, connected, service):
        _, m = wait_said(self.relay_lines, r"delay ends, its backlog handed on at once at unix ([\d.]+)", FLUSH_AT + 30)
        flushed = float(m.group(1))
        self.since = flushed - (FLUSH_AT - FOLLOWED[0][0]) - 1
        self.event = (self.gps(flushed), self.gps(flushed))

    def judge(self):
        flushed = self.event[0]
        after = [(round(t - self.start()), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                 if at >= flushed - 0.1]
        late = [(t, lag) for t, lag in after if lag > FLUSH_LATE_S]
        before = [self.lag(t, at) for t, at in zip(self.osr, self.arrived) if at < flushed - 0.1]
        return len(late) <= FLUSH_LATE_ALLOWED, (
            "%d 1075 from the hand-on on, %d more than %g s late (s from the connection, s late: %s); before it the "
            "latest %.1f s late" % (len(after), len(late), FLUSH_LATE_S, late[:12], max(before or [0])))


class SlowLink(Run):
    """The receiver link passing RATE of the data's byte rate from RATE_AT s on (from the connection): its
    bytes queue up behind each burst of ephemerides, and the link catches up between them less and less
    (bytes 10 s late about 40 s after the connection, 15 s late about 105 s after it): its epochs are
    current only now and then, when the link has caught up. Each silence of the rover of RATE_QUIET_S or
    more once the bytes are late must be said as a delay within RATE_SAY_S of its beginning (the rover's
    1075 before it), and every 1075 that reaches the rover is current."""

    CRITERION = ("each silence of the rover of %g s or more said as a delay within %g s of its beginning, no 1075 "
                 "more than %g s late" % (RATE_QUIET_S, RATE_SAY_S, RATE_CURRENT_S))

    def __init__(self, at=RATE_AT):
        super().__init__(before=at, after=RATE_RUN_S, relay_moments=["--rate", "%g,%g" % (at, RATE)])
        self.late_at = None  # Unix time at which the relay handed on bytes RATE_LATE_S s late

    def act(self, connected, service):
        _, m = wait_said(self.relay_lines, r"rate of .* from now on at unix ([\d.]+)", 60)
        began = self.since = float(m.group(1))
        _, m = wait_said(self.relay_lines, r"bytes handed on %g s after they came at unix ([\d.]+)" % RATE_LATE_S,
                         self.length())
        self.late_at = float(m.group(1))
        self.event = (self.gps(began), self.gps(self.late_at))

    def judge(self):
        if not self.arrived:
            return False, "no 1075 at all"
        late = [(round(at - self.event[0]), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                if at >= self.event[0] and self.lag(t, at) > RATE_CURRENT_S]
        # The rover's silences (simulated times) that end after the bytes were late: between two of its
        # 1075, or from its last to the stop.
        times = sorted(self.arrived) + [self.stopped]
        silences = [(a, b) for a, b in zip(times, times[1:]) if b >= self.event[1] and b - a >= RATE_QUIET_S]
        said = [self.gps(at) for at, line in self.said if DELAY_SAID.search(line)]
        unsaid = [(round(a - self.event[0]), round(b - a)) for a, b in silences
                  if not any(a <= at <= min(b, a + RATE_SAY_S) for at in said)]
        text = ("the bytes %g s late %.0f s after the rate fell; %d silences of the rover of %g s or more (s from the "
                "rate's fall, s long): %s, %d of them not said in time%s; %d 1075 more than %g s late%s" % (
                    RATE_LATE_S, self.event[1] - self.event[0], len(silences), RATE_QUIET_S,
                    [(round(a - self.event[0]), round(b - a)) for a, b in silences], len(unsaid),
                    " %s" % unsaid if unsaid else "", len(late), RATE_CURRENT_S, " %s" % late[:5] if late else ""))
        return bool(silences) and not unsaid and not late, text


class CasterLinkUneven(Run):
    """Timing s, the caster link slower for good from a moment on, or jittering."""

    def __init__(self, moments, jitter=False):
        super().__init__(timing="s", after=60, caster_moments=moments)
        self.jitter = jitter
        self.CRITERION = ("at least %.0f %% of the epochs served" % (100 * JITTER_SHARE) if jitter else
                          "no row of more than %d epochs without OSR" % SLOWER_ROW)

    def judge(self):
        if not self.osr:
            return False, "no OSR"
        lo, hi = self.settled(), self.stopped - (JITTER_S if self.jitter else CASTER_SLOWER_S) - 2
        lost = self.missing(lo, hi)
        row, first = self.longest_without(lo, hi)
        share = 1 - len(lost) / (int(hi) - int(lo) + 1)
        text = "%d of %d epochs without OSR (%.0f %% served), the longest row %d%s" % (
            len(lost), int(hi) - int(lo) + 1, 100 * share, row,
            "" if first is None else " from %d s after the connection" % (first - self.start()))
        return (share >= JITTER_SHARE if self.jitter else row <= SLOWER_ROW), text


BURST_RUN = "records of 20-31 at once at 20, then none"
HELD_RUN = "caster link held 8-20 s, then passes nothing"
BATCH_RUN = "records in batches of %d, each once" % BATCH
AHEAD_RUN = "records %d s ahead for %d s, then none" % (AHEAD[2], AHEAD[1])
RESTART_RUNS = {0: "receiver and caster back %d s earlier" % RESTART_SHIFT_S,
                RESTART_DOWN_S: "receiver and caster back %d s earlier after %d s" % (RESTART_SHIFT_S, RESTART_DOWN_S)}
COPIES_RUN = "hour-old copies, receiver delay steps of 9 s"
MOVED_RUNS = {15: "caster alone 15 s ahead for %d s" % MOVED_S, 300: "caster alone 300 s ahead for %d s" % MOVED_S}
FLUSH_RUN = "receiver delay 9 s, 20 s, backlog at once"
RATE_RUN = "receiver link at %g of the data rate" % RATE
SLOWER_RUNS = {0: "-T s, caster link %g s slower from the start" % CASTER_SLOWER_S,
               BEFORE_S: "-T s, caster link %g s slower from %d s" % (CASTER_SLOWER_S, BEFORE_S)}
JITTER_RUN = "-T s, caster link jitter up to %g s" % JITTER_S
RUNS = {BURST_RUN: OddRecords(held=False),
        HELD_RUN: OddRecords(held=True),
        BATCH_RUN: Batches(),
        AHEAD_RUN: AheadThenNone(),
        **{name: RestartEarlier(down) for down, name in RESTART_RUNS.items()},
        COPIES_RUN: CopiesWithSteps(),
        **{name: CasterMoved(ahead) for ahead, name in MOVED_RUNS.items()},
        FLUSH_RUN: FollowedThenBacklog(),
        RATE_RUN: SlowLink(),
        **{name: CasterLinkUneven(["--delay", "%g,%g" % (at, CASTER_SLOWER_S)]) for at, name in SLOWER_RUNS.items()},
        JITTER_RUN: CasterLinkUneven(["--jitter", "0,%g" % JITTER_S], jitter=True)}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    runs.report(RUNS, lambda run: runs.judged(run, NOTABLE), width=46)


class HonestWitness(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_burst_of_records_or_a_held_caster_link_costs_at_most_3_epochs(self):
        for name in (BURST_RUN, HELD_RUN):
            with self.subTest(name):
                self.check(name)

    def test_records_in_batches_keep_most_epochs_served(self):
        self.check(BATCH_RUN)

    def test_records_ahead_cost_nothing_after_their_last(self):
        self.check(AHEAD_RUN)

    def test_receiver_and_caster_back_minutes_earlier_are_served_at_once(self):
        for name in RESTART_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_hour_old_copies_do_not_lift_the_bound(self):
        self.check(COPIES_RUN)

    def test_a_caster_moved_ahead_holds_its_records_not_the_receiver(self):
        for name in MOVED_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_backlog_after_a_followed_delay_is_not_sent(self):
        self.check(FLUSH_RUN)

    def test_a_slow_receiver_link_is_said_as_a_delay(self):
        self.check(RATE_RUN)

    def test_record_timing_serves_a_slower_or_jittering_caster_link(self):
        for name in (*SLOWER_RUNS.values(), JITTER_RUN):
            with self.subTest(name):
                self.check(name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_honest_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = witness.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
