#!/usr/bin/python3
"""RTKLIB's rnx2rtkp as a rover would use the service: the converter's OSR at P0 (osr.txt, written by
osr_station_test) as the base and the simulated receiver of the same folder (tools/sim/rover_sim.py's
epochs.txt, truth.txt) as the rover, both written as RINEX 2.11, kinematic with L1+L2 integer
ambiguity resolution. Passes when at least 99 % of the epochs are fixed and the 95th percentiles of
the horizontal and vertical errors against the simulation's truth stay within 3 cm and 6 cm.

Usage: osr_station_rtk.py FOLDER NAVFILE"""
import datetime
import math
import os
import subprocess
import sys

import numpy as np

GPS_EPOCH = datetime.datetime(1980, 1, 6)
LABEL = 60


def header_line(text, label):
    return "%-60s%s\n" % (text[:LABEL], label)


def calendar(week, tow):
    return GPS_EPOCH + datetime.timedelta(weeks=week, seconds=tow)


def write_rinex(path, marker, position, week, epochs):
    """epochs: list of (tow, {prn: (C1, P2, L1, L2)}) with the phases in range-like cycles."""
    first = calendar(week, epochs[0][0])
    with open(path, "w") as f:
        f.write(header_line("%9.2f%11s%-20s%-20s" % (2.11, "", "OBSERVATION DATA", "G (GPS)"),
                            "RINEX VERSION / TYPE"))
        f.write(header_line("%-20s%-20s%-20s" % ("corvane test", "", ""), "PGM / RUN BY / DATE"))
        f.write(header_line(marker, "MARKER NAME"))
        f.write(header_line("%-20s%-40s" % ("", ""), "OBSERVER / AGENCY"))
        f.write(header_line("%-20s%-20s%-20s" % ("0", "SIM", "0"), "REC # / TYPE / VERS"))
        f.write(header_line("%-20s%-20s" % ("0", "SIM"), "ANT # / TYPE"))
        f.write(header_line("%14.4f%14.4f%14.4f" % tuple(position), "APPROX POSITION XYZ"))
        f.write(header_line("%14.4f%14.4f%14.4f" % (0.0, 0.0, 0.0), "ANTENNA: DELTA H/E/N"))
        f.write(header_line("%6d%6d" % (1, 1), "WAVELENGTH FACT L1/2"))
        f.write(header_line("%6d" % 4 + "".join("%6s" % t for t in ("C1", "P2", "L1", "L2")),
                            "# / TYPES OF OBSERV"))
        f.write(header_line("%6d%6d%6d%6d%6d%13.7f%5s%3s" % (first.year, first.month, first.day, first.hour,
                                                               first.minute, first.second, "", "GPS"),
                            "TIME OF FIRST OBS"))
        f.write(header_line("", "END OF HEADER"))
        for tow, sats in epochs:
            if not sats:
                continue
            t = calendar(week, tow)
            prns = sorted(sats)
            line = " %02d %2d %2d %2d %2d%11.7f  0%3d" % (t.year % 100, t.month, t.day, t.hour, t.minute,
                                                         t.second + t.microsecond * 1e-6, len(prns))
            for i, prn in enumerate(prns):
                if i and i % 12 == 0:
                    f.write(line + "\n")
                    line = " " * 32
                line += "G%02d" % prn
            f.write(line + "\n")
            for prn in prns:
                f.write("".join("%14.3f  " % v for v in sats[prn]).rstrip() + "\n")


def read_rover(folder):
    week = None
    epochs = []
    with open(os.path.join(folder, "epochs.txt")) as f:
        lines = [l for l in f if l.strip() and not l.startswith("#")]
    i = 0
    while i < len(lines):
        w = lines[i].split()
        week, tow, n = int(w[1]), float(w[2]), int(w[3])
        sats = {}
        for line in lines[i + 1:i + 1 + n]:
            v = line.split()
            # the phases carry the accumulated-Doppler sign: turned round to range-like cycles
            sats[int(v[0])] = (float(v[1]), float(v[2]), -float(v[3]), -float(v[4]))
        epochs.append((tow, sats))
        i += 1 + n
    truth = None
    with open(os.path.join(folder, "truth.txt")) as f:
        for line in f:
            if line.startswith("position "):
                truth = np.array([float(x) for x in line.split()[1:4]])
    return week, epochs, truth


def read_osr(path):
    base = None
    by_tow = {}
    with open(path) as f:
        for line in f:
            v = line.split()
            if v[0] == "position":
                base = np.array([float(x) for x in v[1:4]])
                continue
            by_tow.setdefault(float(v[0]), {})[int(v[1])] = tuple(float(x) for x in v[2:6])
    return base, sorted(by_tow.items())


def enu_rotation(p):
    x, y, z = p
    lon = math.atan2(y, x)
    lat = math.atan2(z, math.hypot(x, y) * (1 - 6.69437999014e-3))  # close enough for axes
    sl, cl, sp, cp = math.sin(lon), math.cos(lon), math.sin(lat), math.cos(lat)
    return np.array([[-sl, cl, 0], [-sp * cl, -sp * sl, cp], [cp * cl, cp * sl, sp]])


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__ + "\n")
        return 2
    folder, nav = argv[1], argv[2]
    week, rover_epochs, truth = read_rover(folder)
    base_pos, base_epochs = read_osr(os.path.join(folder, "osr.txt"))
    if base_pos is None or truth is None or not base_epochs:
        sys.stderr.write("osr_station_rtk.py: incomplete input in %s\n" % folder)
        return 2
    rover_path = os.path.join(folder, "rover.obs")
    base_path = os.path.join(folder, "base.obs")
    write_rinex(rover_path, "ROVER", truth, week, rover_epochs)
    write_rinex(base_path, "OSR", base_pos, week, base_epochs)
    conf = os.path.join(folder, "rtk.conf")
    with open(conf, "w") as f:
        f.write("\n".join([
            "pos1-posmode=kinematic", "pos1-frequency=l1+l2", "pos1-soltype=forward", "pos1-elmask=10",
            "pos1-navsys=1", "pos1-ionoopt=off", "pos1-tropopt=saas", "pos1-sateph=brdc",
            "pos2-armode=continuous", "pos2-arthres=3", "out-solformat=xyz", "ant2-postype=xyz",
            "ant2-pos1=%.4f" % base_pos[0], "ant2-pos2=%.4f" % base_pos[1], "ant2-pos3=%.4f" % base_pos[2],
        ]) + "\n")
    out = os.path.join(folder, "rtk.pos")
    subprocess.run(["rnx2rtkp", "-k", conf, "-o", out, rover_path, base_path, nav], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    R = enu_rotation(truth)
    fixed = 0
    horiz, vert = [], []
    with open(out) as f:
        for line in f:
            if line.startswith("%") or not line.strip():
                continue
            v = line.split()
            xyz = np.array([float(x) for x in v[2:5]])
            q = int(v[5])
            fixed += q == 1
            enu = R @ (xyz - truth)
            horiz.append(math.hypot(enu[0], enu[1]))
            vert.append(abs(enu[2]))
    n = len(rover_epochs)
    ratio = fixed / n if n else 0.0
    h95 = float(np.percentile(horiz, 95)) if horiz else float("inf")
    v95 = float(np.percentile(vert, 95)) if vert else float("inf")
    print("rnx2rtkp: %d of %d epochs fixed (%.1f %%), 95th percentile horizontal %.4f m, vertical %.4f m"
          % (fixed, n, 100 * ratio, h95, v95))
    ok = ratio >= 0.99 and h95 <= 0.03 and v95 <= 0.06
    print("PASS" if ok else "FAIL")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
