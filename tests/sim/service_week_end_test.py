"""The service across the GPS week end, with u-blox and NovAtel receiver simulators on TCP and the VRX
link, at ten times real speed. The products are moved by --time-shift so that the week end 2021-05-02
00:00 GPST falls inside them; the run starts 100 s before it, when every ephemeris the receivers send
has its toe in the next week (u-blox: subframe 1 with the week of transmission). The service solves
every second across the week end without a gap (a second whose receiver epoch or record the simulators
delivered late, held up by a busy host, excused: sim_test_support.deliveries), stores (logs) the ephemerides of the next week sent
before it, and its OSR agree with the precise orbit and clock (check_osr.py through convbin on the
moved products). Usage: service_week_end_test.py <path of the corvane executable>."""
import glob
import os
import subprocess
import sys
import tempfile
import unittest

import sim_test_support as sup
from gnss_sim import gpstime, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
SHIFT = 277200                       # 2021-04-28 19:00 GPST of the products -> 2021-05-02 00:00
WEEK_END = gpstime.from_week_tow(2156, 0)
START = WEEK_END - 100
AFTER = 60                           # s of the new week the run must reach


def osr_times(data):
    """GPS seconds since the GPS epoch of each 1075 frame, in the order sent: its 30-bit time of week
    (ms) in the week that puts it nearest to the time before (to the start for the first)."""
    frames, bad = rtcm3.split_frames(data)
    assert bad == 0
    out, near = [], START
    for f in frames:
        if ((f[3] << 4) | (f[4] >> 4)) != 1075:
            continue
        ms = (int.from_bytes(f[3:10], "big") >> 2) & ((1 << 30) - 1)
        week, _ = gpstime.week_tow(near + gpstime.WEEK_SECONDS / 2 - ms / 1000.0)
        near = gpstime.from_week_tow(week, ms / 1000.0)
        out.append(near)
    return out


class ServiceAcrossTheWeekEnd(unittest.TestCase):
    def run_service(self, kind):
        def reached(data):
            times = osr_times(data)
            return times and times[-1] >= WEEK_END + AFTER

        with tempfile.TemporaryDirectory() as tmp:
            run = sup.run_service_against_sims(
                CORVANE, kind, ["--run-for", "60", "--speed", "10", "--time-shift", str(SHIFT),
                                "--start", gpstime.to_text(START)], reached, 50, POSITION, workdir=tmp)
            text = run.console.decode(errors="replace")
            self.assertEqual(run.returncode, 0, text[-2000:])
            times = osr_times(run.record)
            checked = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "check_osr.py"),
                                      os.path.join(tmp, "back.bin"), "--time-shift", str(SHIFT),
                                      "--date", "2021/05/01"],
                                     capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout[-3000:] + checked.stderr[-1000:])
            ephemerides = []
            for path in glob.glob(os.path.join(tmp, "log", "ephem_*.txt")):
                with open(path) as f:
                    ephemerides += [line.split("\t") for line in f if line.strip()]
            return times, ephemerides, text, run.delivered

    def check(self, kind):
        times, ephemerides, text, delivered = self.run_service(kind)
        self.assertTrue(times, text[-2000:])
        self.assertEqual(len(times), len(set(times)), "an OSR epoch sent twice")
        self.assertLess(times[0], WEEK_END - 30, text[-2000:])
        self.assertGreaterEqual(times[-1], WEEK_END + AFTER, text[-2000:])
        # A gap is the service's only where the simulators delivered its epochs on time (the receiver's epoch
        # and the VRX device's record of each second): a busy host that held up a simulator held them up.
        gaps = [(gpstime.to_text(a), b - a) for a, b in zip(times, times[1:]) if b - a > 1 and any(
            not sup.delivered_late(delivered, t, ("receiver", "vrx")) for t in range(int(a) + 1, int(b)))]
        excused = [(gpstime.to_text(a), b - a) for a, b in zip(times, times[1:]) if b - a > 1 and (
            gpstime.to_text(a), b - a) not in gaps]
        self.assertTrue(delivered, "no delivery log")
        self.assertFalse(gaps, "gaps between OSR epochs the simulators delivered on time: %s (gaps after epochs "
                         "delivered late: %s)" % (gaps, excused))
        # The ephemeris log: PRN, ..., toe (column 16), IODE, week (column 18). Ephemerides of the next
        # week (toe 01:00) were the only ones sent before the week end and were stored.
        next_week = {int(e[0]) for e in ephemerides if int(e[18]) == 2156}
        self.assertGreaterEqual(len(next_week), 6, ephemerides)
        self.assertNotIn("refused", text)
        return times

    def test_ublox(self):
        self.check("ublox")

    def test_novatel(self):
        self.check("novatel")


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_week_end_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
