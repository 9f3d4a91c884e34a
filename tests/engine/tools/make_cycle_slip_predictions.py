#!/usr/bin/python3
"""Reference predictions of the cycle-slip detector's quadratic fit, computed with numpy.

Each case is a ring-buffer history of the L2-L1 phase difference (metres) with some samples
absent; the prediction of the newest sample is numpy.polyval(numpy.polyfit(x, 1000 y, 2), 0) / 1000
over the present samples at offsets x = -9..-1. Writes tests/engine/data/cycle_slip_predictions.txt:
one case per line, 9 history values (nan = absent, oldest first), then the prediction.

Run from the repository root: /usr/bin/python3 tests/engine/tools/make_cycle_slip_predictions.py
"""
import os

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
OUT = os.path.join(ROOT, "tests", "engine", "data", "cycle_slip_predictions.txt")

rng = np.random.default_rng(20090102)
lines = ["# 9 history values (oldest first, nan absent) then the numpy prediction at offset 0"]
for case in range(24):
    x = np.arange(-9, 0, dtype=float)
    # geometry-free drift: a few metres offset, centimetre-level quadratic, millimetre noise
    a, b, c = rng.uniform(-1e-4, 1e-4), rng.uniform(-5e-3, 5e-3), rng.uniform(-5, 5)
    y = a * x * x + b * x + c + rng.normal(0, 2e-3, x.size)
    present = np.ones(x.size, dtype=bool)
    # absent samples, never the last two (the gap rule would stop the fit first)
    for k in rng.choice(7, size=case % 5, replace=False):
        present[k] = False
    xs, ys = x[present], y[present] * 1000.0
    p = np.polyval(np.polyfit(xs, ys, 2), 0.0) * 0.001
    values = ["%.17g" % v if ok else "nan" for v, ok in zip(y, present)]
    lines.append(" ".join(values + ["%.17g" % p]))
with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
print("%d cases" % (len(lines) - 1))
