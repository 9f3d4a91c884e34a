#!/usr/bin/python3
"""The rover simulator's published models against independent values, and its command line:
- GMF against the output of the IERS reference routine (tests/gnss/data/gmf_reference.txt);
- the solid earth tide against the test case published with the IERS 2010 routine DEHANTTIDEINEL;
- a short seeded run: files, truth, slips and withheld satellites as asked, the same output for the
  same seed, code minus phase consistent with the truth's integers, and one-line errors on bad options;
- the broadcast-truth mode over hours the SP3 file does not cover, epochs --interval apart."""
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools", "sim"))

from gnss_sim import earth_models, gmf  # noqa: E402

SCRIPT = os.path.join(REPO, "tools", "sim", "rover_sim.py")
LAMBDA1 = 299792458.0 / 1575.42e6
LAMBDA2 = 299792458.0 / 1227.60e6
SHARED = os.environ.get("CORVANE_SHARED_DATA", os.path.join(REPO, "tests", "data", "recordings"))


def run(args):
    return subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True, timeout=300)


def read_epochs(path):
    epochs = []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            p = line.split()
            if p[0] == "epoch":
                epochs.append({"tow": float(p[2]), "sats": {}})
            else:
                epochs[-1]["sats"][int(p[0])] = [float(v) for v in p[1:]]
    return epochs


def read_truth(path):
    truth = {"clock": [], "amb": [], "slip": [], "withhold": []}
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                continue
            p = line.split()
            if p[0] in ("clock", "amb", "slip", "withhold"):
                truth[p[0]].append([float(v) for v in p[1:]])
            else:
                truth[p[0]] = p[1:]
    return truth


class PublishedModels(unittest.TestCase):
    def test_gmf_matches_the_iers_routine(self):
        worst = 0.0
        n = 0
        with open(os.path.join(REPO, "tests", "gnss", "data", "gmf_reference.txt")) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                v = [float(x) for x in line.split()]
                h, w = gmf.gmf(*v[:5])
                worst = max(worst, abs(h - v[5]), abs(w - v[6]))
                n += 1
        self.assertGreater(n, 10)
        self.assertLess(worst, 1e-12)

    def test_solid_tide_matches_the_iers_test_case(self):
        # DEHANTTIDEINEL's published case: 2009-04-13 0h UTC (TAI - UTC = 34 s).
        xsta = (4075578.385, 931852.890, 4801570.154)
        xsun = (137859926952.015, 54228127881.4350, 23509422341.6960)
        xmon = (-179996231.920342, -312468450.131567, -169288918.592160)
        mjd_tt = 54934.0 + (34.0 + 32.184) / 86400.0
        d = earth_models.solid_tide_bodies(xsta, xsun, xmon, mjd_tt, 0.0)
        expected = (0.7700420357108125891e-01, 0.6304056321824967613e-01, 0.5516568152597246810e-01)
        for got, want in zip(d, expected):
            self.assertAlmostEqual(got, want, delta=1e-8)

    def test_windup_starts_within_half_a_cycle_and_continues(self):
        sat = (15e6, 10e6, 19e6)
        rcv = (-3069276.5, 4073067.5, 3817423.3)
        sun = (1.4e11, 2e10, 1e10)
        w0 = earth_models.windup(sat, rcv, math.radians(37), math.radians(127), sun, 0.0)
        self.assertLessEqual(abs(w0), 0.5)
        self.assertAlmostEqual(earth_models.windup(sat, rcv, math.radians(37), math.radians(127), sun, w0 + 3.0),
                               w0 + 3.0, delta=1e-12)


class Simulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "a")
        args = ["--duration", "40", "--seed", "5", "--slip", "12,20,1,2", "--withhold", "10,10,14",
                "--ambiguity-range", "3"]
        cls.result = run(args + ["--out", cls.out])
        cls.again = run(args + ["--out", os.path.join(cls.tmp.name, "b")])

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_writes_the_three_files_and_repeats_for_a_seed(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        for name in ("epochs.txt", "trive.rtcm", "truth.txt"):
            with open(os.path.join(self.out, name), "rb") as a, open(os.path.join(self.tmp.name, "b", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_truth_matches_the_epochs(self):
        epochs = read_epochs(os.path.join(self.out, "epochs.txt"))
        truth = read_truth(os.path.join(self.out, "truth.txt"))
        self.assertEqual(truth["orbit"], ["sp3"])
        self.assertEqual(truth["interval"], ["1"])
        self.assertEqual(len(epochs), 40)
        self.assertEqual(len(truth["clock"]), 40)
        self.assertEqual(truth["slip"], [[12, 20, 1, 2]])
        for k in range(10, 15):
            self.assertNotIn(10, epochs[k]["sats"])
        self.assertIn(10, epochs[15]["sats"])
        self.assertEqual(epochs[15]["sats"][10][4], 0)   # lock time restarts with the new arc
        check_code_and_phase(self, epochs, truth, 3)
        # the slip splits PRN 12's arc: the second stretch carries the first one's integers plus (1, 2)
        stretches = [a for a in truth["amb"] if a[0] == 12]
        self.assertEqual([a[1:3] for a in stretches], [[0, 19], [20, 39]])
        self.assertEqual((stretches[1][3] - stretches[0][3], stretches[1][4] - stretches[0][4]), (1, 2))

    def test_broadcast_truth_covers_hours_without_sp3_at_the_interval(self):
        # 2010-07-01 06:00 (IGS daily navigation file; the SP3 file is of 2021): 20 epochs 30 s apart.
        out = os.path.join(self.tmp.name, "broadcast")
        r = run(["--nav", os.path.join(SHARED, "rinex", "brdc1820.10n"), "--gps-utc", "15", "--broadcast-truth",
                 "--start", "2010-07-01 06:00:00", "--interval", "30", "--duration", "20", "--seed", "3",
                 "--sp3", "/nonexistent/not-read.sp3", "--out", out])
        self.assertEqual(r.returncode, 0, r.stderr)
        epochs = read_epochs(os.path.join(out, "epochs.txt"))
        truth = read_truth(os.path.join(out, "truth.txt"))
        self.assertEqual(truth["orbit"], ["broadcast"])
        self.assertEqual(truth["interval"], ["30"])
        self.assertEqual(len(epochs), 20)
        self.assertEqual([e["tow"] for e in epochs], [345600.0 + 21600.0 + 30.0 * k for k in range(20)])
        self.assertGreaterEqual(min(len(e["sats"]) for e in epochs), 5)
        check_code_and_phase(self, epochs, truth, 10)
        # lock time counts seconds, not epochs
        prn = next(iter(epochs[0]["sats"]))
        if all(prn in e["sats"] for e in epochs):
            self.assertEqual(epochs[19]["sats"][prn][4] - epochs[0]["sats"][prn][4], 19 * 30)

    def test_bad_options_get_one_line(self):
        for args in (["--slip", "1,2"], ["--withhold", "x"], ["--nav", "/nonexistent/nav"], ["--start", "never"],
                     ["--node", "99"], ["--interval", "0"]):
            r = run(args + ["--duration", "2", "--out", os.path.join(self.tmp.name, "bad")])
            self.assertEqual(r.returncode, 2, args)
            self.assertEqual(len(r.stderr.strip().splitlines()), 1, r.stderr)
            self.assertTrue(r.stderr.startswith("rover_sim.py: "), r.stderr)


def check_code_and_phase(test, epochs, truth, ambiguity_range):
    """Signs and units: the L1 ionosphere from the two codes and from code minus phase (the truth's bias
    and integers removed; wind-up below a cycle) agree within the code noise."""
    b1 = float(truth["phasebias"][0])
    p2bias = float(truth["p2bias"][0])
    for k, ep in enumerate(epochs):
        for prn, (c1, p2, l1, l2, lock, el, az) in ep["sats"].items():
            test.assertGreaterEqual(el, 5.0)
            amb = [a for a in truth["amb"] if a[0] == prn and a[1] <= k <= a[2]]
            test.assertEqual(len(amb), 1, (prn, k))
            n1 = amb[0][3]
            test.assertLessEqual(abs(n1), ambiguity_range + 1)
            iono_code = (p2 - p2bias - c1) / (1.6469444444444445 - 1.0)
            phase_range1 = (-l1 - b1 - n1) * LAMBDA1
            iono_phase = (c1 - phase_range1) / 2.0
            test.assertLess(abs(iono_code - iono_phase), 5.0 / max(math.sin(math.radians(el)), 0.1), (prn, k))


if __name__ == "__main__":
    unittest.main()
