"""The UBX receiver output decodes with RTKLIB's convbin to the broadcast ephemerides it came from."""
import os
import subprocess
import tempfile
import unittest

import sim_test_support as sup
from gnss_sim import gpstime, lnav, receiver, rinex_nav, ubx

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
