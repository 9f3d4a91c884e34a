"""The service against the simulators at ten times real speed, with NMEA sentences between the
receiver's frames: 150,000 sentences with a wrong checksum on the u-blox link grow the console by at
most 100 kB against a run without them (each kind of error line at most once a second, with its
count), and GSA and GRS sentences whose hexadecimal fields hold 16 digits, on the u-blox and the
NovAtel link, leave the sanitizer build running without a runtime error. In every run the epochs
after the sentences are solved. Each run takes a loopback address of its own.
Usage: service_receiver_lines_test.py <path of the corvane executable>."""
import os
import re
import sys
import unittest

import sim_test_support as sup
from gnss_sim import gpstime

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
FAULT_EPOCH = 5      # epoch index of the sentences
WANT_EPOCHS = 25     # OSR epochs written before the run stops
AFTER_EPOCHS = 10    # of them at least this many after the sentences


class ServiceWithNmeaBetweenFrames(unittest.TestCase):
    def run_service(self, kind, fault):
        """(OSR epoch times, console bytes) of a run whose receiver sends fault at FAULT_EPOCH."""
        run = sup.run_service_against_sims(
            CORVANE, kind, ["--run-for", "40", "--speed", "10", "--start", START,
                            "--fault", "%d,%s" % (FAULT_EPOCH, fault)],
            lambda data: len(sup.epoch_times(data)) >= WANT_EPOCHS, 30, POSITION)
        shown = run.console.decode(errors="replace")
        self.assertTrue(run.running, "the service ended by itself:\n" + shown[-3000:])
        self.assertNotIn("runtime error", shown)
        self.assertEqual(run.returncode, 0, shown[-3000:])
        times = sup.epoch_times(run.record)
        # The epochs after the sentences are solved.
        _, tow = gpstime.week_tow(gpstime.parse(START))
        after = [t for t in times if t > (tow + FAULT_EPOCH) * 1000]
        self.assertGreaterEqual(len(after), AFTER_EPOCHS, shown[-3000:])
        return times, run.console

    def test_bad_sentences_grow_the_console_by_at_most_100_kb(self):
        _, base = self.run_service("ublox", "nmea-16-digit,50")
        _, flooded = self.run_service("ublox", "bad-nmea,150000")
        text = flooded.decode(errors="replace")
        growth = len(flooded) - len(base)
        self.assertLessEqual(growth, 100000, text[-3000:])
        # The error's own line is kept, and the sentences held back are counted.
        self.assertIn("Checksum Error : expected: 0x56, received: 0x0\n", text)
        counts = re.findall(r"^Checksum Error \.\.\. repeated (\d+) times in [\d.]+ s, not shown$", text, re.M)
        shown = len(re.findall(r"^Checksum Error : expected: 0x56, received: 0x0$", text, re.M))
        self.assertEqual(sum(int(n) for n in counts) + shown, 150000, text[-3000:])

    def test_sixteen_digit_sentences_on_the_novatel_link(self):
        self.run_service("novatel", "nmea-16-digit,50")


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_receiver_lines_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
