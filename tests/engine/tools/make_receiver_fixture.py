#!/usr/bin/python3
"""Turns a real reference-station recording into the small text fixture of the engine's
physical-consistency test.

Input: rtcm3/rtklib_testglo.rtcm3 of tests/data/recordings (RTCM 3 messages 1004 GPS L1/L2
observations, 1005 station position, 1019 GPS ephemerides; 2009-01-02 23:07-23:10 GPST, 1 Hz).
RTKLIB's convbin decodes it to RINEX 3.04; this script keeps the GPS satellites that have both
frequencies and writes

  receiver_epochs.txt      STA x y z (1005 antenna reference point, m)
                           EPOCH week tow nsat, then per satellite: prn C1 L1 P2 L2
                           (pseudoranges m, carrier phases in cycles with the RINEX sign)
  receiver_ephemerides.txt one GPS broadcast ephemeris per line (see HEADER below)

The 1019 messages of this file carry a week that convbin resolves to 2009-12-12 although the
observations are of week 1512; the ephemerides are used by seconds of week only, and their week
is set to the observation week here.

Run from the repository root: /usr/bin/python3 tests/engine/tools/make_receiver_fixture.py
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SHARED = os.path.join(ROOT, "tests", "data", "recordings")
SOURCE = os.path.join(SHARED, "rtcm3", "rtklib_testglo.rtcm3")
OUT = os.path.join(ROOT, "tests", "engine", "data")

HEADER = ("# prn iode iodc week health toe toc ttr A e i0 OMEGA0 omega M0 deltan OMEGAdot idot "
          "crc crs cuc cus cic cis af0 af1 af2 tgd fit")


def fnum(text):
    text = text.strip().replace("D", "E").replace("d", "e")
    return float(text) if text else 0.0


def gps_seconds(y, mo, d, h, mi, s):
    import datetime
    t = datetime.datetime(y, mo, d, h, mi) - datetime.datetime(1980, 1, 6)
    total = t.days * 86400 + t.seconds + s
    return int(total // 604800), total - 604800 * int(total // 604800)


def read_obs(path):
    station = None
    types = []
    epochs = []
    with open(path) as f:
        for line in f:
            label = line[60:].strip()
            if label == "APPROX POSITION XYZ":
                station = [float(v) for v in line[:60].split()]
            elif label == "SYS / # / OBS TYPES" and line[0] == "G":
                types = line[7:60].split()
            elif label == "END OF HEADER":
                break
        cur = None
        for line in f:
            if line.startswith(">"):
                p = line[1:].split()
                week, tow = gps_seconds(int(p[0]), int(p[1]), int(p[2]), int(p[3]), int(p[4]), float(p[5]))
                cur = [week, tow, []]
                epochs.append(cur)
                continue
            if not line.startswith("G") or cur is None:
                continue
            prn = int(line[1:3])
            values = {}
            for i, t in enumerate(types):
                field = line[3 + 16 * i: 3 + 16 * i + 14]
                values[t] = float(field) if field.strip() else None
            obs = [values.get(k) for k in ("C1C", "L1C", "C2W", "L2W")]
            if all(v is not None for v in obs):
                cur[2].append((prn, obs))
    return station, epochs


def read_nav(path, week):
    ephs = []
    with open(path) as f:
        for line in f:
            if line[60:].strip() == "END OF HEADER":
                break
        lines = f.readlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("G"):
            i += 1
            continue
        block = lines[i:i + 8]
        i += 8
        prn = int(line[1:3])
        v = [fnum(line[23 + 19 * k: 23 + 19 * (k + 1)]) for k in range(3)]
        for b in block[1:]:
            v += [fnum(b[4 + 19 * k: 4 + 19 * (k + 1)]) for k in range(4)]
        af0, af1, af2 = v[0:3]
        iode, crs, deltan, m0 = v[3:7]
        cuc, e, cus, sqrta = v[7:11]
        toe, cic, omega0, cis = v[11:15]
        i0, crc, omega, omegadot = v[15:19]
        idot = v[19]
        health, tgd, iodc = v[24], v[25], v[26]
        ttr, fit = v[27], v[28]
        p = line[4:23].split()
        _, toc = gps_seconds(int(p[0]), int(p[1]), int(p[2]), int(p[3]), int(p[4]), float(p[5]))
        toc = toe + ((toc - toe + 302400) % 604800 - 302400)  # same week as toe
        ttr = ttr % 604800
        ephs.append([prn, int(iode), int(iodc), week, int(health), toe, toc, ttr, sqrta * sqrta, e, i0, omega0,
                     omega, m0, deltan, omegadot, idot, crc, crs, cuc, cus, cic, cis, af0, af1, af2, tgd, fit])
    return ephs


def main():
    if not os.path.isfile(SOURCE):
        sys.exit("missing recording: " + SOURCE)
    with tempfile.TemporaryDirectory() as tmp:
        obs_path = os.path.join(tmp, "a.obs")
        nav_path = os.path.join(tmp, "a.nav")
        subprocess.run(["convbin", "-r", "rtcm3", "-tr", "2009/01/02 23:00:00", "-v", "3.04", "-o", obs_path,
                        "-n", nav_path, SOURCE], check=True, capture_output=True)
        station, epochs = read_obs(obs_path)
        ephs = read_nav(nav_path, epochs[0][0])
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "receiver_epochs.txt"), "w") as f:
        f.write("# made by tests/engine/tools/make_receiver_fixture.py from rtcm3/rtklib_testglo.rtcm3\n")
        f.write("STA %.4f %.4f %.4f\n" % tuple(station))
        for week, tow, sats in epochs:
            f.write("EPOCH %d %.3f %d\n" % (week, tow, len(sats)))
            for prn, (c1, l1, p2, l2) in sats:
                f.write("%d %.3f %.3f %.3f %.3f\n" % (prn, c1, l1, p2, l2))
    with open(os.path.join(OUT, "receiver_ephemerides.txt"), "w") as f:
        f.write("# made by tests/engine/tools/make_receiver_fixture.py from rtcm3/rtklib_testglo.rtcm3\n")
        f.write(HEADER + "\n")
        for e in ephs:
            f.write(" ".join(repr(x) if isinstance(x, float) else str(x) for x in e) + "\n")
    print("%d epochs, %d ephemerides" % (len(epochs), len(ephs)))


if __name__ == "__main__":
    main()
