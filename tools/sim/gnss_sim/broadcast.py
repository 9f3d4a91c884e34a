"""Broadcast GPS orbit and clock of an ephemeris (the user algorithm of IS-GPS-200), positions in
ECEF metres."""
import math

import numpy as np

from . import gpstime

GM = 3.986005e14            # m^3/s^2
OMEGA_E = 7.2921151467e-5   # rad/s
F_REL = -4.442807633e-10    # s/m^0.5
LIGHT_SPEED = 299792458.0   # m/s


def _wrap(dt):
    half = gpstime.WEEK_SECONDS / 2
    if dt > half:
        dt -= gpstime.WEEK_SECONDS
    elif dt < -half:
        dt += gpstime.WEEK_SECONDS
    return dt


def eccentric_anomaly(eph, t):
    a = eph.sqrta ** 2
    n = math.sqrt(GM / a ** 3) + eph.deltan
    tk = _wrap(t - eph.toe_abs)
    m = eph.m0 + n * tk
    e_anom = m
    for _ in range(30):
        step = (e_anom - eph.e * math.sin(e_anom) - m) / (1.0 - eph.e * math.cos(e_anom))
        e_anom -= step
        if abs(step) < 1e-14:
            break
    return e_anom, tk


def position(eph, t):
    """ECEF position (m) at t (s since the GPS epoch), in the frame fixed at t."""
    a = eph.sqrta ** 2
    e_anom, tk = eccentric_anomaly(eph, t)
    v = math.atan2(math.sqrt(1 - eph.e ** 2) * math.sin(e_anom), math.cos(e_anom) - eph.e)
    phi = v + eph.omega
    s2, c2 = math.sin(2 * phi), math.cos(2 * phi)
    u = phi + eph.cus * s2 + eph.cuc * c2
    r = a * (1 - eph.e * math.cos(e_anom)) + eph.crs * s2 + eph.crc * c2
    i = eph.i0 + eph.idot * tk + eph.cis * s2 + eph.cic * c2
    xp, yp = r * math.cos(u), r * math.sin(u)
    om = eph.omega0 + (eph.omegadot - OMEGA_E) * tk - OMEGA_E * eph.toe
    co, so, ci, si = math.cos(om), math.sin(om), math.cos(i), math.sin(i)
    return np.array([xp * co - yp * ci * so, xp * so + yp * ci * co, yp * si])


def velocity(eph, t, h=0.5):
    """ECEF velocity (m/s) at t by a central difference."""
    return (position(eph, t + h) - position(eph, t - h)) / (2 * h)


def clock(eph, t):
    """Clock offset (s) of the polynomial at t, without the relativistic term and the group delay."""
    dt = _wrap(t - eph.toc_abs)
    return eph.af0 + eph.af1 * dt + eph.af2 * dt * dt


def relativistic(eph, t):
    e_anom, _ = eccentric_anomaly(eph, t)
    return F_REL * eph.e * eph.sqrta * math.sin(e_anom)
