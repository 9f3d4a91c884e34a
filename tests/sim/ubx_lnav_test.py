"""The UBX receiver output decodes with RTKLIB's convbin to the broadcast ephemerides it came from, also
across the GPS week end (the products moved by --time-shift), where subframe 1 carries the week of
transmission and an ephemeris of the next week is sent before the week end."""
import os
import subprocess
import tempfile
import unittest

import sim_test_support as sup
import numpy as np

from gnss_sim import broadcast, gpstime, lnav, receiver, rinex_nav, ubx

sup.require(sup.NAV)


def read_rinex3_gps_nav(path):
    """PRN, toe-week seconds -> the 29 numbers of a RINEX 3 GPS record (independent of our reader)."""
    with open(path) as f:
        lines = f.read().splitlines()
    k = next(i for i, line in enumerate(lines) if "END OF HEADER" in line) + 1
    out = {}
    while k < len(lines):
        if not lines[k].startswith("G"):
            k += 1
            continue
        block = lines[k:k + 8]
        k += 8
        nums = [float(block[0][23 + 19 * j:42 + 19 * j].replace("D", "E")) for j in range(3)]
        for line in block[1:]:
            for j in range(4):
                text = line[4 + 19 * j:23 + 19 * j].strip()
                if text:
                    nums.append(float(text.replace("D", "E")))
        out[(int(block[0][1:3]), nums[11])] = nums
    return out


