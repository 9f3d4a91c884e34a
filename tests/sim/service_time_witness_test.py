"""The receiver's time against the corrections' time, end to end in real time (the simulators at speed 1,
corrections from the caster, the receiver's link through tools/sim/relay.py), nine runs at once, each on a
loopback address of its own. The receiver link alone cannot move what the service takes for the time:
- the simulators (receiver and caster) killed, and started again 20 s later with their clocks set 15 s
  back: the rover gets 1075 frames again within 20 s of their return, none more than 3 s late;
- the receiver link's delay rising in steps of 9 s up to 36 s (10 s and 25 s apart): no 1075 reaches the
  rover more than 11 s after its epoch's time, no correction record is dropped or refused; a delay of
  13 s for good: nothing of the delayed epochs is sent, and a line says that the receiver's epochs
  come behind the corrections within 21 s of the rise;
- 13 position frames walking the receiver time 15 s ahead in one burst, 1.15 s a frame, and each of the
  17 real epochs after it followed by a repeat of the last walked time: the real epochs are served again
  within 15 s of the walk, none more than 3 s late;
- the service stopped 120 s (SIGSTOP, SIGCONT) under timing s and h, and the caster's link held 10 s and
  14 s and then handing on what it held under timing s: no 1075 more than 3 s after its time, OSRs again
  within 5 s; under timing s on a caster link 2 s slower than the receiver's, every epoch gets its OSR
  (its step waits for the next receiver epoch: 2 or 3 s after the epoch's time, by the phase of the two).
Times are the simulators' (service_backlog_test.py's runs): the rover's arrival is the simulated time at
which the receiver simulator got the bytes. Usage: service_time_witness_test.py <corvane executable>."""
import os
import re
import sys
import time
import unittest

import sim_test_support as sup
import service_backlog_test as backlog
import service_time_runs as runs
from gnss_sim import gpstime

CORVANE = None
BEFORE_S = backlog.BEFORE_S   # from the receiver's connection to the event
LATE_MAX_S = backlog.LATE_MAX_S  # no 1075 later than this at the rover
RESUME_S = 5.0        # OSRs again this long after the end of a pause or a hold
RESUME_MISSING = 2    # epochs without OSR allowed after it ...
HYBRID_MISSING = 0.25  # ... or this share of them under timing h, which leaves about one epoch in ten
                       # without OSR in any run (measured: 7 to 16 of 120 without an event)

DOWN_S, SHIFT_S = 20, 15  # the simulators away, and their clocks set back on their return
BACK_S = 20.0         # 1075 frames again within this of their return
STEPS = (9, 18, 27, 36)  # the receiver link's delay, rising in steps ...
APART = (10, 25)      # ... this far apart
STEP_LATE_S = 11.0    # no 1075 later than this at the rover
TAIL_S = 50           # from the last rise to the stop: the most delayed epochs reach the service
LASTING_S = 13        # a delay for good beyond what the live time follows ...
SAY_S = 21.0          # ... said within this of the rise
SAID = re.compile(r"behind the correction|and the corrections' time lie", re.I)
WALK = (13, 1.15)     # position frames of the walk, each this far ahead of the one before
REPEATS = 17          # real epochs after it, each followed by the last walked time
WALK_BACK_S = 15.0    # real epochs served again within this of the walk
PAUSE_S = 120
HOLDS = ((BEFORE_S, 10), (BEFORE_S + 45, 14))  # the caster's link held (moment, s)
CASTER_SLOWER_S = 2.0
SLOWER_WAIT_S = 1.5   # an OSR of such a record at most this later than the record
RECORDS = r"dropped from the queue|refused"
NOTABLE = re.compile(r"behind|late receiver|dropped|refused|jumped|follow|delay|no SSR data", re.I)


class Run(backlog.Run):
    """A run of service_backlog_test.py's kind, its frames judged here (no convbin, no check_osr.py)."""

    def __init__(self, kind="ublox", **kw):
        super().__init__(kind, **kw)
        self.check_frames = False

    def unix(self, t, piece=0):
        """The Unix time of a simulated time of the simulators' start `piece`."""
        return self.pieces[piece][2] + (t - runs.T0)

    def first_after(self, t):
        """s from simulated time t to the arrival of the first 1075 of an epoch after t, None if none."""
        found = [at for osr, at in zip(self.osr, self.arrived) if osr > t]
        return min(found) - t if found else None

    def said_lines(self, pattern=NOTABLE, since=0.0):
        """(s from `since` (a Unix time), line) of the service's lines that match."""
        return [(round(at - since, 1), line) for at, line in self.said
                if at >= since and re.search(pattern, line) and "nbconnect" not in line]

    def measures(self):
        """What the report tells of the run: the latest 1075's lag, the late ones, the first after the event."""
        if not self.osr:
            return "no OSR"
        lags = [late for _, late in self.lateness()]
        first = self.first_after(self.event[1]) if self.event else None
        return ("%3d OSR, latest %6.2f s late, %3d over %g s, first after the event %s"
                % (len(self.osr), max(lags), len([v for v in lags if v > LATE_MAX_S]), LATE_MAX_S,
                   "none" if first is None else "%.1f s after its end" % first))


