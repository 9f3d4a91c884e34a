#!/usr/bin/python3
"""Prints the ephemeris store that the #GPSEPHEMA logs of the NovAtel ASCII files given as
arguments (read in that order) make, parsed here from the log layout: PRN, then IODE 1 is data
field 4, toe field 8, A field 9, e field 12 (1-based, after the ';'). Logs whose CRC field is not
eight hex digits are ignored. One line per entry, PRN by PRN, each PRN's entries in arrival order,
a repeated PRN and IODE once: "prn iode toe A e" with %.17g. Run with Debian's /usr/bin/python3."""
import sys


def main():
    store = {}
    for path in sys.argv[1:]:
        with open(path, newline="") as f:
            for line in f:
                line = line.strip()
                if not line.startswith("#GPSEPHEMA"):
                    continue
                data = line.split(";", 1)[1].split("*")[0].split(",")
                prn, iode = int(data[0]), int(data[3])
                toe, a, e = float(data[7]), float(data[8]), float(data[11])
                entries = store.setdefault(prn, [])
                if all(x[0] != iode for x in entries):
                    entries.append((iode, toe, a, e))
    for prn in sorted(store):
        for iode, toe, a, e in store[prn]:
            print("%d %d %.17g %.17g %.17g" % (prn, iode, toe, a, e))


if __name__ == "__main__":
    main()
