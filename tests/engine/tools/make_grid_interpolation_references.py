#!/usr/bin/python3
"""Reference values for the TRIVE grid interpolation tests, computed with numpy. Run with Debian's
python3:

    /usr/bin/python3 tests/engine/tools/make_grid_interpolation_references.py \
        > tests/engine/data/grid_interpolation_references.txt

Each case lists the 32 node values (0 = absent), the route and query points with the expected value:
    case <name>
    route auto | list <ids...>
    values v1 ... v32
    query <lat> <lon> <expected>
    end
The expected values come from numpy on the nodes the route selects:
  - 2..5 nodes in general position: the quadratic through the nodes with the smallest sum of squared
    second-order coefficients (normalised coordinates), from numpy.linalg.solve of its KKT system;
  - 6..8 nodes: numpy.linalg.lstsq of the normalised quadratic;
  - nodes on one line (one latitude, one longitude, a diagonal, or two nodes): numpy.polyfit of
    degree min(n-1, 2) along the line, constant across it;
  - equal values: that value; one node: its value;
  - edge lists: the value of the nearest node (squared degree distance, first in list on ties).
Positions past the lattice cells (38..39 N, 130..131 E) use the nearest lattice cell's surface.
"""
import math

import numpy as np

NODES = [
    (34.0, 125.0), (34.0, 126.0), (34.0, 127.0), (34.0, 128.0), (34.0, 129.0), (35.0, 125.0),
    (35.0, 126.0), (35.0, 127.0), (35.0, 128.0), (35.0, 129.0), (35.0, 130.0), (36.0, 126.0),
    (36.0, 127.0), (36.0, 128.0), (36.0, 129.0), (36.0, 130.0), (37.0, 125.0), (37.0, 126.0),
    (37.0, 127.0), (37.0, 128.0), (37.0, 129.0), (37.0, 130.0), (38.0, 126.0), (38.0, 127.0),
    (38.0, 128.0), (38.0, 129.0), (38.0, 130.0), (38.5, 129.0), (38.0, 124.7), (33.1, 126.3),
    (37.5, 130.8), (37.2, 131.9),
]
GRIDMAP = [0, 1, 2, 3, 4, -1, 5, 6, 7, 8, 9, 10, -1, 11, 12, 13, 14, 15,
           16, 17, 18, 19, 20, 21, 28, 22, 23, 24, 25, 26]
WEST = [1, 6, 12, 17, 29]
EAST = [11, 16, 22, 27, 31, 32]
NORTH = [26, 27, 28, 31, 32]
SOUTH = [1, 2, 3, 4, 5, 11, 30]


def plane(lat, lon):
    return 1.5 + 0.3 * (lat - 36) - 0.2 * (lon - 127)


def paraboloid(lat, lon):
    a, b = lat - 36, lon - 127
    return 2.0 + 0.1 * a * a - 0.05 * a * b + 0.08 * b * b + 0.3 * a - 0.1 * b


def values_of(field, absent=()):
    return [0.0 if (k + 1) in absent else field(*NODES[k]) for k in range(32)]


def fit_value(pts, qlat, qlon):
    """Value at the query of the surface through the selected (lat, lon, z) points."""
    n = len(pts)
    x = np.array([p[0] for p in pts])
    y = np.array([p[1] for p in pts])
    z = np.array([p[2] for p in pts])
    if n == 1 or np.all(z == z[0]):
        return z[0]
    xflat, yflat = np.all(x == x[0]), np.all(y == y[0])
    mx, my, mz = x.mean(), y.mean(), z.mean()
    sx = 0.0 if xflat else 1.0 / x.std(ddof=1)
    sy = 0.0 if yflat else 1.0 / y.std(ddof=1)
    sz = 1.0 / z.std(ddof=1)
    u, v, w = (x - mx) * sx, (y - my) * sy, (z - mz) * sz
    qu, qv = (qlat - mx) * sx, (qlon - my) * sy
    # Collinear: coordinate along the line (unit direction in the normalised plane).
    if xflat or yflat or n == 2 or abs(abs(np.corrcoef(u, v)[0, 1]) - 1) < 1e-9:
        d = np.array([u[-1] - u[0], v[-1] - v[0]])
        d /= np.linalg.norm(d)
        t = u * d[0] + v * d[1]
        qt = qu * d[0] + qv * d[1]
        c = np.polyfit(t, w, min(n - 1, 2))
        return np.polyval(c, qt) / sz + mz
    A = np.column_stack([u * u, u * v, v * v, u, v, np.ones(n)])
    if n < 6:
        H = np.zeros((n + 6, n + 6))
        H[:3, :3] = np.eye(3)
        H[:6, 6:] = A.T
        H[6:, :6] = A
        b = np.concatenate([np.zeros(6), w])
        s = np.linalg.solve(H, b)[:6]
    else:
        s = np.linalg.lstsq(A, w, rcond=None)[0]
    a = np.array([qu * qu, qu * qv, qv * qv, qu, qv, 1.0])
    return a @ s / sz + mz


