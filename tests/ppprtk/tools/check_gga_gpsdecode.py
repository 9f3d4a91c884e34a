#!/usr/bin/python3
"""Reads back the solver's GGA sentences with gpsd's gpsdecode (Debian gpsd-clients 3.22).

Input: the files that the GGA tests of ppprtk_output_test.cpp write when CORVANE_GGA_SENTENCES_DIR
names a folder (ctest runs the two in turn), each:
    solution pos|code X Y Z                                   ECEF of the two solutions (m)
    sentence status flags pos|code quality read_quality lat lon alt | $GPGGA,...*hh
with the quality the table expects, the quality, latitude, longitude (degrees) and altitude (m)
that our NMEA reader took from the sentence.

Each sentence is wrapped for gpsd as tests/receiver/tools/make_gga_golden.py does (a fix one second
before and ZDA dates, so that gpsd closes the cycle and reports a time; the sentence itself goes
as written, so gpsd checks its checksum too), then gpsd's fix must give
- the position written: the solution's ECEF converted by ERFA's gc2gd (WGS84), to the resolution
  of the sentence (1e-6 minute, 1 mm), and the position our reader took from the same text; gpsd
  gives no position for fewer than three satellites, so there only the status is compared;
- the quality as gpsd's TPV "status": quality 4 (fixed) -> 3, 5 (float) -> 4, 1 and 0 -> none.
The last two fields of the PPP-RTK sentence (protection levels, which gpsd takes as the age and
station of a differential fix) are checked by the C++ test only.

Every quality of the table must have had its position compared somewhere.

Usage: /usr/bin/python3 tests/ppprtk/tools/check_gga_gpsdecode.py <sentences file>...
"""
import json
import math
import subprocess
import sys

import erfa

GPSD_STATUS = {0: None, 1: None, 4: 3, 5: 4}
DEG_TOL = 5e-8  # degrees: 1e-6 minute of the sentence is 1.7e-8 degree
ALT_TOL = 1e-3  # m: the sentence's altitude has three decimals
READ_DEG_TOL = 1e-9  # gpsd and our reader parse the same text
READ_ALT_TOL = 1e-4


def checksum(body):
    c = 0
    for ch in body[1:]:
        c ^= ord(ch)
    return "%s*%02X\r\n" % (body, c)


def hms(t):
    """hhmmss.sss as "hh:mm:ss.sss"."""
    h = int(t / 10000)
    m = int(t / 100) % 100
    return "%02d:%02d:%06.3f" % (h, m, t - 10000 * h - 100 * m)


def gpsd_fix(sentence):
    """gpsd's TPV record for the sentence (the one whose time is the sentence's)."""
    t = float(sentence.split(",")[1])
    prev = "%010.3f" % (t - 1 if t >= 1 else 235959.0)
    prev_day = 12 if t >= 1 else 11
    dummy = checksum("$GPGGA,%s,0000.000000,N,00000.000000,E,1,05,1.0,0.000,M,,,," % prev)
    zda = lambda tt, day=12: checksum("$GPZDA,%s,%02d,04,2019,00,00" % (tt, day))
    text = dummy + zda(prev, prev_day) + sentence + "\r\n" + zda("%010.3f" % t)
    out = subprocess.run(["gpsdecode", "-j"], input=text.encode(), capture_output=True, check=True).stdout.decode()
    for line in out.splitlines():
        rec = json.loads(line)
        if rec.get("class") == "TPV" and rec.get("time", "").endswith("T%sZ" % hms(t)):
            return rec
    return None


def read(path):
    """The solutions (name -> latitude, longitude in degrees, height in m) and sentences of a file."""
    solutions = {}
    sentences = []
    with open(path) as f:
        for line in f:
            head, _, sentence = line.rstrip("\n").partition(" | ")
            w = head.split()
            if w and w[0] == "solution":
                lon, lat, h = erfa.gc2gd(1, [float(v) for v in w[2:5]])  # WGS84
                solutions[w[1]] = (math.degrees(lat), math.degrees(lon), h)
            elif w and w[0] == "sentence":
                sentences.append((w[1:], sentence))
    if set(solutions) != {"pos", "code"} or not sentences:
        sys.exit("check_gga_gpsdecode: no solutions or sentences in " + path)
    return solutions, sentences


def check(solutions, fields, sentence, failures, positioned):
    """Appends to failures what gpsd reads differently; adds the quality to positioned when gpsd
    gave a position."""
    status, flags, which, quality, read_quality, rlat, rlon, ralt = fields
    quality, read_quality = int(quality), int(read_quality)
    rlat, rlon, ralt = float(rlat), float(rlon), float(ralt)
    case = "status %s flags %s %s: %s" % (status, flags, which, sentence)
    if read_quality != quality:
        failures.append("our reader quality %d, expected %d for %s" % (read_quality, quality, case))
    fix = gpsd_fix(sentence)
    if fix is None:
        failures.append("gpsdecode gave no report for " + case)
        return
    if quality not in GPSD_STATUS:
        failures.append("quality %d outside the table for %s" % (quality, case))
    elif fix.get("status") != GPSD_STATUS[quality]:
        failures.append("gpsd status %s for quality %d (expected %s) for %s" % (
            fix.get("status"), quality, GPSD_STATUS[quality], case))
    if int(sentence.split(",")[7]) < 3:
        if "lat" in fix:
            failures.append("gpsd position for fewer than three satellites in " + case)
        return
    if "lat" not in fix:
        failures.append("gpsdecode gave no position for " + case)
        return
    positioned.add(quality)
    glat, glon, galt = fix["lat"], fix["lon"], fix.get("altMSL", float("nan"))
    lat, lon, h = solutions[which]
    if not (abs(glat - lat) <= DEG_TOL and abs(glon - lon) <= DEG_TOL and abs(galt - h) <= ALT_TOL):
        failures.append("gpsd position %.9f %.9f %.4f, written %.9f %.9f %.4f for %s" % (
            glat, glon, galt, lat, lon, h, case))
    if not (abs(glat - rlat) <= READ_DEG_TOL and abs(glon - rlon) <= READ_DEG_TOL
            and abs(galt - ralt) <= READ_ALT_TOL):
        failures.append("gpsd position %.9f %.9f %.4f, our reader %.9f %.9f %.4f for %s" % (
            glat, glon, galt, rlat, rlon, ralt, case))


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: check_gga_gpsdecode.py <sentences file>...")
    failures = []
    positioned = set()  # qualities whose position gpsd gave
    count = 0
    for path in sys.argv[1:]:
        solutions, sentences = read(path)
        for fields, sentence in sentences:
            check(solutions, fields, sentence, failures, positioned)
        count += len(sentences)
    if positioned != set(GPSD_STATUS):
        failures.append("positions compared for qualities %s, expected all of %s" % (
            sorted(positioned), sorted(GPSD_STATUS)))
    for line in failures:
        print(line)
    print("gga sentences read back by gpsdecode: %d, failures: %d" % (count, len(failures)))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
