"""Lateness and delay judged by each link's delivery floor, end to end in real time (the simulators at speed 1,
a u-blox receiver over TCP at 1 Hz, corrections from the caster or the VRX device, the links through
tools/sim/relay.py as in service_backlog_test.py), the runs at once, each on a loopback address of its own:
- the receiver link handing on its bytes in bursts every 3 s from the start, its delay 3 s more from 60 s
  (relay.py --burst, --delay), 150 s: a 1075 frame in at least seven bursts of eight from 12 s after the
  rise to the end; the same on the VRX device link (VRX-only mode, timing s) with a rise of 2 s;
- the receiver link prompt for 30 s, then a second slower and in bursts every 3 s falling 0.1, 0.5 or 0.8 s
  into the second: a 1075 frame in at least seven bursts of eight from 35 s on, whichever the moment, none
  more than 3 s after its epoch's time (the live time trails by the link's second after the turn, so the
  middle epoch of a burst lies within the late bound of it, as on service_time_mends_test.py's slow link);
- in those runs the lines on late receiver epochs at most once a minute, those on records that give no OSR
  their time at most 4 in a minute (the refusal lines' budget);
  the receiver link in bursts every 2 s (0.4 and 0.8 s into the second) and every 3 s (0.8 s) from the start,
  timing g: no 1075 more than 2 s after its epoch's time, no line says that the link's delay rose;
- the receiver and the caster (simulators of their own) killed and started again 300 s back, 4 s apart, then
  the receiver alone started again on the true time for 60 s while the caster stays behind, timing h and s:
  no 1075 reaches the rover more than 10.5 s after its epoch's time, in the rover's own time;
- the receiver link 12 s slower than the caster from its first byte, its backlog handed on at once 80 s
  after its first connection (relay.py --flush), the receiver's or the caster's link up 5 s before the
  other: at most one 1075 more than 2 s late reaches the rover in the 3 s after the heal.
The bursts count from the simulators' anchor (relay.py --anchor-unix), so that they keep their moment of the
second however late the service connects; the other relays' moments from their first connection. Times are
the simulators' (service_backlog_test.py's runs): the rover's arrival is the simulated time at which the
receiver simulator got the bytes; the bursty and healing runs take their other moments (the end, the heal,
the service's lines) from the host's steady clock, as the simulators do, since the wall clock may be slewed
or stepped while the runs last. A 1075's lateness is counted from the delivery of the receiver epoch it answers
(service_time_runs.Run.lag: what a busy host held it up by in the simulator or the relay, by their delivery
logs, is not the service's). A report of every run (what was measured against its criterion, the
service's notable lines) goes to the error stream.
Usage: service_time_floor_test.py <corvane executable>."""
import os
import re
import sys
import time
import unittest

import service_backlog_test as backlog
import service_time_honest_test as honest
import service_time_runs as runs
import service_time_witness_test as witness
import sim_test_support as sup
from gnss_sim import gpstime

CORVANE = None

BURST_EVERY = 3       # the bursty links hand on their bytes so often ...
BURST_PHASE = 0.3     # ... so far into the second (from the start)
RISE_AT = 60          # the bursty link's delay rises at this moment (s from the anchor) ...
RISE_S = {"receiver": 3, "vrx": 2}  # ... by so much
RISE_RUN_S = 150      # those runs last so long from the anchor
RISE_SERVED_S = 12    # a 1075 in nearly every burst from so long after the rise on
SERVED_SHARE = 7 / 8  # "nearly every": so many of the bursts judged

TURN_AT, TURN_SLOW_S = 30, 1  # the receiver link prompt until then, then so much slower and bursty ...
TURN_PHASES = (0.1, 0.5, 0.8)  # ... its bursts so far into the second
TURN_SERVED_FROM = 35  # a 1075 in nearly every burst from then on (s from the anchor)
TURN_RUN_S = 120

