"""The service against the simulators at ten times real speed, with faulty receiver frames: one valid
GPSEPHEMB dated 50 weeks ahead and one with a toe of 1e12 s (NovAtel), and a position frame repeated
thousands of times within one epoch (BESTPOSB, NAV-POSECEF). Every OSR epoch of a run without the
faults comes out again, with the same satellites, and no epoch twice; each crafted ephemeris is refused in one
line and the repeats are said in one. Usage: service_faults_test.py <path of the corvane executable>."""
import os
import re
import sys
import unittest

import sim_test_support as sup
from gnss_sim import rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"


def epochs(data):
    """[(GPS milliseconds of week, bytes of the epoch's 1005 and 1075 frames)] in the order sent."""
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    out, pending = [], b""
    for f in frames:
        kind = (f[3] << 4) | (f[4] >> 4)
        pending += f
        if kind == 1075:
            bits = int.from_bytes(f[3:10], "big")
            ms = (bits >> (56 - 54)) & ((1 << 30) - 1)
            out.append((ms, pending))
            pending = b""
    return out


class ServiceWithFaultyFrames(unittest.TestCase):
    def run_service(self, kind, faults, want_epochs=35):
        sim_args = ["--run-for", "30", "--speed", "10", "--start", START]
        for f in faults:
            sim_args += ["--fault", f]
        run = sup.run_service_against_sims(CORVANE, kind, sim_args, lambda data: len(epochs(data)) >= want_epochs,
                                           25, POSITION)
        text = run.console.decode(errors="replace")
        self.assertEqual(run.returncode, 0, text[-2000:])
        return epochs(run.record), text

    def compare(self, base, faulty):
        times = [t for t, _ in faulty]
        self.assertEqual(len(times), len(set(times)), "an OSR epoch sent twice")
        self.assertGreaterEqual(len(base), 25)
        self.assertGreaterEqual(len(faulty), 25)
        a, b = dict(base), dict(faulty)
        lo = max(min(a), min(b))
        hi = min(max(a), max(b))
        shared_a = [t for t in sorted(a) if lo <= t <= hi]
        shared_b = [t for t in sorted(b) if lo <= t <= hi]
        self.assertEqual(shared_a, shared_b, "the epochs solved differ")
        self.assertGreaterEqual(len(shared_a), 15)
        # Two processes started a second apart differ in the phase bookkeeping of their first epochs
        # (lock times), so the bytes are compared in the unit test of the solve step; here every epoch
        # carries the same frames with the same satellites.
        for t in shared_a:
            self.assertEqual([len(f) for f in rtcm3.split_frames(a[t])[0]],
                             [len(f) for f in rtcm3.split_frames(b[t])[0]], "epoch %d ms differs" % t)

    def test_novatel_crafted_ephemerides_and_repeated_bestpos(self):
        base, _ = self.run_service("novatel", [])
        faulty, text = self.run_service("novatel", ["4,ephemeris-week,50", "6,ephemeris-toe,1e12",
                                                    "9,repeat-position,5000"])
        self.compare(base, faulty)
        refused = re.findall(r"PPPRTKBase::addEphemeris:: ephemeris of PRN \d+ .*refused.*", text)
        self.assertEqual(len(refused), 2, "\n".join(refused))
        self.assertTrue(any("week 2205" in r for r in refused), refused)
        self.assertTrue(any("toe 1e+12 s" in r for r in refused), refused)
        self.assertEqual(len(re.findall(r"repeated receiver epochs or OSR times not solved again", text)), 1)
        # Before the first ephemeris a step may find none; after the crafted ones never.
        self.assertNotIn("ephemerides < 4", text[text.index("PPPRTKBase::addEphemeris::"):])

    def test_ublox_repeated_posecef(self):
        base, _ = self.run_service("ublox", [])
        faulty, text = self.run_service("ublox", ["6,repeat-position,10000"])
        self.compare(base, faulty)
        self.assertEqual(len(re.findall(r"repeated receiver epochs or OSR times not solved again", text)), 1)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_faults_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
