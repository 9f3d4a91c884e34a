#!/usr/bin/python3
"""Writes tests/gnss/data/lnav_ublox_20080526.txt, the golden file of the LNAV subframe decoder.

Source: the u-blox LEA-4T recording ubx/rtklib_ubx_20080526.ubx of tests/data/recordings (UBX
RXM-SFRB messages: ten 32-bit words per subframe, the 24 data bits of each word in its low bits,
parity removed). RTKLIB's convbin (Debian package rtklib) converts the same recording into a RINEX 3
navigation file; its ephemerides are the expected values.

Lines of the golden file:
  S <prn> <60 hex digits>   a subframe of the recording (30 bytes), in recording order
  E name=value ...          one ephemeris of convbin's RINEX file (values as RINEX prints them)

Run: /usr/bin/python3 tests/gnss/tools/make_lnav_golden.py [path/to/rtklib_ubx_20080526.ubx]
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_REC = os.path.join(HERE, "..", "..", "data", "recordings", "ubx", "rtklib_ubx_20080526.ubx")
OUT = os.path.join(HERE, "..", "data", "lnav_ublox_20080526.txt")

# URA in metres as RTKLIB 2.4.3 b34 writes it in RINEX, by URA index
URA_M = [2.0, 2.8, 4.0, 5.7, 8.0, 11.3, 16.0, 32.0, 64.0, 128.0, 256.0, 512.0, 1024.0, 2048.0, 4096.0]
# the three GPS satellites whose subframes go into the file, and the almanac pages kept
EPH_PRNS = (18, 5, 26)


def subframes(path):
    """(prn, 30-byte subframe) of every GPS RXM-SFRB message with a good checksum."""
    d = open(path, "rb").read()
    out = []
    i = 0
    while i + 8 <= len(d):
        if d[i] != 0xB5 or d[i + 1] != 0x62:
            i += 1
            continue
        cls, mid, ln = d[i + 2], d[i + 3], struct.unpack_from("<H", d, i + 4)[0]
        if i + 8 + ln > len(d):
            break
        a = b = 0
        for x in d[i + 2:i + 6 + ln]:
            a = (a + x) & 255
            b = (b + a) & 255
        if (a, b) != (d[i + 6 + ln], d[i + 7 + ln]):
            i += 1
            continue
        if cls == 0x02 and mid == 0x11 and ln == 42:
            p = d[i + 6:i + 6 + ln]
            prn = p[1]
            words = struct.unpack_from("<10I", p, 2)
            if 1 <= prn <= 32:
                out.append((prn, b"".join((w & 0xFFFFFF).to_bytes(3, "big") for w in words)))
        i += 8 + ln
    return out


def bits(buf, pos, n):
    return (int.from_bytes(buf, "big") >> (240 - pos - n)) & ((1 << n) - 1)


def rinex_ephemerides(path):
    with tempfile.TemporaryDirectory() as tmp:
        nav = os.path.join(tmp, "x.nav")
        subprocess.run(["convbin", "-r", "ubx", "-v", "3.04", "-n", nav, "-o", os.path.join(tmp, "x.obs"), path],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lines = open(nav).read().splitlines()
    body = lines[[k for k, l in enumerate(lines) if "END OF HEADER" in l][0] + 1:]
    names = ["IODE", "crs", "deltan", "M0", "cuc", "e", "cus", "sqrtA", "toe", "cic", "OMEGA0", "cis", "i0", "crc",
             "omega", "OMEGAdot", "idot", "code", "week", "flag", "ura_m", "health", "tgd", "IODC", "ttr", "fit"]
    ephs = []
    k = 0
    while k < len(body):
        if not body[k].startswith("G"):
            k += 1
            continue
        rec = {"prn": int(body[k][1:3])}
        num = lambda s: float(s.replace("D", "E"))
        head = body[k]
        rec["af0"], rec["af1"], rec["af2"] = (num(head[23 + 19 * j:42 + 19 * j]) for j in range(3))
        vals = []
        for l in body[k + 1:k + 8]:
            for j in range(4):
                f = l[4 + 19 * j:23 + 19 * j].strip()
                if f:
                    vals.append(num(f))
        rec.update(zip(names, vals))
        rec["ura"] = min(range(len(URA_M)), key=lambda n: abs(URA_M[n] - rec["ura_m"]))
        ephs.append(rec)
        k += 8
    return ephs


def main():
    rec = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_REC
    sfs = subframes(rec)
    keep = []
    # the first consecutive subframes 1, 2, 3 of each chosen satellite
    for prn in EPH_PRNS:
        own = [b for p, b in sfs if p == prn]
        for j in range(len(own) - 2):
            if [bits(own[j + m], 43, 3) for m in range(3)] == [1, 2, 3]:
                keep += [(prn, own[j + m]) for m in range(3)]
                break
    # subframe 5 page 25 (health, almanac week), subframe 4 page 25, and the almanac pages of PRN 5 and 26
    wanted = {(5, 51), (4, 63), (5, 5), (4, 26)}
    for prn, b in sfs:
        key = (bits(b, 43, 3), bits(b, 50, 6))
        if key in wanted and bits(b, 48, 2) == 1:
            keep.append((prn, b))
            wanted.discard(key)
    ephs = rinex_ephemerides(rec)
    with open(OUT, "w") as f:
        f.write("# LNAV subframes of ubx/rtklib_ubx_20080526.ubx (S prn hex) and convbin's RINEX ephemerides (E)\n")
        f.write("# made by tests/gnss/tools/make_lnav_golden.py\n")
        for prn, b in keep:
            f.write("S %d %s\n" % (prn, b.hex()))
        for e in ephs:
            f.write("E " + " ".join("%s=%r" % (k, v) for k, v in e.items()) + "\n")
    print("wrote %d subframes and %d ephemerides to %s" % (len(keep), len(ephs), OUT))


main()