class Restart(Run):
    """The simulators killed BEFORE_S s after the connection, started again DOWN_S s later on the same
    ports with their clocks SHIFT_S s back."""

    def __init__(self):
        super().__init__(after=DOWN_S + 40)
        self.killed = self.back = None  # Unix times

    def act(self, connected, service):
        backlog.sleep_until(connected + BEFORE_S)
        self.stop_proc(self.procs[0], kill=True)
        self.killed = time.time()
        backlog.sleep_until(self.killed + DOWN_S)
        self.start_sims(self.sim_ports["receiver"], self.sim_ports["caster"], anchor=self.anchor + SHIFT_S)
        self.back = time.time()
        self.event = (self.gps(self.killed), self.gps(self.back, self.pieces[1][2]))

    def returned(self):
        """([OSR time], [arrival]) of the simulators' second start, and the s from their return to its first."""
        osr, arrived = self.by_piece[1] if len(self.by_piece) > 1 else ([], [])
        first = self.unix(min(arrived), 1) - self.back if arrived else None
        return osr, arrived, first

    def measures(self):
        osr, arrived, first = self.returned()
        lags = [self.lag(t, at) for t, at in zip(osr, arrived)]
        return ("%3d OSR after the return, the first %s after it, latest of them %s s late"
                % (len(osr), "never" if first is None else "%.1f s" % first,
                   "-" if not lags else "%.2f" % max(lags)))


class Steps(Run):
    """The receiver link's delay rising from BEFORE_S s after the connection on, to each of `delays` s,
    `apart` s apart."""

    def __init__(self, delays, apart):
        super().__init__(after=(len(delays) - 1) * apart + TAIL_S)
        self.delays = delays
        self.relay_moments = sum((["--delay", "%g,%g" % (BEFORE_S + k * apart, d)] for k, d in enumerate(delays)), [])
        self.rises = []  # Unix times

    def act(self, connected, service):
        end = time.monotonic() + self.length() + 30
        while len(self.rises) < len(self.delays) and time.monotonic() < end:
            self.rises = [backlog.unix_of(line) for _, line in self.relay_lines if "from now on" in line]
            time.sleep(0.1)
        if len(self.rises) < len(self.delays):
            raise AssertionError("the relay said: %s" % [line for _, line in self.relay_lines])
        self.event = (self.gps(self.rises[0]), self.gps(self.rises[-1]))


class Walk(Run):
    """A burst of position frames walking the receiver time ahead at the epoch BEFORE_S s after the
    connection, then repeats of its last time after each of the real epochs."""

    def __init__(self):
        super().__init__(after=REPEATS + 40)
        count, step = WALK
        self.ahead = count * step
        self.sim_args = ["--inject", "posecef,at=%d,repeat=%d,dt=%g,step=%g" % (BEFORE_S, count, step, step)]
        for k in range(1, REPEATS + 1):
            self.sim_args += ["--inject", "posecef,at=%d,dt=%.2f" % (BEFORE_S + k, self.ahead - k)]

    def walk_epoch(self):
        """The simulated time of the epoch the burst follows."""
        for _, line in self.sims_said:
            m = re.match(r"\[receiver\] sending \w+ epochs from (.*) GPST", line)
            if m:
                return gpstime.parse(m.group(1)) + BEFORE_S
        raise AssertionError("the receiver simulator did not say its first epoch")

    def act(self, connected, service):
        backlog.sleep_until(connected + BEFORE_S + 1)
        self.event = (self.walk_epoch(), self.walk_epoch())

    def measures(self):
        ahead = self.ahead_of_arrival()
        return super().measures() + "; %d reached the rover more than 1 s before their time%s" % (
            len(ahead), " (s from the start, s ahead): %s" % ahead[:5] if ahead else "")

    def ahead_of_arrival(self):
        """(s from the start, s ahead) of the 1075 frames that reached the rover more than a second before
        their time."""
        return [(round(t - runs.T0), round(t - at, 2)) for t, at in zip(self.osr, self.arrived) if t > at + 1]


