"""TRIVE generator: framing, message layout and the size of the corrections from the real products."""
import math
import unittest

import numpy as np

import sim_test_support as sup
from gnss_sim import atmosphere, broadcast, gpstime, rinex_nav, rtcm3, sp3, trive

sup.require(sup.NAV, sup.SP3)


class Framing(unittest.TestCase):
    def test_crc24q_check_value(self):
        self.assertEqual(rtcm3.crc24q(b"123456789"), 0xCDE703)

    def test_crc24q_of_a_real_frame(self):
        with open(sup.SHARED + "/rtcm3/gognss_1005_frame.bin", "rb") as f:
            data = f.read()
        good, bad = rtcm3.split_frames(data)
        self.assertEqual((len(good), bad), (1, 0))

    def test_header_bits_match_the_test_side_packer_layout(self):
        # 4055: number 12, service 4, subtype 4, epoch 20, interval 4, IOD 4 = 48 bits; 4060 has no service id.
        ep = trive.Epoch(tow=345600, interval=1, iod=2)
        p = trive.encode_messages(ep, msg=4055, srv_id=3, subtypes=(trive.SUB_TROP,))[0]
        self.assertEqual(rtcm3.BitReader(p).get(48), (4055 << 36) | (3 << 32) | (5 << 28) | (345600 << 8) | (1 << 4) | 2)
        self.assertEqual(len(p), (48 + 32 * 36 + 7) // 8)
        p = trive.encode_messages(ep, msg=4060, subtypes=(trive.SUB_TROP,))[0]
        self.assertEqual(rtcm3.BitReader(p).get(44), (4060 << 32) | (5 << 28) | (345600 << 8) | (1 << 4) | 2)


class FromProducts(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.nav = rinex_nav.read(sup.NAV)
        cls.orbit = sp3.read(sup.SP3)
        cls.source = trive.CorrectionSource(cls.nav, cls.orbit)
        cls.t0 = gpstime.parse("2021-04-28 18:30:00")

    def test_broadcast_minus_precise_is_metre_level(self):
        diffs = []
        for minute in range(0, 120, 10):
            t = self.t0 + 60 * minute
            for prn in range(1, 33):
                e = rinex_nav.select(self.nav.ephemerides, prn, t)
                p = self.orbit.position(prn, t)
                if e is None or p is None:
                    continue
                diffs.append(np.linalg.norm(broadcast.position(e, t) - p))
        rms = math.sqrt(np.mean(np.square(diffs)))
        self.assertGreater(len(diffs), 200)
        self.assertGreater(rms, 0.2)
        self.assertLess(rms, 3.0)

    def test_epoch_frames_decode_to_small_corrections(self):
        data = self.source.frames(self.t0)
        frames, bad = rtcm3.split_frames(data)
        self.assertEqual(bad, 0)
        self.assertEqual(b"".join(frames), data)
        seen = {}
        for f in frames:
            head, items = trive.decode_message(f[3:-3])
            self.assertEqual((head["msg"], head["epoch"], head["interval"]), (4055, 325800, 1))
            seen.setdefault(head["subtype"], []).extend(items)
        self.assertEqual(sorted(seen), [0, 1, 2, 3, 4, 5, 6])
        self.assertGreaterEqual(len(seen[0]), 8)
        for d in seen[2]:
            e = rinex_nav.select(self.nav.ephemerides, d["prn"], self.t0, 10.0)
            self.assertEqual((d["iode"], d["iodc"]), (e.iode, e.iodc))
            self.assertLess(math.sqrt(d["radial"] ** 2 + d["along"] ** 2 + d["cross"] ** 2), 5.0)
            self.assertLess(abs(d["c0"]), 5.0)
        for d in seen[4]:
            self.assertEqual(sorted(d["stec"]), list(range(1, 33)))
            self.assertTrue(all(0.5 < v < 60 for v in d["stec"].values()))
        for node, zhd, zwd in seen[5]:
            self.assertAlmostEqual(zhd, 2.3, delta=0.05)
            self.assertTrue(0.0 < zwd < 0.5)

    def test_corrected_orbit_lies_on_the_precise_one(self):
        # Applying the corrections the way the service does (broadcast minus the rotated vector) gives
        # back the precise position within the message resolution.
        t = self.t0 + 600
        ep = self.source.epoch(t)
        for s in ep.sats:
            e = rinex_nav.select(self.nav.ephemerides, s.prn, t, 10.0)
            pb, v = broadcast.position(e, t), broadcast.velocity(e, t)
            ea = v / np.linalg.norm(v)
            h = np.cross(pb, v)
            ec = h / np.linalg.norm(h)
            er = np.cross(ea, ec)
            corrected = pb - (er * s.radial + ea * s.along + ec * s.cross)
            self.assertLess(np.linalg.norm(corrected - self.orbit.position(s.prn, t)), 1e-6)
            clock = broadcast.clock(e, t) * broadcast.LIGHT_SPEED + s.c0
            self.assertAlmostEqual(clock, self.orbit.clock(s.prn, t) * broadcast.LIGHT_SPEED, delta=1e-6)

    def test_no_frame_outside_the_products(self):
        self.assertEqual(self.source.frames(self.orbit.epochs[-1] + 10), b"")


class BroadcastOnly(unittest.TestCase):
    def test_zero_orbit_and_clock_corrections_wherever_the_ephemerides_reach(self):
        source = trive.CorrectionSource(rinex_nav.read(sup.NAV), None)
        for hour in (18, 21, 23):
            t = gpstime.parse("2021-04-28 %02d:00:00" % hour)
            ep = source.epoch(t)
            self.assertGreaterEqual(len(ep.sats), 8)
            for s in ep.sats:
                self.assertEqual((s.radial, s.along, s.cross, s.c0), (0.0, 0.0, 0.0, 0.0))
                self.assertEqual(len(s.stec), 32)
        self.assertIsNone(source.epoch(gpstime.parse("2021-04-28 12:00:00")))


class Models(unittest.TestCase):
    def test_klobuchar_night_floor_and_zenith_scale(self):
        alpha, beta = [1e-8, 0, 0, 0], [72000, 0, 0, 0]
        # At night the model gives 5 ns times the obliquity factor, 1.0 at the zenith... (F(0.5) = 1.000432).
        d = atmosphere.klobuchar(alpha, beta, 0.0, 0.0, math.pi / 2, 0.0, 0.0)
        self.assertAlmostEqual(d, 5e-9 * (1 + 16 * 0.03 ** 3) * atmosphere.LIGHT_SPEED, places=9)
        # At 14 h local time the cosine term peaks: 5 ns + amplitude.
        d = atmosphere.klobuchar(alpha, beta, 0.0, 0.0, math.pi / 2, 0.0, 50400.0)
        self.assertAlmostEqual(d, (5e-9 + 1e-8) * (1 + 16 * 0.03 ** 3) * atmosphere.LIGHT_SPEED, places=9)

    def test_saastamoinen_sea_level(self):
        zhd, zwd = atmosphere.saastamoinen_zenith(45.0, 0.0)
        self.assertAlmostEqual(zhd, 2.3070, delta=0.002)
        self.assertTrue(0.05 < zwd < 0.3)


if __name__ == "__main__":
    unittest.main()
