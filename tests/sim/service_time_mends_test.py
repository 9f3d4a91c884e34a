"""The receiver's time and the corrections' time each the other's witness where one of them lies or lags
and the other does not, end to end in real time (the simulators at speed 1, a u-blox receiver over TCP at
1 Hz, corrections from the caster, the links through tools/sim/relay.py as in service_backlog_test.py),
fifteen runs at once, each on a loopback address of its own:
- the receiver link a second slower from 30 s on and handing on its bytes in bursts every 3 s for 120 s
  (relay.py --delay, --burst), three epochs a burst, the newest 1.3 s old, under timing g, s and h; and
  under timing g a link a second slower from the start that turns bursty at 30 s: at least 35 1075 frames
  reach the rover meanwhile, none more than 3 s after its epoch's time under timing g (the two older
  epochs of a burst lie 2.3 s and 3.3 s back; the link's floor, the newest epoch of each burst, lies a
  second later than before, the service's live time follows it, and the middle epoch of a burst lies
  within the late bound of it, whether the link became slower or was slow from the start), none more
  than 4.5 s after it under s and h (a record waits up to 3 s for its epoch); whether a lasting outage
  is said is reported;
- the receiver link 12 s slower from its first byte, the caster reachable only 25 s after the start: no
  1075 reaches the rover more than 10.5 s after its epoch's time, and a line says the delay;
- the caster's clock 15 s ahead from the start, its link up 5 s before the receiver's, and the converse
  order: two streams that disagree by more than 10 s from the very start hold the receiver until one of
  them moves, whichever came first: in either order the delay is said as the two lying about 15 s apart,
  and the shares of the receiver epochs from 5 s after both links are up that get their OSR differ by at
  most a tenth;
- the receiver link's delay rising by 3 s (followed), then the caster alone killed and started again 15 s
  and 8 s ahead for 60 s, and back: at most 3 receiver seconds more without OSR than in the same run whose
  caster is started again on time;
- under timing s and h, the caster link 2.5 s slower and jittering by up to 2.5 s (relay.py --delay,
  --jitter) for 140 s, against the jitter alone: under s at most 3 of 115 epochs more without OSR, under
  both at most one "came late" line more in those 115 s;
- the receiver walked 15 s ahead (service_time_witness_test.py's walk: a burst of position frames, then
  repeats of its last time) while the caster link hands on its records 12 s late, that link's backlog
  handed on at once 7 s after the walk's end (relay.py --flush): OSRs again within 3.5 s of the later of
  the two ends, and no line says that the two times lie "0.0 s apart".
The relays' moments count from the service's first connection to them (the bursty link's from the
simulators' start, to keep the bursts' phase to the epochs). Times are the simulators'
(service_backlog_test.py's runs): the rover's arrival is the simulated time at which the receiver
simulator got the bytes. A report of every run (what was measured against its criterion, the service's
lines from its event on) goes to the error stream.
Usage: service_time_mends_test.py <corvane executable>."""
import os
import re
import sys
import unittest

import service_backlog_test as backlog
import service_time_honest_test as honest
import service_time_runs as runs
import service_time_witness_test as witness
import sim_test_support as sup

CORVANE = None

SLOW_AT, SLOW_S = 30, 1  # the receiver link a second slower from so long after the simulators' start ...
BURST_AT, BURST_EVERY, BURST_S = 30.3, 3, 120  # ... handing on its bytes in bursts from then on, for so long
BURST_FRAMES = 35     # at least so many 1075 frames reach the rover in the BURST_S s (one burst in eight lost)
BURST_LATE_S = {"g": 2.0, "s": 3.5, "h": 3.5}  # none later than this at the rover, by timing

LATE_RECEIVER_S = 12  # the receiver link slower by this from its first byte ...
CASTER_AWAY_S = 25    # ... the caster reachable only from so long after the start
BOUND_LATE_S = 10.5   # no 1075 later than this at the rover
LATE_RUN_S = 90       # s from the receiver's connection to the stop

AHEAD_S = 15          # the caster's clock ahead from the start ...
LATER_LINK_S = 5      # ... the other link reachable so long after the first
ORDER_SETTLE_S = 5    # the epochs judged from so long after both links are up ...
ORDER_SHARES_APART = 0.1  # ... the shares of them with their OSR in the two orders at most so far apart
ORDER_SAID = re.compile(r"corvane::main::solve:: the receiver's epochs and the corrections' time lie 1[4-6]\.\d s apart")
ORDER_RUN_S = 90