STEADY = ((2, 0.4), (2, 0.8), (3, 0.8))  # bursty from the start: (every, phase), timing g
STEADY_RUN_S = 90
CURRENT_S = 2.0       # no 1075 later than this at the rover (a second more after a turn)
LATE_LINE = re.compile(r"late receiver epochs not solved nor sent")
LINE_APART_S = 59     # consecutive late lines at least so far apart (once a minute, read every 0.1 s)
# A record that gives no OSR its time is a refusal line: at most 4 of them in each minute of the host's clock
# (PPPRTKBase::kRefusalLines a kRefusalWindowMs, counted from the first line of the window).
RECORD_LINE = re.compile(r"gives no OSR its time|record \d+ (dropped|refused)")
RECORD_LINES = 4
DELAY_ROSE = re.compile(r"delay rose")

BACK_S = 300          # the receiver and the caster started again so far back ...
APART_S = 4           # ... the caster so long after the receiver ...
BACK_HELD_S = 30      # ... both back for so long, then the receiver alone on the true time ...
ALONE_S = 60          # ... for so long
OLD_S = 10.5          # no 1075 older than this at the rover

SLOW_S = 12           # the receiver link so much slower from its first byte ...
HEAL_AT = 80          # ... its backlog handed on at once at this moment (s from its first connection)
LATER_LINK_S = 5      # the other link closed at once for so long after its first connection
HEAL_WINDOW_S = 3     # in so long after the heal ...
HEAL_LATE_S, HEAL_LATE_ALLOWED = 2.0, 1  # ... at most so many 1075 later than this

NOTABLE = honest.NOTABLE
# The lines of every epoch (its frames, satellites and steps) and the watchdog's, left out where the report
# shows what the service said around a moment.
EPOCH_LINE = re.compile(r"prn: \d+, l1pr|\[POSECEF\]|\[TIMEGPS\]|buildType|nsv: |try to solve|DR: |nbconnect")


def too_close(lines):
    """The pairs of consecutive lines ((s, line) as heard_since gives) less than LINE_APART_S apart."""
    return [(round(a), round(b)) for (a, _), (b, _) in zip(lines, lines[1:]) if b - a < LINE_APART_S]


class SteadyClock:
    """A run (a mixin of service_backlog_test.py's kind) that judges its moments on the host's steady clock,
    as the simulators, the relays and the service keep their time: the wall clock of a host may be slewed
    or stepped while the runs last, and the simulators' time follows the steady clock from their start on.
    heard holds (steady time read, line) of the service's lines; sims_time() gives the simulators' time of a
    steady time."""

    steady_anchor = None
    connected_steady = None  # the steady time of the service's connection (set by act())
    heard = ()

    def start_sims(self, *args, **kw):
        if self.steady_anchor is None:
            # The simulators take their anchor (a Unix time) to the steady clock so when they start.
            self.steady_anchor = time.monotonic() - (time.time() - self.anchor)
        return super().start_sims(*args, **kw)

    def sims_time(self, steady):
        return runs.T0 + (steady - self.steady_anchor)

    def _watch(self, paths, done):
        self.heard = []
        super()._watch(paths, done)

    def take(self, lines):
        """Each line into said (with the Unix time it was read) and into heard (with the steady time)."""
        now, steady = time.time(), time.monotonic()
        self.said += [(now, line) for line in lines]
        self.heard += [(steady, line) for line in lines]

    def heard_since(self, pattern, since=None):
        """(s from the connection (or from the steady time since), line) of the service's lines that match."""
        since = self.connected_steady if since is None else since
        return [(at - since, line.strip()) for at, line in self.heard if at >= since and pattern.search(line)]


