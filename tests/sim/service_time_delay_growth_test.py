"""A link whose delay grows, end to end in real time (the simulators at speed 1, a u-blox receiver over TCP at
1 Hz, corrections from the caster, the links through tools/sim/relay.py as in service_backlog_test.py), the
runs at once, each on a loopback address of its own:
- the receiver link's delay growing 0.1 s a second for 60 s (to 6 s), held 10 s, then falling back at the
  same rate (relay.py --delay-growth), and the same at 0.2 s a second (to 12 s); under timing s the caster
  link's delay growing 0.15 s a second for 60 s (to 9 s): the service says the delay followed (the receiver's
  "... keep arriving D s behind its live time: the live time follows them ...", the records' "... the
  correction records keep arriving D s behind their live time: their live time follows them ...") from 1.5 s
  of the link's delay on, within FIRST_SAY_S of it and not before it, at most once a minute; no 1075 reaches the rover more than 10 s after its time, none more
  than 1.5 s late (under timing s, a further second: a record's step waits for the next receiver epoch) before
  that line, and none later than that plus the link's delay;
- a receiver sending an epoch every 10 s (a repeated pause of the simulator) whose link delay rises 3 s for
  good: every epoch from the second one after the rise gets its 1075 at the rover;
- the caster's data late as a usual SSR latency (its link 2 s and 3 s slower from the start) and the
  receiver link 11 s and 12 s late for 60 s from 20 s on, and the receiver link's delay growing 0.1 s a second
  to 12 s with the caster 3 s late: the caster's usual latency does not make the two links "late together",
  so no 1075 reaches the rover more than 10.5 s after its time, and a line says the receiver's epochs held
  (behind the receiver's live time, or apart from the corrections' time);
- the receiver link 8 s slower than the caster from its first byte, its backlog handed on at once at 80 s
  (service_time_floor_test.py's SlowThenHealed, there 12 s), either link up first: at most one 1075 more than
  2 s late in the 3 s after the heal.
Lateness is counted from the delivery of what a 1075 answers (service_time_runs.Run.lag): a receiver epoch or
record that a busy host held up in a simulator or relay is not the service's fault. A report of every run
(what was measured against its criterion, the service's notable lines) goes to the error stream.
Usage: service_time_delay_growth_test.py <corvane executable>."""
import os
import re
import sys
import unittest

import service_backlog_test as backlog
import service_time_floor_test as floor
import service_time_honest_test as honest
import service_time_runs as runs
import service_time_witness_test as witness
import sim_test_support as sup
import relay
from gnss_sim import gpstime

CORVANE = None

GROWTH_AT = 20        # the delay starts to grow so long after the link's first connection ...
GROWTH_SPAN_S = 60    # ... grows for so long ...
GROWTH_HELD_S = 10    # ... is held for so long, then falls back at the same rate
GROWTH_RUN_S = GROWTH_AT + 2 * GROWTH_SPAN_S + GROWTH_HELD_S + 10  # the run, from the connection
CURRENT_S = 1.5       # a 1075 later than this (beyond the link's followed delay) is late ...
RECORD_WAIT_S = 1.0   # ... and under timing s a further second (a record's step waits for the next epoch)
PROCESS_S = 0.25      # the service's own time from an epoch's hand-on to its 1075 at the rover
FIRST_SAY_S = 9.0     # the first line within this of the link's delay reaching CURRENT_S (the floor's 6 s) ...
EARLY_S = 0.5         # ... and none more than this before it
LINE_APART_S = floor.LINE_APART_S  # consecutive lines at least so far apart (once a minute)
OLD_S = 10.0          # no 1075 later than this at the rover, ever
FOLLOW_LINE = re.compile(r"the receiver's epochs keep arriving ([\d.]+) s behind its live time: the live time follows "
                         r"them")
RECORDS_LINE = re.compile(r"PPPRTKBase::addTriveData:: the correction records keep arriving ([\d.]+) s behind their "
                          r"live time: their live time follows them")

SPARSE_EVERY = 10     # the receiver sends an epoch so often ...
SPARSE_RISE_AT = 35   # ... its link's delay rises at this moment (s from its first connection) ...
SPARSE_RISE_S = 3     # ... by so much, for good
SPARSE_JUDGED = 6     # so many epochs from the second after the rise judged
SPARSE_RUN_S = SPARSE_RISE_AT + (SPARSE_JUDGED + 1) * SPARSE_EVERY + SPARSE_RISE_S + 5

