#!/usr/bin/python3
"""Reference precision figures of a weighted code solution, computed with numpy from design rows
made of azimuths and elevations. Run with Debian's python3:

    /usr/bin/python3 tests/legacy/tools/make_code_figures_references.py > tests/legacy/data/code_figures_references.txt

Per case a line "case n lat lon h" (degrees, degrees, m; WGS84), n lines "az el w" (degrees,
degrees, weight), then a line of nine values:
  sx sy sz sc    sqrt of the diagonal of C = (G' W G)^-1 (m)
  se sn su       sqrt of the diagonal of R C3 R' (R rows east, north, up at lat, lon; C3 the
                 position block of C)
  dx0 dx1        the first two entries of one weighted least-squares update,
                 numpy.linalg.lstsq(sqrt(W) G, sqrt(W) v) for the residuals v_k = k - n/2 (m)
Row k of G is (-u_ecef, 1) with u_ecef = R' (cos el sin az, cos el cos az, sin el).
"""
import numpy as np

A = 6378137.0
F = 1.0 / 298.257223563
E2 = F * (2.0 - F)


def rotation(lat, lon):
    sp, cp, sl, cl = np.sin(lat), np.cos(lat), np.sin(lon), np.cos(lon)
    return np.array([[-sl, cl, 0.0], [-sp * cl, -sp * sl, cp], [cp * cl, cp * sl, sp]])


def main():
    rng = np.random.default_rng(20240517)
    cases = [(36.0, 127.0, 50.0, 6), (-33.9, -70.7, 600.0, 8), (78.2, 15.6, 20.0, 5), (0.5, -179.0, 0.0, 10)]
    print("# code solution figures (numpy %s)" % np.__version__)
    for lat_d, lon_d, h, n in cases:
        lat, lon = np.radians(lat_d), np.radians(lon_d)
        R = rotation(lat, lon)
        az = rng.uniform(0.0, 360.0, n)
        el = rng.uniform(8.0, 88.0, n)
        w = rng.uniform(0.5, 12.0, n)
        G = np.zeros((n, 4))
        for k in range(n):
            a, e = np.radians(az[k]), np.radians(el[k])
            u = R.T @ np.array([np.cos(e) * np.sin(a), np.cos(e) * np.cos(a), np.sin(e)])
            G[k, :3] = -u
            G[k, 3] = 1.0
        C = np.linalg.inv(G.T @ np.diag(w) @ G)
        Cenu = R @ C[:3, :3] @ R.T
        v = np.arange(n) - n / 2.0
        sw = np.sqrt(w)
        dx = np.linalg.lstsq(G * sw[:, None], v * sw, rcond=None)[0]
        print("case %d %.10f %.10f %.4f" % (n, lat_d, lon_d, h))
        for k in range(n):
            print("%.12f %.12f %.12f" % (az[k], el[k], w[k]))
        vals = list(np.sqrt(np.diag(C))) + list(np.sqrt(np.diag(Cenu))) + list(dx[:2])
        print(" ".join("%.15e" % x for x in vals))


if __name__ == "__main__":
    main()
