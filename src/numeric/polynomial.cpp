// Polynomial fit through the least-squares solver, Horner evaluation, and nearest,
// triangular and bilinear interpolation in a uniform table.
#include "numeric/polynomial.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <vector>

#include "numeric/assertion.h"
#include "numeric/least_squares.h"

namespace la {

namespace {

// The bytes are copied rather than assigned as a number, so this exact NaN pattern reaches the
// table; a floating-point load and store may set the quiet bit on some platforms. NaN compares
// unequal even to itself, so test results with isnan or by their bits.
void writeOutside(double* z) {
    const std::uint64_t bits = 0x7FF4000000000000ULL;
    std::memcpy(z, &bits, sizeof bits);
}

void writeOutside(float* z) {
    const std::uint32_t bits = 0x7FC00000U;
    std::memcpy(z, &bits, sizeof bits);
}

// Halves move away from zero: 2.5 gives 3 and -0.5 gives -1, while -0.4 gives negative zero, which
// still passes the >= 0 test in qinterp2.
double roundHalfAway(double v) { return std::round(v); }
float roundHalfAway(float v) { return std::roundf(v); }
double floorOf(double v) { return std::floor(v); }
float floorOf(float v) { return std::floor(v); }

}  // namespace

// Builds the matrix of powers of x, scales it by one factor a, solves for the coefficients and
// then multiplies them by a, because solving (a V) c' = y yields c' = c / a.
template <typename T>
T* polyfit(const T* x, const T* y, int m, int deg, T* c, char opt) {
    // clang-format off
    GNSS_ASSERT(std::tolower(opt)=='s' || std::tolower(opt)=='n' || std::tolower(opt)=='q' || std::tolower(opt)=='l', "");
    // clang-format on
    if (deg >= m) std::cout << "warnning:: polyfit(): polynomials not unique : degree>=m\n" << std::flush;
    const int n = deg + 1;
    std::vector<T> V(static_cast<std::size_t>(m > 0 ? m : 0) * n);
    T S = T(0);
    for (int i = 0; i < m; ++i)
        for (int k = 0; k <= deg; ++k) {
            // Row i runs from the highest power down to 1: x = 3 with deg = 2 gives 9, 3, 1. The
            // power is taken in double even when T is float.
            const T v = static_cast<T>(std::pow(static_cast<double>(x[i]), static_cast<double>(deg - k)));
            V[static_cast<std::size_t>(i) * n + k] = v;
            S += v * v;
        }
    // S is the sum of squares of V, so the scaled matrix has Frobenius norm 1. For x = 1, 2 and
    // deg = 1 the rows are (1, 1) and (2, 1), S = 7 and a is about 0.378.
    const T a = T(1) / std::sqrt(S);
    for (T& v : V) v *= a;
    if (c == nullptr) c = new T[n];
    // The SVD route leaves its output unwritten when it does not converge: the coefficients
    // are then NaN instead of whatever the array held before.
    std::fill(c, c + n, std::numeric_limits<T>::quiet_NaN());
    // The status is dropped, so a caller learns of a failed solve only from the coefficients.
    lstsq(V.data(), m, n, y, c, 1, opt, T(0));
    for (int k = 0; k < n; ++k) c[k] *= a;
    return c;
}

template <typename T>
T polyval(const T* c, int n, T x) {
    T r = c[0];
    // For c = 2, 3, 4 and x = 5 this gives 2, then 13, then 69.
    for (int i = 1; i < n; ++i) r = r * x + c[i];
    return r;
}

// Each x[j] is read before y[j] is written, so y may be the same array as x, but it must not
// overlap c.
template <typename T>
void polyval(const T* c, int n, const T* x, int count, T* y) {
    for (int j = 0; j < count; ++j) y[j] = polyval(c, n, x[j]);
}

template <typename T>
void qinterp2(T x0, T rx, T y0, T ry, const T* Z, int rows, int cols, const T* XI, const T* YI, T* ZI, int m,
              int n, char method) {
    if (method != 'n' && method != 't' && method != 'b') return;
    const int count = m * n;
    for (int e = 0; e < count; ++e) {
        // u and v are positions in cells, since rx and ry are reciprocal spacings: x0 = 10, rx = 2
        // and a query at 11.25 give u = 2.5.
        const T u = (XI[e] - x0) * rx;
        const T v = (YI[e] - y0) * ry;
        if (method == 'n') {
            const T ru = roundHalfAway(u);
            const T rv = roundHalfAway(v);
            // The negated form also sends NaN to the marker, and it must precede the casts because
            // converting NaN or an out-of-range value to int is undefined. Nearest lookup thus
            // accepts queries less than half a cell outside the grid.
            if (!(ru >= T(0) && ru < T(cols) && rv >= T(0) && rv < T(rows))) {
                writeOutside(&ZI[e]);
                continue;
            }
            ZI[e] = Z[static_cast<int>(rv) * cols + static_cast<int>(ru)];
            continue;
        }
        const T fu = floorOf(u);
        const T fv = floorOf(v);
        if (!(fu >= T(0) && fu < T(cols) && fv >= T(0) && fv < T(rows))) {
            writeOutside(&ZI[e]);
            continue;
        }
        const int ix = static_cast<int>(fu);
        const int iy = static_cast<int>(fv);
        const T fx = u - fu;
        const T fy = v - fv;
        // The last column or row has no cell beyond it: only a query exactly on that grid line
        // is inside, and then the missing corners carry zero weight.
        if ((ix == cols - 1 && fx != T(0)) || (iy == rows - 1 && fy != T(0))) {
            writeOutside(&ZI[e]);
            continue;
        }
        // Repeating the last column or row keeps the reads inside Z.
        const int ix1 = ix + 1 < cols ? ix + 1 : ix;
        const int iy1 = iy + 1 < rows ? iy + 1 : iy;
        const T z00 = Z[iy * cols + ix];
        const T z01 = Z[iy * cols + ix1];
        const T z10 = Z[iy1 * cols + ix];
        const T z11 = Z[iy1 * cols + ix1];
        // The cell is split along the diagonal from z00 to z11, and each half uses its own three
        // corners. With fx = 0.75 and fy = 0.25 the weights are 0.25 for z11, 0.5 for z01 and 0.25
        // for z00; on the diagonal both formulas agree.
        if (method == 't') {
            if (fx >= fy)
                ZI[e] = fy * z11 + (fx - fy) * z01 + (T(1) - fx) * z00;
            else
                ZI[e] = fx * z11 + (fy - fx) * z10 + (T(1) - fy) * z00;
        } else {
            ZI[e] = ((T(1) - fy) * z01 + fy * z11) * fx + ((T(1) - fy) * z00 + fy * z10) * (T(1) - fx);
        }
    }
}

// The spacing comes from the first two columns of X and the first two rows of Y, Y[cols] being the
// start of the second row. The grid therefore needs at least two rows and two columns, distinct
// neighbours and uniform steps.
template <typename T>
void qinterp2(const T* X, const T* Y, const T* Z, int rows, int cols, const T* XI, const T* YI, T* ZI, int m,
              int n, char method) {
    const T rx = T(1) / (X[1] - X[0]);
    const T ry = T(1) / (Y[cols] - Y[0]);
    qinterp2(X[0], rx, Y[0], ry, Z, rows, cols, XI, YI, ZI, m, n, method);
}

// polyval is instantiated separately below because it also serves int.
#define LA_POLY(T)                                                                                     \
    template T* polyfit<T>(const T*, const T*, int, int, T*, char);                                    \
    template void qinterp2<T>(T, T, T, T, const T*, int, int, const T*, const T*, T*, int, int, char); \
    template void qinterp2<T>(const T*, const T*, const T*, int, int, const T*, const T*, T*, int, int, char);

LA_POLY(double)
LA_POLY(float)

template double polyval<double>(const double*, int, double);
template float polyval<float>(const float*, int, float);
template int polyval<int>(const int*, int, int);
template void polyval<double>(const double*, int, const double*, int, double*);
template void polyval<float>(const float*, int, const float*, int, float*);
template void polyval<int>(const int*, int, const int*, int, int*);

}  // namespace la
