#!/usr/bin/python3
"""Writes tests/ppprtk/data/partial_fixing_references.txt: cases of the resolver's partial fixing
(method 5, two candidates) worked out with numpy/scipy. Each covariance is Q = L' diag(D) L with L
unit lower triangular (|L(j,i)| < 0.5) and D non-increasing, which the decorrelation leaves as it is
(Z = I), so the bootstrapped success rates are products of 2 ndtr(1/(2 sqrt(D_i))) - 1 over trailing
levels, the fixed subset's candidates come from an enumeration of integer vectors, and the float
rows are conditioned by Qzhat(1..k-1, k..n) Qz^-1. Run with Debian's /usr/bin/python3."""
import itertools
import os

import numpy as np
from scipy import special

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "partial_fixing_references.txt")

L = np.array([[1.0, 0.0, 0.0, 0.0],
              [0.31, 1.0, 0.0, 0.0],
              [-0.22, 0.41, 1.0, 0.0],
              [0.12, -0.37, 0.26, 1.0]])
A = np.array([3.37, -12.61, 0.44, 7.83])
CASES = [  # name, D, P0
    ("last only", [0.5, 0.3, 0.1, 0.02], 0.995),
    ("last two", [0.5, 0.3, 0.01, 0.005], 0.995),
    ("all", [0.01, 0.008, 0.005, 0.002], 0.995),
    ("none", [0.5, 0.4, 0.3, 0.3], 0.995),
]


def best_two(a, Q):
    """The two integer vectors nearest to a in the metric of Q, by enumeration of a box."""
    Qi = np.linalg.inv(Q)
    ranges = [range(int(np.floor(x - 3)), int(np.ceil(x + 3)) + 1) for x in a]
    found = []
    for z in itertools.product(*ranges):
        d = np.array(z, dtype=float) - a
        found.append((float(d @ Qi @ d), z))
    found.sort(key=lambda t: t[0])
    return found[:2]


def fmt(values):
    return " ".join(repr(float(v)) for v in np.ravel(values))


def main():
    n = len(A)
    lines = ["# partial fixing cases: Q = L' diag(D) L (row-major), float vector a, P0; expected results"]
    for name, D, P0 in CASES:
        D = np.array(D)
        Q = L.T @ np.diag(D) @ L
        Q = (Q + Q.T) / 2
        f = 2 * special.ndtr(1 / (2 * np.sqrt(D))) - 1
        lines += ["case " + name, "n %d" % n, "P0 %r" % P0, "a " + fmt(A), "Q " + fmt(Q)]
        Ps = np.prod(f)
        k = None  # first fixed level, 0-based
        if Ps > P0:
            k = 0
        elif Ps < P0:
            for kk in range(1, n):
                Psk = np.prod(f[kk:])
                if Psk >= P0 or kk == n - 1:
                    break
            if Psk > P0:
                k = kk
        if k is None:
            lines += ["nfixed 0", "candidates 1 " + fmt(A)]
            continue
        m = n - k
        Qz = Q[k:, k:]
        best = best_two(A[k:], Qz)
        QP = Q[:k, k:] @ np.linalg.inv(Qz)
        cands = np.zeros((n, 2))
        for c, (_, z) in enumerate(best):
            z = np.array(z, dtype=float)
            cands[k:, c] = z
            cands[:k, c] = A[:k] - QP @ (A[k:] - z)
        lines += ["nfixed %d" % m, "successRate %r" % float(np.prod(f[k:])),
                  "candidates 2 " + fmt(cands), "sqnorms " + fmt([b[0] for b in best]),
                  "Qz " + fmt(Qz), "Z " + fmt(np.eye(n)[:, k:])]
    with open(OUT, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
