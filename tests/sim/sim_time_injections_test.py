"""The simulators' injections for the time tests: bursts of frames stepping on from each other, receiver
pauses, TRIVE epochs with a raw epoch field, and the simulated arrival times of what the client writes
back (decoded by the UBX, NovAtel and RTCM 3 layouts)."""
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import sim_test_support as sup
from gnss_sim import cli, gpstime, inject, novatel, receiver, rtcm3, trive

sup.require(sup.NAV, sup.SP3)
RUN = os.path.join(sup.TOOLS, "run_sims.py")
T0 = gpstime.parse(cli.DEFAULT_START)
WEEK, TOW = gpstime.week_tow(T0)


def position_times(data):
    """(frame, week or None, seconds of week) of each NAV-TIMEGPS, NAV-POSECEF and BESTPOSB in data."""
    out, k = [], 0
    while k < len(data):
        if data[k:k + 2] == b"\xb5\x62":
            cls, mid, n = struct.unpack("<BBH", data[k + 2:k + 6])
            body = data[k + 6:k + 6 + n]
            if (cls, mid) == (1, 0x20):
                out.append(("timegps", struct.unpack("<h", body[8:10])[0], struct.unpack("<I", body[:4])[0] / 1000))
            elif (cls, mid) == (1, 0x01):
                out.append(("posecef", None, struct.unpack("<I", body[:4])[0] / 1000))
            k += 8 + n
        elif data[k:k + 3] == novatel.SYNC:
            msg_id, n = struct.unpack("<H", data[k + 4:k + 6])[0], struct.unpack("<H", data[k + 8:k + 10])[0]
            week, ms = struct.unpack("<HI", data[k + 14:k + 20])
            if msg_id == novatel.BESTPOS_ID:
                out.append(("bestpos", week, ms / 1000))
            k += novatel.HEADER_LENGTH + n + 4
        else:
            raise AssertionError("no frame at byte %d" % k)
    return out


