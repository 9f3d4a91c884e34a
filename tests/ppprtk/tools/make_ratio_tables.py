#!/usr/bin/python3
"""Writes src/ppprtk/ratio_tables.cpp: the fixed-failure-rate ratio-test thresholds as single-precision
arrays, from the published tables of the LAMBDA 3.0 toolbox (ratiotab_table10.csv, ratiotab_table1.csv in
tests/data/recordings/ratio/, bit-identical to the toolbox's ratiotab.mat). Each value is written as the
shortest decimal that reads back to the same float. Run with Debian's /usr/bin/python3."""
import csv
import os
import sys

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SHARED = os.environ.get("CORVANE_SHARED_DATA", os.path.join(ROOT, "tests", "data", "recordings"))
OUT = os.path.join(ROOT, "src", "ppprtk", "ratio_tables.cpp")


def read(name):
    path = os.path.join(SHARED, "ratio", name)
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return [[float(v) for v in row] for row in rows[1:]]


def literal(v):
    text = np.format_float_positional(np.float32(v), unique=True, trim="-")
    return text + ("f" if "." in text else ".0f")


def block(name, rows):
    cols = len(rows[0])
    lines = [f"const float {name}[{len(rows)}][{cols}] = {{"]
    for row in rows:
        cells = [literal(v) for v in row]
        text, line = [], "    {"
        for i, c in enumerate(cells):
            piece = c + (", " if i + 1 < len(cells) else "")
            if len(line) + len(piece) > 108:
                text.append(line.rstrip())
                line = "     "
            line += piece
        text.append(line + "},")
        lines.extend(text)
    lines.append("};")
    return "\n".join(lines)


def main():
    t10 = read("ratiotab_table10.csv")
    t1 = read("ratiotab_table1.csv")
    assert len(t10) == 31 and all(len(r) == 41 for r in t10)
    assert len(t1) == 31 and all(len(r) == 64 for r in t1)
    out = [
        "// Fixed-failure-rate ratio-test thresholds, written by tests/ppprtk/tools/make_ratio_tables.py from the",
        "// tables published with the LAMBDA 3.0 toolbox (TU Delft / Curtin University); do not edit by hand.",
        "// Row: column 0 the integer least-squares failure rate, column n the threshold for n ambiguities.",
        '#include "ppprtk/ratio_tables.h"',
        "",
        "namespace pnt::v2 {",
        "",
        "// clang-format off",
        block("table10", t10),
        "",
        block("table1", t1),
        "// clang-format on",
        "",
        "}  // namespace pnt::v2",
        "",
    ]
    with open(OUT, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
