#!/usr/bin/python3
"""Writes the expected result text lines of the result-logging tests into tests/results/data/:

- ephemeris_lines_brdc1180.txt: the 25-column ephemeris line of every GPS record of brdc1180.21n,
  from the values RTKLIB's readrnx reads (tests/gnss/data/brdc1180.21n.rtklib.txt), formatted here
  with Python's '%.9e' (column 5 is sqrt(A));
- ssr_line_single_node.txt: the compact SSR line of the hand-made TRIVE record below, interpolated
  at grid node 5 (every value is then the node value), phase biases converted to cycles with the
  GPS L1/L2 frequencies;
- ssrpos_sentences.txt: "$SSRPOS" sentences of the argument sets below, with Python's %-formatting;
- trive_epoch.bin and ssr_line_encoded.txt: one TRIVE epoch (orbit, clock, bias, slant ionosphere
  and troposphere messages, each preceded by its two-byte length) packed here from the message
  layout, and the compact SSR line of that epoch at grid node 5, from the raw values and the
  fields' resolutions.

Run with Debian's own interpreter from the repository root:
    /usr/bin/python3 tests/results/tools/make_result_line_references.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
from bit_writer import Bits  # noqa: E402

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
data = os.path.join(root, "tests", "results", "data")
C = 299792458.0
F1, F2 = 1575.42e6, 1227.60e6


def sci(v):
    return "nan" if math.isnan(v) else "%.9e" % v


def ephemeris_lines():
    src = os.path.join(root, "tests", "gnss", "data", "brdc1180.21n.rtklib.txt")
    names = None
    out = []
    for line in open(src):
        if line.startswith("# prn"):
            names = line[2:].split()
            continue
        if line.startswith("#"):
            continue
        r = dict(zip(names, line.split()))
        f = {k: float(v) for k, v in r.items()}
        cols = [str(int(r["prn"]))]
        for k in ["M0", "deltan", "e"]:
            cols.append(sci(f[k]))
        cols.append(sci(math.sqrt(f["A"])))
        for k in ["OMEGA0", "i0", "omega", "OMEGAdot", "idot", "cuc", "cus", "crc", "crs", "cic", "cis", "toe"]:
            cols.append(sci(f[k]))
        cols += [str(int(r["iode"])), str(int(r["week"]))]
        for k in ["toc", "af0", "af1", "af2", "tgd"]:
            cols.append(sci(f[k]))
        cols.append(str(int(r["health"])))
        out.append("\t".join(cols))
    with open(os.path.join(data, "ephemeris_lines_brdc1180.txt"), "w") as fo:
        fo.write("\n".join(out) + "\n")


# The hand-made record of the SSR line test (same values in result_lines_test.cpp):
# epoch 345600; satellites (PRN, IODE, radial, along, cross, c0, [(sigId, phase m)], node-5 STEC m);
# zenith wet delay of node 5.
RECORD_EPOCH = 345600
SATS = [
    (12, 77, 0.125, -0.5, 0.03125, 1.75, [(0, 0.0625), (11, -0.09375)], 2.5),
    (3, 41, -1.5, 0.25, -0.0078125, -3.0, [(11, 0.046875)], 1.25),
    (40, 1, 9.0, 9.0, 9.0, 9.0, [], 9.0),  # outside 1..32: skipped
    (7, 5, 0.5, 0.5, 0.5, 0.5, [(0, 0.01)], None),  # no value at node 5: corrections dropped
]
ZWD_NODE5 = 0.1875


def ssr_line():
    groups = {}
    for prn, iode, r, a, c, c0, biases, stec in SATS:
        if prn < 1 or prn > 32:
            continue
        p1 = p2 = float("nan")
        for sig, ph in biases:
            if sig == 0:
                p1 = ph * F1 / C
            if sig == 11:
                p2 = ph * F2 / C
        if stec is None:
            continue  # radial NaN: left out of the compact line
        groups[prn] = [str(prn)] + [sci(v) for v in (r, a, c, c0, p1, p2, stec, float(iode))]
    line = "%d\t%s\t" % (RECORD_EPOCH, sci(ZWD_NODE5)) + "\t".join("\t".join(groups[p]) for p in sorted(groups))
    with open(os.path.join(data, "ssr_line_single_node.txt"), "w") as fo:
        fo.write(line + "\n")


SSRPOS_FORMAT = ("$SSRPOS,%.4s,%8d,%10.4lf,%8d,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.4lf,%8d,"
                 "%10.4lf,%10.4lf,%8d,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf\n").replace("lf", "f")
SSRPOS_ARGS = [
    ("ABCDEF", 2311, 345600.5, 12, (37.1234567, 127.7654321, 55.25), 1.5, 3, 0.012, 0.034, 8, 1.1, 2.2, 3.3),
    ("X", -1, -0.00005, 0, (-89.9999999, -179.9999999, -1234.5678), 123456.7891, 99999999, 1e6, -1e6, -7,
     0.0, -0.0, 42.0),
]


def ssrpos():
    nan = float("nan")
    with open(os.path.join(data, "ssrpos_sentences.txt"), "w") as fo:
        for a in SSRPOS_ARGS:
            fo.write(SSRPOS_FORMAT % (a[0], a[1], a[2], a[3], a[4][0], a[4][1], a[4][2], nan, nan, nan, a[5], a[6],
                                      a[7], a[8], a[9], a[10], a[11], a[12], nan, nan, nan))


def trive_header(msg, subtype, epoch):
    p = Bits().put(msg, 12)
    if msg == 4055:
        p.put(3, 4)
    return p.put(subtype, 4).put(epoch, 20).put(1, 4).put(2, 4)


# Raw fields: PRN, IODE, radial, along, cross (orbit); IODC, c0, c1, c2 (clock); biases (signal id,
# code, phase); slant ionosphere per node (node id, value).
ENCODED_EPOCH = 345601
ENCODED = [
    (4, 17, 1234, -567, 89, 17, -20000, 5, -3, [(0, 100, 1234), (11, -50, -777)], [(5, 1000), (6, 20)]),
    (19, 200, -1, 0, 524287, 200, 2097151, 0, 0, [(11, 1, 32767)], [(5, 65535)]),
    (27, 3, 99999, -99999, 12345, 3, -2097152, 1, 1, [(2, 5, 5)], [(6, 3000)]),  # no node-5 value
]
ZWD_RAW = [(i + 1, 2300 + i, -50 + 7 * i) for i in range(32)]  # node id, zhd, zwd
TECU_L1 = 40.3e16 / (F1 * F1)


def encoded_epoch():
    orbit = trive_header(4060, 0, ENCODED_EPOCH)
    clock = trive_header(4055, 1, ENCODED_EPOCH)
    bias = trive_header(4055, 3, ENCODED_EPOCH)
    stec = trive_header(4060, 4, ENCODED_EPOCH)
    trop = trive_header(4060, 5, ENCODED_EPOCH)
    for prn, iode, r, a, c, iodc, c0, c1, c2, biases, values in ENCODED:
        orbit.put(prn, 6).put(iode, 8).put(r, 22).put(a, 20).put(c, 20)
        clock.put(prn, 6).put(iodc, 10).put(c0, 22).put(c1, 21).put(c2, 27)
        bias.put(prn, 6).put(len(biases), 2)
        for sig, code, phase in biases:
            bias.put(sig, 6).put(code, 14).put(phase, 16)
        stec.put(prn, 6).put(len(values), 6)
        for node, v in values:
            stec.put(node, 6).put(v, 16)
    for node, zhd, zwd in ZWD_RAW:
        trop.put(node, 6).put(zhd, 16).put(zwd, 14)
    with open(os.path.join(data, "trive_epoch.bin"), "wb") as fo:
        for m in (orbit, clock, bias, stec, trop):
            b = m.bytes()
            fo.write(len(b).to_bytes(2, "big") + b)
    groups = []
    for prn, iode, r, a, c, iodc, c0, c1, c2, biases, values in sorted(ENCODED):
        node5 = [v for node, v in values if node == 5]
        if not node5:
            continue
        p1 = p2 = float("nan")
        for sig, code, phase in biases:
            if sig == 0:
                p1 = phase * 0.01 * F1 / C
            if sig == 11:
                p2 = phase * 0.01 * F2 / C
        vals = (r * 0.0001, a * 0.0004, c * 0.0004, c0 * 0.0001, p1, p2, node5[0] * 0.01 * TECU_L1, float(iode))
        groups.append("\t".join([str(prn)] + [sci(v) for v in vals]))
    line = "%d\t%s\t" % (ENCODED_EPOCH, sci(ZWD_RAW[4][2] * 0.001)) + "\t".join(groups)
    with open(os.path.join(data, "ssr_line_encoded.txt"), "w") as fo:
        fo.write(line + "\n")


ephemeris_lines()
ssr_line()
ssrpos()
encoded_epoch()