HEAL_SLOW_S = 8       # the healing receiver link so much slower from its first byte

LATE_FROM = 20        # the receiver link late from so long after its first connection ...
LATE_FOR_S = 60       # ... for so long (the run goes on until the epochs of that minute have come)
LATENCIES = ((2, 11), (3, 12))  # (the caster link's usual latency, the receiver link's delay) in s
LATE_GROWTH = (0.1, 120, 10)  # the receiver link's delay growing so (s a second, for s, held s): to 12 s ...
LATE_GROWTH_CASTER_S = 3      # ... with the caster link so much slower
BOUND_S = 10.5        # no 1075 older than this at the rover
HELD_SAID = honest.DELAY_SAID  # the receiver's epochs held: behind its live time, or apart from the corrections'

NOTABLE = honest.NOTABLE


class GrowingDelay(honest.Run):
    """The receiver link's delay (or with caster, the caster link's under timing s) growing `rate` s a second
    from GROWTH_AT s on for GROWTH_SPAN_S s, held GROWTH_HELD_S s, then falling back at the same rate."""

    def __init__(self, rate, caster=False):
        moments = ["--delay-growth", "%g,%g,%g,%g" % (GROWTH_AT, rate, GROWTH_SPAN_S, GROWTH_HELD_S)]
        super().__init__(timing="s" if caster else "g", before=5, after=GROWTH_RUN_S - 5,
                         relay_moments=[] if caster else moments, caster_moments=moments if caster else None)
        self.rate, self.caster = rate, caster
        self.growth = relay.DelayGrowth(0, rate, GROWTH_SPAN_S, GROWTH_HELD_S)
        self.began = None  # Unix time at which the delay began to grow
        self.line = RECORDS_LINE if caster else FOLLOW_LINE
        self.current_s = CURRENT_S + (RECORD_WAIT_S if caster else 0)
        self.CRITERION = ("the %s line from %g s of delay on (within %g s, none before), at most once a minute; no "
                          "1075 more than %g s late, none more than %g s late before that line nor beyond it and the "
                          "link's delay" % ("records' follow" if caster else "follow", CURRENT_S, FIRST_SAY_S, OLD_S,
                                            self.current_s))

    def act(self, connected, service):
        lines = self.caster_relay_lines if self.caster else self.relay_lines
        _, m = honest.wait_said(lines, r"delay growing by .* from now on at unix ([\d.]+)", GROWTH_AT + 30)
        self.began = float(m.group(1))
        self.since = self.began - 2
        self.event = (self.gps(self.began), self.gps(self.began))

    def link_delay(self, unix):
        """The link's delay (s) of the bytes that came at this Unix time."""
        return self.growth.delay_at(unix - self.began)

    def judge(self):
        reached = self.began + CURRENT_S / self.rate  # the link's delay reached CURRENT_S
        said = [(at, line.strip()) for at, line in self.said if self.line.search(line)]
        first = said[0][0] if said else None
        early = [(round(at - reached, 1), line[:120]) for at, line in said if at < reached - EARLY_S]
        close = [(round(a - self.began), round(b - self.began)) for (a, _), (b, _) in zip(said, said[1:])
                 if b - a < LINE_APART_S]
        # (arrival in s from the growth's start, s late, the link's delay of what it answers)
        frames = [(round(self.unix(at) - self.began, 1), round(self.lag(t, at), 2),
                   round(self.link_delay(self.unix(t)), 1)) for t, at in zip(self.osr, self.arrived)]
        bound = self.current_s + PROCESS_S
        old = [f for f in frames if f[1] > OLD_S]
        # Before the line: the step that says it sends its 1075 just after, and the line is read from the
        # service's output stream, so a 1075 that reached the rover less than PROCESS_S before the line
        # was read is of that step.
        unsaid = [f for f, at in zip(frames, self.arrived) if f[1] > bound
                  and (first is None or self.unix(at) < first - PROCESS_S)]
        beyond = [f for f in frames if f[1] > bound + f[2]]
        lags = sorted(f[1] for f in frames)
        text = ["the delay reached %g s %.1f s after its growth began; %d lines, the first %s; %d before it, %d pairs "
                "less than %d s apart (s from the growth: %s)" % (
                    CURRENT_S, reached - self.began, len(said),
                    "never" if first is None else "%.1f s after the delay reached %g s" % (first - reached, CURRENT_S),
                    len(early), len(close), LINE_APART_S, close[:4]),
                "%d 1075, lags %s; %d more than %g s late, %d more than %g s late before the line, %d beyond that and "
                "the link's delay (s from the growth, s late, the link's delay: %s)" % (
                    len(frames), "-" if not lags else "%.2f to %.2f s" % (lags[0], lags[-1]), len(old), OLD_S,
                    len(unsaid), bound, len(beyond), (old + unsaid + beyond)[:6])]
        text += ["    line at %5.1f s from the growth: %s" % (at - self.began, line[:150]) for at, line in said[:4]]
        text += ["    line before the delay reached %g s: %s" % (CURRENT_S, e) for e in early[:2]]
        ok = (first is not None and first <= reached + FIRST_SAY_S and not early and not close and not old
              and not unsaid and not beyond)
        return ok, text


