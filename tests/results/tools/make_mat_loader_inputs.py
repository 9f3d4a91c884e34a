#!/usr/bin/python3
"""Writes the MAT files that the MAT loader tests load, with scipy.io.savemat (level 5,
uncompressed), into the folder given as the first argument; the recordings folder is the second:

- antenna.mat: struct "antenna" of the TRM59800.00 NONE block of antex/igs05.atx, parsed here:
  apc1, apc2 = [north east up] of G01 and G02 in metres, apv1, apv2 = the 73 x 19 azimuth rows
  (0..360 deg) of the variations in metres; antenna_no_apv2.mat: the same without apv2;
- dcb.mat: "dcb", the satellite rows of dcb/P1C12011.DCB as [id value rms] (id = PRN for G,
  PRN + 100 for R), parsed here;
- ssr.mat: radial_SolKFSave (row r, column p: 100 r + p + 0.5), radial_SolLSQSave (all -1),
  trop_SolKFSave 3 x 3 (10 r + c), Iono_SolKFSave 3 x 40 (1000 r + c), IODESave (int-valued,
  row r column p: 10 r + p), SSRTimeSave int32 3 x 1 (345600 + r);
- gps.mat: struct "gpsorva" with GPSTime int32 2 x 3 rows [9 2300 345600] and [8 2300 345601],
  PRN_SV double 2 x 32 (p + 1 in column p), PRangeC1, PRangeP2 (2e7 + 100 r + p, +1 for P2),
  CPL1 and CPL2 (all 1 cycle).

Run with Debian's /usr/bin/python3."""
import os
import sys

import numpy as np
import scipy.io as sio


def antenna(path):
    lines = open(path).read().splitlines()
    start = next(i for i, l in enumerate(lines)
                 if l[60:].startswith("TYPE / SERIAL NO") and l[:20] == "TRM59800.00     NONE")
    freqs = {}
    i = start
    while not lines[i][60:].startswith("END OF ANTENNA"):
        if lines[i][60:].startswith("START OF FREQUENCY"):
            name = lines[i].split()[0]
            neu = [float(v) / 1000.0 for v in lines[i + 1][:30].split()]
            rows = []
            j = i + 2
            while not lines[j][60:].startswith("END OF FREQUENCY"):
                parts = lines[j].split()
                if parts[0] != "NOAZI":
                    rows.append([float(v) / 1000.0 for v in parts[1:20]])
                j += 1
            freqs[name] = (neu, rows)
        i += 1
    return freqs


def dcb(path):
    rows = []
    lines = open(path).read().splitlines()
    star = next(i for i, l in enumerate(lines) if l.startswith("***"))
    for l in lines[star + 1:]:
        if len(l) < 3 or l[0] not in "GR" or not l[1:3].isdigit():
            break
        prn = int(l[1:3]) + (100 if l[0] == "R" else 0)
        value, rms = [float(v) for v in l[26:].split()[:2]]
        rows.append([prn, value, rms])
    return np.array(rows)


def main():
    out, shared = sys.argv[1], sys.argv[2]
    f = antenna(os.path.join(shared, "antex", "igs05.atx"))
    st = {"apc1": np.array([f["G01"][0]]), "apc2": np.array([f["G02"][0]]),
          "apv1": np.array(f["G01"][1]), "apv2": np.array(f["G02"][1])}
    assert st["apv1"].shape == (73, 19)
    sio.savemat(os.path.join(out, "antenna.mat"), {"antenna": st}, format="5")
    del st["apv2"]
    sio.savemat(os.path.join(out, "antenna_no_apv2.mat"), {"antenna": st}, format="5")

    sio.savemat(os.path.join(out, "dcb.mat"), {"dcb": dcb(os.path.join(shared, "dcb", "P1C12011.DCB"))},
                format="5")

    r = np.arange(3).reshape(3, 1)
    p = np.arange(32).reshape(1, 32)
    ssr = {
        "radial_SolKFSave": 100.0 * r + p + 0.5,
        "radial_SolLSQSave": -np.ones((3, 32)),
        "trop_SolKFSave": 10.0 * r + np.arange(3).reshape(1, 3),
        "Iono_SolKFSave": 1000.0 * r + np.arange(40).reshape(1, 40),
        "IODESave": 10.0 * r + p,
        "SSRTimeSave": (345600 + r).astype(np.int32),
    }
    sio.savemat(os.path.join(out, "ssr.mat"), ssr, format="5")

    r2 = np.arange(2).reshape(2, 1)
    gps = {
        "GPSTime": np.array([[9, 2300, 345600], [8, 2300, 345601]], dtype=np.int32),
        "PRN_SV": np.tile(p + 1.0, (2, 1)),
        "PRangeC1": 2e7 + 100.0 * r2 + p,
        "PRangeP2": 2e7 + 100.0 * r2 + p + 1,
        "CPL1": np.ones((2, 32)),
        "CPL2": np.ones((2, 32)),
    }
    sio.savemat(os.path.join(out, "gps.mat"), {"gpsorva": gps}, format="5")


if __name__ == "__main__":
    main()
