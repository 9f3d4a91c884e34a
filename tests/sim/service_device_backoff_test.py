"""A VRX device that accepts the connection and closes it at once, or sends a byte or garbage first, end
to end: three runs of the service in VRX-only mode (-s m), side by side, each on a loopback address of
its own against its own receiver simulator, for 60 s while a listener of the test on its VRX port (7777)
accepts every connection, sends what its peer sends (nothing, one byte, 400 bytes of garbage without a
frame's start) and closes it. None of those sessions delivered: the service must back off (pauses
doubling from 1 s to 10 s: about nine connections in a minute), not re-open every second, and say the
trouble once: at most 12 connections and at most 12 console lines about the VRX link, a byte or garbage
before the close no more lines than a close at once. One real-time run of about 70 s. Usage: service_device_backoff_test.py <corvane executable>."""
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
# What each peer sends before it closes: nothing, one byte (an RTCM 3 preamble), and garbage in which no
# frame starts (every byte below the preamble 0xD3 = 211).
PEERS = [("closes at once", b""), ("sends one byte and closes", b"\xd3"),
         ("sends garbage and closes", bytes((i * 37) % 211 for i in range(400)))]


class ClosingListener:
    """Accepts every connection on (address, port), sends `sends` and closes it; the host's monotonic
    time of every accept."""

    def __init__(self, address, port, sends):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.sends = sends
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
            try:
                if self.sends:
                    conn.sendall(self.sends)
            except OSError:
                pass
            conn.close()

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        self.sock.close()


class Run:
    """The service in VRX-only mode on an address of its own: the receiver simulator, the listener on
    the VRX port, the service."""

    def __init__(self, tmp, address, sends):
        self.address = address
        os.mkdir(os.path.join(tmp, "log"))
        self.receiver = subprocess.Popen(
            [sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address, "--start", START,
             "--anchor-unix", repr(time.time()), "--run-for", "150", "--receiver", "ublox", "--receiver-port",
             "5555", "--vrx-port", "-1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.vrx = None
        self.service = None
        self.out = self.err = ""
        try:
            sup.wait_listening(self.receiver, 1, address)
            self.vrx = ClosingListener(address, 7777, sends)  # the service's fixed VRX port, on its address
            self.vrx_name = "%s:%d" % (address, self.vrx.port)
            self.service = subprocess.Popen(
                [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:" + self.vrx_name, "-s", "m", "-P",
                 POSITION, "-R", "NOV850          NONE", "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"),
                 "-p", os.path.join(tmp, "log")],
                cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        except BaseException:
            self.finish()
            raise
        self.started = time.monotonic()

    def finish(self):
        """Stops the service, the listener and the simulator; the service's output is kept."""
        if self.service is not None:
            if self.service.poll() is None:
                self.service.send_signal(signal.SIGINT)
            self.out, self.err = self.service.communicate(timeout=60)
        if self.vrx is not None:
            self.vrx.stop()
        self.receiver.send_signal(signal.SIGINT)
        self.receiver.communicate(timeout=30)


class DeviceBackoff(unittest.TestCase):
    def test_vrx_devices_that_close_before_they_deliver_are_backed_off_and_said_once(self):
        addresses = []
        while len(addresses) < len(PEERS):
            address = cli.own_address()
            if address not in addresses:
                addresses.append(address)
        with tempfile.TemporaryDirectory() as tmp:
            runs = []
            try:
                for (what, sends), address in zip(PEERS, addresses):
                    folder = os.path.join(tmp, address)
                    os.mkdir(folder)
                    runs.append(Run(folder, address, sends))
                end = max(r.started for r in runs) + RUN_S
                while time.monotonic() < end and all(r.service.poll() is None for r in runs):
                    time.sleep(0.2)
                ended = [what for (what, _), r in zip(PEERS, runs) if r.service.poll() is not None]
                self.assertEqual(ended, [], "services that ended while their VRX device closed")
            finally:
                for r in runs:
                    r.finish()
            said = {}
            for (what, _), r in zip(PEERS, runs):
                with self.subTest(peer=what):
                    said[what] = self.check(what, r)
            # A byte or garbage before the close makes no line more than a close at once.
            for what, _ in PEERS[1:]:
                self.assertLessEqual(said.get(what, 0), said.get(PEERS[0][0], MAX_LINES), what)

    def check(self, what, run):
        """Judges one run; the number of its lines about the VRX link."""
        self.assertEqual(run.service.returncode, 0, run.err[-2000:])
        accepted = [t for t in run.vrx.accepted if t < run.started + RUN_S]
        # Lines about the VRX link, in both streams: the reader's, the start's, and the TCP stream's on
        # its port (the banner aside).
        lines = [line for line in (run.out + run.err).splitlines()
                 if line.startswith(("NanoRTCM3::", "VRX Stream device", "VRX device"))
                 or run.vrx_name in line and not line.startswith("VRX SSR")]
        gaps = [b - a for a, b in zip(accepted, accepted[1:])]
        sys.stderr.write("%s: %d connections in %.0f s, pauses %s; %d lines:\n%s\n" % (
            what, len(accepted), RUN_S, " ".join("%.1f" % g for g in gaps), len(lines), "\n".join(lines)))
        self.assertLessEqual(len(accepted), MAX_CONNECTIONS)
        self.assertLessEqual(len(lines), MAX_LINES, "\n".join(lines))
        # The tries go on, their pauses growing to the longest (a loaded machine only lengthens them).
        self.assertGreaterEqual(len(accepted), 5)
        self.assertGreaterEqual(gaps[-1], LONGEST_PAUSE_S - 0.5)
        self.assertEqual(run.err.count("NanoRTCM3:: device link lost"), 1, run.err[-3000:])
        self.assertNotIn("NanoRTCM3:: device link re-opened", run.err)
        return len(lines)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_device_backoff_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main(verbosity=2)
