#!/usr/bin/python3
"""Writes tests/ppprtk/data/probability_function_references.txt: erf, erfc, erfcx = exp(x^2) erfc(x),
gamma and the normal distribution function, evaluated by mpmath with 60 significant digits and
rounded once to double, at the arguments the resolver's functions are tested on. One line per value:
function, argument, value (shortest round-trip decimals). normcdf's argument is written as the x of
normcdf(x); its reference is 0.5 erfc(-x s) with s = 0.707106781186547 and the product -x s formed in
long double, as the resolver forms it; ndtr is the exact normal distribution at x.
Run with Debian's /usr/bin/python3 (python3-mpmath, python3-numpy)."""
import os

import mpmath
import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "probability_function_references.txt")

mpmath.mp.dps = 60


def main():
    erf_args = sorted(set([0.0, 1e-300, 1e-10, 0.1, 0.3, 0.46875, np.nextafter(0.46875, 1), 0.5, 0.75, 1.0,
                           1.5, 2.0, 2.5, 3.0, 3.999, 4.0, np.nextafter(4.0, 5), 4.5, 5.0, 6.0, 8.0, 10.0, 15.0,
                           20.0, 25.0, 26.5, 27.0, 30.0]))
    erf_args = sorted(set(erf_args + [-x for x in erf_args]))
    gamma_args = [0.001, 0.1, 0.25, 0.5, 0.9, 1.0, 1.5, 2.0, 2.5, 3.0, 4.75, 5.0, 7.3, 10.0, 11.5, 11.99,
                  12.0, 12.5, 13.7, 20.0, 30.0, 45.5, 59.9, 60.0, 75.25, 100.0, 120.5, 150.0, 170.0, 171.0,
                  171.6, -0.5, -1.5, -2.5, -3.7, -10.25, -20.5, -50.5, -100.5, -150.5, -170.5]
    normcdf_args = [-8.0, -5.0, -3.0, -1.0, -0.25, 0.0, 0.25, 1.0, 2.0, 3.0, 5.0, 8.0, 12.0]
    lines = ["# function argument value (mpmath %s, %d digits)" % (mpmath.__version__, mpmath.mp.dps)]
    for x in erf_args:
        m = mpmath.mpf(float(x))
        lines.append("erf %r %r" % (float(x), float(mpmath.erf(m))))
        lines.append("erfc %r %r" % (float(x), float(mpmath.erfc(m))))
        lines.append("erfcx %r %r" % (float(x), float(mpmath.exp(m * m) * mpmath.erfc(m))))
    for x in gamma_args:
        lines.append("gamma %r %r" % (float(x), float(mpmath.gamma(mpmath.mpf(x)))))
    s = np.longdouble("0.707106781186547")
    for x in normcdf_args:
        t = float(-np.longdouble(x) * s)
        lines.append("normcdf %r %r" % (float(x), float(mpmath.erfc(mpmath.mpf(t)) / 2)))
        lines.append("ndtr %r %r" % (float(x), float(mpmath.ncdf(mpmath.mpf(x)))))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
