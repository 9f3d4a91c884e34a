"""A rover that stops reading, end to end, in one run of the service against the receiver simulator
and the VRX server (VRX only) at ten times real speed, on a loopback address of the run's own. The
rover is a TCP listener on the OSR output port with a small receive buffer (set before it listens). It
reads for a while, stops reading for 8 s of host time (80 s of simulated time), then reads again:
- beyond what its own receive buffer held when it read again, no 1075 reaches it more than 3 s of
  host time after its epoch was due, and current frames come within 6 s of host time;
- every frame is whole and each 1005 comes with its 1075; the epochs it got are, byte for byte, those
  of the service's own frame log, in one stretch before the stall and one after it (whole epochs
  dropped in between, as many as the service says);
- the stall is said in two lines (its start, and its end with the epochs dropped); the link is never
  taken as lost.
The limits are in host time, which the speed-up does not change: frames kept for the rover while it
did not read would reach it up to 8 s late.
Usage: service_stall_test.py <path of the corvane executable>."""
import array
import fcntl
import glob
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, gpstime, rtcm3

CORVANE = None
POSITION = "[-3027298.428, 4103289.187, 3818547.016]"
START = "2021-04-28 18:30:00"
SPEED = 10.0         # simulated seconds per host second
OSR_PORT = 6001      # a u-blox port of the output table, on the run's own address
HEALTHY_EPOCHS = 20  # epochs the rover reads before it stops
PAUSE_S = 8.0        # host seconds the rover reads nothing
AFTER_S = 4.0        # host seconds it reads afterwards
LATE_LIMIT_S = 3.0   # host seconds from an epoch's due time to its 1075 at the rover
CURRENT_S = 6.0      # host seconds from the return to the first current frame
RCVBUF = 4096        # bytes asked for the rover's receive buffer (the system doubles it): room for the
                     # burst of epochs of the start (the service waits a second for the VRX device)


class Rover:
    """A TCP listener with a small receive buffer that takes the service's frames; each chunk with the
    host time it came."""

    def __init__(self, address):
        self.server = socket.socket()
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RCVBUF)
        self.server.bind((address, OSR_PORT))
        self.server.listen(1)
        self.server.settimeout(0.1)
        self.conn = None
        self.data = b""
        self.chunks = []  # (bytes received up to the end of the chunk, host time)

    def read(self, until, limit_s, service):
        """Accepts and receives until until() is true, limit_s passed or the peer closed."""
        end = time.monotonic() + limit_s
        while time.monotonic() < end and not until():
            if self.conn is None:
                if service.poll() is not None:
                    return
                try:
                    self.conn, _ = self.server.accept()
                    self.conn.settimeout(0.1)
                except socket.timeout:
                    continue
            try:
                chunk = self.conn.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return
            self.data += chunk
            self.chunks.append((len(self.data), time.time()))

    def held(self):
        """Bytes waiting in the rover's receive buffer."""
        n = array.array("i", [0])
        fcntl.ioctl(self.conn.fileno(), termios.FIONREAD, n, True)
        return n[0]

    def arrival(self, end):
        """Host time of the chunk that completed the bytes up to end."""
        return next(t for size, t in self.chunks if size >= end)

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.server.close()


def number_and_ms(frame):
    r = rtcm3.BitReader(frame[3:-3])
    number = r.get(12)
    if number == 1075:
        r.get(12)
        return number, r.get(30)
    return number, None


def epochs_of(data):
    """[(GPS ms of week, offset of the epoch's 1005, offset after its 1075, bytes)] of a stream of whole
    frames; asserts that every frame is whole and that each 1005 is followed by its 1075."""
    out, k, pending = [], 0, None
    while k < len(data):
        assert data[k] == 0xD3, "junk at byte %d" % k
        n = ((data[k + 1] & 0x03) << 8) | data[k + 2]
        frame = data[k:k + 6 + n]
        assert len(frame) == 6 + n and rtcm3.crc24q(frame[:-3]) == int.from_bytes(frame[-3:], "big"), \
            "a cut or bad frame at byte %d" % k
        number, ms = number_and_ms(frame)
        if number == 1005:
            assert pending is None, "a 1005 without its 1075 at byte %d" % pending
            pending = k
        else:
            assert number == 1075 and pending is not None, "a %d without its 1005 at byte %d" % (number, k)
            out.append((ms, pending, k + 6 + n, data[pending:k + 6 + n]))
            pending = None
        k += 6 + n
    assert pending is None, "the stream ends after a 1005"
    return out


