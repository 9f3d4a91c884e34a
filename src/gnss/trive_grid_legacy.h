// First interpolator of TRIVE grid values (nearest node, triangles or bilinear within the one-degree
// cell of the node lattice), bilinear interpolation over a quadrilateral, and the conversions between
// metres of L1 delay and TEC units.
#pragma once

// TEC units per metre of L1 delay: f1^2 / 40.3e16, f1 = 1575.42 MHz.
inline constexpr double kL1MetresToTecu = 6.158680338461539;

// The value at lat, lon (degrees) of a quantity given at the 32 grid nodes (values[id - 1]).
// mode 'n': nearest node, 't': triangles, any other letter: bilinear. 0 outside 33..39 N /
// 124..132 E; NaN inside that box where no cell of the lattice covers the position, and for a NaN
// position. The north edge (38 N) and the east edge (130 E) of the lattice belong to the cells below
// and to the west of them.
double interpSSR(double lat, double lon, const double* values, char mode);

// The value within a covered cell (as interpSSR); NaN for a position no cell covers.
double interpgrid(double lat, double lon, const double* values, char mode);

// Bilinear value at (px, py) over the quadrilateral of corners (x[k], y[k]), k = 0..3 in order
// around it, with corner values z[k]. A position the inverse mapping finds no solution for is
// evaluated at cell coordinates u = v = -1.
double bilinearinterp(const double* x, const double* y, const double* z, double px, double py);
double bilinearinterp(double x0, double x1, double x2, double x3, double y0, double y1, double y2, double y3,
                      double z0, double z1, double z2, double z3, double px, double py);

// Metres of L1 delay -> TEC units.
double meter2TECU(double metres);
// TEC units -> metres of L1 delay.
double TECU2Meter(double tecu);
