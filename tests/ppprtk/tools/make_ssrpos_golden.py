#!/usr/bin/python3
"""Golden "$SSRPOS" sentences: printf-style formatting of each case's fields and the NMEA checksum
(exclusive OR of the bytes between "$" and "*", two upper-case hexadecimal digits), ending CR LF.
One case a line: its name, a tab, and the sentence with CR LF written as the two letters \\r\\n."""

nan = float("nan")
FMT = ("$SSRPOS,%.4s,%8d,%10.4lf,%8d,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.7lf,%10.4lf,%8d,"
       "%10.4lf,%10.4lf,%8d,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf,%10.4lf*")

POS = (-3052000.1234567, 4059000.7654321, 3817000.5)

# name, week, tow, status, pos, f11 .. f21 (fields 8-10 are always NaN)
CASES = [
    ("status1", ("ABCDEF", 2155, 324000.25, 1, POS, 0.0, 9, nan, nan, 0, nan, nan, nan, nan, nan, nan)),
    ("status4_mode0", ("CORV", 2155, 324001.0, 4, POS, 0.0, 8, 1.8765, 1.0123, 7, 2.25, 1.5, 12.5, nan, nan, nan)),
    ("status4_mode1", ("CORV", 2155, 324001.0, 4, POS, 0.0, 8, 1.8765, 1.0123, 7, 2.25, 1.5, 12.5,
                       -3052001.0, 4059001.0, 3817001.0)),
    ("status4_mode2", ("CORV", 2155, 324001.0, 4, POS, 0.0, 8, 1.8765, 1.0123, 7, 2.25, 1.5, 12.5, 0.4321, 0.8765, nan)),
    ("ratio1e300", ("CORV", 2155, 324001.0, 5, POS, 0.0, 8, 1.8765, 1.0123, 7, 2.25, 1.5, 1e300, 0.4321, 0.8765, nan)),
    ("nullname", ("", 2155, 324001.0, 3, POS, 0.0, 8, 1.8765, 1.0123, 7, 2.25, 1.5, nan, 0.4321, 0.8765, nan)),
]


def sentence(f):
    name, week, tow, status, pos = f[:5]
    rest = f[5:]
    body = FMT % ((name, week, tow, status) + tuple(pos) + (nan, nan, nan) + tuple(rest))
    s = 0
    for b in body[1:-1].encode("ascii"):
        s ^= b
    return body + "%02X" % s + "\r\n"


for key, fields in CASES:
    print(key + "\t" + sentence(fields).replace("\r", "\\r").replace("\n", "\\n"))