class Bursty(SteadyClock, honest.Run):
    """A link (the receiver's, or with vrx the VRX device's in VRX-only mode) handing on its bytes in bursts
    every `every` s, `phase` s into the second, from the start or (turn) after a prompt start from TURN_AT s
    on with TURN_SLOW_S s more delay; with rise, its delay RISE_S s more from RISE_AT s on. Moments in s from
    the simulators' anchor; the run lasts `length` s from it."""

    def __init__(self, timing="g", every=BURST_EVERY, phase=BURST_PHASE, turn=False, rise=False, vrx=False,
                 length=RISE_RUN_S):
        super().__init__(timing=timing, before=5, after=length - 5)
        self.every, self.turn, self.rise, self.vrx = every, turn, rise, vrx
        self.burst_at = (TURN_AT if turn else 0) + phase
        moments = ["--burst", "%g,%g" % (self.burst_at, every)]
        if turn:
            moments += ["--delay", "%g,%g" % (TURN_AT, TURN_SLOW_S)]
        if rise:
            moments += ["--delay", "%g,%g" % (RISE_AT, RISE_S["vrx" if vrx else "receiver"])]
        self.total = length
        self.ended = None  # the simulators' time at the run's end (the steady clock's)
        if vrx:
            self.bursty_moments = moments
            self.sim_args = ["--vrx-port", "0"]
            self.cfg_first = "sol.ssr_mode = m\n"
            self.vrx_relay_lines = []
        else:
            self.relay_moments = moments
        self.served_from = (RISE_AT + RISE_SERVED_S if rise else TURN_SERVED_FROM if turn else 15)
        self.CRITERION = "late lines at most once a minute"
        if rise or turn:
            self.CRITERION = "a 1075 in at least %.0f %% of the bursts from %d s on, " % (
                100 * SERVED_SHARE, self.served_from) + self.CRITERION
        # After the turn the live time trails by the link's second, so the middle epoch of a burst lies
        # within the late bound of it (as on service_time_mends_test.py's link slow from the start).
        self.current_s = CURRENT_S + (TURN_SLOW_S if turn else 0)
        if not rise:
            self.CRITERION += ", no 1075 more than %g s late" % self.current_s
        if not rise and not turn:
            self.CRITERION += ", no line says the delay rose"

    def length(self):
        # act() waits for the end on the steady clock: none left after it.
        return 0 if self.ended is not None else self.total

    def start_relay(self, port, to, moments, lines):
        if not self.vrx and lines is self.relay_lines:
            moments = ["--anchor-unix", repr(self.anchor), *moments]
        return super().start_relay(port, to, moments, lines)

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        ports = super().start_sims(receiver_port, caster_port, anchor)
        if not self.vrx:
            return ports
        # The VRX server's line comes after the two the run waits for (silent_link_test's VRX runs).
        return self.start_vrx_relay(ports, ["--anchor-unix", repr(self.anchor), *self.bursty_moments],
                                    self.vrx_relay_lines)

    def act(self, connected, service):
        self.since = connected
        self.connected_steady = time.monotonic() - (time.time() - connected)
        lines = self.vrx_relay_lines if self.vrx else self.relay_lines
        honest.wait_said(lines, r"bursts every .* from now on", self.burst_at + 30)
        self.event = (runs.T0 + self.burst_at, runs.T0 + self.burst_at)
        # The run's end, `total` s of the simulators' time after their start.
        while True:
            left = self.steady_anchor + self.total - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(left, 1.0))
        self.ended = self.sims_time(time.monotonic())

    def bursts(self):
        """(burst moment, 1075 frames that reached the rover before the next one) of each burst from
        served_from s on whose span ends before the stop."""
        out = []
        k = max(0, int((self.served_from - self.burst_at) // self.every))
        while True:
            b = runs.T0 + self.burst_at + k * self.every
            if b + self.every > self.ended - 0.5:
                return out
            if b >= runs.T0 + self.served_from:
                out.append((b, len([at for at in self.arrived if b <= at < b + self.every])))
            k += 1

    def judge(self):
        bursts = self.bursts()
        served = [b for b, n in bursts if n]
        unserved = [round(b - runs.T0, 1) for b, n in bursts if not n]
        # Each counted from the delivery of the receiver epoch it answers (a busy host may hold up a relay).
        lags = [(round(at - runs.T0, 1), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)]
        late = [(a, lag) for a, lag in lags if lag > self.current_s and a >= self.served_from - 5]
        after = sorted(lag for a, lag in lags if a >= self.served_from)
        lines = self.heard_since(LATE_LINE)
        close = too_close(lines)
        records = self.heard_since(RECORD_LINE)
        # The refusal lines' budget: so many in each window of a minute that begins with a line.
        windows, over = [], []
        for at, _ in records:
            if not windows or at >= windows[-1][0] + 59.5:
                windows.append([at, 0])
            windows[-1][1] += 1
        over = [(round(at), n) for at, n in windows if n > RECORD_LINES]
        rose = [line for _, line in self.heard_since(DELAY_ROSE)]
        text = ["%d of %d bursts from %d s on with a 1075 (%.2f a burst; s from the anchor without: %s); lags from "
                "then %s; %d 1075 more than %g s late from %d s on (s from the anchor, s late: %s); %d late lines, "
                "%d pairs less than %d s apart (s from the connection: %s); %d lines say the delay rose"
                % (len(served), len(bursts), self.served_from, sum(n for _, n in bursts) / max(1, len(bursts)),
                   unserved[:10], "-" if not after else "%.2f to %.2f s (median %.2f)" % (
                       after[0], after[-1], after[len(after) // 2]),
                   len(late), self.current_s, self.served_from - 5, late[:6], len(lines), len(close), LINE_APART_S,
                   close[:6], len(rose)) + "; %d lines on records that give no OSR its time, %d windows of a "
                "minute with more than %d (s from the connection, lines: %s)" % (len(records), len(over), RECORD_LINES,
                                                                                over[:4])]
        text += ["    late line at %5.1f s: %s" % (at, line[:150]) for at, line in lines[:4]]
        text += ["    record line at %5.1f s: %s" % (at, line[:150]) for at, line in records[:4]]
        text += ["    delay-rose line: %s" % line[:150] for line in rose[:2]]
        ok = not close and not over
        if self.rise or self.turn:
            ok = ok and bool(bursts) and len(served) >= SERVED_SHARE * len(bursts)
        if not self.rise:
            ok = ok and not late
        if not self.rise and not self.turn:
            ok = ok and not rose
        return ok, text


class BackThenReceiverAlone(honest.CasterMoved):
    """The receiver and the caster in simulators of their own, both killed `before` s after the connection and
    started again BACK_S s back, the caster APART_S s after the receiver; BACK_HELD_S s later the receiver alone
    killed and started again on the true time, for ALONE_S s while the caster stays behind."""

    def __init__(self, timing):
        super().__init__(0)
        self.timing = timing
        self.before, self.after = 20, APART_S + BACK_HELD_S + ALONE_S + 2
        self.epochs = self.before + self.after
        self.receiver_proc = None
        self.moments = {}  # Unix times: "back" (both restarted), "alone" (the receiver on the true time)
        self.CRITERION = "no 1075 more than %g s late at the rover, in the rover's own time" % OLD_S

    @staticmethod
    def clock(back):
        """run_sims.py's arguments of a simulator on the run's anchor whose clock lies `back` s back (a later
        --start wins over the one spawn() gives)."""
        return ["--start", gpstime.to_text(runs.T0 - back)] if back else []

    def start_receiver(self, port, back=0):
        # The piece's anchor: the Unix time at which its start is due.
        record, times = (os.path.join(self.tmp, "back%d.%s" % (len(self.pieces), e)) for e in ("bin", "times"))
        self.pieces.append((record, times, self.anchor + back))
        # Made empty now, so that a piece the service sends nothing to keeps its place among the run's pieces.
        for path in (record, times):
            open(path, "ab").close()
        self.receiver_proc, ports = self.spawn(
            ["--receiver", self.kind, "--receiver-port", str(port), "--caster-port", "-1", "--record", record,
             "--record-times", times, "--anchor-unix", repr(self.anchor), *self.clock(back)], 1)
        return ports["receiver"]

    def start_caster(self, port, back=0):
        self.caster_proc, ports = self.spawn(["--receiver", "none", "--caster-port", str(port), "--anchor-unix",
                                              repr(self.anchor), *self.clock(back)], 1)
        return ports["caster"]

    def start_sims(self, receiver_port=0, caster_port=0, anchor=None):
        ports = {"receiver": self.start_receiver(receiver_port), "caster": self.start_caster(caster_port)}
        self.sim_ports = self.sim_ports or ports
        return ports

    def act(self, connected, service):
        backlog.sleep_until(connected + self.before)
        self.stop_proc(self.receiver_proc, kill=True)
        self.stop_proc(self.caster_proc, kill=True)
        self.since = self.moments["back"] = time.time()
        self.start_receiver(self.sim_ports["receiver"], BACK_S)
        backlog.sleep_until(self.moments["back"] + APART_S)
        self.start_caster(self.sim_ports["caster"], BACK_S)
        backlog.sleep_until(self.moments["back"] + APART_S + BACK_HELD_S)
        self.stop_proc(self.receiver_proc, kill=True)
        self.moments["alone"] = time.time()
        self.start_receiver(self.sim_ports["receiver"])
        self.event = (self.gps(self.moments["back"]), self.gps(self.moments["alone"]))

    def judge(self):
        names = ("before", "both back", "receiver alone on time")
        # Each piece's start in its own time (the receiver's time at its start).
        starts = (runs.T0, self.gps(self.moments["back"]) - BACK_S, self.gps(self.moments["alone"]))
        parts, old = [], []
        for k, (osr, arrived) in enumerate(self.by_piece):
            lags = [self.lag(t, at) for t, at in zip(osr, arrived)]
            old += [(names[k], round(at - starts[k], 1), round(self.lag(t, at), 2)) for t, at in zip(osr, arrived)
                    if self.lag(t, at) > OLD_S]
            parts.append("%s: %d 1075%s" % (names[k], len(osr), "" if not lags else ", %.2f to %.2f s late" % (
                min(lags), max(lags))))
        text = ["%s; %d more than %g s late (the receiver's piece, its arrival in s from that start, s late: %s)"
                % ("; ".join(parts), len(old), OLD_S, old[:6])]
        # What the service said around the receiver's return on the true time.
        alone = self.moments["alone"]
        text += ["    %5.1f s after the receiver's return: %s" % (at - alone, line.strip()[:170])
                 for at, line in self.said if alone <= at <= alone + 8 and line.strip() and not EPOCH_LINE.search(line)][:20]
        return len(self.by_piece) == 3 and not old, text


class SlowThenHealed(SteadyClock, honest.Run):
    """The receiver link slow_s s slower from its first byte, its backlog handed on at once at HEAL_AT s; the
    link named `later` (receiver or caster) closed at once for the first LATER_LINK_S s after its first
    connection, so the other one's data come first."""

    CRITERION = "at most %d 1075 more than %g s late in the %g s after the heal" % (
        HEAL_LATE_ALLOWED, HEAL_LATE_S, HEAL_WINDOW_S)

    def __init__(self, later, slow_s=SLOW_S):
        self.slow_s = slow_s
        closed = ["--half-open", "0,%g" % LATER_LINK_S]
        moments = ["--delay", "0,%g" % slow_s, "--flush", str(HEAL_AT)]
        super().__init__(before=5, after=HEAL_AT + 12,
                         relay_moments=moments + (closed if later == "receiver" else []),
                         caster_moments=closed if later == "caster" else None)

    def act(self, connected, service):
        self.since = connected
        self.connected_steady = time.monotonic() - (time.time() - connected)
        read, _ = honest.wait_said(self.relay_lines, r"delay ends, its backlog handed on at once at unix ([\d.]+)",
                                   HEAL_AT + 30)
        # On the steady clock: the line was read at most a tenth of a second before now.
        healed = self.sims_time(time.monotonic() - min(0.1, max(0.0, time.time() - read)))
        self.since = read - 20
        self.event = (healed, healed)

    def judge(self):
        healed = self.event[0]
        # The window holds the 1075 of the epochs the heal handed on: one whose epoch the slow link was due
        # to deliver before the heal (its last regular one, a few ms before the heal at some phases of the
        # relay's moments against the epochs) is none of them.
        window = [(round(at - healed, 2), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                  if healed - 0.1 <= at <= healed + HEAL_WINDOW_S and t + self.slow_s >= healed]
        late = [(a, lag) for a, lag in window if lag > HEAL_LATE_S]
        before = [self.lag(t, at) for t, at in zip(self.osr, self.arrived)
                  if at < healed - 0.1 or (at <= healed + HEAL_WINDOW_S and t + self.slow_s < healed)]
        after = [(round(at - healed, 1), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                 if at > healed + HEAL_WINDOW_S]
        text = ("%d 1075 in the %g s after the heal, %d more than %g s late (s after the heal, s late: %s); before "
                "it %d 1075%s; after the window %d, the first %s"
                % (len(window), HEAL_WINDOW_S, len(late), HEAL_LATE_S, late[:12], len(before),
                   "" if not before else " (%.2f to %.2f s late)" % (min(before), max(before)), len(after),
                   after[:2]))
        return len(late) <= HEAL_LATE_ALLOWED, text


RISE_RUNS = {"receiver": "receiver link bursts every %d s, delay +%d s at %d s" % (BURST_EVERY, RISE_S["receiver"],
                                                                                  RISE_AT),
             "vrx": "-T s, VRX link bursts every %d s, delay +%d s at %d s" % (BURST_EVERY, RISE_S["vrx"], RISE_AT)}
TURN_RUNS = {phase: "receiver link prompt, then %g s slower, bursts every %d s at .%d" % (
    TURN_SLOW_S, BURST_EVERY, round(10 * phase)) for phase in TURN_PHASES}
STEADY_RUNS = {(every, phase): "receiver link bursts every %d s at .%d" % (every, round(10 * phase))
               for every, phase in STEADY}
BACK_RUNS = {timing: "-T %s, both %d s back, then the receiver alone on time" % (timing, BACK_S) for timing in "hs"}
HEAL_RUNS = {later: "receiver link %d s slow, healed at %d s, %s first" % (
    SLOW_S, HEAL_AT, "caster" if later == "receiver" else "receiver") for later in ("caster", "receiver")}

RUNS = {RISE_RUNS["receiver"]: Bursty(rise=True),
        RISE_RUNS["vrx"]: Bursty(timing="s", rise=True, vrx=True),
        **{name: Bursty(phase=phase, turn=True, length=TURN_RUN_S) for phase, name in TURN_RUNS.items()},
        **{name: Bursty(every=every, phase=phase, length=STEADY_RUN_S) for (every, phase), name in STEADY_RUNS.items()},
        **{name: BackThenReceiverAlone(timing) for timing, name in BACK_RUNS.items()},
        **{name: SlowThenHealed(later) for later, name in HEAL_RUNS.items()}}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    runs.report(RUNS, lambda run: runs.judged(run, NOTABLE), width=60)


class FloorInRealTime(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_bursty_link_whose_delay_rises_is_served_again(self):
        for name in RISE_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_link_that_turns_bursty_is_served_whatever_the_moment_of_its_bursts(self):
        for name in TURN_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_link_bursty_from_the_start_sends_nothing_late_and_says_no_rise(self):
        for name in STEADY_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_records_left_behind_give_no_osr_its_time(self):
        for name in BACK_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_slow_link_that_heals_hands_no_backlog_to_the_rover(self):
        for name in HEAL_RUNS.values():
            with self.subTest(name):
                self.check(name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_floor_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = witness.CORVANE = honest.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
