#!/usr/bin/python3
"""Writes the GPS L1/L2 observations that RTKLIB's convbin (Debian rtklib 2.4.3 b34) decodes from
the RXM-RAWX messages of two u-blox recordings in tests/data/recordings/ubx into
tests/receiver/data/<recording>.convbin.txt.

Run with Debian's own interpreter from anywhere:
    /usr/bin/python3 tests/receiver/tools/make_ubx_rawx_golden.py

The gpsd test log starts with '#' comment lines; they are stripped before convbin reads it.
Output: "E week tow" per epoch (GPS time of the RINEX epoch), then "G prn C1 L1 C2 L2" per GPS
satellite, blank RINEX fields as nan (RINEX phase L is the negated receiver carrier phase).
"""
import datetime
import os
import subprocess
import sys
import tempfile

RECORDINGS = ["gpsd_ublox-zed-f9p_hpg1.11.log", "pyubx2_pygpsdata-RXMRAWX.log"]
GPST0 = datetime.datetime(1980, 1, 6)

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
shared = os.path.join(root, "tests", "data", "recordings", "ubx")
if len(sys.argv) > 1:
    shared = sys.argv[1]
out_dir = os.path.join(root, "tests", "receiver", "data")


def strip_comments(data):
    i = 0
    while data[i:i + 1] == b"#":
        i = data.index(b"\n", i) + 1
    return data[i:]


def field(line, k):
    text = line[3 + 16 * k: 3 + 16 * k + 14].strip()
    return text if text else "nan"


def convert(name):
    with open(os.path.join(shared, name), "rb") as f:
        data = strip_comments(f.read())
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "in.ubx")
        obs = os.path.join(tmp, "out.obs")
        with open(raw, "wb") as f:
            f.write(data)
        subprocess.run(["convbin", "-r", "ubx", "-v", "3.04", "-o", obs, raw], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(obs) as f:
            lines = f.read().splitlines()
    types = []
    out = ["# GPS observations of %s as convbin -r ubx (RTKLIB 2.4.3 b34) writes them" % name,
           "# E week tow / G prn C1 L1 C2 L2 (m, cycles; nan = blank)"]
    body = False
    for line in lines:
        if not body:
            if line[60:].startswith("SYS / # / OBS TYPES") and line[0] == "G":
                types = line[7:60].split()
            body = line[60:].startswith("END OF HEADER")
            continue
        if line.startswith(">"):
            y, mo, d, h, mi = (int(v) for v in line[2:29].split()[:5])
            sec = float(line[2:29].split()[5])
            dt = datetime.datetime(y, mo, d, h, mi) - GPST0
            total = dt.days * 86400 + dt.seconds + sec
            week = int(total // 604800)
            out.append("E %d %.7f" % (week, total - week * 604800))
        elif line.startswith("G"):
            vals = {t: field(line, k) for k, t in enumerate(types)}
            c2 = next((vals[t] for t in types if t.startswith("C2")), "nan")
            l2 = next((vals[t] for t in types if t.startswith("L2")), "nan")
            out.append("G %d %s %s %s %s" % (int(line[1:3]), vals.get("C1C", "nan"), vals.get("L1C", "nan"), c2, l2))
    with open(os.path.join(out_dir, name + ".convbin.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


for n in RECORDINGS:
    convert(n)
