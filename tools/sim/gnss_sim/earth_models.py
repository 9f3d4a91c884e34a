"""Published models of the terms a precise-positioning receiver model applies: low-precision Sun and
Moon (Astronomical Almanac series), Greenwich mean sidereal time (IAU 1982), the solid earth tide
displacement of the IERS Conventions 2010 (section 7.1.1: step 1 in and out of phase with the
latitude dependence, step 2 diurnal and long-period corrections), the Shapiro delay, the
hydrostatic zenith delay of the standard atmosphere (Saastamoinen) and the carrier phase wind-up
(Wu et al. 1993) with the satellite body axes of the nominal yaw attitude."""
import math

import numpy as np

LIGHT_SPEED = 299792458.0
OMEGA_E = 7.2921151467e-5          # rad/s
TWO_GM_OVER_C2 = 2 * 3.986004418e14 / LIGHT_SPEED ** 2   # m
AU = 149597870691.0                # m
TT_MINUS_GPS = 51.184              # s
MJD_GPS_EPOCH = 44244.0            # MJD of 1980-01-06

# Tide model constants (IERS 2010).
TIDE_RE = 6378136.55               # m
MASS_RATIO_SUN = 332946.0482
MASS_RATIO_MOON = 0.0123000371
H20, L20 = 0.6078, 0.0847
H3, L3 = 0.292, 0.015


def mjd_of(t_gps, offset_s=0.0):
    """MJD (days) of seconds since the GPS epoch, shifted by offset_s seconds."""
    return MJD_GPS_EPOCH + (t_gps + offset_s) / 86400.0


# ---- Sun, Moon, sidereal time --------------------------------------------------------------------

def sun_eci(mjd):
    """Sun position (m) in the mean equatorial frame of date, low-precision series."""
    T = (mjd - 51544.5) / 36525.0
    eps = math.radians(23.439291 - 0.0130042 * T)
    M = math.radians(357.5277233 + 35999.05034 * T)
    lam = math.radians(280.46 + 36000.77 * T + 1.914666471 * math.sin(M) + 0.019994643 * math.sin(2 * M))
    r = (1.000140612 - 0.016708617 * math.cos(M) - 0.000139589 * math.cos(2 * M)) * AU
    return np.array([r * math.cos(lam), r * math.cos(eps) * math.sin(lam), r * math.sin(eps) * math.sin(lam)])


def _fundamental(T):
    """Delaunay arguments l, l', F, D (rad) of the IERS 2003 expressions (arcseconds polynomials)."""
    coef = [(134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.0002447),
            (357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149),
            (93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417),
            (297.85019547, 1602961601.2090, -6.3706, 0.006593, -0.00003169)]
    out = []
    for c in coef:
        a = c[0] * 3600.0 + c[1] * T + c[2] * T ** 2 + c[3] * T ** 3 + c[4] * T ** 4
        out.append(math.fmod(math.radians(a / 3600.0), 2 * math.pi))
    return out


def moon_eci(mjd):
    """Moon position (m) in the mean equatorial frame of date, low-precision series."""
    T = (mjd - 51544.5) / 36525.0
    l, lp, F, D = _fundamental(T)
    eps = math.radians(23.439291 - 0.0130042 * T)
    lam = math.radians(218.32 + 481267.883 * T + 6.29 * math.sin(l) - 1.27 * math.sin(l - 2 * D)
                       + 0.66 * math.sin(2 * D) + 0.21 * math.sin(2 * l) - 0.19 * math.sin(lp)
                       - 0.11 * math.sin(2 * F))
    beta = math.radians(5.13 * math.sin(F) + 0.28 * math.sin(l + F) - 0.28 * math.sin(F - l)
                        - 0.17 * math.sin(F - 2 * D))
    par = math.radians(0.9508 + 0.0518 * math.cos(l) + 0.0095 * math.cos(l - 2 * D)
                       + 0.0078 * math.cos(2 * D) + 0.0028 * math.cos(2 * l))
    r = 6378137.0 / math.sin(par)
    cb, sb, cl, sl = math.cos(beta), math.sin(beta), math.cos(lam), math.sin(lam)
    ce, se = math.cos(eps), math.sin(eps)
    return np.array([r * cb * cl, r * (ce * cb * sl - se * sb), r * (se * cb * sl + ce * sb)])


def gmst(jd_ut1):
    """Greenwich mean sidereal time (rad) of IAU 1982 at the UT1 Julian date."""
    days = jd_ut1 - 2451545.0
    T = days / 36525.0
    secs = 86400.0 * (days - math.floor(days)) + (((-6.2e-6 * T + 0.093104) * T + 8640184.812866) * T
                                                   + 67310.54841)
    return math.fmod(secs * math.pi / 180.0 / 240.0, 2 * math.pi) % (2 * math.pi)


