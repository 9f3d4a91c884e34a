#!/usr/bin/python3
"""Reference values for the engine's time block, computed with ERFA (python3-erfa) and the Python
standard library. Run with Debian's python3:

    /usr/bin/python3 tests/engine/tools/make_time_block_references.py > tests/engine/data/time_block_references.txt

One line per epoch: week sow jd_gps jd_utc doy
  jd_gps  the GPS epoch (1980-01-06) plus week/sow as a calendar date (datetime), erfa.cal2jd + day fraction
  jd_utc  erfa.taiutc of the same moment taken as TAI = GPS + 19 s (so it follows ERFA's leap table)
  doy     day of year of the GPS calendar date plus the fraction of that day
"""
import datetime

import erfa

GPS_EPOCH = datetime.datetime(1980, 1, 6)
EPOCHS = [
    (2300, 0.0), (2300, 43200.5), (2300, 604799.0), (1934, 345600.0), (2190, 86399.999),
    (2045, 518400.25), (2349, 302400.0), (2400, 1.0),
]


def main():
    print("# week sow jd_gps jd_utc doy  (ERFA %s)" % erfa.__version__)
    for week, sow in EPOCHS:
        t = GPS_EPOCH + datetime.timedelta(weeks=week, seconds=sow)
        j1, j2 = erfa.cal2jd(t.year, t.month, t.day)
        frac = (t.hour * 3600 + t.minute * 60 + t.second + t.microsecond * 1e-6) / 86400.0
        jd_gps = j1 + j2 + frac
        u1, u2 = erfa.taiutc(j1, j2 + frac + 19.0 / 86400.0)
        jd_utc = u1 + u2
        doy = t.timetuple().tm_yday + frac
        print("%d %.6f %.10f %.10f %.10f" % (week, sow, jd_gps, jd_utc, doy))


if __name__ == "__main__":
    main()
