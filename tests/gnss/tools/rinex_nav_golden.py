#!/usr/bin/python3
"""Writes the GPS ephemerides that RTKLIB's readrnx (Debian librtklib1, 2.4.3 b34) reads from the
RINEX navigation files in tests/data/recordings/rinex into tests/gnss/data/<file>.rtklib.txt.

Run with Debian's own interpreter from the repository root:
    /usr/bin/python3 tests/gnss/tools/rinex_nav_golden.py

The library ships no header. nav_t starts with seven int pairs (n/nmax ... nt/ntmax) followed by the
eph_t pointer; eph_t is 8 ints, 3 gtime_t (time_t + double), 20 doubles, tgd[6], Adot, ndot = 304 bytes.
The layout is checked on every record before anything is written.
"""
import ctypes
import os
import struct
import sys

FILES = ["07590920.05n", "brdc1180.21n", "brdc1820.10n", "BRDC00WRD_S_20230730000_01D_MN.rnx"]
EPH_SIZE = 304
EPH_PTR_OFFSET = 56
GPST0 = 315964800  # 1980-01-06 00:00:00 as a Unix time
MAXPRNGPS = 32

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
shared = os.path.join(root, "tests", "data", "recordings", "rinex")
if len(sys.argv) > 1:
    shared = sys.argv[1]
out_dir = os.path.join(root, "tests", "gnss", "data")

lib = ctypes.CDLL("/usr/lib/libRTKLib.so.1", mode=os.RTLD_LAZY)
lib.readrnx.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p,
                        ctypes.c_void_p]
lib.readrnx.restype = ctypes.c_int
libc = ctypes.CDLL("libc.so.6")
libc.free.argtypes = [ctypes.c_void_p]


def tow(raw, off):
    t, sec = struct.unpack_from("qd", raw, off)
    return float((t - GPST0) % 604800) + sec


def read(path):
    nav = ctypes.create_string_buffer(256 * 1024 * 1024)  # far larger than nav_t
    if lib.readrnx(path.encode(), 1, b"", None, ctypes.addressof(nav), None) != 1:
        raise SystemExit("readrnx failed on " + path)
    n = struct.unpack_from("i", nav, 0)[0]
    ptr = struct.unpack_from("Q", nav, EPH_PTR_OFFSET)[0]
    raw = ctypes.string_at(ptr, EPH_SIZE * n)
    libc.free(ptr)
    rows = []
    for i in range(n):
        o = i * EPH_SIZE
        sat, iode, iodc, sva, svh, week, code, flag = struct.unpack_from("8i", raw, o)
        A, e, i0, OMG0, omg, M0, deln, OMGd, idot = struct.unpack_from("9d", raw, o + 80)
        crc, crs, cuc, cus, cic, cis = struct.unpack_from("6d", raw, o + 152)
        toes, fit, f0, f1, f2 = struct.unpack_from("5d", raw, o + 200)
        tgd = struct.unpack_from("d", raw, o + 240)[0]
        if not (1 <= sat <= 255 and 0 <= e < 0.1 and 0 <= toes <= 604800 and 2e7 < A < 5e7):
            raise SystemExit("unexpected eph_t layout in " + path)
        if sat > MAXPRNGPS:
            continue  # Galileo, QZSS, BeiDou ... (GLONASS is in another array)
        toc = tow(raw, o + 48)
        rows.append([sat, iode, iodc, svh, week, code, flag, toes, toc, A, e, i0, OMG0, omg, M0, deln, OMGd,
                     idot, crc, crs, cuc, cus, cic, cis, f0, f1, f2, tgd])
    return rows


HEADER = ("# prn iode iodc health week code flag toe toc A e i0 OMEGA0 omega M0 deltan OMEGAdot idot "
          "crc crs cuc cus cic cis af0 af1 af2 tgd")

for name in FILES:
    rows = read(os.path.join(shared, name))
    with open(os.path.join(out_dir, name + ".rtklib.txt"), "w") as f:
        f.write("# GPS ephemerides of %s as RTKLIB 2.4.3 b34 readrnx reads them (file order)\n" % name)
        f.write(HEADER + "\n")
        for r in rows:
            f.write(" ".join(repr(v) if isinstance(v, float) else str(v) for v in r) + "\n")
    print(name, len(rows))
