"""The named-matrix text that the numpy reference scripts write and tests/ppprtk/matrix_reader.h
reads: one block per array, a header line "name rows cols" then rows lines of values (repr of
each float, so that the values come back exactly).
"""
import os

import numpy as np


class MatrixBlocks:
    """Blocks gathered in order, written to one file at the end."""

    def __init__(self):
        self.lines = []

    def add(self, name, a):
        a = np.atleast_2d(np.asarray(a, dtype=float))
        self.lines.append(f"{name} {a.shape[0]} {a.shape[1]}")
        for row in a:
            self.lines.append(" ".join(repr(float(v)) for v in row))

    def write_data_file(self, script, file_name):
        """Writes the blocks to file_name in the data folder beside the tools folder of script."""
        out = os.path.join(os.path.dirname(os.path.abspath(script)), "..", "data", file_name)
        with open(out, "w") as f:
            f.write("\n".join(self.lines) + "\n")
