"""The service against the simulators at ten times real speed, with floods on the VRX link: 100,000 frames
of RTCM 3 message 4090 (800 kB, a message the service does not implement) and one past TRIVE message
sent 20,000 times grow the console by at most 200 kB against a run without them (each kind of line at
most once a minute, with the count of those held back), and the epochs after them are solved. The two
runs at once, each on a loopback address of its own.
Usage: service_correction_flood_test.py <path of the corvane executable>."""
import concurrent.futures
import os
import re
import sys
import unittest

import sim_test_support as sup
from gnss_sim import gpstime, inject, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
SSRG_EPOCH = 8       # VRX epoch index of the 4090 frames
SSRG_FRAMES = 100000
LATE_EPOCH = 14      # VRX epoch index of the past TRIVE message
LATE_COPIES = 20000
WANT_EPOCHS = 45     # OSR epochs written before the run stops
AFTER_EPOCHS = 10    # of them at least this many after the floods
FLOODS = ["rtcm4090,at=%d,repeat=%d" % (SSRG_EPOCH, SSRG_FRAMES),
          "trivemsg,at=%d,dt=-30,repeat=%d" % (LATE_EPOCH, LATE_COPIES)]
SSRG = "Geo++ SSRG message -- not implemented"
MISSING = "NanoRTCM3::parseTypeTRIVE4055:: message missing"


def run_service(injections):
    args = ["--run-for", "60", "--speed", "10", "--start", START]
    for text in injections:
        args += ["--inject", text]
    return sup.run_service_against_sims(CORVANE, "ublox", args,
                                        lambda data: len(sup.epoch_times(data)) >= WANT_EPOCHS, 45, POSITION)


def said(text, kind):
    """(lines of the kind written, the lines its count lines say were held back)."""
    shown = len(re.findall(r"^%s(?!.*\.\.\. repeated)" % re.escape(kind), text, re.M))
    counts = re.findall(r"^%s \.\.\. repeated (\d+) times in [\d.]+ s, not shown$" % re.escape(kind), text, re.M)
    return shown, sum(int(n) for n in counts)


class ServiceWithFloodsOnTheVrxLink(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            cls.base, cls.flooded = pool.map(run_service, [[], FLOODS])

    def check_run(self, run):
        shown = run.console.decode(errors="replace")
        self.assertTrue(run.running, "the service ended by itself:\n" + shown[-3000:])
        self.assertNotIn("runtime error", shown)
        self.assertEqual(run.returncode, 0, shown[-3000:])
        return shown

    def test_the_floods_grow_the_console_by_at_most_200_kb(self):
        self.check_run(self.base)
        text = self.check_run(self.flooded)
        growth = len(self.flooded.console) - len(self.base.console)
        self.assertLessEqual(growth, 200000, text[-3000:])
        # Each flood's own line is kept, and the lines held back are counted: every 4090 frame, and
        # every copy of the past message after the first (which starts an epoch of its own).
        shown, held = said(text, SSRG)
        self.assertGreaterEqual(shown, 1, text[-3000:])
        self.assertEqual(shown + held, SSRG_FRAMES, text[-3000:])
        shown, held = said(text, MISSING)
        self.assertGreaterEqual(shown, 1, text[-3000:])
        self.assertGreaterEqual(shown + held, LATE_COPIES - 1, text[-3000:])

    def test_solving_goes_on_after_the_floods(self):
        text = self.check_run(self.flooded)
        _, tow = gpstime.week_tow(gpstime.parse(START))
        after = [t for t in sup.epoch_times(self.flooded.record) if t > (tow + LATE_EPOCH + 2) * 1000]
        self.assertGreaterEqual(len(after), AFTER_EPOCHS, text[-3000:])
        self.assertEqual(after, sorted(set(after)))


class VrxInjections(unittest.TestCase):
    def test_a_4090_frame_and_the_first_message_of_an_epoch(self):
        ssrg = inject.vrx_frame(inject.parse("rtcm4090,repeat=3"), lambda t: None, 0)
        self.assertEqual(len(ssrg), 8)
        frames, bad = rtcm3.split_frames(ssrg)
        self.assertEqual((bad, (frames[0][3] << 4) | (frames[0][4] >> 4)), (0, 4090))
        epoch = rtcm3.frame(b"\xfd\x70\x01") + rtcm3.frame(b"\xfd\x70\x02")
        asked = []
        first = inject.vrx_frame(inject.parse("trivemsg,dt=-30"), lambda t: asked.append(t) or epoch, 1000)
        self.assertEqual((first, asked), (rtcm3.frame(b"\xfd\x70\x01"), [970]))
        self.assertEqual(inject.vrx_frame(inject.parse("trive,dt=5"), lambda t: epoch, 1000), epoch)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_correction_flood_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
