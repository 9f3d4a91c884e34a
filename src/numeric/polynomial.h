// Least-squares polynomial fit, polynomial evaluation and interpolation in a uniform 2-D table.
#pragma once

namespace la {

// Fits deg + 1 coefficients (highest power first) to the m points (x, y) through lstsq with
// the letter 's', 'n', 'q' or 'l' (either case; any other is fatal). Returns c, or a new
// array of deg + 1 elements (released with delete[]) when c is null. The coefficients are NaN
// when the solver leaves them unwritten (an SVD that does not converge).
template <typename T>
T* polyfit(const T* x, const T* y, int m, int deg, T* c, char opt);

// p(x) by Horner's rule for the n coefficients c (highest power first); n >= 1.
template <typename T>
T polyval(const T* c, int n, T x);

// y[j] = p(x[j]) for j < count.
template <typename T>
void polyval(const T* c, int n, const T* x, int count, T* y);

// Interpolates the rows x cols table Z (column ix at x0 + ix / rx, row iy at y0 + iy / ry) at
// the m x n query points (XI, YI) into ZI: 'n' nearest, 't' triangular, 'b' bilinear. Points
// outside the table get the outside marker (double 0x7FF4000000000000, float 0x7FC00000); any
// other method letter writes nothing.
template <typename T>
void qinterp2(T x0, T rx, T y0, T ry, const T* Z, int rows, int cols, const T* XI, const T* YI, T* ZI, int m,
              int n, char method);

// As above, with the grid given as rows x cols arrays X and Y laid out like Z.
template <typename T>
void qinterp2(const T* X, const T* Y, const T* Z, int rows, int cols, const T* XI, const T* YI, T* ZI, int m,
              int n, char method);

}  // namespace la