DELAY_AT, DELAY_S = 15, 3  # the receiver link's delay rises so (from the service's first connection) ...
LIE_AT = 35           # ... and the caster lies from so long after the receiver's connection on
LIES = (15, 8)        # s the caster's clock is ahead for honest.MOVED_S s
LIE_COST = 3          # receiver seconds without OSR beyond those of the run whose caster is back on time
LIE_TAIL_S = 20       # judged up to so long after the caster is back

LATENCY_S, JITTER_S = 2.5, 2.5  # the caster link's delay and jitter
UNEVEN_RUN_S = 140
UNEVEN_FROM_S, UNEVEN_SPAN = 15, 115  # receiver seconds judged: from so long after the connection, so many
UNEVEN_FEWER = 3      # under timing s, at most so many more of them without OSR than with the jitter alone
CAME_LATE = re.compile(r"came late")
CAME_LATE_MORE = 1    # at most so many "came late" lines more than with the jitter alone

RECORDS_BEHIND_S = 12  # the caster link's delay while the receiver walks ahead ...
FLUSH_AT = 56         # ... until its backlog is handed on at once (from the service's first connection)
WALK_BACK_S = 3.5     # OSRs again within this of the later lie's end
NONE_APART = re.compile(r" 0\.0 s apart")

DELAY_SAID = honest.DELAY_SAID
OUTAGE = re.compile(DELAY_SAID.pattern + r"|late receiver epochs")


def lines_since(run, pattern, since):
    """The service's lines read from the Unix time since on that match pattern."""
    return [line for at, line in run.said if at >= since and re.search(pattern, line)]


