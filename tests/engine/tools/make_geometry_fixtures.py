#!/usr/bin/python3
"""Builds the small fixtures of the engine's geometry tests from real recordings in tests/data/recordings.

Writes to tests/engine/data/:
  ephemerides_<name>.csv   GPS broadcast ephemerides decoded from a RINEX navigation file
  spp_<name>_obs.csv       per epoch and GPS satellite: GPS week, seconds of week, PRN, C1, P2 (m)
  spp_<name>_ref.csv       per epoch: reference positions from RTKLIB rnx2rtkp (single point) and,
                           where the recording holds one, the receiver's own position
  spp_<name>_ion.csv       Klobuchar alpha0..3, beta0..3 of the navigation file (when present)

Sources:
  oemv   NovAtel OEMV log rtklib_oemv_200911218.gps: convbin decodes RANGECMPB and RAWEPHEMB to
         RINEX, the receiver's BESTPOSB (SBAS solution) is decoded here.
  gsi    RINEX 2.10 pair 07590920.05o/.05n (station 0759, 2005-04-02, with Klobuchar parameters).
  brdc   IGS daily broadcast file brdc1180.21n (ephemerides only).

Run with Debian's own python3 (it needs convbin and rnx2rtkp of the rtklib package):
  /usr/bin/python3 tests/engine/tools/make_geometry_fixtures.py [recordings-dir]
"""
import datetime
import math
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data")
GPS0 = datetime.datetime(1980, 1, 6)
EPOCHS = 12  # epochs kept per recording


def gps_week_tow(dt):
    d = dt - GPS0
    secs = d.days * 86400 + d.seconds + d.microseconds * 1e-6
    week = int(secs // 604800)
    return week, secs - week * 604800


def fnum(s):
    s = s.strip().replace("D", "E").replace("d", "e")
    return float(s) if s else 0.0


def read_nav(path):
    """Returns (ephemerides, ion) of the GPS records of a RINEX 2 or 3 navigation file."""
    lines = open(path).read().splitlines()
    version = float(lines[0][:9])
    ion = {}
    i = 0
    while "END OF HEADER" not in lines[i]:
        label = lines[i][60:]
        if "ION ALPHA" in label:
            ion["alpha"] = [fnum(lines[i][2 + 12 * k:14 + 12 * k]) for k in range(4)]
        elif "ION BETA" in label:
            ion["beta"] = [fnum(lines[i][2 + 12 * k:14 + 12 * k]) for k in range(4)]
        elif "IONOSPHERIC CORR" in label and lines[i].startswith("GPSA"):
            ion["alpha"] = [fnum(lines[i][5 + 12 * k:17 + 12 * k]) for k in range(4)]
        elif "IONOSPHERIC CORR" in label and lines[i].startswith("GPSB"):
            ion["beta"] = [fnum(lines[i][5 + 12 * k:17 + 12 * k]) for k in range(4)]
        i += 1
    i += 1
    ephs = []
    while i < len(lines):
        head = lines[i]
        if not head.strip():
            i += 1
            continue
        if version >= 3:
            if head[0] != "G":
                # skip the record of another system: its length depends on the system
                i += 1
                while i < len(lines) and lines[i].startswith("    "):
                    i += 1
                continue
            prn = int(head[1:3])
            ep = [int(head[4:8])] + [int(head[9 + 3 * k:11 + 3 * k]) for k in range(5)]
            toc_dt = datetime.datetime(ep[0], ep[1], ep[2], ep[3], ep[4], ep[5])
            vals = [fnum(head[23 + 19 * k:42 + 19 * k]) for k in range(3)]
            off = 4
        else:
            prn = int(head[0:2])
            y = int(head[3:5])
            y += 2000 if y < 80 else 1900
            mo, d, h, mi = (int(head[6 + 3 * k:8 + 3 * k]) for k in range(4))
            sec = float(head[17:22])
            toc_dt = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=sec)
            vals = [fnum(head[22 + 19 * k:41 + 19 * k]) for k in range(3)]
            off = 3
        for k in range(1, 8):
            ln = lines[i + k].ljust(80)
            vals += [fnum(ln[off + 19 * j:off + 19 + 19 * j]) for j in range(4)]
        i += 8
        af0, af1, af2, iode, crs, deltan, m0, cuc, e, cus, sqrta, toe, cic, omega0, cis, i0, crc, \
            omega, omegadot, idot, codes, week, l2p, sva, svh, tgd, iodc, ttr, fit = vals[:29]
        _, toc = gps_week_tow(toc_dt)
        ephs.append(dict(prn=prn, iode=int(iode), iodc=int(iodc), health=int(svh), week=int(week),
                         toe=toe, toc=toc, ttr=ttr, sqrtA=sqrta, e=e, i0=i0, OMEGA0=omega0,
                         omega=omega, M0=m0, deltan=deltan, OMEGAdot=omegadot, idot=idot, crc=crc,
                         crs=crs, cuc=cuc, cus=cus, cic=cic, cis=cis, af0=af0, af1=af1, af2=af2,
                         tgd=tgd, fit=fit))
    return ephs, ion


