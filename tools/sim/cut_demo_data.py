#!/usr/bin/python3
"""Cuts the demo excerpts out of the full products: the navigation records whose toe lies in
[from - 2 h, to + 2 h] and the SP3 epochs in [from, to]; headers are kept (the SP3 epoch count is set)."""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from gnss_sim import gpstime  # noqa: E402


def cut_nav(src, dst, t0, t1):
    with open(src) as f:
        lines = f.read().splitlines()
    end = next(k for k, line in enumerate(lines) if line[60:].strip() == "END OF HEADER") + 1
    out = lines[:end]
    for k in range(end, len(lines) - 7, 8):
        head = lines[k]
        yy = int(head[3:5])
        toc = gpstime.from_calendar(2000 + yy, int(head[6:8]), int(head[9:11]), int(head[12:14]),
                                    int(head[15:17]), float(head[17:22]))
        if t0 - 7200 <= toc <= t1 + 7200:
            out += lines[k:k + 8]
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


def cut_sp3(src, dst, t0, t1):
    with open(src) as f:
        lines = f.read().splitlines()
    out, keep, count = [], True, 0
    for line in lines:
        if line.startswith("* "):
            p = line[2:].split()
            t = gpstime.from_calendar(int(p[0]), int(p[1]), int(p[2]), int(p[3]), int(p[4]), float(p[5]))
            keep = t0 <= t <= t1
            count += keep
            if keep:
                out.append(line)
        elif line.startswith("EOF"):
            out.append(line)
        elif line.startswith("P") or line.startswith("V") or line.startswith("E") or line.startswith("EP"):
            if keep:
                out.append(line)
        else:
            out.append(line)
    out[0] = out[0][:32] + "%7d" % count + out[0][39:]
    with open(dst, "w") as f:
        f.write("\n".join(out) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("nav")
    p.add_argument("sp3")
    p.add_argument("outdir")
    p.add_argument("--from", dest="t0", default="2021-04-28 18:00:00")
    p.add_argument("--to", dest="t1", default="2021-04-28 20:00:00")
    a = p.parse_args()
    t0, t1 = gpstime.parse(a.t0), gpstime.parse(a.t1)
    cut_nav(a.nav, os.path.join(a.outdir, os.path.basename(a.nav)), t0, t1)
    cut_sp3(a.sp3, os.path.join(a.outdir, os.path.basename(a.sp3)), t0, t1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
