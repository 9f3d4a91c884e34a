"""The service against the simulators with crafted frames that carry a wrong time (faster than real time,
every run on a loopback address of its own, all runs at once): a position frame 300 s or 599 s ahead,
a NAV-TIMEGPS of week 9999 or one week on, a BESTPOSB 50 weeks on, the same every 30 or 590 epochs, a
TRIVE epoch 3000 s ahead under timing s and h, frames of an unknown week (week 0) repeated 5,000 times,
t and t + 601 s alternating 5,000 times, and a repeated NAV-HPPOSECEF. Each run is compared with a
run without the frames over the epochs after the start-up: the same epochs solved (or the share the
acceptance asks), no gap over 3 s between OSR times, no OSR time twice or ahead of the stream, no
more solve steps, one hppos_ line per epoch. Usage: service_time_test.py <corvane executable>."""
import os
import sys
import unittest

import sim_test_support as sup
from gnss_sim import receiver
from service_time_runs import T0, WARM_UP, Checks, Run, run_all, summary

CORVANE = None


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
    run_all(RUNS.values(), CORVANE)


def tearDownModule():
    sys.stderr.write("\n" + summary(RUNS) + "\n")


class ServiceWithWrongTimes(Checks, unittest.TestCase):
    RUNS = RUNS

    def test_single_frames_ahead_or_of_another_week(self):
        self.check_against("ublox single", "ublox", 3)
        self.check_against("novatel single", "novatel", 3)
        # A single odd frame costs at most one epoch.
        self.check_events("ublox single", [40, 55, 70, 85, 100])
        self.check_events("novatel single", [40, 60, 75, 105, 135])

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
        self.check_events("ublox week 0", [50, 90])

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