class Bursts(honest.Run):
    """The receiver link SLOW_S s slower from SLOW_AT s after the simulators' start on (from the start: slow)
    and handing on its bytes in bursts every BURST_EVERY s from BURST_AT s on, each burst with the three
    epochs that came until SLOW_S s before it: the newest 1.3 s old, the others 2.3 s and 3.3 s (the relay on
    the simulators' anchor, so that the bursts keep their phase to the epochs however late the service
    connects)."""

    def __init__(self, timing, slow=False):
        super().__init__(timing=timing, before=SLOW_AT, after=BURST_S + 5,
                         relay_moments=["--delay", "%g,%g" % (0 if slow else SLOW_AT, SLOW_S),
                                        "--burst", "%g,%g" % (BURST_AT, BURST_EVERY)])
        # The link's floor (the newest epoch of each burst) lies SLOW_S later than a prompt link's, and
        # the service's live time follows it, whether the link became slower or was slow from the start:
        # the middle epoch of a burst lies within the late bound of it.
        self.late_s = BURST_LATE_S[timing] + SLOW_S
        self.CRITERION = "at least %d 1075 frames in the %d s, none more than %g s late" % (
            BURST_FRAMES, BURST_S, self.late_s)

    def start_relay(self, port, to, moments, lines):
        return super().start_relay(port, to, ["--anchor-unix", repr(self.anchor), *moments], lines)

    def act(self, connected, service):
        _, m = honest.wait_said(self.relay_lines, r"bursts every .* from now on at unix ([\d.]+)", 60)
        began = float(m.group(1))
        self.since = began - 2
        self.event = (self.gps(began), self.gps(began) + BURST_S)

    def judge(self):
        began, ended = self.event
        frames = [(t, self.lag(t, at)) for t, at in zip(self.osr, self.arrived) if began <= at <= ended]
        late = [(round(t - self.start()), round(lag, 2)) for t, lag in frames if lag > self.late_s]
        newest = [int(began - SLOW_S) + BURST_EVERY * k for k in range(1, BURST_S // BURST_EVERY + 1)]
        served = set(self.osr)
        lags = sorted(lag for _, lag in frames)
        outage = lines_since(self, OUTAGE, self.since)
        text = ("%d 1075 frames in the %d s (the newest epoch of %d of the %d bursts), %d more than %g s late "
                "(s from the connection, s late: %s), lags %s; %d lines of an outage or a backlog%s"
                % (len(frames), BURST_S, len([t for t in newest if t in served]), len(newest), len(late),
                   self.late_s, late[:6],
                   "-" if not lags else "%.2f to %.2f s (median %.2f)" % (lags[0], lags[-1], lags[len(lags) // 2]),
                   len(outage), ": " + outage[0].strip()[:150] if outage else ""))
        return len(frames) >= BURST_FRAMES and not late, text


class LateReceiverLateCaster(honest.Run):
    """The receiver link LATE_RECEIVER_S s slower from its first byte; the caster's link closed at once until
    CASTER_AWAY_S s after the start, so the receiver's time stands alone at first."""

    CRITERION = "no 1075 more than %g s late, the delay said" % BOUND_LATE_S

    def __init__(self):
        super().__init__(before=CASTER_AWAY_S, after=LATE_RUN_S - CASTER_AWAY_S,
                         relay_moments=["--delay", "0,%g" % LATE_RECEIVER_S],
                         caster_moments=["--half-open", "0,%g" % CASTER_AWAY_S])
        self.caster_up = None  # Unix time of the caster's first request

    def act(self, connected, service):
        self.caster_up, _ = honest.wait_said(self.sims_said, r"\[caster\] request", self.length())
        self.since = self.caster_up - 1
        self.event = (self.gps(self.caster_up), self.gps(self.caster_up))

    def judge(self):
        up = self.event[0]
        lags = self.lags()
        late = [(round(t - self.start()), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
                if self.lag(t, at) > BOUND_LATE_S]
        said = [(self.gps(at) - up, line) for at, line in self.said if at >= self.caster_up and DELAY_SAID.search(line)]
        text = ("the caster reached %.0f s after the connection; %d 1075 frames, %d more than %g s late (s from the "
                "connection, s late: %s), lags %s; the delay %s"
                % (up - self.start(), len(self.osr), len(late), BOUND_LATE_S, late[:4],
                   "-" if not lags else "%.2f to %.2f s" % (min(lags), max(lags)),
                   "said %.1f s after the caster was reached: %s" % (said[0][0], said[0][1].strip()[:120]) if said
                   else "never said"))
        return not late and bool(said), text


class AheadOrder(honest.CasterMoved):
    """The caster (a simulator of its own) with its clock AHEAD_S s ahead from the start; the link named by
    `later` (receiver or caster) closed at once for the first LATER_LINK_S s, so the other one's data come
    first."""

    def __init__(self, later, other=None):
        super().__init__(AHEAD_S)
        self.other = other  # the run of the converse order (judged against it), or None
        self.CRITERION = ("the delay said as the two times lying about %d s apart, and the share of the receiver "
                          "epochs from %d s after both links are up with their OSR at most %.0f %% from the "
                          "converse order's" % (AHEAD_S, ORDER_SETTLE_S, 100 * ORDER_SHARES_APART))
        self.before, self.after = 10, ORDER_RUN_S - 10
        self.epochs = self.before + self.after
        self.later = later
        closed = ["--half-open", "0,%g" % LATER_LINK_S]
        if later == "receiver":
            self.relay_moments = closed
        else:
            self.caster_moments = closed
        self.up = None  # Unix time both links were up

    def start_caster(self, port, anchor):
        return super().start_caster(port, anchor - self.ahead)

    def act(self, connected, service):
        receiver, _ = honest.wait_said(self.sims_said, r"\[receiver\] sending", 60)
        caster, _ = honest.wait_said(self.sims_said, r"\[caster\] request", 60)
        self.up = max(receiver, caster)
        self.since = min(receiver, caster) - 1
        self.event = (self.gps(self.up), self.gps(self.up))

    def share(self):
        """The share of the receiver epochs from ORDER_SETTLE_S s after both links are up with their OSR, and
        how many of them were without."""
        lo, hi = int(self.event[0]) + ORDER_SETTLE_S, int(self.stopped) - 2
        lost = self.missing(lo, hi)
        return 1 - len(lost) / (hi - lo + 1), len(lost), hi - lo + 1

    def judge(self):
        share, lost, judged = self.share()
        first = self.first_after(self.event[0])
        said = lines_since(self, ORDER_SAID, self.since)
        text = ("both links up %.1f s after the connection; %d of %d epochs without OSR (%.0f %% served), the first "
                "OSR %s; %d lines say the delay%s" % (
                    self.event[0] - self.start(), lost, judged, 100 * share,
                    "never" if first is None else "%.1f s after both were up" % first, len(said),
                    ": " + said[0].strip()[:150] if said else ""))
        ok = bool(said)
        if self.other is not None:
            if self.other.error or self.other.event is None:
                return False, text + "; the converse order's run failed: %s" % self.other.error
            other = self.other.share()[0]
            text += "; %.0f %% served in the converse order" % (100 * other)
            ok = ok and abs(share - other) <= ORDER_SHARES_APART
        return ok, text


class DelayThenLie(honest.CasterMoved):
    """The receiver link's delay rising by DELAY_S s (followed), then the caster alone killed LIE_AT s after
    the connection and started again `ahead` s ahead for honest.MOVED_S s, then on time (ahead 0: the same
    restarts without the lie, the run the others are judged against)."""

    def __init__(self, ahead, base=None):
        super().__init__(ahead)
        self.before, self.after = LIE_AT, honest.MOVED_S + LIE_TAIL_S + 5
        self.epochs = self.before + self.after
        self.relay_moments = ["--delay", "%g,%g" % (DELAY_AT, DELAY_S)]
        self.base = base
        self.CRITERION = ("the receiver seconds without OSR from the lie to %d s after it, for reference" % LIE_TAIL_S
                          if base is None else "at most %d receiver seconds more without OSR than with the caster "
                          "back on time" % LIE_COST)

    def without(self):
        """The receiver seconds without OSR whose epochs arrived from the lie's start to LIE_TAIL_S s after its end
        (the receiver link DELAY_S s slow)."""
        began, ended = self.event
        return self.missing(began - 1 - DELAY_S, min(ended + LIE_TAIL_S, self.stopped - 2) - DELAY_S)

    def judge(self):
        lost = self.without()
        row, first = self.longest_without(self.event[0] - 1 - DELAY_S, self.event[1] + LIE_TAIL_S - DELAY_S)
        text = "%d receiver seconds without OSR (s from the lie: %s), the longest row %d" % (
            len(lost), [round(t - self.event[0]) for t in lost][:20], row)
        if self.base is None:
            return True, text
        if self.base.error or self.base.event is None:
            return False, text + "; the run without the lie failed: %s" % self.base.error
        base = len(self.base.without())
        return len(lost) <= base + LIE_COST, text + "; %d without the lie" % base


class UnevenCasterLink(honest.CasterLinkUneven):
    """The caster link jittering by up to JITTER_S s from the start, with a latency of LATENCY_S s or without
    (base None: the run the other is judged against), under timing s or h."""

    def __init__(self, timing, base=None):
        moments = ["--jitter", "0,%g" % JITTER_S]
        if base is not None:
            moments += ["--delay", "0,%g" % LATENCY_S]
        super().__init__(moments, jitter=True)
        self.timing = timing
        self.after = UNEVEN_RUN_S - self.before
        self.epochs = self.before + self.after
        self.base = base
        if base is None:
            self.CRITERION = "the epochs without OSR and the came-late lines, for reference"
        else:
            self.CRITERION = "%sat most %d came-late line more than with the jitter alone" % (
                "at most %d epochs more without OSR and " % UNEVEN_FEWER if timing == "s" else "", CAME_LATE_MORE)

    def act(self, connected, service):
        self.since = connected

    def measured(self):
        """(receiver seconds of the judged span without OSR, came-late lines)."""
        lo = int(self.start()) + UNEVEN_FROM_S
        return self.missing(lo, lo + UNEVEN_SPAN - 1), len(lines_since(self, CAME_LATE, self.unix(lo)))

    def judge(self):
        lost, late = self.measured()
        text = "%d of %d epochs without OSR, %d came-late lines" % (len(lost), UNEVEN_SPAN, late)
        if self.base is None:
            return True, text
        if self.base.error or not self.base.osr:
            return False, text + "; the run with the jitter alone failed: %s" % self.base.error
        base_lost, base_late = self.base.measured()
        ok = late <= base_late + CAME_LATE_MORE
        if self.timing == "s":
            ok = ok and len(lost) <= len(base_lost) + UNEVEN_FEWER
        return ok, text + "; with the jitter alone %d and %d" % (len(base_lost), base_late)


class WalkAgainstRecordsBehind(witness.Walk):
    """service_time_witness_test.py's walk of the receiver time 15 s ahead while the caster link hands on its
    records RECORDS_BEHIND_S s late, until its backlog is handed on at once at FLUSH_AT s (after the walk's
    last repeat)."""

    CRITERION = "OSRs again within %g s of the later lie's end, no line says 0.0 s apart" % WALK_BACK_S
    since = None

    def __init__(self):
        super().__init__()
        self.after = FLUSH_AT - witness.BEFORE_S + 30
        self.epochs = self.before + self.after
        self.caster_moments = ["--delay", "0,%g" % RECORDS_BEHIND_S, "--flush", str(FLUSH_AT)]
        self.ends = None  # (GPS s of the walk's end: the first real epoch without a repeat, of the records' delay)

    def act(self, connected, service):
        super().act(connected, service)
        _, m = honest.wait_said(self.caster_relay_lines, r"delay ends, its backlog handed on at once at unix ([\d.]+)",
                                self.length())
        self.since = connected + self.before - 2
        self.ends = (self.event[0] + witness.REPEATS + 1, self.gps(float(m.group(1))))

    def start(self):
        return self.gps(self.connected)

    def judge(self):
        later = max(self.ends)
        first = self.first_after(later)
        real = [(round(t - later), round(at - t, 2)) for t, at in zip(self.osr, self.arrived) if t > later]
        apart = [line.strip() for _, line in self.said if NONE_APART.search(line)]
        text = ("the walk ended %.0f s and the records' delay %.0f s after the connection; the first OSR %s, the "
                "first ones after it (s from the end, s late): %s; %d lines say 0.0 s apart%s"
                % (self.ends[0] - self.start(), self.ends[1] - self.start(),
                   "never" if first is None else "%.1f s after the later end" % first, real[:4], len(apart),
                   ": " + apart[0][:150] if apart else ""))
        return first is not None and first <= WALK_BACK_S and not apart, text


BURST_RUNS = {timing: "-T %s, receiver link in bursts every %d s" % (timing, BURST_EVERY) for timing in "gsh"}
SLOW_BURST_RUN = "-T g, receiver link slow, in bursts every %d s" % BURST_EVERY
LATE_RUN = "receiver link %d s late, caster from %d s" % (LATE_RECEIVER_S, CASTER_AWAY_S)
ORDER_RUNS = {later: "caster %d s ahead, %s first" % (AHEAD_S, "receiver" if later == "caster" else "caster")
              for later in ("caster", "receiver")}
LIE_BASE = "receiver delay %d s, caster restarted on time" % DELAY_S
LIE_RUNS = {ahead: "receiver delay %d s, caster %d s ahead for %d s" % (DELAY_S, ahead, honest.MOVED_S)
            for ahead in LIES}
UNEVEN_BASES = {timing: "-T %s, caster link jitter %g s" % (timing, JITTER_S) for timing in "sh"}
UNEVEN_RUNS = {timing: "-T %s, caster link %g s late, jitter %g s" % (timing, LATENCY_S, JITTER_S) for timing in "sh"}
WALK_RUN = "walk %d s ahead, records %d s behind" % (round(witness.WALK[0] * witness.WALK[1]), RECORDS_BEHIND_S)

RUNS = {**{name: Bursts(timing) for timing, name in BURST_RUNS.items()},
        SLOW_BURST_RUN: Bursts("g", slow=True),
        LATE_RUN: LateReceiverLateCaster(),
        ORDER_RUNS["receiver"]: AheadOrder("receiver"),
        LIE_BASE: DelayThenLie(0)}
RUNS[ORDER_RUNS["caster"]] = AheadOrder("caster", RUNS[ORDER_RUNS["receiver"]])
RUNS.update({name: DelayThenLie(ahead, RUNS[LIE_BASE]) for ahead, name in LIE_RUNS.items()})
RUNS.update({name: UnevenCasterLink(timing) for timing, name in UNEVEN_BASES.items()})
RUNS.update({name: UnevenCasterLink(timing, RUNS[UNEVEN_BASES[timing]]) for timing, name in UNEVEN_RUNS.items()})
RUNS[WALK_RUN] = WalkAgainstRecordsBehind()


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    runs.report(RUNS, lambda run: runs.judged(run, honest.NOTABLE), width=46)


class TimesMended(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_receiver_link_in_bursts_keeps_the_newest_epochs_under_every_timing(self):
        for name in (*BURST_RUNS.values(), SLOW_BURST_RUN):
            with self.subTest(name):
                self.check(name)

    def test_a_receiver_link_late_from_the_start_is_bounded_by_the_late_records(self):
        self.check(LATE_RUN)

    def test_records_ahead_from_the_start_hold_the_receiver_alike_in_either_order(self):
        for name in ORDER_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_caster_lie_after_a_followed_delay_costs_what_a_restart_does(self):
        for name in LIE_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_latency_and_jitter_of_the_caster_link_cost_what_the_jitter_does(self):
        for name in UNEVEN_RUNS.values():
            with self.subTest(name):
                self.check(name)

    def test_a_walk_ahead_against_records_behind_ends_with_the_later_lie(self):
        self.check(WALK_RUN)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_mends_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = witness.CORVANE = honest.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
