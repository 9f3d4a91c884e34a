"""The service against the simulators with peers whose times mislead (faster than real time, every run on
a loopback address of its own): a TRIVE epoch whose epoch field holds no second of a week (604800,
1048575), a TRIVE epoch 29 s ahead once and every 29 epochs (timing s and h), a position frame 5 s and
15 s ahead, bursts of three position frames stepping on from each other 200,000 s back and a week on
(u-blox and NovAtel), and receiver outages of 10 s, 2 min and 10 min while the corrections flow (and of
10 s and 45 s in real time). Each run is judged against a run without the crafted frames and by what
the rover received: the OSR times each once and in order, none outside the replay nor more than a
second ahead of the receiver's stream when it reached the rover. Usage: service_time_attack_test.py
<corvane executable>."""
import os
import sys
import unittest

import sim_test_support as sup
from service_time_runs import T0, WARM_UP, Checks, Run, run_all, summary

CORVANE = None

# Outages of the receiver: (first silent epoch index, epochs), by run. The service carries the receiver's
# time on by the host's clock and believes a return only when its epochs agree over a second of that clock:
# replayed ten times faster than real time, a return is a jump to the host (its first OSR may come the
# epochs of RETURN_HOST_S later) and the records run ahead of the time carried on (refused after some 3 s
# of host time); in real time the return is followed at once and no record is refused, the 45 s outage
# outlasting the 30 s by which a record may lead the receiver.
OUTAGES = [(40, 10), (80, 120), (230, 600)]
OUTAGES_REAL_TIME = [(40, 10), (70, 45)]
OUTAGE_RUNS = {"ublox outages": OUTAGES, "novatel outages": OUTAGES, "ublox outages, real time": OUTAGES_REAL_TIME}
RETURN_HOST_S = 2.0
# An outage that lasts the service's silent-link cut (15 s of the host's clock) or longer closes the link;
# it is tried again after pauses of up to 10 s, so the return may wait that long (and a try) more.
SILENT_CUT_S = 15.0
RETRY_MAX_S = 10.0


def return_allowed(run, epochs):
    """Epochs after the return of an outage of so many epochs that may pass without OSR: three, faster than
    real time those of RETURN_HOST_S of the host's clock, and after a cut link those of the longest pause
    and a try."""
    allowed = 3 + (int(RETURN_HOST_S * run.speed) if run.speed > 1 else 0)
    if epochs / run.speed >= SILENT_CUT_S - 1:
        allowed += int((RETRY_MAX_S + 1) * run.speed)
    return allowed

# Single position frames ahead: (epoch index, seconds ahead).
AHEAD = [(40, 5), (70, 15)]
# Bursts of three frames stepping on by 1 s, sent after the epoch of this index: 200,000 s back, a week on.
BURST_BACK, BURST_WEEK = 50, 90
# TRIVE epochs TRIVE_AHEAD_S ahead: once at this index, and every EVERY_AHEAD epochs from it.
TRIVE_AHEAD_AT = 45
TRIVE_AHEAD_S = 29
# A TRIVE epoch whose epoch field holds no second of a week, at this index.
EPOCH_FIELD_AT = 45
EVERY_EPOCHS = 240
EVERY_AHEAD = 29


def timing_runs():
    runs = {}
    for timing in ("s", "h"):
        # Timing s and h replay slower: under timing s an OSR whose receiver epoch an earlier step took
        # (a receiver thread running ahead of the VRX thread) is not sent.
        def run(inject=(), epochs=130):
            return Run("ublox", timing=timing, epochs=epochs, speed=5, inject=inject)

        runs["timing %s" % timing] = run()
        for field in (604800, 1048575):
            runs["timing %s, epoch field %d" % (timing, field)] = run(
                ["trive,at=%d,epoch=%d" % (EPOCH_FIELD_AT, field)])
        runs["timing %s, TRIVE 29 s ahead" % timing] = run(["trive,at=%d,dt=%d" % (TRIVE_AHEAD_AT, TRIVE_AHEAD_S)])
        runs["timing %s, TRIVE 29 s ahead every 29" % timing] = run(
            ["trive,at=%d,every=%d,dt=%d" % (TRIVE_AHEAD_AT, EVERY_AHEAD, TRIVE_AHEAD_S)], epochs=EVERY_EPOCHS)
    return runs


RUNS = {
    "ublox": Run("ublox"),
    "novatel": Run("novatel"),
    "ublox ahead": Run("ublox", inject=["posecef,at=%d,dt=%d" % a for a in AHEAD]),
    "novatel ahead": Run("novatel", inject=["bestpos,at=%d,dt=%d" % a for a in AHEAD]),
    # The u-blox week comes with NAV-TIMEGPS: one a week on, then the positions of the burst.
    "ublox bursts": Run("ublox", inject=[
        "posecef,at=%d,dt=-200000,repeat=3,step=1" % BURST_BACK,
        "timegps,at=%d,dweek=1" % BURST_WEEK, "posecef,at=%d,repeat=3,step=1" % BURST_WEEK]),
    "novatel bursts": Run("novatel", inject=[
        "bestpos,at=%d,dt=-200000,repeat=3,step=1" % BURST_BACK,
        "bestpos,at=%d,dweek=1,repeat=3,step=1" % BURST_WEEK]),
    "ublox outages": Run("ublox", epochs=900, inject=["pause,at=%d,epochs=%d" % o for o in OUTAGES]),
    "novatel outages": Run("novatel", epochs=900, inject=["pause,at=%d,epochs=%d" % o for o in OUTAGES]),
    "ublox outages, real time": Run("ublox", epochs=135, speed=1,
                                    inject=["pause,at=%d,epochs=%d" % o for o in OUTAGES_REAL_TIME]),
    **timing_runs(),
}
# Runs at once: each takes about a core's sixth; the longest start first.
WORKERS = 8

