"""The service against the simulators (VRX only, receiver on its fixed port): the OSR frames it writes
back to the receiver match the precise products the TRIVE stream was made from (check_osr.py), and
equal its own osr_rtcm_ log. Usage: service_osr_test.py <path of the corvane executable>."""
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"


def wait_frames(path, count, service, limit=90.0):
    """Waits until the service has written count RTCM 3 frames back (or ended, or limit s passed)."""
    end = time.monotonic() + limit
    while time.monotonic() < end and service.poll() is None:
        if os.path.exists(path):
            with open(path, "rb") as f:
                if len(rtcm3.split_frames(f.read())[0]) >= count:
                    return
        time.sleep(0.2)


class ServiceAgainstSimulators(unittest.TestCase):
    def run_service(self, kind, receiver_args, port):
        # A loopback address of this run: the service's fixed ports on it are shared with no other run.
        address = cli.own_address()
        receiver_args = [a.replace("ADDRESS", address) for a in receiver_args]
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "back.bin")
            os.mkdir(os.path.join(tmp, "log"))
            sims = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--receiver", kind,
                                     "--receiver-port", str(port), "--record", record, "--run-for", "60",
                                     "--address", address],
                                    stdout=subprocess.PIPE, text=True)
            try:
                sup.wait_listening(sims, 2, address)
                service = subprocess.Popen([CORVANE, *receiver_args, "-M", "tcp:%s:7777" % address, "-s", "m",
                                            "-P", POSITION, "-R",
                                            "NOV850          NONE", "-a",
                                            os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p",
                                            os.path.join(tmp, "log"), "-x"],
                                           cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                wait_frames(record, 12, service)
                service.send_signal(signal.SIGINT)
                out, err = service.communicate(timeout=30)
            finally:
                sims.send_signal(signal.SIGINT)
                sims_out = sims.communicate(timeout=30)[0]
            self.assertEqual(service.returncode, 0, err.decode(errors="replace")[-2000:])
            self.assertIn(b"SSR2OSR conversion OK", err)
            check = subprocess.run([sys.executable, os.path.join(sup.TOOLS, "check_osr.py"), record],
                                   capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout[-3000:] + check.stderr)
            checked = int(re.search(r"(\d+) epochs checked", check.stdout).group(1))
            self.assertGreaterEqual(checked, 4)
            logged = glob.glob(os.path.join(tmp, "log", "osr_rtcm_*.bin"))
            self.assertEqual(len(logged), 1)
            with open(record, "rb") as a, open(logged[0], "rb") as b:
                back, own = a.read(), b.read()
            sent, _ = rtcm3.split_frames(back)
            kept, bad = rtcm3.split_frames(own)
            self.assertEqual(bad, 0)
            self.assertGreaterEqual(len(kept), 8)
            self.assertEqual(sent[:len(kept)], kept)
            return back, sims_out

    def test_ublox(self):
        self.run_service("ublox", ["-d", "tcp:ADDRESS:5555"], 5555)

    def test_novatel_gets_its_log_commands(self):
        back, sims_out = self.run_service("novatel", ["-n", "-d", "tcp:ADDRESS:3001"], 3001)
        self.assertTrue(back.startswith(b"log bestposb ontime 1\r\nlog gpsephemb ontime 5\r\n"))
        self.assertIn("[receiver] command: unlog gpsephemb", sims_out)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_osr_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
