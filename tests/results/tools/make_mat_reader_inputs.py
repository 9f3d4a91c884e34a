#!/usr/bin/python3
"""Writes the MAT files that the MAT reader tests read back, with independent writers, into the
folder given as the only argument:

- scipy_plain.mat (scipy.io.savemat, level 5, uncompressed): d 2x3 double, i 2x2 int32, c 1x2
  complex double, u 1x3 uint8, s char 'hello', st 1x1 struct (epoch 1.5, xyz [1 2 3]), ce 1x2 cell
  {7, 'ab'}, sp 3x2 sparse with (0,0)=1.5, (2,0)=-2, (1,1)=4, e 1x1 struct without fields;
- scipy_mixed.mat: a (1x1 double 1), then b compressed (scipy do_compression=True), then z
  (1x2 double 5 6): the header of the first file followed by the three elements;
- octave.mat (octave-cli, save -v6), when octave-cli is installed: od 2x2 double [1 2.5; 3 4],
  oi int16 [-3 7], os char 'GPS', ost struct (a 1, b 'x'), oc cell {1, [2 3]}.

Run with Debian's /usr/bin/python3 (it sees python3-numpy and python3-scipy)."""
import io
import os
import shutil
import subprocess
import sys

import numpy as np
import scipy.io as sio
import scipy.sparse as sp


def elements(data, compress):
    buf = io.BytesIO()
    sio.savemat(buf, data, format="5", do_compression=compress, oned_as="row")
    raw = buf.getvalue()
    return raw[:128], raw[128:]


def main():
    out = sys.argv[1]
    st = np.zeros((1, 1), dtype=[("epoch", object), ("xyz", object)])
    st[0, 0]["epoch"] = 1.5
    st[0, 0]["xyz"] = np.array([[1.0, 2.0, 3.0]])
    ce = np.empty((1, 2), dtype=object)
    ce[0, 0] = 7.0
    ce[0, 1] = "ab"
    sparse = sp.csc_matrix((np.array([1.5, -2.0, 4.0]), (np.array([0, 2, 1]), np.array([0, 0, 1]))),
                           shape=(3, 2))
    plain = {
        "d": np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]),
        "i": np.array([[1, -2], [3, 2147483647]], dtype=np.int32),
        "c": np.array([[1 + 2j, -3.5 - 0.25j]]),
        "u": np.array([[0, 128, 255]], dtype=np.uint8),
        "s": "hello",
        "st": st,
        "ce": ce,
        "sp": sparse,
        "e": {},
    }
    sio.savemat(os.path.join(out, "scipy_plain.mat"), plain, format="5", do_compression=False,
                oned_as="row")

    header, a = elements({"a": np.array([[1.0]])}, False)
    _, b = elements({"b": np.arange(50.0).reshape(5, 10)}, True)
    _, z = elements({"z": np.array([[5.0, 6.0]])}, False)
    with open(os.path.join(out, "scipy_mixed.mat"), "wb") as f:
        f.write(header + a + b + z)

    if shutil.which("octave-cli"):
        path = os.path.join(out, "octave.mat")
        script = ("od = [1 2.5; 3 4]; oi = int16([-3 7]); os = 'GPS'; ost = struct('a', 1, 'b', 'x');"
                  " oc = {1, [2 3]}; save('-v6', '%s', 'od', 'oi', 'os', 'ost', 'oc');" % path)
        subprocess.run(["octave-cli", "--norc", "--quiet", "--eval", script], check=True,
                       stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
