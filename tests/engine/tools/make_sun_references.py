#!/usr/bin/python3
"""Reference Sun positions in the earth-fixed frame for the engine's satellite body axes, computed
with ERFA (python3-erfa) and numpy. Run with Debian's python3:

    /usr/bin/python3 tests/engine/tools/make_sun_references.py > tests/engine/data/sun_references.txt

One line per epoch: week sow tai_utc x y z
  tai_utc  TAI - UTC (s) of the epoch from ERFA's leap-second table
  x y z    geocentric Sun (m) in the terrestrial frame: minus the Earth's heliocentric position of
           erfa.epv00 (TT), turned by erfa.c2t06a (TT, UT1 = UTC, no polar motion)
"""
import datetime

import erfa
import numpy as np

GPS_EPOCH = datetime.datetime(1980, 1, 6)
AU = 149597870700.0
EPOCHS = [(1562, 0.0), (1562, 515220.0), (1934, 345600.0), (2155, 123456.0), (2300, 0.0), (2300, 43200.5)]


def main():
    print("# week sow tai_utc x y z  (ERFA %s)" % erfa.__version__)
    for week, sow in EPOCHS:
        t = GPS_EPOCH + datetime.timedelta(weeks=week, seconds=sow)
        j1, j2 = erfa.cal2jd(t.year, t.month, t.day)
        frac = (t.hour * 3600 + t.minute * 60 + t.second + t.microsecond * 1e-6) / 86400.0
        tai = j2 + frac + 19.0 / 86400.0
        u1, u2 = erfa.taiutc(j1, tai)
        tai_utc = round((j1 + tai - u1 - u2) * 86400.0)
        tt = tai + 32.184 / 86400.0
        pvh, _ = erfa.epv00(j1, tt)
        m = erfa.c2t06a(j1, tt, u1, u2, 0.0, 0.0)
        s = m @ (-np.asarray(pvh[0])) * AU
        print("%d %.6f %d %.3f %.3f %.3f" % (week, sow, tai_utc, s[0], s[1], s[2]))


if __name__ == "__main__":
    main()
