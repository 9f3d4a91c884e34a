"""Links that come back, end to end: the service runs against the receiver simulator and the VRX
server (VRX only); both are killed, restarted 20 s later with the same GPS time, and the rover gets
valid 1005/1075 frames again within 10 s of their return (plus the one-second epoch that has to come
first), none of an epoch from before the return. Each run takes a loopback address of its own, so it
never collides with another run. Usage: service_links_test.py <path of the corvane executable>."""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, gpstime, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
DOWN_S = 20.0        # seconds the simulators stay away
BACK_LIMIT_S = 11.0  # the longest pause between tries (10 s) and one epoch


def start_sims(address, record, anchor):
    p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                          "--receiver", "ublox", "--receiver-port", "5555", "--vrx-port", "7777",
                          "--start", START, "--anchor-unix", repr(anchor), "--record", record,
                          "--run-for", "240"], stdout=subprocess.PIPE, text=True)
    seen = 0
    while seen < 2:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("the simulators ended early")
        if re.match(r"\[\w+\] listening on %s:\d+" % re.escape(address), line):
            seen += 1
    return p


def msm_epochs(path):
    """(message number, GPS ms of week) of every 1005 (epoch None) and 1075 frame written back."""
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        frames, _ = rtcm3.split_frames(f.read())
    found = []
    for fr in frames:
        r = rtcm3.BitReader(fr[3:-3])
        number = r.get(12)
        if number == 1075:
            r.get(12)
            found.append((number, r.get(30)))
        elif number == 1005:
            found.append((number, None))
    return found


def wait_for(predicate, limit, service):
    end = time.monotonic() + limit
    while time.monotonic() < end and service.poll() is None:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class LinksComeBack(unittest.TestCase):
    def test_receiver_and_vrx_return_after_20_s(self):
        address = cli.own_address()
        with tempfile.TemporaryDirectory() as tmp:
            before = os.path.join(tmp, "before.bin")
            after = os.path.join(tmp, "after.bin")
            os.mkdir(os.path.join(tmp, "log"))
            anchor = time.time()
            sims = start_sims(address, before, anchor)
            service = None
            try:
                service = subprocess.Popen(
                    [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:%s:7777" % address, "-s", "m", "-P",
                     POSITION, "-R", "NOV850          NONE", "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"),
                     "-p", os.path.join(tmp, "log")],
                    cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(wait_for(lambda: sum(n == 1075 for n, _ in msm_epochs(before)) >= 4, 90,
                                         service), "no OSR epochs before the loss")
                sims.kill()  # the peers vanish without a word
                sims.communicate(timeout=30)
                last_before = max(t for n, t in msm_epochs(before) if n == 1075)
                time.sleep(DOWN_S)
                self.assertIsNone(service.poll(), "the service ended while its links were down")
                sims = start_sims(address, after, anchor)
                back = time.time()
                came_back = wait_for(lambda: any(n == 1075 for n, _ in msm_epochs(after)), 30, service)
                first = time.time()
                self.assertTrue(came_back, "no OSR epoch after the simulators returned")
                sys.stderr.write("OSR back %.1f s after the simulators returned\n" % (first - back))
                self.assertLessEqual(first - back, BACK_LIMIT_S)
                # A few more epochs for the validity check.
                wait_for(lambda: sum(n == 1075 for n, _ in msm_epochs(after)) >= 6, 30, service)
            finally:
                if service is not None and service.poll() is None:
                    service.send_signal(signal.SIGINT)
                out, err = service.communicate(timeout=60) if service is not None else (b"", b"")
                sims.send_signal(signal.SIGINT)
                sims.communicate(timeout=30)
            err = err.decode(errors="replace")
            self.assertEqual(service.returncode, 0, err[-2000:])
            for who in ("GNSSReceiver", "NanoRTCM3"):
                self.assertEqual(err.count(who + ":: device link lost"), 1, err[-3000:])
                self.assertEqual(err.count(who + ":: device link re-opened"), 1, err[-3000:])
            got = msm_epochs(after)
            self.assertIn(1005, [n for n, _ in got])
            # No frame of an epoch from before the return: every epoch is later than the last one sent
            # before the loss and no earlier than the simulated time at the return, less one epoch.
            _, tow_back = gpstime.week_tow(gpstime.parse(START) + (back - anchor))
            epochs = [t for n, t in got if n == 1075]
            self.assertGreater(min(epochs), last_before)
            self.assertGreaterEqual(min(epochs), int(tow_back * 1000) - 1000)
            self.assertEqual(epochs, sorted(epochs))
            check = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "check_osr.py"), after],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout[-3000:] + check.stderr)
            checked = int(re.search(r"(\d+) epochs checked", check.stdout).group(1))
            self.assertGreaterEqual(checked, 4)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_links_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
