"""Operations end to end, in one run of the service against the receiver simulator and the VRX server
(VRX only), on a loopback address of the run's own:
- the rover (a TCP listener on the OSR output port) starts listening 10 s after the service and gets
  frames within 11 s; it drops the connection after 20 frames and listens again 5 s later: within 11 s
  of its return it gets the current epoch's 1005 + 1075 (decoded by convbin, the pseudoranges equal to
  the service's osr_ log, the bytes those of its osr_rtcm_ log), never an epoch from before its return;
  the loss and the re-open are said once each;
- the log folder is removed at 10 s: one line, the folder is back, and the text logs are written
  there afterwards;
- SIGHUP stops the service in order: exit status 0, MAT files written.
Usage: service_ops_test.py <path of the corvane executable>."""
import glob
import os
import re
import shutil
import signal
import socket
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
OSR_PORT = 6001      # a u-blox port of the output table, on the run's own address
LATE_S = 10.0        # the rover starts listening this long after the service
DROP_AFTER = 20      # frames before the rover drops the connection
AWAY_S = 5.0         # the rover stays away this long
BACK_LIMIT_S = 11.0  # the longest pause between tries (10 s) and one epoch


def start_sims(address):
    p = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                          "--receiver", "ublox", "--receiver-port", "5555", "--vrx-port", "7777",
                          "--start", START, "--run-for", "180"], stdout=subprocess.PIPE, text=True)
    seen = 0
    while seen < 2:
        line = p.stdout.readline()
        if not line:
            raise AssertionError("the simulators ended early")
        if re.match(r"\[\w+\] listening on %s:\d+" % re.escape(address), line):
            seen += 1
    return p


class Rover:
    """A TCP listener that takes the service's frames, with the time each chunk came."""

    def __init__(self, address):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind((address, OSR_PORT))
        self.server.listen(1)
        self.server.settimeout(0.2)
        self.conn = None
        self.data = b""

    def frames(self):
        return rtcm3.split_frames(self.data)[0]

    def serve(self, until, service):
        """Accepts and receives until until() is true, the service ended or 30 s passed; the time
        of the first byte (None without one)."""
        first = None
        end = time.monotonic() + 30
        while time.monotonic() < end and service.poll() is None and not until():
            if self.conn is None:
                try:
                    self.conn, _ = self.server.accept()
                    self.conn.settimeout(0.2)
                except socket.timeout:
                    continue
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                continue
            if chunk and first is None:
                first = time.monotonic()
            self.data += chunk
        return first

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.server.close()


def number_and_epoch(fr):
    r = rtcm3.BitReader(fr[3:-3])
    number = r.get(12)
    if number == 1075:
        r.get(12)
        return number, r.get(30)
    return number, None


