#!/usr/bin/python3
"""Reference pairs of the single-difference code positioning, with the least-squares iteration done
in numpy (numpy.linalg.lstsq) on the same numbers.

Satellite states come from the GPS broadcast ephemerides of the IGS daily file brdc1180.21n
(2021-04-28), evaluated here after IS-GPS-200 at each receiver's transmission time and turned with
the earth over the signal's travel time. The station stands at (-3027298.402, 4103289.187,
3818547.015) m, the rover 6 km east, 8 km north and 25 m up of it (10 km apart). Pseudoranges are
the Euclidean range plus the receiver clock minus the satellite clock, with seeded normal noise of
the stated sigma on each receiver's pseudoranges.

The iteration starts at the station position with a zero clock term and, while the Euclidean norm
of the four-element step exceeds 1e-4 m, for at most 30 updates, solves the unit-weight linear
least-squares problem H dx = v with numpy.linalg.lstsq, where H row i is ((X - Sr_i)/|X - Sr_i|, 1)
and v_i = (Pr_i - |X - Sr_i|) - (Ps_i - |Xs - Ss_i|) - c.

Run with Debian's python3:
    /usr/bin/python3 tests/ppprtk/tools/make_single_difference_references.py \
        > tests/ppprtk/data/single_difference_lstsq.txt
(optional argument: the recordings folder; default tests/data/recordings)

Format, one record a line, numbers as Python's repr:
  case NAME TOW  STATION_X Y Z  ROVER_X Y Z  STATION_CLOCK ROVER_CLOCK  SIGMA      (m)
  sat PRN  RS_X RS_Y RS_Z RS_CLK RS_PR  RV_X RV_Y RV_Z RV_CLK RV_PR            (m)
  expect X Y Z CLOCK UPDATES                                                   (numpy's solution)
  end
"""
import datetime
import math
import os
import sys

import erfa
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

C = 299792458.0
MU = 3.986005e14
OMEGA_E = 7.2921151467e-5
F_REL = -4.442807633e-10

STATION = np.array([-3027298.402, 4103289.187, 3818547.015])
ENU_OFFSET = (6000.0, 8000.0, 25.0)
STATION_CLOCK = 1234.5   # m
ROVER_CLOCK = -321.25    # m
MASK_DEG = 10.0
CASES = [  # name, time of week (s), pseudorange noise sigma (m), seed
    ("noise_free_270000", 270000.0, 0.0, 0),
    ("noise_0.3_270000", 270000.0, 0.3, 20210428),
    ("noise_0.3_300000", 300000.0, 0.3, 118),
    ("noise_0.3_330030", 330030.0, 0.3, 2155),
]


def fnum(s):
    s = s.strip().replace("D", "E").replace("d", "e")
    return float(s) if s else 0.0


