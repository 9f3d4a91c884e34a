#!/usr/bin/python3
"""Checks the OSR frames the service wrote (RTCM 3 1005 + 1075, e.g. the receiver simulator's
--record file) against the products the simulators served: decodes them with RTKLIB's convbin and
compares each pseudorange with the precise orbit and clock (SP3), the broadcast ionosphere and a
Saastamoinen troposphere, and the 1005 position with the station position. With --sp3 none (the
simulators' zero orbit and clock corrections) the broadcast orbit and clock are the truth. Exit status
0 when every residual lies within --tolerance of the epoch's median, 1 otherwise, 2 on bad input."""
import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gnss_sim import atmosphere, broadcast, cli, geodesy, gpstime, receiver, rinex_nav  # noqa: E402

F1, F2 = 1575.42e6, 1227.60e6
LAMBDA1 = broadcast.LIGHT_SPEED / F1
LAMBDA2 = broadcast.LIGHT_SPEED / F2


def read_obs(path):
    """(station position, [(t, {prn: {code: value}})]) of a RINEX 3 observation file."""
    with open(path) as f:
        lines = f.read().splitlines()
    types, pos, k = {}, None, 0
    while k < len(lines):
        line = lines[k]
        k += 1
        label = line[60:].strip()
        if label == "APPROX POSITION XYZ":
            pos = np.array([float(v) for v in line[:42].split()])
        elif label == "SYS / # / OBS TYPES" and line[0] == "G":
            types["G"] = line[7:58].split()
        elif label == "END OF HEADER":
            break
    epochs = []
    while k < len(lines):
        head = lines[k]
        k += 1
        if not head.startswith(">"):
            continue
        p = head[2:].split()
        t = gpstime.from_calendar(int(p[0]), int(p[1]), int(p[2]), int(p[3]), int(p[4]), float(p[5]))
        n = int(head[32:35])
        sats = {}
        for line in lines[k:k + n]:
            if line[0] != "G":
                continue
            values = {}
            for j, code in enumerate(types.get("G", [])):
                text = line[3 + 16 * j:17 + 16 * j].strip()
                if text:
                    values[code] = float(text)
            sats[int(line[1:3])] = values
        k += n
        epochs.append((t, sats))
    return pos, epochs


def model(nav, orbit, rcv, prn, t):
    """Modelled L1 code range (m) without ionosphere, the L1 ionospheric delay (m), the elevation. Without
    a precise orbit (orbit None) the broadcast ephemeris the corrections name at t is the truth."""
    eph = rinex_nav.select(nav.ephemerides, prn, t, 10.0)
    if eph is None:
        return None
    if orbit is None:
        position, sat_clock = (lambda s: broadcast.position(eph, s)), (lambda s: broadcast.clock(eph, s))
    else:
        position, sat_clock = (lambda s: orbit.position(prn, s)), (lambda s: orbit.clock(prn, s))
    lat, lon, h = geodesy.ecef_to_llh(rcv)
    tau = 0.075
    ps = None
    for _ in range(6):
        p = position(t - tau)
        if p is None:
            return None
        a = broadcast.OMEGA_E * tau
        ps = np.array([math.cos(a) * p[0] + math.sin(a) * p[1], -math.sin(a) * p[0] + math.cos(a) * p[1], p[2]])
        tau = np.linalg.norm(ps - rcv) / broadcast.LIGHT_SPEED
    clock = sat_clock(t - tau)
    if clock is None:
        return None
    rel = broadcast.relativistic(eph, t - tau)
    el, az = geodesy.elevation_azimuth(rcv, ps)
    zhd, zwd = atmosphere.saastamoinen_zenith(lat, h)
    _, tow = gpstime.week_tow(t)
    iono = atmosphere.klobuchar(nav.ion_alpha, nav.ion_beta, lat, lon, el, az, tow)
    rho = np.linalg.norm(ps - rcv) - broadcast.LIGHT_SPEED * (clock + rel) + (zhd + zwd) / math.sin(el)
    return rho, iono, el


def main(argv=None):
    prog = "check_osr.py"
    p = argparse.ArgumentParser(prog=prog, description=__doc__)
    p.add_argument("frames", help="file of RTCM 3 frames written by the service")
    cli.add_product_options(p)
    p.add_argument("--position", default=",".join(str(v) for v in receiver.DEFAULT_POSITION))
    p.add_argument("--date", default="2021/04/28", help="approximate date for convbin (default %(default)s)")
    p.add_argument("--tolerance", type=float, default=0.3, help="m (default %(default)s)")
    p.add_argument("--min-elevation", type=float, default=15.0, help="deg (default %(default)s)")
    args = p.parse_args(argv)
    convbin = shutil.which("convbin")
    if convbin is None:
        cli.fail(prog, "convbin not found (Debian package rtklib)")
    if not os.path.isfile(args.frames):
        cli.fail(prog, "no such file: %s" % args.frames)
    nav = cli.load_nav(prog, args.nav, args.time_shift)
    orbit = cli.load_sp3(prog, args.sp3, args.time_shift)
    rcv = np.array(cli.position(prog, args.position))
    with tempfile.TemporaryDirectory() as tmp:
        obs = os.path.join(tmp, "osr.obs")
        subprocess.run([convbin, "-r", "rtcm3", "-tr", args.date, "00:00:00", "-o", obs, args.frames],
                       capture_output=True)
        if not os.path.exists(obs):
            cli.fail(prog, "convbin decoded nothing from %s" % args.frames)
        station, epochs = read_obs(obs)
    failures = 0
    if station is None or np.linalg.norm(station - rcv) > 0.001:
        print("1005 position %s differs from the station %s" % (station, rcv))
        failures += 1
    worst, checked = 0.0, 0
    for t, sats in epochs:
        res, line = [], []
        for prn, v in sorted(sats.items()):
            m = model(nav, orbit, rcv, prn, t)
            if m is None or "C1C" not in v or math.degrees(m[2]) < args.min_elevation:
                continue
            rho, iono, _ = m
            code = v["C1C"] - rho - iono
            # C1 - L1 holds twice the ionosphere; the L2 pair the same scaled by (f1/f2)^2.
            geo_free = (v["C1C"] - v.get("L1C", float("nan")) * LAMBDA1) / 2 - iono
            res.append(code)
            line.append("G%02d %+.3f/%+.3f" % (prn, code, geo_free))
            if not abs(geo_free) < args.tolerance:
                failures += 1
        if res:
            med = float(np.median(res))
            spread = max(abs(r - med) for r in res)
            worst = max(worst, spread)
            checked += 1
            if spread > args.tolerance:
                failures += 1
            print("%s nsv %2d median %+.3f m  %s" % (gpstime.to_text(t), len(sats), med, "  ".join(line)))
    print("%d epochs checked, largest code residual about the epoch median %.3f m, %d failures"
          % (checked, worst, failures))
    return 0 if failures == 0 and checked > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
