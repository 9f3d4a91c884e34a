#!/usr/bin/python3
"""check_osr.py with --sp3 none (the simulators' zero orbit and clock corrections: the broadcast orbit
and clock are the truth), on OSR frames (1005 and MSM5 1075) made here from the broadcast ephemerides:
- frames of the broadcast truth pass, their code and carrier within centimetres;
- the same frames with one satellite 1 m off fail, and so do they against the precise orbit and clock
  (the SP3 file), which the broadcast ones miss by more than the tolerance.
Needs RTKLIB's convbin (Debian package rtklib)."""
import math
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import sim_test_support as sup
import rover_sim
from gnss_sim import atmosphere, broadcast, cli, geodesy, gpstime, receiver, rinex_nav, rtcm3

CHECK = os.path.join(sup.TOOLS, "check_osr.py")
START = "2021-04-28 18:30:00"
EPOCHS = 4          # 30 s apart
CLOCK_M = 123.456   # receiver clock of the frames (m), common to every satellite
STATION = 1         # reference station id of the frames
RANGE_MS = broadcast.LIGHT_SPEED * 0.001  # metres of one millisecond of range


def frame_1005(position):
    """The station's position (ECEF m), GPS only."""
    w = rtcm3.BitWriter()
    w.put(1005, 12).put(STATION, 12).put(0, 6).put(1, 1).put(0, 1).put(0, 1).put(0, 1)  # ITRF year, systems
    w.put_signed(round(position[0] * 1e4), 38).put(0, 1).put(0, 1)
    w.put_signed(round(position[1] * 1e4), 38).put(0, 2)
    w.put_signed(round(position[2] * 1e4), 38)
    return rtcm3.frame(w.to_bytes())


def frame_1075(tow_ms, sats):
    """MSM5 of GPS L1 C/A; sats: {prn: (code m, carrier m)} of one epoch. Each range is a rough part
    (whole milliseconds and 2^-10 ms) per satellite and a fine part per signal, the carrier's about the
    same rough part."""
    prns = sorted(sats)
    rough = {p: round(sats[p][0] / RANGE_MS * 1024) for p in prns}  # units of 2^-10 ms
    w = rtcm3.BitWriter()
    w.put(1075, 12).put(STATION, 12).put(tow_ms, 30)
    w.put(0, 1).put(0, 3).put(0, 7).put(0, 2).put(0, 2).put(0, 1).put(0, 3)  # one message, no smoothing
    w.put(sum(1 << (64 - p) for p in prns), 64)
    w.put(1 << 30, 32)  # signal 2: 1C
    w.put((1 << len(prns)) - 1, len(prns))
    for p in prns:
        w.put_unsigned(rough[p] >> 10, 8)
    for p in prns:
        w.put(0, 4)
    for p in prns:
        w.put(rough[p] & 1023, 10)
    for p in prns:
        w.put_signed(0, 14)  # rough range rate
    for p in prns:
        w.put_signed(round((sats[p][0] / RANGE_MS - rough[p] / 1024) * 2 ** 24), 15, "fine code")
    for p in prns:
        w.put_signed(round((sats[p][1] / RANGE_MS - rough[p] / 1024) * 2 ** 29), 22, "fine carrier")
    for p in prns:
        w.put(15, 4).put(0, 1).put(45, 6)  # lock time, half-cycle ambiguity, C/N0 (dB-Hz)
    for p in prns:
        w.put_signed(0, 15)  # fine range rate
    return rtcm3.frame(w.to_bytes())


def broadcast_frames(nav, rcv, offset=None):
    """The frames of EPOCHS epochs at rcv whose ranges are those of the broadcast orbit and clock, the
    broadcast ionosphere and a Saastamoinen troposphere; offset (prn, m) moves one satellite."""
    orbit = rover_sim.BroadcastOrbit(nav, 10.0)
    lat, lon, h = geodesy.ecef_to_llh(rcv)
    zhd, zwd = atmosphere.saastamoinen_zenith(lat, h)
    out = b""
    start = gpstime.parse(START)
    for k in range(EPOCHS):
        t = start + 30 * k
        orbit.select_at(t)
        _, tow = gpstime.week_tow(t)
        sats = {}
        for prn in range(1, 33):
            geo = rover_sim.light_time(orbit, prn, t, rcv)
            if geo is None:
                continue
            turned, _, t_tx = geo
            el, az = geodesy.elevation_azimuth(rcv, turned)
            if el < math.radians(20.0):  # well above the check's 15 degrees
                continue
            eph = rinex_nav.select(nav.ephemerides, prn, t, 10.0)
            sat_clock = broadcast.clock(eph, t_tx) + broadcast.relativistic(eph, t_tx)
            iono = atmosphere.klobuchar(nav.ion_alpha, nav.ion_beta, lat, lon, el, az, tow)
            rho = np.linalg.norm(turned - rcv) - broadcast.LIGHT_SPEED * sat_clock + (zhd + zwd) / math.sin(el)
            moved = offset[1] if offset is not None and offset[0] == prn else 0.0
            sats[prn] = (rho + iono + CLOCK_M + moved, rho - iono + CLOCK_M + moved)
        out += frame_1005(rcv) + frame_1075(round(tow * 1000), sats)  # as the service sends each epoch
    return out, sorted(sats)


class CheckWithoutPreciseOrbit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sup.require(cli.DEFAULT_NAV, cli.DEFAULT_SP3)
        sup.require_tool("convbin")
        cls.nav = rinex_nav.read(cli.DEFAULT_NAV)
        cls.rcv = np.array(receiver.DEFAULT_POSITION)
        cls.position = ",".join(repr(v) for v in receiver.DEFAULT_POSITION)

    def check(self, frames, *options):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "osr.rtcm3")
            with open(path, "wb") as f:
                f.write(frames)
            return subprocess.run([sys.executable, CHECK, path, "--position=" + self.position] + list(options),
                                  capture_output=True, text=True, timeout=120)

    def test_broadcast_truth_passes_and_an_error_fails(self):
        frames, prns = broadcast_frames(self.nav, self.rcv)
        self.assertGreaterEqual(len(prns), 6)
        run = self.check(frames, "--sp3", "none")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("%d epochs checked" % EPOCHS, run.stdout)
        self.assertTrue(run.stdout.rstrip().endswith(" 0 failures"), run.stdout)
        worst = float(run.stdout.split("median ")[-1].split(" m,")[0])
        self.assertLess(worst, 0.05, run.stdout)

        # The same satellite 1 m off in every epoch: its code residuals miss the epochs' medians.
        moved, _ = broadcast_frames(self.nav, self.rcv, offset=(prns[0], 1.0))
        run = self.check(moved, "--sp3", "none")
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn(" %d failures" % EPOCHS, run.stdout)

        # Against the precise orbit and clock the broadcast truth is not the truth.
        run = self.check(frames)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()