EPH_COLUMNS = ["prn", "iode", "iodc", "health", "week", "toe", "toc", "ttr", "sqrtA", "e", "i0",
               "OMEGA0", "omega", "M0", "deltan", "OMEGAdot", "idot", "crc", "crs", "cuc", "cus",
               "cic", "cis", "af0", "af1", "af2", "tgd", "fit"]


def write_ephemerides(name, ephs):
    with open(os.path.join(OUT, "ephemerides_%s.csv" % name), "w") as f:
        f.write(",".join(EPH_COLUMNS) + "\n")
        for e in ephs:
            f.write(",".join(repr(e[c]) for c in EPH_COLUMNS) + "\n")


def read_obs_rinex3(path):
    """GPS C1C and C2W/C2P (m) per epoch of a RINEX 3 observation file."""
    lines = open(path).read().splitlines()
    types = []
    i = 0
    while "END OF HEADER" not in lines[i]:
        if lines[i][60:].startswith("SYS / # / OBS TYPES") and lines[i][0] == "G":
            types = lines[i][7:60].split()
        i += 1
    i += 1
    ic1 = types.index("C1C")
    ip2 = next(types.index(t) for t in ("C2W", "C2P", "C2X") if t in types)
    epochs = []
    while i < len(lines):
        ln = lines[i]
        if ln.startswith(">"):
            y, mo, d, h, mi = (int(x) for x in ln[2:29].split()[:5])
            sec = float(ln[19:29])
            n = int(ln[32:35])
            t = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=sec)
            sats = []
            for k in range(1, n + 1):
                s = lines[i + k]
                if s[0] != "G":
                    continue
                fields = [s[3 + 16 * j:17 + 16 * j] for j in range(len(types))]
                c1 = fnum(fields[ic1]) if fields[ic1].strip() else float("nan")
                p2 = fnum(fields[ip2]) if fields[ip2].strip() else float("nan")
                sats.append((int(s[1:3]), c1, p2))
            epochs.append((t, sats))
            i += n + 1
        else:
            i += 1
    return epochs