class Operations(unittest.TestCase):
    def test_rover_returns_log_folder_returns_sighup_stops(self):
        address = cli.own_address()
        sup.require_tool("convbin")
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            sims = start_sims(address)
            service = rover = None
            try:
                service = subprocess.Popen(
                    [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:%s:7777" % address, "-o",
                     "tcp:%s:%d" % (address, OSR_PORT), "-s", "m", "-P", POSITION, "-R", "NOV850          NONE",
                     "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p", log + "/", "-x", "-z"],
                    cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                started = time.monotonic()
                time.sleep(LATE_S)
                # The rover and the folder's removal at the same moment.
                rover = Rover(address)
                listening = time.monotonic()
                shutil.rmtree(log)
                removed = time.time()
                first = rover.serve(lambda: len(rover.frames()) >= DROP_AFTER, service)
                self.assertIsNotNone(first, "the late rover got nothing")
                sys.stderr.write("late rover served %.1f s after it listened (%.1f s after the start)\n"
                                 % (first - listening, first - started))
                self.assertLessEqual(first - listening, BACK_LIMIT_S)
                self.assertEqual(number_and_epoch(rover.frames()[0])[0], 1005)
                last_before = max(t for n, t in map(number_and_epoch, rover.frames()) if n == 1075)
                rover.close()  # the rover goes away
                time.sleep(AWAY_S)
                rover = Rover(address)
                back = time.monotonic()
                back_wall = time.time()
                first = rover.serve(lambda: sum(number_and_epoch(f)[0] == 1075 for f in rover.frames()) >= 4,
                                    service)
                self.assertIsNotNone(first, "the returning rover got nothing")
                sys.stderr.write("rover served %.1f s after its return\n" % (first - back))
                self.assertLessEqual(first - back, BACK_LIMIT_S)
                received = rover.data
                rover.close()
                rover = None
                self.assertIsNone(service.poll(), "the service ended")
                service.send_signal(signal.SIGHUP)
                out, err = service.communicate(timeout=60)
            finally:
                if rover is not None:
                    rover.close()
                if service is not None and service.poll() is None:
                    service.kill()
                    service.communicate(timeout=30)
                sims.send_signal(signal.SIGINT)
                sims.communicate(timeout=30)
            out = out.decode(errors="replace")
            err = err.decode(errors="replace")

            # Banner, then the stop of SIGHUP in order with the MAT files.
            self.assertIn("OSR Output Port: UBlox, tcp:%s:%d, RTCM3 (not connected yet)\n" % (address, OSR_PORT),
                          out)
            self.assertEqual(service.returncode, 0, err[-2000:])
            self.assertIn("  stopping...\n", out)
            self.assertIn("corvane::main: receiver stopped\n", out)
            # (a MAT file's header alone is 128 bytes; the ephemerides of the run follow it)
            for prefix, least in (("gpsData_", 128), ("ephem_", 129)):
                mats = glob.glob(os.path.join(log, prefix + "*.mat"))
                self.assertEqual(len(mats), 1, os.listdir(log))
                self.assertGreaterEqual(os.path.getsize(mats[0]), least, mats[0])

            # The rover's link: the re-open after the late start and after the return, one loss.
            self.assertEqual(err.count("OSR output:: device link lost"), 1, err[-3000:])
            self.assertEqual(err.count("OSR output:: device link re-opened"), 2, err[-3000:])
            self.assertEqual(out.splitlines().count("connection refused"), 1, out[-3000:])

            # After the return: the epoch's 1005 first, every epoch newer than before the loss and no
            # older than the simulated time at the return (less one epoch).
            got = [number_and_epoch(f) for f in rtcm3.split_frames(received)[0]]
            self.assertEqual(got[0][0], 1005)
            epochs = [t for n, t in got if n == 1075]
            anchor = gpstime.parse(START)
            self.assertGreater(min(epochs), last_before)
            self.assertEqual(epochs, sorted(epochs))
            # the simulators' GPS time began at their first connection, just after the service started
            _, tow_back = gpstime.week_tow(anchor + (back - started))
            self.assertGreaterEqual(min(epochs), int(tow_back * 1000) - 2000)

            # The log folder: said once, back, text logs written after its removal.
            self.assertEqual(err.count("corvane::main: log folder"), 1, err[-3000:])
            self.assertIn("corvane::main: log folder %s/ is gone; made it again" % log, err)
            for prefix in ("osr_", "ssrData_"):
                files = glob.glob(os.path.join(log, prefix + "2*.txt"))
                self.assertEqual(len(files), 1, os.listdir(log))
                self.assertGreater(os.path.getsize(files[0]), 0, files[0])
                self.assertGreater(os.path.getmtime(files[0]), removed)

            # What the rover got after its return is, byte for byte, a stretch of the service's own frame
            # log (the link passes the frames unchanged), and decoded by convbin it equals the osr_ log.
            with open(glob.glob(os.path.join(log, "osr_rtcm_2*.bin"))[0], "rb") as f:
                self.assertIn(received, f.read())
            pos, decoded = sup.decode_with_convbin(received, tmp)
            self.assertLess(max(abs(a - b) for a, b in zip(pos, (-3027298.428, 4103289.187, 3818547.016))), 0.001)
            logged = sup.osr_log(glob.glob(os.path.join(log, "osr_2*.txt"))[0])
            compared, differ = sup.against_osr_log(decoded, logged)
            self.assertEqual(differ, [])
            self.assertGreaterEqual(len(decoded), 3)
            self.assertGreater(compared, 10)


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_ops_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
