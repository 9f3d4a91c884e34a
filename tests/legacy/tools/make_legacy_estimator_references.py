#!/usr/bin/python3
"""Writes tests/legacy/data/legacy_estimator_references.txt: float solutions on the legacy state
layout (7 receiver states, then the N1 and N2 ambiguities of the non-pivot satellites, trailing)
and their fixed solutions b - Q_ba Q_aa^-1 (a - z) with the integers z, computed with numpy.

precise_*: ambiguities within 0.05 cycle of integers with centimetre-cycle sigmas, so that the
integer least-squares solution is z = round(a) and the ratio test accepts it.

Run with Debian's interpreter: /usr/bin/python3 tests/legacy/tools/make_legacy_estimator_references.py
Format: one block per array, a header line "name rows cols" then rows lines of values.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ppprtk", "tools"))
from matrix_blocks import MatrixBlocks  # noqa: E402

rng = np.random.default_rng(20261214)
blocks = MatrixBlocks()
add = blocks.add

for name, nsat in [("precise_five", 5), ("precise_nine", 9)]:
    N = 2 * nsat + 5
    nA = 2 * (nsat - 1)
    nB = N - nA
    # Receiver states with metre-level variances, ambiguities with small ones, correlated.
    A = rng.normal(0, 1, (N, N))
    C = A @ A.T / N + 0.5 * np.eye(N)
    scale = np.concatenate([np.full(nB, 1.0), np.full(nA, 0.01)])
    P = C * np.outer(scale, scale)
    x = np.concatenate([rng.normal(0, 2, nB), rng.integers(-30, 30, nA) + rng.uniform(-0.05, 0.05, nA)])
    a = x[nB:]
    z = np.round(a)
    Qaa = P[nB:, nB:]
    Qba = P[:nB, nB:]
    fixed = np.concatenate([x[:nB] - Qba @ np.linalg.solve(Qaa, a - z), z])
    add(name + "_x", x)
    add(name + "_P", P)
    add(name + "_z", z)
    add(name + "_fixed", fixed)

blocks.write_data_file(__file__, "legacy_estimator_references.txt")
