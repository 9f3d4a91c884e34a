"""A receiver link that goes silent without a close, and a receiver that sends every 5 s, end to end in real
time (the simulators at speed 1, corrections from the caster, the receiver's link through tools/sim/relay.py
as in service_backlog_test.py), the two runs at once, each on a loopback address of its own:
- half-open: 15 s after the connection the relay passes nothing more on it and never closes it (the
  receiver not reachable for 5 s, then a new connection relayed): the service says once that the link was
  silent for 15 s and opens it again, and 1075 frames reach the rover again within 30 s of the moment,
  then every epoch;
- a u-blox receiver that sends an epoch every 5 s: every epoch is solved and sent, the link is never cut,
  and no status line of the watchdog says GPS DR 0 while its epochs come.
Usage: service_silent_link_test.py <corvane executable>."""
import os
import re
import sys
import unittest

import service_backlog_test as backlog
import service_time_runs as runs
import sim_test_support as sup

CORVANE = None
HALF_OPEN_AT_S = 15   # from the service's connection to the half-open moment
UNREACHABLE_S = 5     # new connections closed at once for so long after it
BACK_WITHIN_S = 30    # the rover's 1075 frames again within this of the moment
AFTER_S = 35          # from the moment to the stop
EVERY_S = 5           # the slow receiver's epoch interval
SLOW_RUN_S = 40       # its run, from the connection
SILENT = r"GNSSReceiver:: device link silent for 1[5-9] s; closed, re-opening it"
ZERO_RATE = re.compile(r"\[(\d+\.\d+)\][^\n]*GPS DR: 0\.000000")


class HalfOpenRun(backlog.Run):
    """The receiver's connection half-open at HALF_OPEN_AT_S s (relay.py --half-open)."""

    def __init__(self):
        super().__init__("ublox", before=HALF_OPEN_AT_S, after=AFTER_S)
        self.relay_moments = ["--half-open", "%g,%g" % (HALF_OPEN_AT_S, UNREACHABLE_S)]

    def act(self, connected, service):
        said = backlog.wait_for(self.relay_lines, r"half-open at unix", HALF_OPEN_AT_S + 30, line=True)
        began = backlog.unix_of(said)
        self.event = (self.gps(began), self.gps(began))

    def back_after(self):
        """s from the moment to the first 1075 the rover got after it; None when none came."""
        began = self.event[0]
        after = [at for at in self.arrived if at > began]
        return min(after) - began if after else None


class EveryFiveSecondsRun(backlog.Run):
    """A u-blox receiver that sends the epochs whose index from the connection is a multiple of EVERY_S."""

    def __init__(self):
        super().__init__("ublox", before=SLOW_RUN_S, after=0)
        self.sim_args = ["--inject", "pause,at=1,every=%d,epochs=%d" % (EVERY_S, EVERY_S - 1)]

    def act(self, connected, service):
        self.event = None

    def zero_rate_lines(self):
        """Unix stamps of the watchdog's lines that say GPS DR 0, from 2 s after the connection on."""
        return [float(t) for t in ZERO_RATE.findall(self.out) if float(t) >= self.connected + 2]


HALF_OPEN = "ublox, link half-open at %d s, reachable %d s later" % (HALF_OPEN_AT_S, UNREACHABLE_S)
SLOW = "ublox, an epoch every %d s" % EVERY_S
RUNS = {HALF_OPEN: HalfOpenRun(), SLOW: EveryFiveSecondsRun()}


def setUpModule():
    runs.run_all(RUNS.values(), CORVANE)


def tearDownModule():
    def describe(run):
        text = "%5.1f s wall, %3d OSR, %d silent-link lines" % (run.wall, len(run.osr), len(re.findall(SILENT, run.err)))
        if isinstance(run, HalfOpenRun):
            back = run.back_after()
            return text + "; 1075 at the rover again %s s after the moment" % ("never" if back is None else "%.1f" % back)
        return text + "; %d watchdog lines with GPS DR 0" % len(run.zero_rate_lines())

    runs.report(RUNS, describe, 45)


class SilentReceiverLinks(runs.Checks, unittest.TestCase):
    RUNS = RUNS

    def test_a_half_open_link_is_opened_again(self):
        run = self.run_of(HALF_OPEN)
        notes = "; the console says:\n" + run.notes() + "\n" + run.err[-3000:]
        began = run.event[0]
        self.assertTrue([line for line in run.relay_said if "half-open at unix" in line], run.relay_said)
        self.assertEqual(len(re.findall(SILENT, run.err)), 1, "the silence said once" + notes)
        self.assertIn("GNSSReceiver:: device link re-opened after", run.err, notes)
        self.assertGreaterEqual(len([t for t in run.osr if t < began]), 5, "epochs before the moment" + notes)
        back = run.back_after()
        self.assertIsNotNone(back, "no 1075 reached the rover after the moment" + notes)
        self.assertLessEqual(back, BACK_WITHIN_S, "s from the moment to the rover's first 1075 after it" + notes)
        # From then on every epoch, up to the last that reached the service 2 s before the stop.
        first = min(t for t, at in zip(run.osr, run.arrived) if at > began)
        self.assertEqual(run.unsolved(first + 1, run.stopped - 2), [], "epochs without OSR after the first" + notes)
        self.assertEqual(run.osr, sorted(set(run.osr)), "an OSR time twice or backwards")

    def test_a_receiver_sending_every_five_seconds(self):
        run = self.run_of(SLOW)
        notes = "; the console says:\n" + run.notes()
        self.assertEqual(re.findall(SILENT, run.err), [], "the link cut" + notes)
        self.assertEqual(run.zero_rate_lines(), [], "watchdog lines with GPS DR 0 (Unix stamps); the service "
                         "connected at %.3f%s" % (run.connected, notes))
        times = run.osr
        self.assertGreaterEqual(len(times), SLOW_RUN_S // EVERY_S - 2, notes)
        self.assertEqual(sorted({int(b - a) for a, b in zip(times, times[1:])}), [EVERY_S],
                         "OSR times (s from the start) %s%s" % ([t - runs.T0 for t in times], notes))

    def test_the_rover_gets_the_logged_frames(self):
        for name in RUNS:
            with self.subTest(name):
                run = self.run_of(name)
                # In the frame log's order; an epoch's frames written as the link went half-open may be lost.
                logged = iter(run.logged)
                self.assertGreater(len(run.sent), 10, name)
                self.assertTrue(all(f in logged for f in run.sent), "%s: frames the service did not log" % name)
                self.assertLessEqual(len(run.logged) - len(run.sent), 4, name)
                compared, differ = sup.against_osr_log(run.decoded, run.osr_lines)
                self.assertEqual(differ, [], name)
                self.assertEqual(run.checked[0], 0, "%s: check_osr.py says:\n%s" % (name, run.checked[1]))


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_silent_link_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    sup.require_tool("convbin")
    unittest.main()