class CasterHolds(Run):
    """The caster's link held as HOLDS say (in s from its first connection) under timing s."""

    def __init__(self):
        super().__init__(timing="s", after=HOLDS[-1][0] + HOLDS[-1][1] - BEFORE_S + 20)
        self.caster_moments = sum((["--hold", "%g,%g" % hold] for hold in HOLDS), [])
        self.holds = []  # (GPS s it began, GPS s it ended)

    def act(self, connected, service):
        end = time.monotonic() + self.length() + 30
        while time.monotonic() < end:
            lines = [line for _, line in self.caster_relay_lines]
            began = [backlog.unix_of(line) for line in lines if re.search(r"hold of .* begins", line)]
            ended = [backlog.unix_of(line) for line in lines if re.search(r"hold of .* ends", line)]
            if len(ended) == len(HOLDS):
                self.holds = [(self.gps(b), self.gps(e)) for b, e in zip(began, ended)]
                self.event = self.holds[-1]
                return
            time.sleep(0.1)
        raise AssertionError("the caster's relay said: %s" % [line for _, line in self.caster_relay_lines])

    def measures(self):
        return super().measures() + "; epochs without OSR (s from the start) around the holds: %s" % "; ".join(
            str([t - runs.T0 for t in self.missing(b - 1, e + 5)]) for b, e in self.holds)


class CasterSlower(Run):
    """The caster's link CASTER_SLOWER_S s slower than the receiver's from the start, under timing s."""

    def __init__(self):
        super().__init__(timing="s", after=40)
        self.caster_moments = ["--delay", "0,%g" % CASTER_SLOWER_S]


RESTART = "ublox, simulators away %d s, back %d s earlier" % (DOWN_S, SHIFT_S)
STEPPED = {apart: "ublox, receiver link delay %s s, %d s apart" % ("/".join(map(str, STEPS)), apart) for apart in APART}
LASTING = "ublox, receiver link delay %d s for good" % LASTING_S
WALKED = "ublox, %d frames walk %g s ahead, %d repeats" % (WALK[0], WALK[0] * WALK[1], REPEATS)
PAUSED = {timing: "ublox, service stopped %d s, timing %s" % (PAUSE_S, timing) for timing in "sh"}
HELD = "ublox, caster link held %s s, timing s" % " and ".join("%g" % s for _, s in HOLDS)
SLOWER = "ublox, caster link %g s slower, timing s" % CASTER_SLOWER_S
RUNS = {RESTART: Restart(),
        **{name: Steps(STEPS, apart) for apart, name in STEPPED.items()},
        LASTING: Steps((LASTING_S,), 0),
        WALKED: Walk(),
        **{name: Run(pause=PAUSE_S, timing=timing) for timing, name in PAUSED.items()},
        HELD: CasterHolds(),
        SLOWER: CasterSlower()}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        since = next((at for at, line in run.relay_lines if re.search(r"client .* connected", line)), 0.0)
        return ["%5.1f s wall, %s" % (run.wall, run.measures())] + [
            "    %6.1f s after the connection: %s" % (at, line.strip()[:160]) for at, line in run.said_lines(since=since)[:12]]

    runs.report(RUNS, describe)