def nearest(values, ids, lat, lon):
    best, bd = None, 100000.0
    for i in ids:
        if values[i - 1] == 0.0:
            continue
        d = (NODES[i - 1][0] - lat) ** 2 + (NODES[i - 1][1] - lon) ** 2
        if d < bd:
            best, bd = i, d
    return values[best - 1]


def corners(values, lat, lon):
    row = min(max(math.floor(lat - 34), 0), 3)
    col = min(max(math.floor(lon - 125), 0), 4)
    c = 6 * row + col
    pts = []
    for e in (GRIDMAP[c], GRIDMAP[c + 1], GRIDMAP[c + 6], GRIDMAP[c + 7]):
        if e >= 0 and values[e] != 0.0:
            pts.append((NODES[e][0], NODES[e][1], values[e]))
    return fit_value(pts, lat, lon)


def automatic(values, lat, lon):
    P, L = math.floor(lat), math.floor(lon)
    if 34 <= P <= 38:
        if 125 <= L <= 130:
            return corners(values, lat, lon)
        if P == 38:
            return nearest(values, NORTH, lat, lon)
    elif P == 33:
        return nearest(values, SOUTH, lat, lon)
    if 130 <= L <= 131:
        return nearest(values, EAST, lat, lon)
    if L == 124:
        return nearest(values, WEST, lat, lon)
    raise ValueError("not covered")


def listed(values, ids, lat, lon):
    pts = []
    for i in ids:
        if len(pts) == 8:
            break
        if 1 <= i <= 32 and values[i - 1] != 0.0:
            pts.append((NODES[i - 1][0], NODES[i - 1][1], values[i - 1]))
    return fit_value(pts, lat, lon)


# Query points: every lattice cell (inside and at corners), the three-corner cells, the cell of
# node 29, edge-list areas, and positions past the lattice that use the nearest cell.
CELL_QUERIES = [(34.25 + r + 0.5 * (c % 2) * 0.3, 125.3 + c + 0.4 * (r % 2)) for r in range(4) for c in range(5)]
SPECIAL_QUERIES = [
    (34.0, 125.0), (35.5, 125.5), (34.5, 129.5), (37.5, 125.5), (37.9, 124.99), (36.5, 127.5),
    (37.5, 130.9), (37.48, 130.9), (38.2, 127.5), (38.2, 128.0), (38.7, 125.2), (38.9, 130.95),
    (34.6, 130.5), (33.5, 127.5), (33.2, 126.4), (36.4, 124.5), (38.5, 124.2), (38.6, 131.5),
    (36.0, 131.4), (37.3, 131.95), (39.0, 124.5), (39.0, 130.5),
]
ALL_QUERIES = CELL_QUERIES + SPECIAL_QUERIES


def emit(name, route, values, queries):
    print("case", name)
    if route is None:
        print("route auto")
    else:
        print("route list", " ".join(str(i) for i in route))
    print("values", " ".join(repr(float(v)) for v in values))
    for lat, lon in queries:
        if route is None:
            e = automatic(values, lat, lon)
        else:
            e = listed(values, route, lat, lon)
        print("query %r %r %r" % (lat, lon, float(e)))
    print("end")


def main():
    print("# grid interpolation references (numpy %s)" % np.__version__)
    emit("plane_all_nodes", None, values_of(plane), ALL_QUERIES)
    emit("paraboloid_all_nodes", None, values_of(paraboloid), ALL_QUERIES)
    # Missing corners: three-corner cells, two corners on one latitude / longitude / diagonal, one.
    emit("paraboloid_missing_nodes", None, values_of(paraboloid, absent=(8, 14, 19, 21, 20, 25, 2, 6)),
         [(34.5, 126.5), (35.5, 127.5), (36.5, 128.5), (36.5, 127.5), (37.5, 128.5), (34.5, 125.5),
          (35.5, 128.5), (37.5, 127.5), (36.2, 128.7)])
    emit("constant_values", None, [0.25] * 32, [(34.5, 125.5), (37.5, 125.5), (36.3, 128.8)])
    lists = [
        [3, 4, 8, 9, 13, 14],
        [3, 4, 8, 9, 13, 14, 19],
        [2, 3, 4, 8, 9, 13, 14, 19],
        [2, 3, 4, 8, 9, 13, 14, 19, 20, 25],
        [13, 14, 8, 9],
        [1, 2, 3, 4, 5],
        [2, 3],
        [7, 13],
        [12, 18, 24],
        [40, 0, 13, 14, 19],
    ]
    queries = [(35.3, 127.6), (34.7, 126.2), (36.9, 128.4), (35.0, 127.0), (33.9, 127.5)]
    for k, ids in enumerate(lists):
        emit("paraboloid_list_%d" % k, ids, values_of(paraboloid), queries)


if __name__ == "__main__":
    main()
