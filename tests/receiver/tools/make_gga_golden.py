#!/usr/bin/python3
"""Writes tests/receiver/data/gga_sentences.txt: GGA sentences formatted by coreutils printf (C
formatting, unlike Python's % for precision 0) from the fields of each case, with the XOR checksum
computed here, each decoded back by gpsd's gpsdecode (Debian gpsd-clients 3.22), whose latitude,
longitude and altitude must equal the case's position.

Run with Debian's own interpreter from anywhere:
    /usr/bin/python3 tests/receiver/tools/make_gga_golden.py

Lines: "R talker time lat ns lon ew q nsv hdop alt sep hasSep hasDiff age station [a b] | sentence | gpsd lat lon alt"
for a record, "T tow lat lon alt q nsv hdop [a b] | sentence | gpsd lat lon alt" for a GPS time of week
(UTC = GPS - 18 s, the leap seconds since 2017). Positions in degrees and metres.
"""
import json
import os
import subprocess

LEAP = 18
FMT_NUM_SEP = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,%%.2f,%%c,%%.*d,%%.*d"
FMT_NUM = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,,,%%.*d,%%.*d"
FMT_TXT_SEP = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,%%.2f,%%c,%%d,%%s"
FMT_TXT = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,,,%%d,%%s"
FMT_AB_SEP = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,%%.2f,%%c,%%.4f,%%.4f"
FMT_AB = "$%sGGA,%%010.3f,%%011.6f,%%c,%%012.6f,%%c,%%d,%%02d,%%.1f,%%.3f,%%c,,,%%.4f,%%.4f"

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def printf(fmt, *args):
    return subprocess.run(["/usr/bin/printf", fmt] + [str(a) for a in args], check=True,
                          capture_output=True).stdout.decode()


def checksum(body):
    c = 0
    for ch in body[1:]:
        c ^= ord(ch)
    return "%s*%02X\r\n" % (body, c)


def dmm(deg):
    """|deg| as ddmm.mmmmmm text parts: degrees and minutes rounded to 1e-6 with the carry."""
    a = abs(deg)
    d = int(a)
    micro = round((a - d) * 60 * 1e6)
    if micro >= 60000000:
        micro -= 60000000
        d += 1
    return d * 100 + micro / 1e6


def utc(tow):
    s = (tow - LEAP) % 86400
    ms = round(s * 1000)
    if ms >= 86400000:
        ms -= 86400000
    h, rest = divmod(ms, 3600000)
    m, rest = divmod(rest, 60000)
    return h * 10000 + m * 100 + rest / 1000


def rtime(hhmmss):
    """hhmmss.sss rounded to the millisecond with the carry (a day wraps to 0)."""
    h = int(hhmmss / 10000)
    m = int(hhmmss / 100) % 100
    ms = round((hhmmss - 10000 * h - 100 * m) * 1000)
    if ms >= 60000:
        ms -= 60000
        m += 1
        if m == 60:
            m = 0
            h = (h + 1) % 24
    return h * 10000 + m * 100 + ms / 1000


def rdmm(v):
    """ddmm.mmmmmm rounded to 1e-6 minute with the carry."""
    d = int(v / 100)
    micro = round((v - 100 * d) * 1e6)
    if micro >= 60000000:
        micro -= 60000000
        d += 1
    return d * 100 + micro / 1e6


def gpsd(sentence):
    """lat, lon, altMSL of the sentence as gpsdecode reports it (a cycle needs a date and a next fix)."""
    t = float(sentence.split(",")[1])
    prev = "%010.3f" % (t - 1 if t >= 1 else 235959.0)
    prev_day = 12 if t >= 1 else 11
    dummy = checksum("$GPGGA,%s,0000.000000,N,00000.000000,E,1,05,1.0,0.000,M,,,," % prev)
    zda = lambda tt, day=12: checksum("$GPZDA,%s,%02d,04,2019,00,00" % (tt, day))
    talker = sentence[1:3]
    gp = sentence if talker in ("GP", "GN") else "$GP" + sentence[3:sentence.index("*")]
    gp = checksum(gp[:gp.index("*")] if "*" in gp else gp)
    text = dummy + zda(prev, prev_day) + gp + zda("%010.3f" % t)
    out = subprocess.run(["gpsdecode", "-j"], input=text.encode(), capture_output=True, check=True).stdout.decode()
    for line in out.splitlines():
        rec = json.loads(line)
        if rec.get("class") == "TPV" and "lat" in rec:
            return rec["lat"], rec["lon"], rec.get("altMSL", float("nan"))
    raise SystemExit("gpsdecode gave no fix for " + sentence)