class UbxThroughConvbin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        convbin = sup.require_tool("convbin")
        cls.nav = rinex_nav.read(sup.NAV)
        cls.tmp = tempfile.TemporaryDirectory()
        start = gpstime.parse("2021-04-28 18:30:00")
        src = receiver.ReceiverSource(cls.nav, "ublox")
        cls.path = os.path.join(cls.tmp.name, "sim.ubx")
        with open(cls.path, "wb") as f:
            for k in range(65):
                f.write(src.frames(start + k))
        cls.sent = {e.prn: e for e in src.visible(start)}
        out = os.path.join(cls.tmp.name, "sim.nav")
        subprocess.run([convbin, "-r", "ubx", "-tr", "2021/04/28", "18:30:00", "-n", out, "-o",
                        os.path.join(cls.tmp.name, "sim.obs"), cls.path], check=True, capture_output=True)
        cls.decoded = read_rinex3_gps_nav(out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_visible_satellite_decodes_to_its_broadcast_record(self):
        self.assertGreaterEqual(len(self.sent), 6)
        for prn, e in self.sent.items():
            with self.subTest(prn=prn):
                d = self.decoded.get((prn, e.toe))
                self.assertIsNotNone(d, "PRN %d toe %g not decoded" % (prn, e.toe))
                # af0 af1 af2 | IODE crs dn M0 | cuc e cus sqrtA | toe cic OMEGA0 cis | i0 crc omega OMEGAdot |
                # idot codes week flag | ura health tgd iodc
                expect = [e.af0, e.af1, e.af2, e.iode, e.crs, e.deltan, e.m0, e.cuc, e.e, e.cus, e.sqrta, e.toe,
                          e.cic, e.omega0, e.cis, e.i0, e.crc, e.omega, e.omegadot, e.idot, e.l2codes, e.week,
                          e.l2pflag, e.ura, e.health, e.tgd, e.iodc]
                for k, (a, b) in enumerate(zip(d, expect)):
                    self.assertAlmostEqual(a, b, delta=abs(b) * 1e-9 + 1e-15, msg="field %d" % k)

    def test_frames_have_good_checksums_and_sizes(self):
        with open(self.path, "rb") as f:
            data = f.read()
        k, count = 0, {}
        while k < len(data):
            self.assertEqual(data[k:k + 2], b"\xb5\x62")
            n = int.from_bytes(data[k + 4:k + 6], "little")
            self.assertEqual(ubx.checksum(data[k + 2:k + 6 + n]), data[k + 6 + n:k + 8 + n])
            key = (data[k + 2], data[k + 3])
            count[key] = count.get(key, 0) + 1
            k += 8 + n
        self.assertEqual(count[(0x01, 0x20)], 65)   # NAV-TIMEGPS
        self.assertEqual(count[(0x01, 0x01)], 65)   # NAV-POSECEF
        # Subframes 1-3 of each visible satellite at 0 s, 30 s and 60 s (more when an ephemeris changes).
        self.assertGreaterEqual(count[(0x02, 0x13)], 3 * 3 * len(self.sent))


# Moves 2021-04-28 19:00 GPST, inside the products, to the week end 2021-05-02 00:00 (week 2156).
SHIFT = 277200
WEEK_END = gpstime.from_week_tow(2156, 0)


def subframes(data):
    """[(time of the NAV-TIMEGPS before it, PRN, ten 30-bit words)] of every RXM-SFRBX in data."""
    k, now, out = 0, None, []
    while k < len(data):
        n = int.from_bytes(data[k + 4:k + 6], "little")
        payload = data[k + 6:k + 6 + n]
        if data[k + 2:k + 4] == b"\x01\x20":
            now = gpstime.from_week_tow(int.from_bytes(payload[8:10], "little", signed=True),
                                        int.from_bytes(payload[0:4], "little") / 1000.0)
        elif data[k + 2:k + 4] == b"\x02\x13":
            words = [int.from_bytes(payload[8 + 4 * j:12 + 4 * j], "little") for j in range(payload[4])]
            out.append((now, payload[1], words))
        k += 8 + n
    return out


def field(words, first_bit, width):
    """Bits first_bit.. of a subframe numbered 1..300 as in IS-GPS-200 (30-bit words)."""
    value = 0
    for b in range(first_bit - 1, first_bit - 1 + width):
        value = (value << 1) | (words[b // 30] >> (29 - b % 30)) & 1
    return value


class AcrossTheWeekEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        convbin = sup.require_tool("convbin")
        cls.nav = rinex_nav.shifted(rinex_nav.read(sup.NAV), SHIFT)
        cls.tmp = tempfile.TemporaryDirectory()
        start = WEEK_END - 120
        src = receiver.ReceiverSource(cls.nav, "ublox")
        path = os.path.join(cls.tmp.name, "sim.ubx")
        cls.sent = {}
        with open(path, "wb") as f:
            for k in range(240):
                f.write(src.frames(start + k))
                for e in src.visible(start + k):
                    cls.sent[(e.prn, e.week, e.toe)] = e
        with open(path, "rb") as f:
            cls.data = f.read()
        out = os.path.join(cls.tmp.name, "sim.nav")
        subprocess.run([convbin, "-r", "ubx", "-tr", "2021/05/01", "23:58:00", "-n", out, "-o",
                        os.path.join(cls.tmp.name, "sim.obs"), path], check=True, capture_output=True)
        cls.decoded = read_rinex3_gps_nav(out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_shift_keeps_every_orbit_and_clock(self):
        plain = rinex_nav.read(sup.NAV)
        for a, b in zip(plain.ephemerides, self.nav.ephemerides):
            self.assertEqual(b.toe % 16, 0)
            for dt in (-7200.0, 0.0, 7200.0):
                t = a.toe_abs + dt
                # OMEGA0 kept at the broadcast resolution: 2^-32 semicircles of the orbit's radius.
                self.assertLess(float(np.linalg.norm(broadcast.position(a, t) - broadcast.position(b, t + SHIFT))),
                                0.03)
                self.assertEqual(broadcast.clock(a, t), broadcast.clock(b, t + SHIFT))

    def test_subframe_one_carries_the_week_of_transmission(self):
        sent_at, ahead = {}, 0
        for now, prn, words in subframes(self.data):
            kind = field(words, 50, 3)
            if kind == 1:
                # The subframe's start from its HOW (the next subframe's start, less 6 s) and its week
                # number, in the 1024-week cycle of the receiver's time: sent at most 48 s before it.
                week_now, _ = gpstime.week_tow(now)
                week = week_now - (week_now - field(words, 61, 10)) % 1024
                sent_at[prn] = gpstime.from_week_tow(week, field(words, 31, 17) * 6 - 6)
                self.assertTrue(0 <= now - sent_at[prn] <= 48, "PRN %d sent at %s, received at %s"
                                % (prn, gpstime.to_text(sent_at[prn]), gpstime.to_text(now)))
            elif kind == 2:
                # The week of toe by IS-GPS-200's rule: the toe within half a week of the transmission.
                toe = field(words, 271, 16) * 16.0
                sent = sent_at[prn]
                week = gpstime.week_tow(sent - toe + gpstime.WEEK_SECONDS / 2)[0]
                self.assertIn((prn, week, toe), self.sent)
                ahead += sent < WEEK_END and week == 2156
        self.assertGreater(ahead, 0, "no ephemeris of the next week sent before the week end")

    def test_convbin_takes_the_week_of_toe(self):
        next_week = [e for e in self.sent.values() if e.week == 2156 and e.ttr_abs < WEEK_END]
        self.assertGreaterEqual(len(next_week), 6)
        for (prn, week, toe), e in self.sent.items():
            with self.subTest(prn=prn, week=week, toe=toe):
                d = self.decoded.get((prn, toe))
                self.assertIsNotNone(d, "PRN %d toe %g not decoded" % (prn, toe))
                self.assertEqual(d[21], week)
                self.assertAlmostEqual(d[13], e.omega0, delta=abs(e.omega0) * 1e-11)  # 12 digits printed


class Parity(unittest.TestCase):
    def test_words_carry_the_parity_of_is_gps_200(self):
        nav = rinex_nav.read(sup.NAV)
        for words in lnav.encode(nav.ephemerides[0], gpstime.parse("2021-04-28 18:30:00")):
            self.assertEqual(words[0] >> 22, 0x8B)
            d29 = d30 = 0
            for w in words:
                self.assertTrue(lnav.check_word(w, d29, d30))
                d29, d30 = (w >> 1) & 1, w & 1
            self.assertEqual(words[1] & 3, 0)
            self.assertEqual(words[9] & 3, 0)

    def test_parity_of_a_known_word(self):
        # A telemetry word (preamble 0x8B, zero message) after a word ending in 00 has parity 0x0D...
        # computed by hand from the parity equations: d1..d8 = 10001011.
        word = lnav.parity(0x8B0000, 0, 0)
        bits = [int(b) for b in "100010110000000000000000"]
        eqs = [(1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23), (2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24),
               (1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22), (2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23),
               (1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24), (3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24)]
        expect = 0
        for eq in eqs:
            expect = (expect << 1) | (sum(bits[b - 1] for b in eq) & 1)
        self.assertEqual(word, expect)


if __name__ == "__main__":
    unittest.main()