def eci_to_ecef(v, jd_ut1):
    th = gmst(jd_ut1)
    c, s = math.cos(th), math.sin(th)
    return np.array([c * v[0] + s * v[1], -s * v[0] + c * v[1], v[2]])


def sun_moon_ecef(t_gps, gps_minus_utc, ut1_minus_utc=0.0):
    """Sun and Moon (m, ECEF) at seconds since the GPS epoch: the series at the UT1 date, turned by GMST."""
    mjd_ut1 = mjd_of(t_gps, -gps_minus_utc + ut1_minus_utc)
    jd = mjd_ut1 + 2400000.5
    return eci_to_ecef(sun_eci(mjd_ut1), jd), eci_to_ecef(moon_eci(mjd_ut1), jd)


# ---- solid earth tide ----------------------------------------------------------------------------

# Step 2, diurnal band (IERS 2010 table 7.3a, as in the 2010 routine DEHANTTIDEINEL): multipliers of s, h, p, N', ps and the radial in-phase,
# radial out-of-phase, transverse in-phase and transverse out-of-phase corrections (mm).
_DIURNAL = [
    (-3, 0, 2, 0, 0, -0.01, 0.00, 0.00, 0.00), (-3, 2, 0, 0, 0, -0.01, 0.00, 0.00, 0.00),
    (-2, 0, 1, -1, 0, -0.02, 0.00, 0.00, 0.00), (-2, 0, 1, 0, 0, -0.08, 0.00, -0.01, 0.01),
    (-2, 2, -1, 0, 0, -0.02, 0.00, 0.00, 0.00), (-1, 0, 0, -1, 0, -0.10, 0.00, 0.00, 0.00),
    (-1, 0, 0, 0, 0, -0.51, 0.00, -0.02, 0.03), (-1, 2, 0, 0, 0, 0.01, 0.00, 0.00, 0.00),
    (0, -2, 1, 0, 0, 0.01, 0.00, 0.00, 0.00), (0, 0, -1, 0, 0, 0.02, 0.00, 0.00, 0.00),
    (0, 0, 1, 0, 0, 0.06, 0.00, 0.00, 0.00), (0, 0, 1, 1, 0, 0.01, 0.00, 0.00, 0.00),
    (0, 2, -1, 0, 0, 0.01, 0.00, 0.00, 0.00), (1, -3, 0, 0, 1, -0.06, 0.00, 0.00, 0.00),
    (1, -2, 0, -1, 0, 0.01, 0.00, 0.00, 0.00), (1, -2, 0, 0, 0, -1.23, -0.07, 0.06, 0.01),
    (1, -1, 0, 0, -1, 0.02, 0.00, 0.00, 0.00), (1, -1, 0, 0, 1, 0.04, 0.00, 0.00, 0.00),
    (1, 0, 0, -1, 0, -0.22, 0.01, 0.01, 0.00), (1, 0, 0, 0, 0, 12.00, -0.80, -0.67, -0.03),
    (1, 0, 0, 1, 0, 1.73, -0.12, -0.10, 0.00), (1, 0, 0, 2, 0, -0.04, 0.00, 0.00, 0.00),
    (1, 1, 0, 0, -1, -0.50, -0.01, 0.03, 0.00), (1, 1, 0, 0, 1, 0.01, 0.00, 0.00, 0.00),
    (0, 1, 0, 1, -1, -0.01, 0.00, 0.00, 0.00), (1, 2, -2, 0, 0, -0.01, 0.00, 0.00, 0.00),
    (1, 2, 0, 0, 0, -0.11, 0.01, 0.01, 0.00), (2, -2, 1, 0, 0, -0.01, 0.00, 0.00, 0.00),
    (2, 0, -1, 0, 0, -0.02, 0.00, 0.00, 0.00), (3, 0, 0, 0, 0, 0.00, 0.00, 0.00, 0.00),
    (3, 0, 0, 1, 0, 0.00, 0.00, 0.00, 0.00)]
# Step 2, long-period band (table 7.3b): multipliers, then radial in/out of phase, transverse in/out.
_LONG = [
    (0, 0, 0, 1, 0, 0.47, 0.16, 0.23, 0.07), (0, 2, 0, 0, 0, -0.20, -0.11, -0.12, -0.05),
    (1, 0, -1, 0, 0, -0.11, -0.09, -0.08, -0.04), (2, 0, 0, 0, 0, -0.13, -0.15, -0.11, -0.07),
    (2, 0, 0, 1, 0, -0.05, -0.06, -0.05, -0.03)]