TALKERS = {1: "GP", 2: "GL", 3: "GA", 4: "GB", 5: "GQ", 6: "GI", 7: "GN"}

records = [
    # talker time lat ns lon ew q nsv hdop alt sep hasSep hasDiff age station
    (1, 123519.0, 4807.038, "N", 1131.0, "E", 1, 8, 0.9, 545.4, 46.9, 1, 0, 0, 0),
    (1, 10203.0, 523.1, "N", 12345.678, "W", 4, 12, 0.7, 12.345, -22.15, 1, 1, 3, 12),
    (7, 235959.9996, 3759.9999997, "S", 17959.99999996, "E", 5, 7, 1.25, -3.5, 0, 0, 1, 0, 1023),
    (1, 101010.5, 4552.6515107, "S", 17030.0079656, "E", 2, 9, 0.8, 27.55, 5.124, 1, 0, 7, "ABCD"),
    (0, 101010.5, 4552.6515107, "S", 17030.0079656, "E", 2, 9, 0.8, 27.55, 5.124, 0, 0, 15, "R2D2"),
    (3, 1.0, 0.0, "N", 0.0, "E", 0, 0, 99.9, 0.0, 0, 0, 0, 0, 0),
]
tows = [
    # tow lat lon alt q nsv hdop [a b]
    (163179.0, -45.877525179, 170.500132760, 27.548, 1, 12, 0.77),
    (5.0, -37.5, 127.25, 100.0, 1, 8, 1.0),
    (18.0, 37.99999999999, -122.999999999999, 10.0, 4, 10, 0.6),
    (604799.25, 0.5, -0.25, 1.0, 5, 6, 2.5, 1.5, 0.25),
    (345600.0, 48.1173, 11.516666666667, 545.4, 1, 8, 0.9, -12.34567, 1023.0),
]

lines = ["# GGA sentences (coreutils printf + XOR checksum) and gpsdecode's lat lon altMSL of each"]
for r in records:
    talker, t, lat, ns, lon, ew, q, nsv, hdop, alt, sep, has_sep, has_diff, age, station = r
    tk = TALKERS.get(talker, "xx")
    t_round = rtime(t)
    la, lo = rdmm(lat), rdmm(lon)
    if isinstance(station, str):
        fmt = (FMT_TXT_SEP if has_sep else FMT_TXT) % tk
        args = [t_round, la, ns, lo, ew, q, nsv, hdop, alt, "M"] + ([sep, "M"] if has_sep else []) + [age, station]
    else:
        fmt = (FMT_NUM_SEP if has_sep else FMT_NUM) % tk
        pa, ps = (2, 4) if has_diff else (0, 0)
        args = [t_round, la, ns, lo, ew, q, nsv, hdop, alt, "M"] + ([sep, "M"] if has_sep else []) + [pa, age, ps, station]
    sentence = checksum(printf(fmt, *args))
    glat, glon, galt = gpsd(sentence) if q > 0 else (float("nan"),) * 3
    lines.append("R %d %r %r %s %r %s %d %d %r %r %r %d %d %d %s | %s | %.9f %.9f %.4f" % (
        talker, t, lat, ns, lon, ew, q, nsv, hdop, alt, sep, has_sep, has_diff, age, station,
        sentence.rstrip("\r\n"), glat, glon, galt))
for c in tows:
    tow, lat, lon, alt, q, nsv, hdop = c[:7]
    ab = c[7:]
    la, lo = dmm(lat), dmm(lon)
    ns = "N" if lat > 0 else "S"
    ew = "E" if lon > 0 else "W"
    args = [utc(tow), la, ns, lo, ew, q, nsv, hdop, alt, "M"]
    if ab:
        sentence = checksum(printf(FMT_AB % "GP", *(args + list(ab))))
    else:
        sentence = checksum(printf(FMT_NUM % "GP", *(args + [0, 0, 0, 0])))
    glat, glon, galt = gpsd(sentence)
    lines.append("T %r %r %r %r %d %d %r%s | %s | %.9f %.9f %.4f" % (
        tow, lat, lon, alt, q, nsv, hdop, "".join(" %r" % v for v in ab), sentence.rstrip("\r\n"), glat, glon, galt))
with open(os.path.join(root, "tests", "receiver", "data", "gga_sentences.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
