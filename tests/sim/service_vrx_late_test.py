"""A VRX device that comes up after the service, end to end: the service starts in VRX-only mode (-s m)
against the receiver simulator while nothing listens on the VRX port, runs 20 s without corrections,
and the rover gets 1075 frames within 12 s of the VRX server's listening; the re-open is said once the
device's frames span 2 s. The run takes a loopback address of its own. About 40 s of wall time. Usage: service_vrx_late_test.py <corvane executable>."""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli
from service_links_test import msm_epochs

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
LATE_S = 20.0   # seconds between the service's start and the VRX server's
LIMIT_S = 12.0  # frames due within this long after the VRX server listens: the longest pause
                # between tries (10 s) and the first epoch


def start_sims(address, anchor, args):
    p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                          "--start", START, "--anchor-unix", repr(anchor), "--run-for", "120", *args],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    sup.wait_listening(p, 1, address)
    return p


def stop_sims(p):
    p.send_signal(signal.SIGINT)
    p.communicate(timeout=30)


class LateVrx(unittest.TestCase):
    def test_frames_within_10_s_of_a_vrx_device_listening_20_s_late(self):
        address = cli.own_address()
        anchor = time.time()
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "rover.bin")
            os.mkdir(os.path.join(tmp, "log"))
            receiver = start_sims(address, anchor, ["--receiver", "ublox", "--receiver-port", "5555", "--vrx-port",
                                                    "-1", "--record", record])
            vrx = None
            service = None
            try:
                service = subprocess.Popen(
                    [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:%s:7777" % address, "-s", "m", "-P",
                     POSITION, "-R", "NOV850          NONE", "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"),
                     "-p", os.path.join(tmp, "log")],
                    cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                time.sleep(LATE_S)
                self.assertIsNone(service.poll(), "the service ended without its VRX device")
                self.assertEqual([n for n, _ in msm_epochs(record) if n == 1075], [])
                vrx = start_sims(address, anchor, ["--receiver", "none", "--vrx-port", "7777"])
                listening = time.monotonic()
                end = listening + LIMIT_S + 5
                while time.monotonic() < end and not any(n == 1075 for n, _ in msm_epochs(record)):
                    time.sleep(0.1)
                first = time.monotonic()
                # A few epochs more: the link counts as back once the device's frames span 2 s.
                while time.monotonic() < first + 8 and sum(n == 1075 for n, _ in msm_epochs(record)) < 4:
                    time.sleep(0.1)
            finally:
                if service is not None and service.poll() is None:
                    service.send_signal(signal.SIGINT)
                out, err = service.communicate(timeout=60) if service is not None else ("", "")
                if vrx is not None:
                    stop_sims(vrx)
                stop_sims(receiver)
            self.assertEqual(service.returncode, 0, err[-2000:])
            self.assertIn("VRX SSR        : tcp:%s:7777 enabled (not connected yet)" % address, out)
            self.assertTrue(any(n == 1075 for n, _ in msm_epochs(record)), out[-2000:] + err[-2000:])
            sys.stderr.write("first 1075 %.1f s after the VRX device listened\n" % (first - listening))
            self.assertLessEqual(first - listening, LIMIT_S)
            self.assertEqual(err.count("NanoRTCM3:: device link re-opened"), 1, err[-2000:])
            self.assertIn("corvane::main: vrx stopped", out)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_vrx_late_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
