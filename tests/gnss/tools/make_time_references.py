#!/usr/bin/python3
"""Reference values for the GPS time and calendar tests, computed with ERFA (python3-erfa) and
the Python standard library. Run with Debian's python3:

    /usr/bin/python3 tests/gnss/tools/make_time_references.py > tests/gnss/data/time_references.txt

Line kinds (fields separated by blanks, '#' starts a comment line):
  leap  Y M D h m s  gps_minus_utc           GPS-UTC at that UTC epoch (erfa.dat - 19)
  date  Y M D h m s  jd doy unix week sow    jd: erfa.cal2jd + day fraction; doy from cal2jd
                                             differences; unix: calendar.timegm; week/sow: the
                                             epoch taken as GPS time, from datetime arithmetic
  utc   jd_utc dat jd_gps                    jd_gps: erfa.utctai(jd_utc) - 19 s
"""
import calendar
import datetime
import random
import warnings

import erfa

warnings.simplefilter("ignore")  # erfa.dat warns about years after its table

LEAP_STEPS = [
    (2017, 1, 1), (2015, 7, 1), (2012, 7, 1), (2009, 1, 1), (2006, 1, 1), (1999, 1, 1),
    (1997, 7, 1), (1996, 1, 1), (1994, 7, 1), (1993, 7, 1), (1992, 7, 1), (1991, 1, 1),
    (1990, 1, 1), (1988, 1, 1), (1985, 7, 1), (1983, 7, 1), (1982, 7, 1), (1981, 7, 1),
]
GPS_EPOCH = datetime.datetime(1980, 1, 6)


def dat(y, m, d, h, mi, s):
    return float(erfa.dat(y, m, d, (h * 3600 + mi * 60 + s) / 86400.0))


def main():
    print("# GPS time references: ERFA", erfa.__version__ if hasattr(erfa, "__version__") else "")
    # Every leap step of the table, one second before it, at it, and one day after it; plus the
    # GPS epoch and dates after the last step.
    for (y, m, d) in LEAP_STEPS:
        step = datetime.datetime(y, m, d)
        for dt in (step - datetime.timedelta(seconds=1), step, step + datetime.timedelta(days=1)):
            gu = dat(dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second) - 19.0
            print("leap", dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second, int(gu))
    for (y, m, d) in [(1980, 1, 6), (1981, 6, 30), (2020, 6, 1), (2025, 1, 1)]:
        print("leap", y, m, d, 0, 0, 0, int(dat(y, m, d, 0, 0, 0) - 19.0))

    # Calendar dates: fixed landmarks and pseudo-random dates 1980..2099 (fixed seed).
    dates = [
        (1980, 1, 6, 0, 0, 0), (1999, 8, 22, 0, 0, 0), (2019, 4, 7, 0, 0, 0),
        (2000, 1, 1, 12, 0, 0), (2000, 2, 29, 6, 0, 0), (2000, 12, 31, 23, 59, 59),
        (2100, 2, 28, 0, 0, 0), (2100, 3, 1, 0, 0, 0), (2024, 2, 29, 13, 14, 15),
        (2099, 12, 31, 23, 59, 59),
    ]
    rng = random.Random(20240229)
    for _ in range(40):
        y = rng.randint(1980, 2099)
        m = rng.randint(1, 12)
        d = rng.randint(1, calendar.monthrange(y, m)[1])
        dates.append((y, m, d, rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)))
    for (y, m, d, h, mi, s) in dates:
        j1, j2 = erfa.cal2jd(y, m, d)
        frac = (h * 3600 + mi * 60 + s) / 86400.0
        jd = float(j1) + float(j2) + frac
        f1, f2 = erfa.cal2jd(y, 1, 1)
        doy = (float(j2) - float(f2)) + 1.0 + frac
        unix = calendar.timegm((y, m, d, h, mi, s, 0, 0, 0)) if y < 2100 else -1
        delta = datetime.datetime(y, m, d, h, mi, s) - GPS_EPOCH
        secs = delta.days * 86400 + delta.seconds
        print("date", y, m, d, h, mi, s, repr(jd), repr(doy), unix, secs // 604800, secs % 604800)

    # UTC Julian dates -> GPS Julian dates through ERFA's UTC->TAI.
    for (y, m, d, h, mi, s) in dates:
        if y > 2030:
            continue
        u1, u2 = erfa.dtf2d("UTC", y, m, d, h, mi, float(s))
        t1, t2 = erfa.utctai(u1, u2)
        jd_utc = float(u1) + float(u2)
        jd_gps = float(t1) + float(t2) - 19.0 / 86400.0
        print("utc", repr(jd_utc), int(dat(y, m, d, h, mi, s)), repr(jd_gps))


if __name__ == "__main__":
    main()