def read_nav2(path):
    lines = open(path).read().splitlines()
    i = 0
    while "END OF HEADER" not in lines[i]:
        i += 1
    i += 1
    ephs = []
    while i + 7 < len(lines):
        head = lines[i]
        if not head.strip():
            i += 1
            continue
        prn = int(head[0:2])
        vals = [fnum(head[22 + 19 * k:41 + 19 * k]) for k in range(3)]
        for k in range(1, 8):
            ln = lines[i + k].ljust(80)
            vals += [fnum(ln[3 + 19 * j:22 + 19 * j]) for j in range(4)]
        i += 8
        af0, af1, af2, iode, crs, deltan, m0, cuc, e, cus, sqrta, toe, cic, omega0, cis, i0, crc, \
            omega, omegadot, idot, codes, week, l2p, sva, svh, tgd, iodc, ttr, fit = vals[:29]
        y = int(head[3:5]) + 2000
        mo, d, h, mi = (int(head[6 + 3 * k:8 + 3 * k]) for k in range(4))
        toc_dt = datetime.datetime(y, mo, d, h, mi) + datetime.timedelta(seconds=float(head[17:22]))
        secs = (toc_dt - datetime.datetime(1980, 1, 6)).total_seconds()
        toc = secs - 604800 * int(secs // 604800)
        ephs.append(dict(prn=prn, health=int(svh), toe=toe, toc=toc, sqrtA=sqrta, e=e, i0=i0,
                         OMEGA0=omega0, omega=omega, M0=m0, deltan=deltan, OMEGAdot=omegadot,
                         idot=idot, crc=crc, crs=crs, cuc=cuc, cus=cus, cic=cic, cis=cis, af0=af0,
                         af1=af1, af2=af2, tgd=tgd))
    return ephs


def choose(ephs, prn, t):
    """The healthy ephemeris of the PRN with the latest toe at or before t within 2 h, else the
    nearest toe."""
    own = [e for e in ephs if e["prn"] == prn and e["health"] == 0]
    if not own:
        return None
    before = [e for e in own if 0 <= t - e["toe"] < 7200]
    if before:
        return max(before, key=lambda e: e["toe"])
    return min(own, key=lambda e: abs(t - e["toe"]))


def kepler(eph, t):
    """ECEF position (m) at t (s of week) in the earth-fixed frame of t, and the eccentric anomaly."""
    A = eph["sqrtA"] ** 2
    tk = t - eph["toe"]
    n = math.sqrt(MU / A ** 3) + eph["deltan"]
    M = eph["M0"] + n * tk
    E = M
    for _ in range(30):
        E = M + eph["e"] * math.sin(E)
    nu = math.atan2(math.sqrt(1 - eph["e"] ** 2) * math.sin(E), math.cos(E) - eph["e"])
    phi = nu + eph["omega"]
    du = eph["cus"] * math.sin(2 * phi) + eph["cuc"] * math.cos(2 * phi)
    dr = eph["crs"] * math.sin(2 * phi) + eph["crc"] * math.cos(2 * phi)
    di = eph["cis"] * math.sin(2 * phi) + eph["cic"] * math.cos(2 * phi)
    u = phi + du
    r = A * (1 - eph["e"] * math.cos(E)) + dr
    inc = eph["i0"] + di + eph["idot"] * tk
    xp, yp = r * math.cos(u), r * math.sin(u)
    Om = eph["OMEGA0"] + (eph["OMEGAdot"] - OMEGA_E) * tk - OMEGA_E * eph["toe"]
    return np.array([xp * math.cos(Om) - yp * math.cos(inc) * math.sin(Om),
                     xp * math.sin(Om) + yp * math.cos(inc) * math.cos(Om),
                     yp * math.sin(inc)]), E


def clock_m(eph, t, E):
    dt = t - eph["toc"]
    rel = F_REL * eph["e"] * eph["sqrtA"] * math.sin(E)
    return C * (eph["af0"] + eph["af1"] * dt + eph["af2"] * dt * dt + rel - eph["tgd"])


def state(eph, rcv, t):
    """Satellite position in the earth-fixed frame of reception time t and clock (m), at the
    transmission time of a signal received at rcv."""
    tau = 0.075
    for _ in range(10):
        pos, E = kepler(eph, t - tau)
        a = OMEGA_E * tau
        rot = np.array([math.cos(a) * pos[0] + math.sin(a) * pos[1],
                        -math.sin(a) * pos[0] + math.cos(a) * pos[1], pos[2]])
        tau = np.linalg.norm(rot - rcv) / C
    return rot, clock_m(eph, t - tau, E)


def enu_to_ecef(origin, e, n, u):
    lon, lat, _ = erfa.gc2gd(1, origin)
    sl, cl, sp, cp = math.sin(lon), math.cos(lon), math.sin(lat), math.cos(lat)
    return origin + np.array([-sl * e - sp * cl * n + cp * cl * u,
                              cl * e - sp * sl * n + cp * sl * u,
                              cp * n + sp * u])


def elevation_deg(rcv, sat):
    lon, lat, _ = erfa.gc2gd(1, rcv)
    up = np.array([math.cos(lat) * math.cos(lon), math.cos(lat) * math.sin(lon), math.sin(lat)])
    d = sat - rcv
    return math.degrees(math.asin(np.dot(up, d) / np.linalg.norm(d)))


def iterate(Xs, rows):
    """The single-difference iteration with numpy.linalg.lstsq; rows hold (Ss, Ps, Sr, Pr)."""
    X = Xs.copy()
    c = 0.0
    dx = np.full(4, np.inf)
    updates = 0
    rho_s = np.array([np.linalg.norm(Xs - Ss) for Ss, _, _, _ in rows])
    while np.linalg.norm(dx) > 1e-4 and updates < 30:
        H = np.zeros((len(rows), 4))
        v = np.zeros(len(rows))
        for i, (Ss, Ps, Sr, Pr) in enumerate(rows):
            rho_r = np.linalg.norm(X - Sr)
            H[i, :3] = (X - Sr) / rho_r
            H[i, 3] = 1.0
            v[i] = (Pr - rho_r) - (Ps - rho_s[i]) - c
        dx = np.linalg.lstsq(H, v, rcond=None)[0]
        X = X + dx[:3]
        c += dx[3]
        updates += 1
    return X, c, updates


def main():
    data = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "data", "recordings")
    ephs = read_nav2(os.path.join(data, "rinex", "brdc1180.21n"))
    rover = enu_to_ecef(STATION, *ENU_OFFSET)
    print("# Single-difference pairs from brdc1180.21n and numpy.linalg.lstsq iterations;")
    print("# made by tests/ppprtk/tools/make_single_difference_references.py (see there for the format).")
    for name, tow, sigma, seed in CASES:
        rng = np.random.default_rng(seed)
        sats = []
        for prn in range(1, 33):
            eph = choose(ephs, prn, tow)
            if eph is None:
                continue
            ss, cs = state(eph, STATION, tow)
            if elevation_deg(STATION, ss) < MASK_DEG:
                continue
            sr, cr = state(eph, rover, tow)
            ps = np.linalg.norm(ss - STATION) + STATION_CLOCK - cs
            pr = np.linalg.norm(sr - rover) + ROVER_CLOCK - cr
            if sigma > 0:
                ps += rng.normal(0.0, sigma)
                pr += rng.normal(0.0, sigma)
            sats.append((prn, ss, cs, float(ps), sr, cr, float(pr)))
        f = lambda v: " ".join(repr(float(x)) for x in v)
        print("case %s %s %s %s %s %s %s" % (name, repr(tow), f(STATION), f(rover), repr(STATION_CLOCK),
                                            repr(ROVER_CLOCK), repr(sigma)))
        for prn, ss, cs, ps, sr, cr, pr in sats:
            print("sat %d %s %s %s %s %s %s" % (prn, f(ss), repr(cs), repr(ps), f(sr), repr(cr), repr(pr)))
        # the iteration works on the numbers as printed
        rows = [(np.array([float(repr(x)) for x in ss]), ps, np.array([float(repr(x)) for x in sr]), pr)
                for _, ss, _, ps, sr, _, pr in sats]
        X, c, updates = iterate(STATION, rows)
        print("expect %s %s %d" % (f(X), repr(float(c)), updates))
        print("end")


if __name__ == "__main__":
    main()
