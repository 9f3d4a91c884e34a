#!/usr/bin/python3
"""Writes tests/gnss/data/trive_grid_interp.txt: node values and positions inside the regular cells
of the TRIVE node lattice with the bilinear and nearest-node values that scipy's
RegularGridInterpolator gives on the 1-degree lattice (34..38 N, 125..130 E).

Run with Debian's python3 (numpy, scipy): /usr/bin/python3 tests/gnss/tools/make_trive_grid_golden.py
"""
import os

import numpy as np
from scipy.interpolate import RegularGridInterpolator

# node (lat, lon) by id 1..32
NODES = [(34, 125), (34, 126), (34, 127), (34, 128), (34, 129), (35, 125), (35, 126), (35, 127), (35, 128),
         (35, 129), (35, 130), (36, 126), (36, 127), (36, 128), (36, 129), (36, 130), (37, 125), (37, 126),
         (37, 127), (37, 128), (37, 129), (37, 130), (38, 126), (38, 127), (38, 128), (38, 129), (38, 130),
         (38.5, 129), (38, 124.7), (33.1, 126.3), (37.5, 130.8), (37.2, 131.9)]
# cells whose four lattice corners do not all hold a node of their own (handled by special rules)
SPECIAL = {4, 6, 12, 18}

rng = np.random.default_rng(20240604)
values = rng.uniform(-5.0, 25.0, 32)

lats = np.arange(34.0, 39.0)
lons = np.arange(125.0, 131.0)
grid = np.full((5, 6), np.nan)
for k, (la, lo) in enumerate(NODES):
    if la in lats and lo in lons:
        grid[int(la - 34), int(lo - 125)] = values[k]
lin = RegularGridInterpolator((lats, lons), grid, method="linear")
near = RegularGridInterpolator((lats, lons), grid, method="nearest")

rows = []
while len(rows) < 60:
    la = rng.uniform(34.0, 38.0)
    lo = rng.uniform(125.0, 130.0)
    cell = 6 * int(np.floor(la - 34)) + int(np.floor(lo - 125))
    if cell in SPECIAL:
        continue
    rows.append((la, lo, float(lin([la, lo])[0]), float(near([la, lo])[0])))

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "trive_grid_interp.txt")
with open(out, "w") as f:
    f.write("# node values 1..32, then lat lon bilinear nearest (scipy RegularGridInterpolator)\n")
    f.write(" ".join(repr(float(v)) for v in values) + "\n")
    for r in rows:
        f.write(" ".join(repr(x) for x in r) + "\n")
print("wrote", out)
