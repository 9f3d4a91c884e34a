#!/usr/bin/python3
"""Writes tests/ppprtk/data/estimator_references.txt: dense numpy products for the estimator's
sign-matrix products, the conditioning of a float solution on fixed integers, and protection
levels by RTCA DO-229's semi-major axis of the horizontal error ellipse.

Run with Debian's interpreter: /usr/bin/python3 tests/ppprtk/tools/make_estimator_references.py
Format: one block per array, a header line "name rows cols" then rows lines of values.
"""
import numpy as np

from matrix_blocks import MatrixBlocks

rng = np.random.default_rng(20261213)
blocks = MatrixBlocks()
add = blocks.add

# Sign products: S with entries in {-1, 0, 1}; y = S x, Q = S P S'; the same with S != 0 for bool S.
for name, m, c in [("sign_square", 6, 6), ("sign_wide", 5, 9), ("sign_tall", 11, 7)]:
    S = rng.integers(-1, 2, (m, c))
    x = rng.normal(0, 3, c)
    A = rng.normal(0, 1, (c, c))
    P = A @ A.T + np.eye(c)
    add(name + "_S", S)
    add(name + "_x", x)
    add(name + "_P", P)
    add(name + "_y", S @ x)
    add(name + "_Q", S @ P @ S.T)
    B = (S != 0).astype(int)  # as a bool matrix: every non-zero entry adds
    add(name + "_yb", B @ x)
    add(name + "_Qb", B @ P @ B.T)

# Conditioning: N states, selection rows, z integers near the float values.
# fixed = [b - Q_ba Q_aa^-1 (a - z) over the other rows in order, then z].
for name, N, sel in [("cond_trailing", 12, list(range(7, 12))), ("cond_partial", 15, [9, 10, 13, 14])]:
    A = rng.normal(0, 1, (N, N))
    P = A @ A.T / N + 0.05 * np.eye(N)
    x = rng.normal(0, 2, N)
    sel = np.array(sel)
    rest = np.array([i for i in range(N) if i not in sel])
    a = x[sel]
    z = np.round(a + rng.normal(0, 0.2, len(sel)))
    Qaa = P[np.ix_(sel, sel)]
    Qba = P[np.ix_(rest, sel)]
    b = x[rest]
    fixed = np.concatenate([b - Qba @ np.linalg.solve(Qaa, a - z), z])
    add(name + "_x", x)
    add(name + "_P", P)
    add(name + "_sel", sel)
    add(name + "_z", z)
    add(name + "_fixed", fixed)


# Protection levels: n satellites at random azimuths and elevations above a random site.
def enu_rows(lat, lon):
    sl, cl, so, co = np.sin(lat), np.cos(lat), np.sin(lon), np.cos(lon)
    return np.array([[-so, co, 0.0], [-sl * co, -sl * so, cl], [cl * co, cl * so, sl]])


for name, n in [("pl_five", 5), ("pl_nine", 9), ("pl_twelve", 12)]:
    lat = rng.uniform(-1.4, 1.4)
    lon = rng.uniform(-3.1, 3.1)
    E = enu_rows(lat, lon)
    prn = rng.choice(np.arange(1, 33), n, replace=False)
    az = rng.uniform(0, 2 * np.pi, n)
    el = rng.uniform(0.15, 1.5, n)
    enu = np.stack([np.cos(el) * np.sin(az), np.cos(el) * np.cos(az), np.sin(el)], axis=1)
    los = enu @ E  # ECEF unit vectors
    sigma = rng.uniform(0.01, 0.5, n)
    bias = rng.uniform(-0.05, 0.05, n)
    G = np.vstack([los, los])
    a2 = np.concatenate([sigma, sigma])
    b2 = np.concatenate([bias, bias])
    beta = np.sum(np.linalg.inv(G.T @ G) @ G.T @ b2)
    C = np.linalg.inv(G.T @ np.diag(2.0 / a2) @ G)
    Q = E @ C @ E.T
    dE2, dN2, dEN, dU2 = Q[0, 0], Q[1, 1], Q[0, 1], Q[2, 2]
    d_major = np.sqrt((dE2 + dN2) / 2 + np.sqrt(((dE2 - dN2) / 2) ** 2 + dEN ** 2))
    add(name + "_site", [lat, lon])
    add(name + "_prn", prn)
    add(name + "_los", los)
    add(name + "_sigma", sigma)
    add(name + "_bias", bias)
    add(name + "_levels", [5.16 * d_major + beta, 5.16 * np.sqrt(dU2) + beta])

blocks.write_data_file(__file__, "estimator_references.txt")
