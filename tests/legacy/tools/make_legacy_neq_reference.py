#!/usr/bin/python3
"""Writes tests/legacy/data/legacy_neq_reference.txt: one weighted least-squares solution by numpy
on a design matrix of the legacy undifferenced layout: n = 6 satellites, 4n rows in blocks C1, P2,
L1, L2 and 2n+5 states (X, Y, Z, clock, P2 bias, L1 and L2 terms in cycles, N1 then N2 of the
five non-pivot satellites in cycles), elevation weights sin^2(el)/sigma^2 (code 0.3 m, phase
0.003 m) and observations drawn from a normal distribution; numpy's Q = inv(H' diag(W) H) and
x = Q H' diag(W) Z.

Run with Debian's interpreter: /usr/bin/python3 tests/legacy/tools/make_legacy_neq_reference.py
Format: one block per array, a header line "name rows cols" then rows lines of values.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ppprtk", "tools"))
from matrix_blocks import MatrixBlocks  # noqa: E402

C = 299792458.0
L1 = C / 1575.42e6
L2 = C / 1227.60e6
rng = np.random.default_rng(36)
n = 6
pivot = 2  # position of the pivot satellite in the list
az = np.radians([20.0, 95.0, 170.0, 230.0, 300.0, 345.0])
el = np.radians([18.0, 47.0, 75.0, 33.0, 58.0, 26.0])
# line of sight in a local frame (east, north, up): the solver takes H as given
los = np.stack([np.cos(el) * np.sin(az), np.cos(el) * np.cos(az), np.sin(el)], axis=1)
ns = 2 * n + 5
H = np.zeros((4 * n, ns))
for s in range(n):
    for b in range(4):
        H[b * n + s, 0:3] = -los[s]
        H[b * n + s, 3] = 1.0
    H[n + s, 4] = 1.0
    H[2 * n + s, 5] = L1
    H[3 * n + s, 6] = L2
others = [s for s in range(n) if s != pivot]
for k, s in enumerate(others):
    H[2 * n + s, 7 + k] = L1
    H[3 * n + s, 7 + (n - 1) + k] = L2
s2 = np.sin(el) ** 2
W = np.concatenate([s2 / 0.3**2, s2 / 0.3**2, s2 / 0.003**2, s2 / 0.003**2])
Z = rng.normal(0.0, 1.0, 4 * n)
N = H.T @ np.diag(W) @ H
Q = np.linalg.inv(N)
x = Q @ H.T @ (W * Z)

blocks = MatrixBlocks()
add = blocks.add

add("H", H)
add("W", W)
add("Z", Z.reshape(-1, 1))
add("x", x.reshape(-1, 1))
add("Q", Q)
blocks.write_data_file(__file__, "legacy_neq_reference.txt")
