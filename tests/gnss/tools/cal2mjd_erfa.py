#!/usr/bin/python3
"""Prints the MJD of calendar dates and times with ERFA (python3-erfa), as C++ table rows for the
cal2mjd test in tests/gnss/antex_test.cpp. Run with Debian's own interpreter: /usr/bin/python3."""
import erfa

DATES = [
    (2000, 1, 1, 0, 0, 0.0),
    (1858, 11, 17, 0, 0, 0.0),
    (1980, 1, 6, 0, 0, 0.0),
    (1992, 11, 22, 0, 0, 0.0),
    (2008, 10, 16, 23, 59, 59.9999999),
    (2004, 2, 29, 12, 30, 15.5),
    (2021, 1, 31, 6, 0, 0.0),
    (2024, 3, 1, 18, 45, 30.25),
    (2100, 2, 28, 0, 0, 0.0),
    (1900, 3, 1, 0, 0, 0.0),
]

for y, m, d, hh, mm, ss in DATES:
    djm0, djm = erfa.cal2jd(y, m, d)
    frac = erfa.tf2d("+", hh, mm, ss)
    print("    {%d, %d, %d, %d, %d, %r, %r}," % (y, m, d, hh, mm, ss, float(djm) + float(frac)))