class Injections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nav = cli.load_nav("test", sup.NAV)

    def epochs(self, kind, texts, count):
        source = receiver.ReceiverSource(self.nav, kind, injections=[inject.parse(t) for t in texts])
        return [source.frames(T0 + k) for k in range(count)]

    def test_bursts_step_on_from_each_other_after_their_epoch(self):
        cases = [
            ("ublox", ["posecef,at=1,dt=-200000,repeat=3,step=1"],
             [("timegps", WEEK, TOW + 1), ("posecef", None, TOW + 1),
              ("posecef", None, TOW - 199999), ("posecef", None, TOW - 199998), ("posecef", None, TOW - 199997)]),
            ("ublox", ["timegps,at=1,dweek=1", "posecef,at=1,repeat=3,step=1"],
             [("timegps", WEEK, TOW + 1), ("posecef", None, TOW + 1), ("timegps", WEEK + 1, TOW + 1),
              ("posecef", None, TOW + 1), ("posecef", None, TOW + 2), ("posecef", None, TOW + 3)]),
            ("novatel", ["bestpos,at=1,dweek=1,repeat=3,step=1"],
             [("bestpos", WEEK, TOW + 1), ("bestpos", WEEK + 1, TOW + 1), ("bestpos", WEEK + 1, TOW + 2),
              ("bestpos", WEEK + 1, TOW + 3)]),
            # Copies of one time (no step) as before, alternating with the epoch's own.
            ("novatel", ["bestpos,at=1,dt=5,repeat=2,alternate=1"],
             [("bestpos", WEEK, TOW + 1), ("bestpos", WEEK, TOW + 6), ("bestpos", WEEK, TOW + 1),
              ("bestpos", WEEK, TOW + 6), ("bestpos", WEEK, TOW + 1)]),
        ]
        for kind, texts, expected in cases:
            with self.subTest(texts=texts):
                frames = self.epochs(kind, texts, 3)
                self.assertEqual(position_times(frames[1]), expected)
                self.assertEqual([f for f, _, _ in position_times(frames[2])],
                                 ["timegps", "posecef"] if kind == "ublox" else ["bestpos"])

    def test_pause_sends_nothing_then_the_real_time(self):
        for kind in ("ublox", "novatel"):
            with self.subTest(kind):
                frames = self.epochs(kind, ["pause,at=2,epochs=3", "pause,at=8,every=4,epochs=1"], 14)
                silent = [k for k, f in enumerate(frames) if not f]
                self.assertEqual(silent, [2, 3, 4, 8, 12])
                for k, f in enumerate(frames):
                    if f:
                        self.assertEqual(position_times(f)[-1][2], TOW + k)

    def test_bad_texts_are_refused(self):
        for text in ("pause,at=3", "pause,at=3,epochs=0", "pause,at=3,epochs=2,dt=5", "posecef,epochs=2",
                     "posecef,epoch=5", "trive,epoch=1048576", "trive,epoch=-1", "trive,step=x"):
            with self.subTest(text):
                with self.assertRaises(ValueError):
                    inject.parse(text)

    def test_trive_epoch_field_and_arrival_times_through_the_servers(self):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "back.bin")
            times = os.path.join(tmp, "back.times")
            p = subprocess.Popen([sys.executable, RUN, "--nav", sup.NAV, "--sp3", sup.SP3, "--speed", "10",
                                  "--run-for", "20", "--receiver-port", "0", "--vrx-port", "0", "--record", record,
                                  "--record-times", times, "--inject", "trive,at=1,epoch=1048575",
                                  "--inject", "trive,at=2,dt=29,repeat=2,step=1"],
                                 stdout=subprocess.PIPE, text=True)
            try:
                ports = {}
                while len(ports) < 2:
                    line = p.stdout.readline()
                    self.assertTrue(line, "the launcher ended early")
                    m = re.match(r"\[(\w+)\] listening on 127\.0\.0\.1:(\d+)", line)
                    if m:
                        ports[m.group(1)] = int(m.group(2))
                v = socket.create_connection(("127.0.0.1", ports["vrx"]))
                r = socket.create_connection(("127.0.0.1", ports["receiver"]))
                v.settimeout(0.05)
                got = b""
                sent = 0
                end = time.monotonic() + 1.0  # ten epochs at speed 10
                while time.monotonic() < end:
                    if sent < 3 and time.monotonic() > end - 1.0 + 0.3 * sent:
                        r.sendall(b"x" * (sent + 1))
                        sent += 1
                    try:
                        got += v.recv(65536)
                    except socket.timeout:
                        continue
                r.close()
                v.close()
            finally:
                p.terminate()
                p.communicate(timeout=10)
            with open(times) as f:
                rows = [line.split() for line in f]
        frames, bad = rtcm3.split_frames(got)
        self.assertEqual(bad, 0)
        epochs = [trive.decode_message(f[3:-3])[0]["epoch"] for f in frames]
        # The epochs in the order sent, each repeated for its messages.
        order = [e for k, e in enumerate(epochs) if k == 0 or e != epochs[k - 1]]
        self.assertEqual(order[:5], [TOW, TOW + 1, 1048575, TOW + 2, TOW + 31])
        self.assertEqual(order[5:7], [TOW + 32, TOW + 3])
        # Each crafted epoch whole: the frames of the epoch it was made of.
        self.assertEqual(epochs.count(1048575), epochs.count(TOW + 1))
        # One line per piece the client wrote: its simulated arrival time and the bytes so far.
        sizes = [int(size) for _, size in rows]
        self.assertEqual(sizes[-1], 6)
        self.assertTrue(set(sizes) <= {1, 3, 6} and sizes == sorted(sizes), sizes)
        arrived = [float(at) - T0 for at, _ in rows]
        self.assertEqual(arrived, sorted(arrived))
        # Stamped with the kernel's time of arrival, the first may lie a few ms before the simulator's
        # anchor, which it takes once its listener is up.
        self.assertTrue(-0.05 <= arrived[0] < arrived[-1] < 15, arrived)


if __name__ == "__main__":
    unittest.main()
