"""A VRX device that accepts the connection and closes it at once, end to end: the service runs in
VRX-only mode (-s m) against the receiver simulator for 60 s while a listener of the test on the VRX
port (7777) accepts every connection and closes it at once. The service must back off (pauses doubling from
1 s to 10 s: about nine connections in a minute), not re-open every second, and say the trouble once:
at most 12 connections and at most 12 console lines about the VRX link. One real-time run of about
70 s on a loopback address of its own. Usage: service_device_backoff_test.py <corvane executable>."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
RUN_S = 60.0        # seconds the service runs against the closing listener
MAX_CONNECTIONS = 12
MAX_LINES = 12
LONGEST_PAUSE_S = 10.0


class ClosingListener:
    """Accepts every connection on (address, port) and closes it at once; the host's monotonic time of
    every accept."""

    def __init__(self, address, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.accepted.append(time.monotonic())
            conn.close()

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class DeviceBackoff(unittest.TestCase):
    def test_a_vrx_device_that_accepts_and_closes_at_once_is_backed_off_and_said_once(self):
        address = cli.own_address()
        anchor = time.time()
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "log"))
            receiver = subprocess.Popen(
                [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address, "--start", START,
                 "--anchor-unix", repr(anchor), "--run-for", "150", "--receiver", "ublox", "--receiver-port",
                 "5555", "--vrx-port", "-1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            sup.wait_listening(receiver, 1, address)
            vrx = ClosingListener(address, 7777)  # the service's fixed VRX port, on the run's own address
            vrx_name = "%s:%d" % (address, vrx.port)
            service = None
            try:
                started = time.monotonic()
                service = subprocess.Popen(
                    [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:" + vrx_name, "-s", "m", "-P", POSITION,
                     "-R", "NOV850          NONE", "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p",
                     os.path.join(tmp, "log")],
                    cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                while time.monotonic() < started + RUN_S and service.poll() is None:
                    time.sleep(0.2)
                accepted = [t for t in vrx.accepted if t < started + RUN_S]
                self.assertIsNone(service.poll(), "the service ended while its VRX device closed at once")
            finally:
                if service is not None and service.poll() is None:
                    service.send_signal(signal.SIGINT)
                out, err = service.communicate(timeout=60) if service is not None else ("", "")
                vrx.stop()
                receiver.send_signal(signal.SIGINT)
                receiver.communicate(timeout=30)
            self.assertEqual(service.returncode, 0, err[-2000:])
            # Lines about the VRX link, in both streams: the reader's, the start's, and the TCP stream's
            # on its port (the banner aside).
            lines = [line for line in (out + err).splitlines()
                     if line.startswith(("NanoRTCM3::", "VRX Stream device", "VRX device"))
                     or vrx_name in line and not line.startswith("VRX SSR")]
            gaps = [b - a for a, b in zip(accepted, accepted[1:])]
            sys.stderr.write("%d connections in %.0f s, pauses %s; %d lines:\n%s\n" % (
                len(accepted), RUN_S, " ".join("%.1f" % g for g in gaps), len(lines), "\n".join(lines)))
            self.assertLessEqual(len(accepted), MAX_CONNECTIONS)
            self.assertLessEqual(len(lines), MAX_LINES, "\n".join(lines))
            # The tries go on, their pauses growing to the longest (a loaded machine only lengthens them).
            self.assertGreaterEqual(len(accepted), 5)
            self.assertGreaterEqual(gaps[-1], LONGEST_PAUSE_S - 0.5)
            self.assertEqual(err.count("NanoRTCM3:: device link lost"), 1, err[-3000:])
            self.assertNotIn("NanoRTCM3:: device link re-opened", err)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_device_backoff_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
