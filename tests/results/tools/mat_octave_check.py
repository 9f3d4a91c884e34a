#!/usr/bin/python3
"""Loads a MAT file with Octave (tools/mat_dump.m) and with scipy.io.loadmat and compares the two
views: classes, sizes, struct field names, cell layout and every value. Prints "same" or the first
lines that differ. Run with Debian's /usr/bin/python3; needs octave-cli."""
import os
import subprocess
import sys

import numpy as np
import scipy.io as sio
import scipy.sparse as sp

CLASSES = {"float64": "double", "float32": "single", "int8": "int8", "uint8": "uint8", "int16": "int16",
           "uint16": "uint16", "int32": "int32", "uint32": "uint32", "int64": "int64", "uint64": "uint64"}


def dims(shape):
    shape = list(shape) + [1] * (2 - len(shape))
    return "x".join(str(d) for d in shape)


def num(v):
    v = float(v)
    return "nan" if np.isnan(v) else format(v, ".17g")


def dump(path, a, out):
    if sp.issparse(a):
        c = a.tocsc().tocoo()
        order = sorted(zip(c.col, c.row, c.data))
        t = "".join(f" ({r},{k})={num(v)}" for k, r, v in order)
        out.append(f"{path} sparse {dims(a.shape)}{t}")
    elif isinstance(a, np.ndarray) and a.dtype.names:
        out.append(f"{path} struct {dims(a.shape)} fields={','.join(a.dtype.names)}")
        for e, v in enumerate(a.flatten(order="F")):
            for f in a.dtype.names:
                dump(f"{path}({e}).{f}", v[f], out)
    elif isinstance(a, np.ndarray) and a.dtype == object:
        out.append(f"{path} cell {dims(a.shape)}")
        for e, v in enumerate(a.flatten(order="F")):
            dump(f"{path}{{{e}}}", v, out)
    elif isinstance(a, np.ndarray) and a.dtype.kind == "U":
        chars = "".join(a.flatten(order="F"))
        shape = a.shape
        if a.ndim == 2 and a.shape[0] == 1 and any(ord(ch) > 127 for ch in chars):
            chars = chars.encode("utf-8").decode("latin-1")  # Octave holds a text row as UTF-8 bytes
            shape = (1, len(chars))
        codes = "".join(f" {ord(ch)}" for ch in chars)
        out.append(f"{path} char {dims(shape)}{codes}")
    else:
        a = np.asarray(a)
        values = "".join(" " + num(v) for v in a.flatten(order="F"))
        out.append(f"{path} {CLASSES[str(a.dtype)]} {dims(a.shape)}{values}")


def main():
    path = os.path.abspath(sys.argv[1])
    here = os.path.dirname(os.path.abspath(__file__))
    octave = subprocess.run(["octave-cli", "--no-gui", "--quiet", "--eval",
                             f"addpath('{here}'); mat_dump('{path}')"],
                            capture_output=True, text=True)
    if octave.returncode != 0:
        print("octave failed:", octave.stderr.strip())
        return
    theirs = [l.replace("NaN", "nan").replace("Inf", "inf").rstrip() for l in octave.stdout.splitlines() if l.strip()]
    data = sio.loadmat(path, mat_dtype=True, squeeze_me=False, chars_as_strings=False, uint16_codec="utf-16-le")
    ours = []
    for name in [k for k in data if not k.startswith("__")]:
        dump(name, data[name], ours)
    ours = [l.rstrip() for l in ours]
    if theirs == ours:
        print("same")
        return
    for o, s in zip(theirs + [""] * len(ours), ours + [""] * len(theirs)):
        if o != s:
            print("octave:", o[:300])
            print("scipy: ", s[:300])
            return


if __name__ == "__main__":
    main()