class SparseReceiver(honest.Run):
    """A receiver sending an epoch every SPARSE_EVERY s (a pause of the other epochs, repeated), its link's delay
    SPARSE_RISE_S s more from SPARSE_RISE_AT s on, for good."""

    CRITERION = "every epoch from the second after the rise with its 1075 at the rover (%d judged)" % SPARSE_JUDGED

    def __init__(self):
        super().__init__(before=5, after=SPARSE_RUN_S - 5,
                         sim_args=["--inject", "pause,at=1,every=%d,epochs=%d" % (SPARSE_EVERY, SPARSE_EVERY - 1)],
                         relay_moments=["--delay", "%g,%g" % (SPARSE_RISE_AT, SPARSE_RISE_S)])
        self.rise = None  # Unix time of the rise
        self.first_epoch = None  # the receiver's first epoch (GPS s)

    def act(self, connected, service):
        _, m = honest.wait_said(self.relay_lines, r"delay of .* from now on at unix ([\d.]+)", SPARSE_RISE_AT + 30)
        self.rise = float(m.group(1))
        self.since = self.rise - 2
        _, m = honest.wait_said(self.sims_said, r"\[receiver\] sending \w+ epochs from (.*) GPST", 10)
        self.first_epoch = gpstime.parse(m.group(1))
        self.event = (self.gps(self.rise), self.gps(self.rise))

    def judged(self):
        """The receiver's epochs (GPS s) from the second one read after the rise on, each due to reach the
        rover before the stop."""
        after = [self.first_epoch + SPARSE_EVERY * k for k in range(100)]
        after = [t for t in after if self.unix(t) >= self.rise and t + SPARSE_RISE_S + 2 < self.stopped]
        return after[1:]

    def judge(self):
        epochs = self.judged()
        lags = {t: self.lag(t, at) for t, at in zip(self.osr, self.arrived)}
        lost = [round(t - self.start()) for t in epochs if t not in lags and not self.excused(t)]
        old = [(round(t - self.start()), round(lag, 2)) for t, lag in lags.items() if lag > OLD_S]
        before = [(round(t - self.start()), round(lag, 2)) for t, lag in lags.items() if self.unix(t) < self.rise]
        text = ("%d epochs judged (s from the connection: %s), %d without 1075 (%s), lags of theirs %s; before the "
                "rise %d 1075 (s from the connection, s late: %s); %d more than %g s late" % (
                    len(epochs), self.rel(epochs), len(lost), lost, [round(lags[t], 2) for t in epochs if t in lags],
                    len(before), before[:6], len(old), OLD_S))
        return len(epochs) >= SPARSE_JUDGED - 1 and not lost and not old, text