def _local_to_ecef(sinphi, cosphi, sinla, cosla, dr, dn, de):
    return np.array([dr * cosla * cosphi - de * sinla - dn * sinphi * cosla,
                     dr * sinla * cosphi + de * cosla - dn * sinphi * sinla,
                     dr * sinphi + dn * cosphi])


def solid_tide(xsta, t_gps, gps_minus_utc, ut1_minus_utc=0.0):
    """Displacement (m, ECEF) of the station xsta by the solid earth tide at seconds since the GPS epoch."""
    sun, moon = sun_moon_ecef(t_gps, gps_minus_utc, ut1_minus_utc)
    mjd_utc = mjd_of(t_gps, -gps_minus_utc)
    return solid_tide_bodies(xsta, sun, moon, mjd_of(t_gps, TT_MINUS_GPS), 24.0 * (mjd_utc - math.floor(mjd_utc)))


def solid_tide_bodies(xsta, sun, moon, mjd_tt, fhr_utc):
    """Displacement (m, ECEF) of the station xsta by the solid earth tide for the Sun and Moon at the given
    ECEF positions (m); the frequency-dependent corrections take the TT date mjd_tt (centuries) and the
    UTC hour of day fhr_utc (the mean Moon's hour angle), as the IERS routine does."""
    xsta = np.asarray(xsta, dtype=float)
    sun = np.asarray(sun, dtype=float)
    moon = np.asarray(moon, dtype=float)
    r = np.linalg.norm(xsta)
    sinphi = xsta[2] / r
    cosphi = math.hypot(xsta[0], xsta[1]) / r
    la = math.atan2(xsta[1], xsta[0])
    sinla, cosla = math.sin(la), math.cos(la)
    cos2phi = cosphi ** 2 - sinphi ** 2
    d = np.zeros(3)
    lat_term = 1.5 * sinphi ** 2 - 0.5   # (3 sin^2 phi - 1) / 2
    h2 = H20 - 0.0006 * lat_term
    l2 = L20 + 0.0002 * lat_term
    bodies = []
    for x, ratio in ((sun, MASS_RATIO_SUN), (moon, MASS_RATIO_MOON)):
        rb = np.linalg.norm(x)
        f2 = ratio * TIDE_RE * (TIDE_RE / rb) ** 3
        bodies.append((x, rb, f2, f2 * TIDE_RE / rb))
    # step 1, in phase: degree 2 and 3
    for x, rb, f2, f3 in bodies:
        sc = float(xsta @ x) / (r * rb)
        p2 = 3.0 * (h2 / 2.0 - l2) * sc * sc - h2 / 2.0
        p3 = 5.0 / 2.0 * (H3 - 3.0 * L3) * sc ** 3 + 3.0 / 2.0 * (L3 - H3) * sc
        d += f2 * (3.0 * l2 * sc * x / rb + p2 * xsta / r)
        d += f3 * (L3 * 7.5 * (sc * sc - 0.2) * x / rb + p3 * xsta / r)
    # step 1, out of phase (diurnal and semidiurnal) and the latitude dependence of l(1)
    dr = dn = de = 0.0
    dn_lat = de_lat = 0.0
    for x, rb, f2, _ in bodies:
        q = f2 * x[2] / rb ** 2
        s_term = x[0] * sinla - x[1] * cosla
        c_term = x[0] * cosla + x[1] * sinla
        dr += -0.0025 * 3.0 * sinphi * cosphi * q * s_term * -1.0
        dn += -0.0007 * 3.0 * cos2phi * q * s_term * -1.0
        de += -0.0007 * 3.0 * sinphi * q * c_term * -1.0
        ws = ((x[0] ** 2 - x[1] ** 2) * 2 * sinla * cosla - 2 * x[0] * x[1] * (cosla ** 2 - sinla ** 2)) * f2 / rb ** 2
        wc = ((x[0] ** 2 - x[1] ** 2) * (cosla ** 2 - sinla ** 2) + 2 * x[0] * x[1] * 2 * sinla * cosla) * f2 / rb ** 2
        dr += -0.0022 * 0.75 * cosphi ** 2 * ws * -1.0
        dn += 0.0007 * 1.5 * sinphi * cosphi * ws * -1.0
        de += -0.0007 * 1.5 * cosphi * wc * -1.0
        dn_lat += -0.0012 * sinphi ** 2 * q * c_term - 0.0012 * sinphi * cosphi * wc
        de_lat += 0.0012 * sinphi * cos2phi * q * s_term - 0.0012 * sinphi ** 2 * cosphi * ws
    d += _local_to_ecef(sinphi, cosphi, sinla, cosla, dr, dn, de)
    d += _local_to_ecef(sinphi, cosphi, sinla, cosla, 0.0, 3.0 * dn_lat, 3.0 * de_lat)
    # step 2: frequency-dependent corrections of the diurnal and long-period bands
    T = (mjd_tt - 51544.5) / 36525.0
    fhr = fhr_utc
    s = 218.31664563 + 481267.88194 * T - 0.0014663889 * T ** 2 + 0.00000185139 * T ** 3
    tau = fhr * 15.0 + 280.4606184 + 36000.7700536 * T + 0.00038793 * T ** 2 - 0.0000000258 * T ** 3 - s
    s += 1.396971278 * T + 0.000308889 * T ** 2 + 0.000000021 * T ** 3 + 0.000000007 * T ** 4
    h = 280.46645 + 36000.7697489 * T + 0.00030322222 * T ** 2 + 0.00000002 * T ** 3 - 0.00000000654 * T ** 4
    p = 83.35324312 + 4069.01363525 * T - 0.01032172222 * T ** 2 - 0.0000124991 * T ** 3 + 0.00000005263 * T ** 4
    zns = 234.95544499 + 1934.13626197 * T - 0.00207561111 * T ** 2 - 0.00000213944 * T ** 3 + 0.0000000165 * T ** 4
    ps = 282.93734098 + 1.71945766667 * T + 0.00045688889 * T ** 2 - 0.00000001778 * T ** 3 - 0.00000000334 * T ** 4
    args = [a % 360.0 for a in (s, h, p, zns, ps)]
    tau %= 360.0
    for row in _DIURNAL:
        theta = math.radians(tau + sum(row[i] * args[i] for i in range(5))) + la
        sn, cs = math.sin(theta), math.cos(theta)
        ddr = 2.0 * sinphi * cosphi * (row[5] * sn + row[6] * cs)
        ddn = cos2phi * (row[7] * sn + row[8] * cs)
        dde = sinphi * (row[7] * cs - row[8] * sn)
        d += _local_to_ecef(sinphi, cosphi, sinla, cosla, ddr, ddn, dde) / 1000.0
    for row in _LONG:
        theta = math.radians(sum(row[i] * args[i] for i in range(5)))
        sn, cs = math.sin(theta), math.cos(theta)
        ddr = (3.0 * sinphi ** 2 - 1.0) / 2.0 * (row[5] * cs + row[6] * sn)
        ddn = 2.0 * sinphi * cosphi * (row[7] * cs + row[8] * sn)
        d += _local_to_ecef(sinphi, cosphi, sinla, cosla, ddr, ddn, 0.0) / 1000.0
    return d


