#!/usr/bin/python3
"""Describes a MAT file as scipy reads it: one line per variable (name, class and shape from
scipy.io.whosmat), then the loaded value: numbers (column-major, '%.17g'), characters, sparse
triplets, and struct fields and cell elements recursively. Run with Debian's /usr/bin/python3."""
import sys

import numpy as np
import scipy.io as sio
import scipy.sparse as sp


def number(v):
    if isinstance(v, (complex, np.complexfloating)):
        return number(v.real) + "+" + number(v.imag) + "i"
    if isinstance(v, (float, np.floating)):
        return "nan" if np.isnan(v) else format(float(v), ".17g")
    return str(int(v))


def describe(name, a, indent, out):
    if sp.issparse(a):
        c = a.tocoo()
        entries = " ".join(f"({r},{k})={number(v)}" for r, k, v in zip(c.row, c.col, c.data))
        out.append(f"{indent}{name}: sparse {a.dtype} {a.shape} {entries}")
    elif isinstance(a, np.ndarray) and a.dtype.names:
        out.append(f"{indent}{name}: struct {a.shape} fields={','.join(a.dtype.names)}")
        for idx in np.ndindex(a.shape):
            for f in a.dtype.names:
                describe(f"{f}{list(idx)}", a[idx][f], indent + "  ", out)
    elif isinstance(a, np.ndarray) and a.dtype == object:
        out.append(f"{indent}{name}: cell {a.shape}")
        for i, idx in enumerate(np.ndindex(a.shape[::-1])):
            idx = idx[::-1]
            describe(f"{{{i}}}", a[idx], indent + "  ", out)
    elif isinstance(a, np.ndarray) and a.dtype.kind == "U":
        text = "".join(a.flatten(order="F")) if a.size else ""
        out.append(f"{indent}{name}: char {a.shape} {text!r}")
    else:
        a = np.asarray(a)
        values = " ".join(number(v) for v in a.flatten(order="F"))
        out.append(f"{indent}{name}: {a.dtype} {a.shape} {values}".rstrip())


def main():
    path = sys.argv[1]
    out = []
    for name, shape, cls in sio.whosmat(path):
        out.append(f"{name} {cls} {shape}")
    data = sio.loadmat(path, mat_dtype=True, squeeze_me=False, chars_as_strings=False,
                       uint16_codec="utf-16-le")
    for name in [k for k in data if not k.startswith("__")]:
        describe(name, data[name], "  ", out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
