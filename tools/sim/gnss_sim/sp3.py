"""Reader of SP3-c/d precise orbit files (GPS satellites) and their interpolation in time."""
import numpy as np

from . import gpstime

BAD_CLOCK = 999999.0


class PreciseOrbit:
    """Positions (m) and clocks (s) of GPS satellites at the file's epochs."""

    def __init__(self, epochs, positions, clocks):
        self.epochs = np.asarray(epochs, dtype=float)    # s since the GPS epoch
        self.positions = positions                        # prn -> array (n, 3), NaN where absent
        self.clocks = clocks                              # prn -> array (n,), NaN where absent

    def shifted(self, seconds):
        """The same orbit and clocks at epochs moved by `seconds` of GPS time."""
        return PreciseOrbit(self.epochs + seconds, self.positions, self.clocks)

    def prns(self):
        return sorted(self.positions)

    def covers(self, t):
        return len(self.epochs) > 1 and self.epochs[0] <= t <= self.epochs[-1]

    def position(self, prn, t, order=10):
        """Lagrange interpolation over order+1 epochs around t; None outside the file or on a gap."""
        if prn not in self.positions or not self.covers(t):
            return None
        n = len(self.epochs)
        k = int(np.searchsorted(self.epochs, t))
        first = min(max(k - (order + 1) // 2, 0), max(n - order - 1, 0))
        idx = np.arange(first, min(first + order + 1, n))
        xs = self.epochs[idx]
        ys = self.positions[prn][idx]
        if np.isnan(ys).any():
            return None
        exact = np.nonzero(xs == t)[0]
        if exact.size:
            return ys[exact[0]].copy()
        w = np.ones(len(xs))
        for j in range(len(xs)):
            for m in range(len(xs)):
                if m != j:
                    w[j] *= (t - xs[m]) / (xs[j] - xs[m])
        return w @ ys

    def clock(self, prn, t):
        """Linear interpolation between the two epochs around t; None on a gap."""
        if prn not in self.clocks or not self.covers(t):
            return None
        k = int(np.searchsorted(self.epochs, t))
        k = min(max(k, 1), len(self.epochs) - 1)
        t0, t1 = self.epochs[k - 1], self.epochs[k]
        c0, c1 = self.clocks[prn][k - 1], self.clocks[prn][k]
        if np.isnan(c0) or np.isnan(c1):
            return None
        return c0 + (c1 - c0) * (t - t0) / (t1 - t0)


def read(path):
    epochs = []
    rows = {}
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("* "):
                p = line[2:].split()
                epochs.append(gpstime.from_calendar(int(p[0]), int(p[1]), int(p[2]), int(p[3]),
                                                    int(p[4]), float(p[5])))
            elif line.startswith("PG") and epochs:
                prn = int(line[2:4])
                x, y, z = (float(line[4 + 14 * j:18 + 14 * j]) for j in range(3))
                c = float(line[46:60]) if len(line) >= 60 and line[46:60].strip() else BAD_CLOCK
                pos = np.array([x, y, z]) * 1000.0
                if x == 0.0 and y == 0.0 and z == 0.0:
                    pos[:] = np.nan
                clk = np.nan if abs(c) >= BAD_CLOCK else c * 1e-6
                rows.setdefault(prn, {})[len(epochs) - 1] = (pos, clk)
            elif line.startswith("EOF"):
                break
    n = len(epochs)
    positions, clocks = {}, {}
    for prn, by_epoch in rows.items():
        p = np.full((n, 3), np.nan)
        c = np.full(n, np.nan)
        for k, (pos, clk) in by_epoch.items():
            p[k] = pos
            c[k] = clk
        positions[prn] = p
        clocks[prn] = c
    return PreciseOrbit(epochs, positions, clocks)
