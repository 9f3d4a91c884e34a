#!/usr/bin/python3
"""Seed corpora of the result text readers, the device texts, the command line and the deep MAT files:
result lines as the writers lay them out (and the faults the readers must skip line by line), device
texts of every form, argument lists (split at NUL bytes) and MAT files whose cells and structs nest
beyond the reader's 64 levels.

Run: /usr/bin/python3 tests/fuzz/tools/make_service_text_corpora.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "corpus")


def write(name, file, data):
    d = os.path.join(CORPUS, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, file), "wb") as f:
        f.write(data.encode("latin-1") if isinstance(data, str) else data)


# Result lines: compact SSR (epoch, troposphere, groups of PRN and 8 values), osr_ (tow, SSR epoch,
# nsv, groups of PRN and 4 values), 25-column ephemeris lines.
def ssr_line(epoch, groups):
    fields = ["%d" % epoch, "1.234567890e-01"]
    for prn in groups:
        fields += ["%d" % prn] + ["%.9e" % (prn * 0.1 * (k + 1)) for k in range(7)] + ["%d" % (prn + 40)]
    return "\t".join(fields) + "\t\n"


def osr_line(tow, epoch, groups):
    fields = ["%.9f" % tow, "%d" % epoch, "%d" % len(groups)]
    for prn in groups:
        fields += ["%d" % prn] + ["%27.9f" % (21000000.0 + prn * v) for v in (1.0, 5.25, 3.5, 4.125)]
    return "\t".join(fields) + "\t\n"


def ephemeris_line(prn, iode):
    values = ["%d" % prn] + ["%.9e" % (0.001 * (k + 1) * prn) for k in range(15)]
    values[4] = "5.153639491e+03"
    values += ["%d" % iode, "2154"] + ["%.9e" % (1e-6 * k) for k in range(5)] + ["0"]
    return "\t".join(values) + "\n"


write("result_readers", "ssr.txt", ssr_line(345600, [3, 17, 32]) + ssr_line(345605, []) + ssr_line(345610, [40, 5]))
write("result_readers", "osr_crlf.txt",
      (osr_line(345600.0, 345595, [5, 32]) + osr_line(345601.0, 4294967295, [7])).replace("\n", "\r\n"))
write("result_readers", "ephem.txt", ephemeris_line(5, 17) + ephemeris_line(5, 17) + ephemeris_line(40, 3))
write("result_readers", "faults.txt",
      osr_line(345600.0, 345595, [5]) + "345600.5\t345595\t-1\t3\t1\t2\t3\t4\n" + "345600.5\t1\t2\t3\t1\t2\n"
      + ssr_line(100, [4]).replace("4.000000000e-01", "x") + "nan\tinf\t-nan\n" + "\r\r\n\t \n")
# osr_ lines whose only group is of a PRN outside 1..32 (0, -3, 40): no record; then a whole one.
write("result_readers", "no_satellite.txt",
      "345600.5\t345595\t1\t0\t1\t2\t3\t4\n" + osr_line(345601.0, 345596, [40]).replace("\t40\t", "\t-3\t")
      + osr_line(345602.0, 345597, [40]) + osr_line(345603.0, 345598, [9]))

# Device texts: serial, protocol forms, host:port, bare ports, file form and broken ones.
DEVICES = ["ttyUSB0", "/dev/ttyACM0:115200:8:n:1:off", "COM3:9600", "tcp:localhost:5555", "udp::4001",
           "udp:0.0.0.0:6001", "tcp:127.0.0.1:3001", "localhost:7777", "10.0.0.2:3002", "5555", "7777",
           "99999", "file:rec.gps", "tcp", "udp:host.example:", "tcp:localhost:-1"]
for i, text in enumerate(DEVICES):
    write("device_names", "device_%02d.txt" % i, text)

# Argument lists after the program name, NUL between arguments.
ARGS = [["-d", "5555", "-s", "m", "-P", "[-3027298.428, 4103289.187, 3818547.016]", "-x", "-z"],
        ["-n", "-d", "localhost:3001", "-t", "90", "-i", "z", "-g", "[18,19,23,24]"],
        ["-f", "service.cfg", "-p", "logs/", "-l", "-r", "-T", "s", "-a", "igs14.atx", "-R", "NOV850   NONE"],
        ["-t", "35791395"], ["-g", "[0,33]"], ["-P", "[1,2]"], ["-P", "[]"], ["-h"], ["-q", "-t"], ["--", "-x"]]
for i, args in enumerate(ARGS):
    write("command_line", "args_%02d" % i, b"\0".join(a.encode() for a in args))


# MAT files nested deeper than the reader's 64 levels (cells, and structs of one field), around a
# 1 x 1 double.
def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def head(cls):
    return u32(6, 8, cls, 0) + u32(5, 8, 1, 1) + u32(1, 0)


def nested(structs, levels):
    element = head(6) + u32(9, 8) + struct.pack("<d", 42.0)
    element = u32(14, len(element)) + element
    level = head(2) + u32(5 | 4 << 16, 8) + u32(1, 8) + b"a" + b"\0" * 7 if structs else head(1)
    for _ in range(levels - 1):
        element = u32(14, len(level) + len(element)) + level + element
    text = b"MATLAB 5.0 MAT-file, nested deeper than the reader goes".ljust(116, b" ")
    return text + b"\0" * 8 + b"\x00\x01IM" + element


write("mat_reader", "deep_cells.mat", nested(False, 80))
write("mat_reader", "deep_structs.mat", nested(True, 70))