class LateBeyondLatency(honest.Run):
    """The caster link `caster_s` s slower from its first byte (a usual SSR latency), the receiver link's delay
    rising to `receiver_s` s at LATE_FROM s for LATE_FOR_S s, or (growth: (rate, span, held)) growing from then
    on: the receiver's epochs more than the bound behind the best time are held, not taken for both links
    late together."""

    CRITERION = "no 1075 more than %g s late, the held epochs said" % BOUND_S

    def __init__(self, caster_s, receiver_s=None, growth=None):
        if growth is None:
            moments, after = ["--delay", "%g,%g" % (LATE_FROM, receiver_s)], LATE_FOR_S + receiver_s
        else:
            rate, span, held = growth
            moments, after = ["--delay-growth", "%g,%g,%g,%g" % (LATE_FROM, rate, span, held)], span + held
        super().__init__(before=LATE_FROM, after=after, relay_moments=moments,
                         caster_moments=["--delay", "0,%g" % caster_s])

    def act(self, connected, service):
        _, m = honest.wait_said(self.relay_lines, r"delay (of|growing by) .* from now on at unix ([\d.]+)",
                                LATE_FROM + 30)
        rose = float(m.group(2))
        self.since = rose - 2
        self.event = (self.gps(rose), self.gps(rose))

    def judge(self):
        rose = self.event[0]
        lags = self.lags()
        old = [(round(at - rose, 1), round(self.lag(t, at), 2)) for t, at in zip(self.osr, self.arrived)
               if self.lag(t, at) > BOUND_S]
        said = [(round(self.gps(at) - rose, 1), line.strip()) for at, line in self.said
                if at >= self.since and HELD_SAID.search(line)]
        text = ["%d 1075, lags %s; %d more than %g s late (s from the rise, s late: %s); the held epochs %s" % (
            len(self.osr), "-" if not lags else "%.2f to %.2f s" % (min(lags), max(lags)), len(old), BOUND_S,
            old[:6], "said %.1f s after the rise: %s" % (said[0][0], said[0][1][:130]) if said else "never said")]
        return not old and bool(said), text


GROWTH_RUNS = {0.1: "receiver delay +0.1 s/s for %d s, held, back" % GROWTH_SPAN_S,
               0.2: "receiver delay +0.2 s/s for %d s, held, back" % GROWTH_SPAN_S}
CASTER_GROWTH = 0.15
CASTER_RUN = "-T s, caster delay +%g s/s for %d s, held, back" % (CASTER_GROWTH, GROWTH_SPAN_S)
SPARSE_RUN = "receiver every %d s, delay +%d s at %d s" % (SPARSE_EVERY, SPARSE_RISE_S, SPARSE_RISE_AT)
HEAL_RUNS = {later: "receiver link %d s slow, healed at %d s, %s first" % (
    HEAL_SLOW_S, floor.HEAL_AT, "caster" if later == "receiver" else "receiver") for later in ("caster", "receiver")}

LATE_RUNS = {"caster %d s late, receiver link %d s late for %d s" % (c, r, LATE_FOR_S): LateBeyondLatency(c, r)
             for c, r in LATENCIES}
LATE_RUNS["caster %d s late, receiver delay +%g s/s to %g s" % (
    LATE_GROWTH_CASTER_S, LATE_GROWTH[0], LATE_GROWTH[0] * LATE_GROWTH[1])] = LateBeyondLatency(
        LATE_GROWTH_CASTER_S, growth=LATE_GROWTH)

RUNS = {**{name: GrowingDelay(rate) for rate, name in GROWTH_RUNS.items()},
        CASTER_RUN: GrowingDelay(CASTER_GROWTH, caster=True),
        SPARSE_RUN: SparseReceiver(),
        **{name: floor.SlowThenHealed(later, HEAL_SLOW_S) for later, name in HEAL_RUNS.items()},
        **LATE_RUNS}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    runs.report(RUNS, lambda run: runs.judged(run, NOTABLE), width=52)


class DelayGrowth(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_growing_delay_is_followed_and_said_once_a_minute(self):
        for name in (*GROWTH_RUNS.values(), CASTER_RUN):
            with self.subTest(name):
                self.check(name)

    def test_a_sparse_receiver_is_current_again_from_its_second_epoch_after_a_rise(self):
        self.check(SPARSE_RUN)

    def test_a_usual_caster_latency_does_not_lift_the_10_s_bound(self):
        for name in LATE_RUNS:
            with self.subTest(name):
                self.check(name)

    def test_a_link_8_s_slow_that_heals_hands_no_backlog_to_the_rover(self):
        for name in HEAL_RUNS.values():
            with self.subTest(name):
                self.check(name)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_delay_growth_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = witness.CORVANE = honest.CORVANE = floor.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
