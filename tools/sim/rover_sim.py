#!/usr/bin/python3
"""Static GPS rover simulator: dual-frequency code and carrier observations of an antenna at a known
position, 1 Hz, from an SP3 precise orbit and clock, a broadcast navigation file and the TRIVE
correction stream of the same span (written beside them), with published models of the terms a
precise-positioning receiver model applies. With --broadcast-truth the broadcast orbit and clock are
the truth (zero orbit and clock corrections), so a run can cover the whole day of the navigation
file. Writes the epochs, the TRIVE frames and the truth into --out. See tools/sim/README.md."""
import argparse
import math
import os
import random
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gnss_sim import broadcast, cli, earth_models, geodesy, gmf, gpstime, rinex_nav, trive  # noqa: E402

C = earth_models.LIGHT_SPEED
F1, F2 = 1575.42e6, 1227.60e6
LAMBDA1, LAMBDA2 = C / F1, C / F2
GAMMA = (F1 / F2) ** 2
SHARED = os.environ.get("CORVANE_SHARED_DATA", os.path.join(cli.REPO, "tests", "data", "recordings"))
DEFAULT_NAV = os.path.join(SHARED, "rinex", "brdc1180.21n")
DEFAULT_SP3 = os.path.join(SHARED, "sp3", "COD0MGXFIN_20211180000_01D_05M_ORB.SP3")
FORMAT_LINE = ("# rover_sim epochs v1: 'epoch WEEK TOW NSAT X Y Z A0 A1 A2 A3 B0 B1 B2 B3' (reported position m, "
               "Klobuchar alpha s.., beta s..), then NSAT lines 'PRN C1 P2 L1 L2 LOCK EL AZ' (m, m, cycles, "
               "cycles with the accumulated-Doppler sign, s of continuous lock, geodetic elevation and azimuth deg)")


def parse_triple(prog, text, kinds, what):
    parts = text.split(",")
    try:
        if len(parts) != len(kinds):
            raise ValueError
        return tuple(k(p) for k, p in zip(kinds, parts))
    except ValueError:
        cli.fail(prog, "bad %s %r" % (what, text))


def light_time(orbit, prn, t_rx, rcv):
    """(satellite ECEF position at transmission turned into the frame of reception, unturned position,
    transmission time) by the light-time iteration; None without an orbit."""
    tau = 0.075
    for _ in range(10):
        pos = orbit.position(prn, t_rx - tau)
        if pos is None:
            return None
        th = earth_models.OMEGA_E * tau
        c, s = math.cos(th), math.sin(th)
        turned = np.array([c * pos[0] + s * pos[1], -s * pos[0] + c * pos[1], pos[2]])
        new_tau = np.linalg.norm(turned - rcv) / C
        if abs(new_tau - tau) < 1e-13:
            tau = new_tau
            break
        tau = new_tau
    pos = orbit.position(prn, t_rx - tau)
    th = earth_models.OMEGA_E * tau
    c, s = math.cos(th), math.sin(th)
    turned = np.array([c * pos[0] + s * pos[1], -s * pos[0] + c * pos[1], pos[2]])
    return turned, pos, t_rx - tau


class BroadcastOrbit:
    """Satellite positions and clocks of the broadcast ephemerides, as the truth of --broadcast-truth:
    each epoch takes the ephemeris the correction stream names at that epoch (select_at), so that the
    light-time iteration and the clock use one ephemeris per epoch."""

    def __init__(self, nav, lag):
        self.nav = nav
        self.lag = lag
        self.t = None

    def select_at(self, t):
        self.t = t

    def _eph(self, prn):
        return rinex_nav.select(self.nav.ephemerides, prn, self.t, self.lag)

    def position(self, prn, t):
        eph = self._eph(prn)
        return None if eph is None else broadcast.position(eph, t)

    def clock(self, prn, t):
        eph = self._eph(prn)
        return None if eph is None else broadcast.clock(eph, t)


def lock_indicator_seconds(arc_start, t):
    return int(round(t - arc_start))


class Arc:
    def __init__(self, prn, first, n1, n2):
        self.prn = prn
        self.first = first      # epoch index
        self.last = first
        self.n1, self.n2 = n1, n2
        self.segments = [[first, first, n1, n2]]   # [from, to, N1, N2], split at slips
        self.windup = 0.0
        self.start_t = None


