#!/usr/bin/python3
"""Writes tests/ppprtk/data/neq_reference.txt: weighted least-squares solutions by numpy for the
normal-equation solver: sparse design matrices H (m x n), weights W (some zero), observations Z,
and numpy's Q = inv(H' diag(W) H) and x = Q H' diag(W) Z.

Run with Debian's interpreter: /usr/bin/python3 tests/ppprtk/tools/make_neq_reference.py
Format: one block per array, a header line "name rows cols" then rows lines of values.
"""
import numpy as np

from matrix_blocks import MatrixBlocks

rng = np.random.default_rng(20261212)
blocks = MatrixBlocks()
add = blocks.add

cases = [("small", 8, 4, 0.0, 0), ("sparse", 30, 12, 0.6, 0), ("large", 90, 50, 0.85, 0),
         ("zero_weight", 20, 8, 0.3, 3)]
for name, m, n, zeros, nzero in cases:
    while True:
        H = rng.uniform(-1, 1, (m, n))
        H[rng.uniform(0, 1, (m, n)) < zeros] = 0.0
        # Every state observed: a diagonal band keeps N invertible whatever the zeros.
        for j in range(n):
            H[j % m, j] = rng.uniform(0.5, 1.5)
        W = rng.uniform(0.5, 2.0, m)
        W[:nzero] = 0.0
        N = H.T @ np.diag(W) @ H
        if np.linalg.cond(N) < 1e6:
            break
    Z = rng.normal(0, 5, m)
    Q = np.linalg.inv(N)
    x = np.linalg.solve(N, H.T @ (W * Z))
    add(name + "_H", H)
    add(name + "_W", W)
    add(name + "_Z", Z)
    add(name + "_Q", Q)
    add(name + "_x", x)

blocks.write_data_file(__file__, "neq_reference.txt")
