"""WGS-84 conversions, elevation and azimuth."""
import math

import numpy as np

A = 6378137.0
F = 1 / 298.257223563
E2 = F * (2 - F)


def llh_to_ecef(lat_deg, lon_deg, h):
    lat, lon = math.radians(lat_deg), math.radians(lon_deg)
    n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
    return np.array([(n + h) * math.cos(lat) * math.cos(lon), (n + h) * math.cos(lat) * math.sin(lon),
                     (n * (1 - E2) + h) * math.sin(lat)])


def ecef_to_llh(xyz):
    """(lat deg, lon deg, height m) of an ECEF position."""
    x, y, z = xyz
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - E2))
    h = 0.0
    for _ in range(10):
        n = A / math.sqrt(1 - E2 * math.sin(lat) ** 2)
        h = p / math.cos(lat) - n
        lat = math.atan2(z, p * (1 - E2 * n / (n + h)))
    return math.degrees(lat), math.degrees(math.atan2(y, x)), h


def elevation_azimuth(rcv, sat):
    """(elevation, azimuth) in radians of sat seen from rcv (ECEF m)."""
    lat, lon, _ = ecef_to_llh(rcv)
    lat, lon = math.radians(lat), math.radians(lon)
    d = np.asarray(sat) - np.asarray(rcv)
    sl, cl, so, co = math.sin(lat), math.cos(lat), math.sin(lon), math.cos(lon)
    e = -so * d[0] + co * d[1]
    n = -sl * co * d[0] - sl * so * d[1] + cl * d[2]
    u = cl * co * d[0] + cl * so * d[1] + sl * d[2]
    return math.atan2(u, math.hypot(e, n)), math.atan2(e, n) % (2 * math.pi)
