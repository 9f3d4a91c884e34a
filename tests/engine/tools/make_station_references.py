#!/usr/bin/python3
"""Geodetic latitude and longitude (degrees, WGS-84) of the 13 built-in reference stations,
computed with ERFA's gc2gd. Run with Debian's python3:

    /usr/bin/python3 tests/engine/tools/make_station_references.py > tests/engine/data/reference_stations.txt

One line per station: number lat lon
"""
import math

import erfa
import numpy as np

STATIONS = [
    (-3020237.414, 4136468.349, 3788431.815), (-3076512.264, 4115564.187, 3766161.908),
    (-3029437.552, 4174489.602, 3739474.501), (-3064945.7, 4170122.172, 3715473.774),
    (-3020140.363, 4079806.873, 3849130.463), (-2992034.49, 4106494.014, 3842923.153),
    (-2876284.316, 4149428.135, 3884508.311), (-3029725.766, 4009393.456, 3914601.394),
    (-3083540.986, 4047892.091, 3832798.607), (-2949480.43, 4106693.71, 3875137.167),
    (-3287391.93508, 3978484.33695, 3735218.94647), (-3302891.122, 4014957.559, 3682573.655),
    (-3246323.851, 4019477.211, 3727470.464),
]


def main():
    print("# number lat lon (deg), erfa.gc2gd WGS84")
    for k, xyz in enumerate(STATIONS):
        lon, lat, _ = erfa.gc2gd(1, np.array(xyz))
        print("%d %.12f %.12f" % (k + 1, math.degrees(lat), math.degrees(lon)))


if __name__ == "__main__":
    main()