class RoverStopsReading(unittest.TestCase):
    def test_no_stale_epoch_after_a_pause(self):
        address = cli.own_address()
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "log")
            os.mkdir(log)
            anchor = time.time()
            sims = subprocess.Popen([sys.executable, os.path.join(sup.TOOLS, "run_sims.py"), "--address", address,
                                     "--receiver", "ublox", "--receiver-port", "5555", "--vrx-port", "7777",
                                     "--start", START, "--speed", repr(SPEED), "--anchor-unix", repr(anchor),
                                     "--run-for", "120", "--delivery-log", os.path.join(tmp, "delivery.log")],
                                    stdout=subprocess.PIPE, text=True)
            service = rover = None
            # The console to files: a pipe nobody reads while the service runs would hold it up.
            console_out = open(os.path.join(tmp, "out.txt"), "wb")
            console_err = open(os.path.join(tmp, "err.txt"), "w+b")
            try:
                sup.wait_listening(sims, 2, address)
                rover = Rover(address)
                service = subprocess.Popen(
                    [CORVANE, "-d", "tcp:%s:5555" % address, "-M", "tcp:%s:7777" % address, "-o",
                     "tcp:%s:%d" % (address, OSR_PORT), "-s", "m", "-P", POSITION, "-R", "NOV850          NONE",
                     "-a", os.path.join(sup.DEMO, "cfgs", "igs14.atx"), "-p", log + "/", "-x"],
                    cwd=tmp, stdout=console_out, stderr=console_err)
                rover.read(lambda: epochs_at_start(rover.data) >= HEALTHY_EPOCHS, 60, service)
                self.assertGreaterEqual(epochs_at_start(rover.data), HEALTHY_EPOCHS, "the rover got too little")
                stopped = len(rover.data)
                time.sleep(PAUSE_S)  # the rover reads nothing
                held = rover.held()
                boundary = len(rover.data) + held
                back = time.time()
                rover.read(lambda: False, AFTER_S, service)
                self.assertIsNone(service.poll(), "the service ended")
                service.send_signal(signal.SIGINT)
                rover.read(lambda: False, 30, service)  # the rest, until the service closes the link
                service.wait(timeout=60)
            finally:
                if rover is not None:
                    rover.close()
                if service is not None and service.poll() is None:
                    service.kill()
                    service.communicate(timeout=30)
                sims.send_signal(signal.SIGINT)
                sims.communicate(timeout=30)
                console_out.close()
                console_err.seek(0)
                err = console_err.read().decode(errors="replace")
                console_err.close()
            self.assertEqual(service.returncode, 0, err[-2000:])

            got = epochs_of(rover.data)
            week, _ = gpstime.week_tow(gpstime.parse(START))
            start = gpstime.parse(START)

            # In host seconds: how late the simulators delivered each receiver epoch (a busy host holds them up).
            delivered = sup.deliveries(os.path.join(tmp, "delivery.log"))

            def late(epoch):
                """Host seconds from the epoch's due time to its 1075 at the rover, less what a busy host held up
                the delivery of its receiver epoch by."""
                ms, _, end, _ = epoch
                t = week * gpstime.WEEK_SECONDS + ms / 1000.0
                due = anchor + (t - start) / SPEED
                return rover.arrival(end) - due - sup.held_up(delivered, t)

            # While the rover reads, frames come at once (after the burst of the start, while the VRX
            # device is being waited for): the due times are right.
            healthy = [late(e) for e in got if e[2] <= stopped]
            sys.stderr.write("healthy: %d epochs, %.3f to %.3f s after their due time\n"
                             % (len(healthy), min(healthy), max(healthy)))
            self.assertGreater(min(healthy), -0.5)
            self.assertLess(max(healthy[-5:]), LATE_LIMIT_S)
            # After the pause: what its buffer held is excused; every epoch beyond it is current.
            after = [e for e in got if e[1] >= boundary]
            self.assertTrue(after, "nothing after the pause\n" + err[-3000:])
            stale = [(e[0], round(late(e), 2)) for e in after if late(e) > LATE_LIMIT_S]
            self.assertEqual(stale, [], "epochs more than %g s late after the pause" % LATE_LIMIT_S)
            first = rover.arrival(after[0][2]) - back
            sys.stderr.write("held %d bytes at the return; first current epoch %.2f s after it; %d epochs after\n"
                             % (held, first, len(after)))
            self.assertLessEqual(first, CURRENT_S)
            self.assertGreaterEqual(len(after), 10)

            # Byte for byte the service's frame log: one stretch before the stall, one after it.
            with open(glob.glob(os.path.join(log, "osr_rtcm_2*.bin"))[0], "rb") as f:
                made = [e[3] for e in epochs_of(f.read())]
            where = [made.index(e[3]) if e[3] in made else -1 for e in got]
            self.assertNotIn(-1, where, "an epoch the service did not make")
            # The pause is the last gap. A rover that could not keep up with the burst of the start
            # on a loaded machine has lost whole epochs there too: each such stall is a gap of its own.
            gaps = [(a, b) for a, b in zip(where, where[1:]) if b != a + 1]
            self.assertTrue(gaps, "no epoch dropped over the pause")
            self.assertGreaterEqual(gaps[-1][1], where[got.index(after[0])], gaps)
            dropped = [b - a - 1 for a, b in gaps]
            self.assertTrue(all(d > 0 for d in dropped), gaps)

            # Two lines for each stall; no loss of the link.
            self.assertEqual(err.count("OSR output:: peer not reading; whole epochs dropped until it reads again\n"),
                             len(gaps), err[-3000:])
            lines = re.findall(r"OSR output:: peer reading again; (\d+) epochs? dropped\n", err)
            self.assertEqual(lines, [str(d) for d in dropped], err[-3000:])
            self.assertNotIn("device link lost", err)


def epochs_at_start(data):
    """How many whole epochs begin a stream still being received."""
    k, count, pending = 0, 0, False
    while k + 6 <= len(data):
        n = ((data[k + 1] & 0x03) << 8) | data[k + 2]
        if k + 6 + n > len(data):
            break
        number = (data[k + 3] << 4) | (data[k + 4] >> 4)
        if number == 1075 and pending:
            count += 1
        pending = number == 1005
        k += 6 + n
    return count


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        raise SystemExit("usage: service_stall_test.py <corvane executable>")
    CORVANE = os.path.abspath(sys.argv.pop(1))
    sup.require(sup.DEMO)
    unittest.main()