# ---- path delays and wind-up ---------------------------------------------------------------------

def shapiro(sat, rcv):
    """Relativistic (Shapiro) path delay (m) between satellite and receiver positions."""
    rs, rr = np.linalg.norm(sat), np.linalg.norm(rcv)
    rho = np.linalg.norm(np.asarray(sat) - np.asarray(rcv))
    return TWO_GM_OVER_C2 * math.log((rs + rr + rho) / (rs + rr - rho))


def standard_zhd(lat, h):
    """Hydrostatic zenith delay (m) of the standard atmosphere at geodetic latitude lat (rad) and height h (m):
    Saastamoinen with the standard pressure."""
    pressure = 1013.25 * (1.0 - 2.2557e-5 * h) ** 5.2568
    return 0.0022768 * pressure / (1.0 - 0.00266 * math.cos(2.0 * lat) - 2.8e-7 * h)


def windup(sat, rcv, lat, lon, sun, previous):
    """Phase wind-up (cycles) of a right-hand circularly polarised signal between a satellite in nominal
    yaw attitude and a receiver antenna pointing north, continued from `previous` (0 at the start of an
    arc, which gives the value in [-0.5, 0.5])."""
    sat = np.asarray(sat, dtype=float)
    ez = -sat / np.linalg.norm(sat)
    es = (sun - sat) / np.linalg.norm(sun - sat)
    ey = np.cross(ez, es)
    ey /= np.linalg.norm(ey)
    ex = np.cross(ey, ez)
    k = (np.asarray(rcv) - sat)
    k /= np.linalg.norm(k)
    north = np.array([-math.sin(lat) * math.cos(lon), -math.sin(lat) * math.sin(lon), math.cos(lat)])
    east = np.array([-math.sin(lon), math.cos(lon), 0.0])
    ds = ex - k * (k @ ex) - np.cross(k, ey)
    dr = north - k * (k @ north) + np.cross(east, k)
    c = float(ds @ dr) / (np.linalg.norm(ds) * np.linalg.norm(dr))
    theta = math.acos(max(-1.0, min(1.0, c))) / (2 * math.pi)
    if float(k @ np.cross(ds, dr)) < 0:
        theta = -theta
    return theta + math.floor(previous - theta + 0.5)
