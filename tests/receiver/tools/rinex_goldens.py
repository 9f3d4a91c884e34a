#!/usr/bin/python3
"""Golden files of the NovAtel driver tests, made with RTKLIB's convbin (Debian package rtklib).

  gavlab_test1_rcvr1_range.csv   GPS observations of every RANGEB epoch: tow prn C1 L1 P2 L2
                                 (RINEX 2.11 text as convbin printed it; empty = absent)
  rtklib_oemv_200911218_nav.csv  GPS ephemerides decoded from RAWEPHEMB, RINEX 2.11 navigation order

Run from the repository root: tests/receiver/tools/rinex_goldens.py
"""
import datetime
import os
import subprocess
import sys
import tempfile

DATA = os.path.join(os.path.dirname(__file__), "..", "..", "data", "recordings", "novatel")
OUT = os.path.join(os.path.dirname(__file__), "..", "data")
GPS_EPOCH = datetime.datetime(1980, 1, 6)


def tow_of(y, mo, d, h, mi, s):
    t = datetime.datetime(2000 + y if y < 80 else 1900 + y, mo, d, h, mi) - GPS_EPOCH
    return (t.days % 7) * 86400 + t.seconds + s


def observations(obs_path):
    rows = []
    with open(obs_path) as f:
        lines = f.read().splitlines()
    i = lines.index(next(l for l in lines if "END OF HEADER" in l)) + 1
    while i < len(lines):
        head = lines[i]
        y, mo, d, h, mi = (int(head[k:k + 3]) for k in (0, 3, 6, 9, 12))
        s = float(head[15:26])
        n = int(head[29:32])
        sats = head[32:68]
        i += 1
        while len(sats) < 3 * n:
            sats += lines[i][32:68]
            i += 1
        tow = tow_of(y, mo, d, h, mi, s)
        for k in range(n):
            sat = sats[3 * k:3 * k + 3]
            line = lines[i].ljust(80)
            i += 1
            if sat[0] != "G":
                continue
            vals = [line[16 * j:16 * j + 14].strip() for j in range(4)]
            rows.append("%.3f %d %s" % (tow, int(sat[1:]), " ".join(v if v else "-" for v in vals)))
    return rows


def navigation(nav_path):
    rows = []
    with open(nav_path) as f:
        lines = f.read().splitlines()
    i = lines.index(next(l for l in lines if "END OF HEADER" in l)) + 1
    while i + 7 < len(lines) + 1 and i < len(lines):
        block = lines[i:i + 8]
        i += 8
        prn = int(block[0][0:2])
        vals = [block[0][22 + 19 * k:41 + 19 * k] for k in range(3)]
        for l in block[1:]:
            vals += [l[3 + 19 * k:22 + 19 * k] for k in range(4)]
        vals = [v.strip().replace("D", "E") for v in vals]
        rows.append(" ".join([str(prn)] + [v if v else "0" for v in vals]))
    return rows


def main():
    with tempfile.TemporaryDirectory() as tmp:
        obs = os.path.join(tmp, "t1.obs")
        subprocess.run(["convbin", "-r", "nov", "-v", "2.11", "-o", obs,
                        os.path.join(DATA, "gavlab_test1_rcvr1.dat")], check=True, capture_output=True)
        with open(os.path.join(OUT, "gavlab_test1_rcvr1_range.csv"), "w") as f:
            f.write("# tow prn C1 L1 P2 L2 (convbin -r nov, RINEX 2.11)\n")
            f.write("\n".join(observations(obs)) + "\n")
        obs2 = os.path.join(tmp, "o.obs")
        nav = os.path.join(tmp, "o.nav")
        subprocess.run(["convbin", "-r", "nov", "-v", "2.11", "-o", obs2, "-n", nav,
                        os.path.join(DATA, "rtklib_oemv_200911218.gps")], check=True, capture_output=True)
        with open(os.path.join(OUT, "rtklib_oemv_200911218_nav.csv"), "w") as f:
            f.write("# prn af0 af1 af2 IODE crs deltan M0 cuc e cus sqrtA toe cic OMEGA0 cis i0 crc omega "
                    "OMEGAdot idot codes week L2Pflag accuracy health tgd IODC ttr fit (convbin -r nov)\n")
            f.write("\n".join(navigation(nav)) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