class ReceiverTimeAgainstCorrections(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def records_kept(self, name):
        run = self.run_of(name)
        self.assertEqual(run.lines(RECORDS), [], "%s: correction records dropped or refused" % name)

    def test_simulators_back_with_an_earlier_time_are_served(self):
        run = self.run_of(RESTART)
        osr, arrived, first = run.returned()
        notes = "; the console says:\n" + run.notes()
        self.assertIsNotNone(first, "no 1075 in the %d s after the simulators' return%s"
                             % (run.length() - BEFORE_S - DOWN_S, notes))
        self.assertLessEqual(first, BACK_S, "the first 1075 %.1f s after the simulators' return%s" % (first, notes))
        late = [(round(t - runs.T0), round(run.lag(t, at), 2)) for t, at in zip(osr, arrived)
                if run.lag(t, at) > LATE_MAX_S]
        self.assertEqual(late, [], "1075 frames (s from the start, s late) after the return%s" % notes)
        self.assertGreaterEqual(len(osr), 10, "1075 frames after the return" + notes)

    def test_a_delay_rising_in_steps_sends_no_old_epoch(self):
        for name in STEPPED.values():
            with self.subTest(name):
                run = self.run_of(name)
                self.assertEqual(run.late(STEP_LATE_S), [], "%s: 1075 frames (s from the start, s late) more than "
                                 "%g s late; the console says:\n%s" % (name, STEP_LATE_S, run.notes()))
                self.records_kept(name)

    def test_a_lasting_delay_beyond_the_margin_is_said_and_not_served(self):
        run = self.run_of(LASTING)
        notes = "; the console says:\n" + run.notes()
        rise = run.rises[0]
        self.assertEqual(run.late(STEP_LATE_S), [], "1075 frames more than %g s late%s" % (STEP_LATE_S, notes))
        delayed = [round(t - runs.T0) for t in run.osr if t >= run.gps(rise) + 2]
        self.assertEqual(delayed, [], "1075 frames of the delayed epochs (s from the start)" + notes)
        said = run.said_lines(SAID, since=rise)
        self.assertTrue(said, "no line says that the receiver's epochs come behind the corrections" + notes)
        self.assertLessEqual(said[0][0], SAY_S, "said %.1f s after the rise: %s" % said[0])
        self.records_kept(LASTING)

    def test_a_walk_ahead_on_the_receiver_link_does_not_hold_the_real_epochs(self):
        run = self.run_of(WALKED)
        walked = run.event[0]
        notes = "; the console says:\n" + run.notes()
        # The real epochs: whole seconds after the walk, none ahead of the receiver's stream.
        real = [(t, at) for t, at in zip(run.osr, run.arrived) if t > walked and t == int(t) and t <= at + 1]
        self.assertTrue(real, "no real epoch after the walk (at %d s from the start) served%s"
                        % (walked - runs.T0, notes))
        self.assertLessEqual(real[0][1] - walked, WALK_BACK_S, "the first real epoch after the walk %.1f s after it%s"
                             % (real[0][1] - walked, notes))
        late = [(round(t - runs.T0), round(run.lag(t, at), 2)) for t, at in real if run.lag(t, at) > LATE_MAX_S]
        self.assertEqual(late, [], "real epochs after the walk (s from the start, s late)" + notes)
        served = run.missing(real[0][0], run.stopped - 2)
        self.assertLessEqual(len(served), RESUME_MISSING, "epochs without OSR (s from the start) after the first "
                             "one served: %s%s" % ([t - runs.T0 for t in served], notes))

    def check_resumes(self, name, ended):
        """OSRs again within RESUME_S of the end of an event (GPS s), and then nearly every epoch."""
        run = self.run_of(name)
        notes = "; the console says:\n" + run.notes()
        first = run.first_after(ended)
        self.assertIsNotNone(first, "%s: no OSR after the event%s" % (name, notes))
        self.assertLessEqual(first, RESUME_S, "%s: the first OSR %.1f s after the event%s" % (name, first, notes))
        lo, hi = int(ended) + 1, min(ended + 30, run.stopped - 2)
        lost = run.missing(lo, hi)
        allowed = HYBRID_MISSING * (hi - lo) if run.timing == "h" else RESUME_MISSING
        self.assertLessEqual(len(lost), allowed, "%s: epochs without OSR after the event (s from the start): "
                             "%s%s" % (name, [t - runs.T0 for t in lost], notes))

    def test_a_paused_service_sends_no_old_epoch_under_every_timing(self):
        for name in PAUSED.values():
            with self.subTest(name):
                run = self.run_of(name)
                self.assertEqual(run.late(LATE_MAX_S), [], "%s: 1075 frames (s from the start, s late) more than %g s "
                                 "late; the console says:\n%s" % (name, LATE_MAX_S, run.notes()))
                self.check_resumes(name, run.event[1])

    def test_a_held_caster_link_sends_no_old_epoch_under_record_timing(self):
        run = self.run_of(HELD)
        self.assertEqual(run.late(LATE_MAX_S), [], "1075 frames (s from the start, s late) more than %g s late; the "
                         "console says:\n%s" % (LATE_MAX_S, run.notes()))
        for _, ended in run.holds:
            self.check_resumes(HELD, ended)
        self.records_kept(HELD)

    def test_records_a_little_late_each_get_their_osr_under_record_timing(self):
        run = self.run_of(SLOWER)
        notes = "; the console says:\n" + run.notes()
        # A record's step waits for the next receiver epoch: its OSR comes up to a second after the record.
        late = [(round(t), round(v, 2)) for t, v in run.lateness() if t + runs.T0 >= run.settled() and
                v > CASTER_SLOWER_S + SLOWER_WAIT_S]
        self.assertEqual(late, [], "1075 frames (s from the start, s late)" + notes)
        lo, hi = run.settled(), run.stopped - CASTER_SLOWER_S - 2
        lost = run.missing(lo, hi)
        self.assertLessEqual(len(lost), RESUME_MISSING, "epochs without OSR (s from the start) of %d: %s%s"
                             % (hi - lo, [t - runs.T0 for t in lost], notes))
        self.records_kept(SLOWER)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_witness_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    backlog.CORVANE = CORVANE
    sup.require(sup.DEMO)
    unittest.main()