def read_obs_rinex2(path):
    """GPS C1 and P2 (m) per epoch of a RINEX 2 observation file."""
    lines = open(path).read().splitlines()
    types = []
    approx = None
    i = 0
    while "END OF HEADER" not in lines[i]:
        if "# / TYPES OF OBSERV" in lines[i]:
            types = lines[i][6:60].split()
        if "APPROX POSITION XYZ" in lines[i]:
            approx = [float(x) for x in lines[i][:60].split()]
        i += 1
    i += 1
    ic1, ip2 = types.index("C1"), types.index("P2")
    rows = (len(types) + 4) // 5
    epochs = []
    while i < len(lines) and len(epochs) < 4 * EPOCHS:
        ln = lines[i]
        if not ln.strip() or int(ln[26:29]) > 1:  # blank line or event record
            i += 1 + (int(ln[29:32]) if ln.strip() else 0)
            continue
        y = int(ln[1:3]) + 2000
        mo, d, h, mi = (int(ln[3 + 3 * k:6 + 3 * k]) for k in range(4))
        sec = float(ln[15:26])
        n = int(ln[29:32])
        prns = []
        j = 0
        while len(prns) < n:
            part = lines[i + j][32:68]
            prns += [part[3 * k:3 * k + 3] for k in range(len(part) // 3) if part[3 * k:3 * k + 3].strip()]
            j += 1
        i += j
        t = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=sec)
        sats = []
        for p in prns:
            vals = []
            for r in range(rows):
                s = lines[i].ljust(80)
                vals += [s[16 * k:14 + 16 * k] for k in range(5)]
                i += 1
            if p[0] in "G ":
                c1 = fnum(vals[ic1]) if vals[ic1].strip() else float("nan")
                p2 = fnum(vals[ip2]) if vals[ip2].strip() else float("nan")
                sats.append((int(p[1:]), c1, p2))
        epochs.append((t, sats))
    return epochs, approx


def rnx2rtkp(obs, nav, tmp, iono, tropo):
    conf = os.path.join(tmp, "spp_%s_%s.conf" % (iono, tropo))
    with open(conf, "w") as f:
        f.write("pos1-posmode=single\npos1-navsys=1\npos1-elmask=0\npos1-sateph=brdc\n")
        f.write("pos1-ionoopt=%s\npos1-tropopt=%s\nout-solformat=xyz\nout-timesys=gpst\n" % (iono, tropo))
    pos = os.path.join(tmp, "spp_%s_%s.pos" % (iono, tropo))
    subprocess.run(["rnx2rtkp", "-k", conf, "-o", pos, obs, nav], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {}
    for ln in open(pos):
        if ln.startswith("%"):
            continue
        f = ln.split()
        t = datetime.datetime.strptime(f[0] + " " + f[1], "%Y/%m/%d %H:%M:%S.%f")
        out[t] = [float(f[2]), float(f[3]), float(f[4])]
    return out


def lla_to_ecef(lat, lon, h):
    a, e2 = 6378137.0, 0.00669437999014
    la, lo = math.radians(lat), math.radians(lon)
    n = a / math.sqrt(1 - e2 * math.sin(la) ** 2)
    return [(n + h) * math.cos(la) * math.cos(lo), (n + h) * math.cos(la) * math.sin(lo),
            (n * (1 - e2) + h) * math.sin(la)]


def novatel_bestpos(path):
    """{(week, tow): ECEF} of the valid BESTPOSB logs (ellipsoidal height = height + undulation)."""
    d = open(path, "rb").read()
    out = {}
    i = 0
    while True:
        i = d.find(b"\xaa\x44\x12", i)
        if i < 0 or i + 28 + 40 > len(d):
            break
        hl = d[i + 3]
        mid, = struct.unpack_from("<H", d, i + 4)
        week, ms = struct.unpack_from("<HI", d, i + 14)
        if mid == 42 and week > 0:
            status, ptype, lat, lon, hgt, und = struct.unpack_from("<IIdddf", d, i + hl)
            if status == 0:
                out[(week, ms / 1000.0)] = lla_to_ecef(lat, lon, hgt + und)
        i += 3
    return out


def write_spp(name, epochs, refs, receiver, ion):
    epochs = [e for e in epochs if all(e[0] in r for r in refs.values())][:EPOCHS]
    with open(os.path.join(OUT, "spp_%s_obs.csv" % name), "w") as f:
        f.write("week,tow,prn,C1,P2\n")
        for t, sats in epochs:
            week, tow = gps_week_tow(t)
            for prn, c1, p2 in sats:
                f.write("%d,%r,%d,%r,%r\n" % (week, tow, prn, c1, p2))
    with open(os.path.join(OUT, "spp_%s_ref.csv" % name), "w") as f:
        keys = sorted(refs)
        f.write("week,tow," + ",".join("%s_%s" % (k, c) for k in keys + ["receiver"] for c in "xyz") + "\n")
        for t, _ in epochs:
            week, tow = gps_week_tow(t)
            rcv = receiver(week, tow)
            vals = [v for k in keys for v in refs[k][t]] + rcv
            f.write("%d,%r," % (week, tow) + ",".join("%.4f" % v for v in vals) + "\n")
    if ion:
        with open(os.path.join(OUT, "spp_%s_ion.csv" % name), "w") as f:
            f.write("a0,a1,a2,a3,b0,b1,b2,b3\n")
            f.write(",".join(repr(v) for v in ion["alpha"] + ion["beta"]) + "\n")


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "data", "recordings")
    data = os.path.abspath(data)
    os.makedirs(OUT, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        # NovAtel OEMV: dual-frequency code, RAWEPHEM ephemerides, SBAS receiver position.
        log = os.path.join(data, "novatel", "rtklib_oemv_200911218.gps")
        obs, nav = os.path.join(tmp, "oemv.obs"), os.path.join(tmp, "oemv.nav")
        subprocess.run(["convbin", "-r", "nov", "-v", "3.04", "-o", obs, "-n", nav, log], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ephs, ion = read_nav(nav)
        write_ephemerides("oemv", ephs)
        refs = {"if_saas": rnx2rtkp(obs, nav, tmp, "dual-freq", "saas"),
                "if_off": rnx2rtkp(obs, nav, tmp, "dual-freq", "off")}
        best = novatel_bestpos(log)
        write_spp("oemv", read_obs_rinex3(obs), refs, lambda w, t: best[(w, round(t, 3))], ion)

        # GSI station 0759: RINEX 2 with Klobuchar parameters; the header position is the station's.
        obs = os.path.join(data, "rinex", "07590920.05o")
        nav = os.path.join(data, "rinex", "07590920.05n")
        ephs, ion = read_nav(nav)
        epochs, approx = read_obs_rinex2(obs)
        _, tow0 = gps_week_tow(epochs[0][0])
        # keep the ephemerides within 4 h of the recording (seconds of week compared across a week change)
        write_ephemerides("gsi", [e for e in ephs if abs((e["toe"] - tow0 + 302400) % 604800 - 302400) < 14400])
        refs = {"l1_klob_saas": rnx2rtkp(obs, nav, tmp, "brdc", "saas"),
                "if_off": rnx2rtkp(obs, nav, tmp, "dual-freq", "off")}
        write_spp("gsi", epochs, refs, lambda w, t: approx, ion)

        ephs, _ = read_nav(os.path.join(data, "rinex", "brdc1180.21n"))
        write_ephemerides("brdc1180", ephs)


if __name__ == "__main__":
    main()