def main(argv=None):
    prog = "rover_sim.py"
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    p.add_argument("--nav", default=DEFAULT_NAV, help="RINEX 2 GPS navigation file (default: %(default)s)")
    p.add_argument("--sp3", default=DEFAULT_SP3, help="SP3 precise orbit and clock (default: %(default)s)")
    p.add_argument("--start", default="2021-04-28 18:01:00", help="first epoch, GPS time (default: %(default)s; the SP3 file begins at 18:00:00, so the light time needs a later first epoch)")
    p.add_argument("--duration", type=int, default=3600, help="epochs (default 3600)")
    p.add_argument("--interval", type=int, default=1, help="s between epochs (default 1)")
    p.add_argument("--broadcast-truth", action="store_true", help="the broadcast orbit and clock are the truth "
                   "(no SP3; zero orbit and clock corrections in the stream), for runs over the whole day of "
                   "the navigation file")
    p.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    p.add_argument("--node", type=int, default=19, help="TRIVE grid node whose latitude and longitude the antenna "
                   "takes (default 19: 37.0 N 127.0 E)")
    p.add_argument("--height", type=float, default=50.0, help="ellipsoidal height m (default 50)")
    p.add_argument("--position", default=None, help="antenna ECEF X,Y,Z m instead of the node")
    p.add_argument("--mask", type=float, default=5.0, help="elevation mask deg (default 5)")
    p.add_argument("--gps-utc", type=int, default=18, help="GPS - UTC s (default 18, the 2021 value)")
    p.add_argument("--clock-offset", type=float, default=None, help="receiver clock at the first epoch, m "
                   "(default: drawn in +-300 m)")
    p.add_argument("--clock-walk", type=float, default=0.05, help="receiver clock random walk, m per sqrt(s) "
                   "(default 0.05)")
    p.add_argument("--clock-jump", action="append", default=[], metavar="EPOCH,M",
                   help="receiver clock jump of M metres from epoch index EPOCH on (repeatable; 299792.458 m is "
                   "a millisecond jump)")
    p.add_argument("--p2-bias", type=float, default=None, help="receiver P2 code bias m (default: drawn in +-2 m)")
    p.add_argument("--phase-bias", default=None, help="receiver L1,L2 phase biases, cycles (default: drawn in "
                   "+-0.5)")
    p.add_argument("--ambiguity-range", type=int, default=10, help="integer ambiguities drawn in -N..N (default 10)")
    p.add_argument("--code-noise", type=float, default=0.3, help="code noise m at zenith (default 0.3)")
    p.add_argument("--phase-noise", type=float, default=0.003, help="phase noise m at zenith (default 0.003)")
    p.add_argument("--no-noise", action="store_true", help="no white noise (code and phase)")
    p.add_argument("--approx-offset", type=float, default=3.0, help="reported position: truth plus an offset "
                   "drawn in +-this many m per axis (default 3)")
    p.add_argument("--slip", action="append", default=[], metavar="PRN,EPOCH,N1,N2",
                   help="cycle slip of N1, N2 cycles from epoch index EPOCH on (repeatable)")
    p.add_argument("--withhold", action="append", default=[], metavar="PRN,FROM,TO",
                   help="leave the satellite out of epochs FROM..TO (indices, inclusive; repeatable)")
    p.add_argument("--legacy-model", action="store_true", help="leave out the phase wind-up and the wet "
                   "troposphere (antenna offsets are never simulated)")
    p.add_argument("--out", required=True, help="output folder")
    args = p.parse_args(argv)

    rng = np.random.default_rng(args.seed)
    draws = random.Random(args.seed)
    nav = cli.load_nav(prog, args.nav)
    if args.interval < 1:
        cli.fail(prog, "--interval must be at least 1")
    if args.broadcast_truth:
        orbit = None
    else:
        orbit = cli.load_sp3(prog, args.sp3)
        if orbit is None:
            cli.fail(prog, "an SP3 file is needed")
    try:
        start = float(round(gpstime.parse(args.start)))
    except ValueError:
        cli.fail(prog, "bad --start %r" % args.start)
    if args.duration < 1:
        cli.fail(prog, "--duration must be at least 1")
    if args.position:
        truth = np.array(parse_triple(prog, args.position, (float, float, float), "--position"))
    else:
        if not 1 <= args.node <= len(trive.GRID):
            cli.fail(prog, "--node must be 1..%d" % len(trive.GRID))
        lat_deg, lon_deg = trive.GRID[args.node - 1]
        truth = geodesy.llh_to_ecef(lat_deg, lon_deg, args.height)
    lat_deg, lon_deg, hgt = geodesy.ecef_to_llh(truth)
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    slips = [parse_triple(prog, s, (int, int, int, int), "--slip") for s in args.slip]
    withheld = [parse_triple(prog, w, (int, int, int), "--withhold") for w in args.withhold]
    jumps = [parse_triple(prog, j, (int, float), "--clock-jump") for j in args.clock_jump]

    clock = args.clock_offset if args.clock_offset is not None else draws.uniform(-300.0, 300.0)
    p2_bias = args.p2_bias if args.p2_bias is not None else draws.uniform(-2.0, 2.0)
    if args.phase_bias:
        b1, b2 = parse_triple(prog, args.phase_bias, (float, float), "--phase-bias")
    else:
        b1, b2 = draws.uniform(-0.5, 0.5), draws.uniform(-0.5, 0.5)
    approx = truth + np.array([draws.uniform(-args.approx_offset, args.approx_offset) for _ in range(3)])
    code_sigma = 0.0 if args.no_noise else args.code_noise
    phase_sigma = 0.0 if args.no_noise else args.phase_noise

    source = trive.CorrectionSource(nav, orbit)
    if orbit is None:
        orbit = BroadcastOrbit(nav, source.lag)
    zhd = earth_models.standard_zhd(lat, hgt)
    ion = list(nav.ion_alpha) + list(nav.ion_beta)
    os.makedirs(args.out, exist_ok=True)
    arcs = {}          # prn -> open Arc
    closed = []
    clocks = []
    epochs_path = os.path.join(args.out, "epochs.txt")
    with open(epochs_path, "w") as fe, open(os.path.join(args.out, "trive.rtcm"), "wb") as ft:
        fe.write(FORMAT_LINE + "\n")
        for k in range(args.duration):
            t = start + k * args.interval
            if args.broadcast_truth:
                orbit.select_at(t)
            ep = source.epoch(t)
            if ep is None:
                sys.stderr.write("%s: the products end after %d epochs\n" % (prog, k))
                break
            ft.write(trive.encode_frames(ep))
            if k > 0:
                clock += rng.normal(0.0, args.clock_walk * math.sqrt(args.interval))
            clock += sum(m for jk, m in jumps if jk == k)
            clocks.append((k, t, clock))
            t_rx = t - clock / C                     # true time of reception
            week, tow = gpstime.week_tow(t)
            station = truth + earth_models.solid_tide(truth, t, args.gps_utc)
            sun, _ = earth_models.sun_moon_ecef(t, args.gps_utc)
            mjd = earth_models.mjd_of(t)
            node = args.node if not args.position else None
            zwd = round(ep.trop[(node or 19) - 1][1] / 0.001) * 0.001
            by_prn = {s.prn: s for s in ep.sats}
            lines = []
            seen = set()
            for prn in sorted(by_prn):
                if any(w[0] == prn and w[1] <= k <= w[2] for w in withheld):
                    continue
                geo = light_time(orbit, prn, t_rx, station)
                if geo is None:
                    continue
                sat, sat_unturned, t_tx = geo
                el, az = geodesy.elevation_azimuth(truth, sat)
                if math.degrees(el) < args.mask:
                    continue
                eph = rinex_nav.select(nav.ephemerides, prn, t, source.lag)
                sclk = orbit.clock(prn, t_tx)
                if eph is None or sclk is None:
                    continue
                # relativistic clock term -2 r.v / c^2 of the broadcast orbit (IS-GPS-200's r.v form)
                sclk += -2.0 * float(broadcast.position(eph, t_tx) @ broadcast.velocity(eph, t_tx)) / C ** 2
                rho = float(np.linalg.norm(sat - station))
                iono = round(by_prn[prn].stec[node or 19] / trive.TECU_TO_L1_M / 0.01) * 0.01 * trive.TECU_TO_L1_M
                mh, mw = gmf.gmf(mjd, lat, lon, hgt, math.pi / 2 - el)
                trop = mh * zhd + (0.0 if args.legacy_model else mw * zwd)
                geom = rho + clock - C * sclk + trop + earth_models.shapiro(sat_unturned, station)
                arc = arcs.get(prn)
                if arc is None:
                    r = args.ambiguity_range
                    arc = Arc(prn, k, draws.randint(-r, r), draws.randint(-r, r))
                    arc.start_t = t
                    arcs[prn] = arc
                for sp, sk, d1, d2 in slips:
                    if sp == prn and sk == k and k > arc.first:
                        arc.n1 += d1
                        arc.n2 += d2
                        arc.segments.append([k, k, arc.n1, arc.n2])
                arc.last = k
                arc.segments[-1][1] = k
                seen.add(prn)
                w = 0.0
                if not args.legacy_model:
                    arc.windup = earth_models.windup(sat_unturned, station, lat, lon, sun, arc.windup)
                    w = arc.windup
                s = max(math.sin(el), 0.05)
                c1 = geom + iono + rng.normal(0.0, code_sigma / s) if code_sigma else geom + iono
                p2 = geom + GAMMA * iono + p2_bias + (rng.normal(0.0, code_sigma / s) if code_sigma else 0.0)
                phi1 = (geom - iono) / LAMBDA1 + w + b1 + arc.n1
                phi2 = (geom - GAMMA * iono) / LAMBDA2 + w + b2 + arc.n2
                if phase_sigma:
                    phi1 += rng.normal(0.0, phase_sigma / s) / LAMBDA1
                    phi2 += rng.normal(0.0, phase_sigma / s) / LAMBDA2
                lines.append("%d %.4f %.4f %.5f %.5f %d %.4f %.4f\n" % (
                    prn, c1, p2, -phi1, -phi2, lock_indicator_seconds(arc.start_t, t), math.degrees(el),
                    math.degrees(az)))
            for prn in list(arcs):
                if prn not in seen:
                    closed.append(arcs.pop(prn))
            fe.write("epoch %d %.3f %d %.4f %.4f %.4f %s\n" % (week, tow, len(lines), approx[0], approx[1], approx[2],
                                                              " ".join("%.6e" % v for v in ion)))
            fe.writelines(lines)
        closed.extend(arcs.values())

    with open(os.path.join(args.out, "truth.txt"), "w") as f:
        f.write("# rover_sim truth: position X Y Z (m, ECEF, tide-free monument); llh LAT LON H (deg, deg, m); "
                "approx X Y Z; p2bias M; phasebias B1 B2 (cycles); clock EPOCH TOW M; "
                "amb PRN FROM TO N1 N2 (epoch indices, inclusive, split at slips); slip PRN EPOCH DN1 DN2; "
                "withhold PRN FROM TO\n")
        f.write("seed %d\nmodel %s\nnoise %s\n" % (args.seed, "legacy" if args.legacy_model else "full",
                                                    "off" if args.no_noise else "on"))
        f.write("orbit %s\ninterval %d\n" % ("broadcast" if args.broadcast_truth else "sp3", args.interval))
        f.write("position %.4f %.4f %.4f\n" % tuple(truth))
        f.write("llh %.9f %.9f %.4f\n" % (lat_deg, lon_deg, hgt))
        f.write("approx %.4f %.4f %.4f\n" % tuple(approx))
        f.write("p2bias %.6f\nphasebias %.6f %.6f\n" % (p2_bias, b1, b2))
        for k, t, c in clocks:
            f.write("clock %d %.3f %.6f\n" % (k, gpstime.week_tow(t)[1], c))
        for arc in sorted(closed, key=lambda a: (a.prn, a.first)):
            for seg in arc.segments:
                f.write("amb %d %d %d %d %d\n" % (arc.prn, seg[0], seg[1], seg[2], seg[3]))
        for s in slips:
            f.write("slip %d %d %d %d\n" % s)
        for w in withheld:
            f.write("withhold %d %d %d\n" % w)
    return 0


if __name__ == "__main__":
    sys.exit(main())