# Console lines of a record refused or dropped for being ahead, and of ephemerides dropped or missing.
RECORD_AHEAD = r"record \d+ .*ahead"
EPHEMERIDES_LOST = r"ephemerides .*dropped|ephemerides < 4|ephem db size < 4"


def setUpModule():
    run_all(RUNS.values(), CORVANE, WORKERS)


def tearDownModule():
    sys.stderr.write("\n" + summary(RUNS) + "\n")


class ServiceWithMisleadingTimes(Checks, unittest.TestCase):
    RUNS = RUNS

    def test_trive_epoch_field_beyond_a_week_is_refused(self):
        for timing in ("s", "h"):
            for field in (604800, 1048575):
                name = "timing %s, epoch field %d" % (timing, field)
                with self.subTest(name):
                    self.check_against(name, "timing %s" % timing, 5,
                                       after=self.run_of(name).vrx_epoch(EPOCH_FIELD_AT))
                    said = self.run_of(name).lines(r"\b%d\b.*(refused|dropped|not used|ignored|invalid)" % field)
                    self.assertEqual(len(said), 1, "%s: the refusal in one line; the console says:\n%s"
                                     % (name, self.run_of(name).notes()))

    def test_trive_epoch_29_s_ahead(self):
        for timing in ("s", "h"):
            with self.subTest(timing=timing, every=False):
                name = "timing %s, TRIVE 29 s ahead" % timing
                self.check_against(name, "timing %s" % timing, 5, gaps=False,
                                   after=self.run_of(name).vrx_epoch(TRIVE_AHEAD_AT))
            with self.subTest(timing=timing, every=True):
                name = "timing %s, TRIVE 29 s ahead every 29" % timing
                self.check_stream(name, gaps=False)
                # A crafted record is held until the receiver reaches the time it claims, and may overtake
                # the record before it there: each may cost a second.
                run = self.run_of(name)
                claimed = [run.vrx_epoch(i) + TRIVE_AHEAD_S for i in range(TRIVE_AHEAD_AT, EVERY_EPOCHS, EVERY_AHEAD)]
                self.check_nearly_every(name, spared=len([t for t in claimed if t <= run.last_epoch()]))

    def test_position_frame_ahead_costs_at_most_one_epoch(self):
        for kind in ("ublox", "novatel"):
            with self.subTest(kind):
                name = "%s ahead" % kind
                self.check_against(name, kind, len(AHEAD))
                self.check_events(name, [at for at, _ in AHEAD])

    def test_bursts_back_and_a_week_on_move_nothing(self):
        for kind in ("ublox", "novatel"):
            with self.subTest(kind):
                name = "%s bursts" % kind
                run = self.run_of(name)
                self.check_against(name, kind, 2)
                self.assertEqual(run.lines(EPHEMERIDES_LOST, after_start=True), [], name)
                self.assertEqual(run.lines(r"jumped"), [], "%s: a burst believed" % name)

    def test_receiver_outages_while_corrections_flow(self):
        for name, outages in OUTAGE_RUNS.items():
            run = self.run_of(name)
            excused = set()
            for at, epochs in outages:
                back = int(run.receiver_epoch(at + epochs))
                excused.update(range(int(run.receiver_epoch(at)), back + return_allowed(run, epochs)))
            with self.subTest(name):
                times = self.check_stream(name, gaps=False)
                # A gap: more than two epochs the receiver sent between two OSR times (those after a
                # return judged below).
                gaps = [(a - T0, b - T0) for a, b in zip(times, times[1:])
                        if len(set(range(int(a) + 1, int(b))) - excused) > 2]
                self.assertEqual(gaps, [], "%s: gaps (s from the start) beside the outages; the console says:\n%s"
                                 % (name, run.notes()))
                heard = run.epochs - WARM_UP - len(excused)
                self.assertGreaterEqual(len([t for t in times if t not in excused]), 0.9 * heard, name)
                if run.speed == 1:
                    self.assertEqual(run.lines(RECORD_AHEAD), [], name)
            for at, epochs in outages:
                with self.subTest(name, outage=epochs):
                    back = run.receiver_epoch(at + epochs)
                    after = sorted(t for t in run.osr if t >= back)
                    self.assertTrue(after and after[0] <= back + return_allowed(run, epochs),
                                    "%s: the first OSR after an outage of %d s (back at %d s from the start) at "
                                    "%s s" % (name, epochs, back - T0, after[0] - T0 if after else None))


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_time_attack_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
