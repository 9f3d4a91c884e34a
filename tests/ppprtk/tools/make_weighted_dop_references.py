#!/usr/bin/python3
"""Writes tests/ppprtk/data/weighted_dop_references.txt: the zero-differencer's elevation-weighted
HDOP and VDOP by numpy for weight mode 1 (code weight sin^2(e) / sigma^2), from the azimuths and
elevations of a few skies alone: unit lines of sight in the local east-north-up frame, the design
A = [-los, 1] of the code rows, Q = inv(A' W A) and HDOP = sqrt(Qee + Qnn), VDOP = sqrt(Quu).
The unit-weight DOPs are written beside them (GDOP, PDOP, TDOP), so that the test sees weighting.

Run with Debian's interpreter: /usr/bin/python3 tests/ppprtk/tools/make_weighted_dop_references.py
Format: one block per array, a header line "name rows cols" then rows lines of values; per sky
"<name>_sky" (n x 3: PRN, azimuth deg, elevation deg), "<name>_sigma" (1 x 1, m) and
"<name>_dop" (1 x 5: weighted HDOP, weighted VDOP, GDOP, PDOP, TDOP with unit weights).
"""
import numpy as np

from matrix_blocks import MatrixBlocks


def spread_sky(n):
    """n satellites over the sky, as ppprtk_test::spreadSky places them."""
    return [(i + 1, (137.5 * i) % 360.0, 15.0 + 70.0 * (((i * 7) % n) + 0.5) / n) for i in range(n)]


def dops(sky, sigma):
    d2r = np.pi / 180.0
    az = np.array([s[1] for s in sky]) * d2r
    el = np.array([s[2] for s in sky]) * d2r
    los = np.column_stack([np.cos(el) * np.sin(az), np.cos(el) * np.cos(az), np.sin(el)])
    A = np.column_stack([-los, np.ones(len(sky))])
    W = np.diag(np.sin(el) ** 2 / sigma ** 2)
    Qw = np.linalg.inv(A.T @ W @ A)
    Q = np.linalg.inv(A.T @ A)
    return [np.sqrt(Qw[0, 0] + Qw[1, 1]), np.sqrt(Qw[2, 2]), np.sqrt(np.trace(Q)),
            np.sqrt(Q[0, 0] + Q[1, 1] + Q[2, 2]), np.sqrt(Q[3, 3])]


skies = {
    "four": ([(1, 0.0, 80.0), (2, 60.0, 30.0), (3, 150.0, 45.0), (4, 240.0, 20.0)], 0.3),
    # low satellites on one side, one high: weighting moves the vertical most
    "lopsided": ([(5, 10.0, 15.0), (6, 100.0, 16.0), (7, 200.0, 17.0), (8, 300.0, 18.0),
                  (9, 45.0, 88.0)], 1.0),
    "spread12": (spread_sky(12), 0.3),
    "spread32": (spread_sky(32), 2.0),
}

blocks = MatrixBlocks()
for name, (sky, sigma) in skies.items():
    blocks.add(name + "_sky", np.array(sky, dtype=float))
    blocks.add(name + "_sigma", [[sigma]])
    blocks.add(name + "_dop", [dops(sky, sigma)])
blocks.write_data_file(__file__, "weighted_dop_references.txt")
