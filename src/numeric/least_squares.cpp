// Least-squares routes (triangular, Cholesky, LU, QR, normal equations, SVD), pseudo-inverses,
// left and right division, condition number and matrix norm.
#include "numeric/least_squares.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "numeric/assertion.h"
#include "numeric/factorization.h"
#include "numeric/inverse.h"
#include "numeric/matrix_products.h"
#include "numeric/scratch.h"
#include "numeric/spectral.h"
#include "numeric/structure.h"

namespace la {

using numeric::detail::allFinite;
using numeric::detail::Scratch;
using numeric::detail::Structure;

namespace {

// Relative tolerance that lstsq and pinv substitute when the caller passes exactly 0; a negative
// tolerance is kept and selects negativeTolCutoff in the SVD routes instead.
template <typename T>
T defaultTolerance();
template <>
double defaultTolerance<double>() {
    return 1e-12;
}
template <>
float defaultTolerance<float>() {
    return 1e-5f;
}

// Relative SVD cutoff applied when the caller passes a negative tolerance.
template <typename T>
T negativeTolCutoff();
template <>
double negativeTolCutoff<double>() {
    return 1e-5;
}
template <>
float negativeTolCutoff<float>() {
    return 1e-13f;
}

// The cast to unsigned char matters because std::tolower is undefined for negative char values
// other than EOF.
char foldedLetter(char opt) { return static_cast<char>(std::tolower(static_cast<unsigned char>(opt))); }

// Accepts d, s, n, q and l in either case. lstsq handles 'n' in its default branch, so a letter
// added here also needs its own case there or it is solved through the normal equations.
void checkSolverLetter(char opt) {
    // clang-format off
    GNSS_ASSERT(std::tolower(opt)=='d' || std::tolower(opt)=='s' || std::tolower(opt)=='n' || std::tolower(opt)=='q' || std::tolower(opt)=='l', "");
    // clang-format on
}

// Returns a cols x rows row-major copy: element (i, j) moves to j * rows + i, so in a 2 x 3 matrix
// element (0, 2) goes from index 2 to index 4.
template <typename T>
std::vector<T> transposed(const T* A, int rows, int cols) {
    std::vector<T> t(static_cast<std::size_t>(rows) * cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) t[static_cast<std::size_t>(j) * rows + i] = A[i * cols + j];
    return t;
}

// Used when LU fails, so that a caller who ignores the false result reads NaN rather than stale
// numbers.
template <typename T>
void fillNaN(T* X, std::size_t count) {
    std::fill(X, X + count, std::numeric_limits<T>::quiet_NaN());
}

// Scales the tolerance by the largest singular value, found by a scan so that no ordering of s is
// assumed. With s = {4, 1e-13} and tol = 1e-12 the cutoff is 4e-12 and the second value falls
// below it; a negative tol in double gives 4e-5.
template <typename T>
T svdCutoff(const T* s, int n, T tol) {
    T smax = T(0);
    for (int i = 0; i < n; ++i) smax = std::max(smax, s[i]);
    return tol < T(0) ? smax * negativeTolCutoff<T>() : smax * tol;
}

// Solves a square system by the cheapest method its structure allows: one substitution for a
// triangular matrix, Cholesky for the Positive and Negative classes, otherwise LU. A failed
// Cholesky is not an error, because control falls through to LU. The result is false when LU fails
// or X holds a non-finite value.
template <typename T>
bool squareRoute(const T* A, int n, const T* B, T* X, int k, T tol) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    const std::size_t out = static_cast<std::size_t>(n) * k;
    // Orders 0 and 1 skip classification: a 1 x 1 system is a single division, which the lower
    // triangular substitution already performs.
    const Structure s = n <= 1 ? Structure::Lower : numeric::detail::classify(A, n);
    if (s == Structure::Lower || s == Structure::Upper) {
        backsub(A, B, n, X, s == Structure::Upper, k);
        return allFinite(X, static_cast<long long>(out));
    }
    // chol and lup write every element of their factor, so the work storage needs no clearing.
    if (s == Structure::Positive || s == Structure::Negative) {
        Scratch<T, 36> L(count);
        bool usable = chol(A, n, L.get(), false);
        // backsubchol divides by each diagonal element, so a factor with a zero there is rejected
        // and LU gets its turn.
        for (int i = 0; usable && i < n; ++i) usable = L[i * n + i] != T(0);
        if (usable) {
            backsubchol(L.get(), B, n, X, k);
            return allFinite(X, static_cast<long long>(out));
        }
    }
    Scratch<T, 36> LU(count);
    Scratch<int, 6> P(n);
    if (lup(const_cast<T*>(A), n, P.get(), LU.get(), tol) < 0) {
        fillNaN(X, out);
        return false;
    }
    backsub(LU.get(), P.get(), B, n, X, k);
    return allFinite(X, static_cast<long long>(out));
}

// Least squares for m >= n: with A = QR, Q being m x n and R n x n, it solves R X = Q^T B. There
// is no separate rank test; a zero on the diagonal of R shows up as a non-finite X and a false
// result.
template <typename T>
bool qrRoute(const T* A, int m, int n, const T* B, T* X, int k) {
    std::vector<T> Q(static_cast<std::size_t>(m) * n), R(static_cast<std::size_t>(n) * n);
    qr(A, m, n, Q.data(), R.data(), 's');
    backsubqrsr(Q.data(), R.data(), B, m, n, X, k);
    return allFinite(X, static_cast<long long>(n) * k);
}

// For m < n only. It factors A^T, not A, giving Q of n x m and R of m x m. backsubqrsr tells the
// two layouts apart solely by comparing m with n, so calling this with m >= n would make it
// misread the factors.
template <typename T>
bool wideQrRoute(const T* A, int m, int n, const T* B, T* X, int k) {
    const std::vector<T> At = transposed(A, m, n);
    std::vector<T> Q(static_cast<std::size_t>(n) * m), R(static_cast<std::size_t>(m) * m);
    qr(At.data(), n, m, Q.data(), R.data(), 's');
    backsubqrsr(Q.data(), R.data(), B, m, n, X, k);
    return allFinite(X, static_cast<long long>(n) * k);
}

// When svd fails, the function returns before X is written, so X keeps its former contents.
template <typename T>
bool svdRoute(const T* A, int m, int n, const T* B, T* X, int k, T tol) {
    std::vector<T> U(static_cast<std::size_t>(m) * n), s(n), V(static_cast<std::size_t>(n) * n);
    if (svd(A, m, n, U.data(), s.data(), V.data()) != 0) return false;
    const T cutoff = svdCutoff(s.data(), n, tol);
    // Small singular values are set to exactly zero because the SVD overload of backsub skips a
    // component only on an exact zero; otherwise dividing by them would amplify rounding noise.
    for (int i = 0; i < n; ++i)
        if (s[i] < cutoff) s[i] = T(0);
    backsub(U.data(), s.data(), V.data(), B, m, n, X, k);
    return allFinite(X, static_cast<long long>(n) * k);
}

// Multiplies B by the n x m pseudo-inverse. X is written even when pinvn fails, so only the return
// value tells whether it can be used.
template <typename T>
bool normalRoute(const T* A, int m, int n, const T* B, T* X, int k) {
    std::vector<T> P(static_cast<std::size_t>(n) * m);
    const bool ok = pinvn(A, m, n, P.data());
    matmulnn(P.data(), n, m, B, m, k, X);
    return ok && allFinite(X, static_cast<long long>(n) * k);
}

}  // namespace

// Solves with a row-permuted LU factor whose rows were never moved: row P[i] of the storage holds
// the i-th pivot row, with the multipliers left of column i and U from column i on. X must not
// overlap B: with P = {1, 0}, the first step writes X[0] from B[1], and the second still needs the
// original B[0].
template <typename T>
void backsub(const T* LU, const int* P, const T* B, int n, T* X, int k) {
    for (int j = 0; j < k; ++j) {
        // Forward substitution has no division because the lower factor has an implied unit
        // diagonal. The intermediate vector is kept in X itself.
        for (int i = 0; i < n; ++i) {
            const T* row = LU + static_cast<std::size_t>(P[i]) * n;
            T sum = B[P[i] * k + j];
            for (int c = 0; c < i; ++c) sum -= row[c] * X[c * k + j];
            X[i * k + j] = sum;
        }
        // Runs from the last row up, so each X[c] with c > i is already final while X[i] still
        // holds the forward result.
        for (int i = n - 1; i >= 0; --i) {
            const T* row = LU + static_cast<std::size_t>(P[i]) * n;
            T sum = X[i * k + j];
            for (int c = i + 1; c < n; ++c) sum -= row[c] * X[c * k + j];
            X[i * k + j] = sum / row[i];
        }
    }
}

// Substitution that reads just the chosen triangle. Each element of B is read before the same slot
// of X is written, so X may be B. For the lower matrix {2, 0, 1, 4} and B = {6, 11}: X[0] = 6 / 2
// = 3, then X[1] = (11 - 3) / 4 = 2. A zero diagonal is not tested here; squareRoute catches the
// resulting non-finite values afterwards.
template <typename T>
void backsub(const T* R, const T* B, int n, T* X, bool upper, int k) {
    if (!upper) {
        for (int j = 0; j < k; ++j)
            for (int i = 0; i < n; ++i) {
                T sum = B[i * k + j];
                for (int c = 0; c < i; ++c) sum -= R[i * n + c] * X[c * k + j];
                X[i * k + j] = sum / R[i * n + i];
            }
    } else {
        for (int j = k - 1; j >= 0; --j)
            for (int i = n - 1; i >= 0; --i) {
                T sum = B[i * k + j];
                for (int c = i + 1; c < n; ++c) sum -= R[i * n + c] * X[c * k + j];
                X[i * k + j] = sum / R[i * n + i];
            }
    }
}

// Computes X = V diag(1/s) U^T B one column at a time, with U stored m x n and V n x n (not
// transposed). The return value is always 0.
template <typename T>
int backsub(const T* U, const T* s, const T* V, const T* B, int m, int n, T* X, int k) {
    Scratch<T, 16> ws(n);
    T* w = ws.get();
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < n; ++i) {
            // A zero singular value contributes nothing instead of causing a division by zero,
            // which yields the minimum-norm solution for a rank-deficient matrix.
            if (s[i] == T(0)) {
                w[i] = T(0);
                continue;
            }
            T sum = T(0);
            for (int r = 0; r < m; ++r) sum += U[r * n + i] * B[r * k + j];
            w[i] = sum / s[i];
        }
        for (int i = 0; i < n; ++i) {
            T sum = T(0);
            for (int l = 0; l < n; ++l) sum += V[i * n + l] * w[l];
            X[i * k + j] = sum;
        }
    }
    return 0;
}

// Convenience overload that supplies the n-element work vector itself.
template <typename T>
void backsubchol(const T* L, const T* B, int n, T* X, int k) {
    Scratch<T, 16> ys(n);
    backsubchol(L, B, n, X, k, ys.get());
}

// Solves L y = B, then L^T X = y, for each column. y needs n elements and is reused from column to
// column. A column of B is fully consumed before that column of X is written, so X may be B.
template <typename T>
void backsubchol(const T* L, const T* B, int n, T* X, int k, T* y) {
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < n; ++i) {
            T sum = B[i * k + j];
            for (int c = 0; c < i; ++c) sum -= L[i * n + c] * y[c];
            y[i] = sum / L[i * n + i];
        }
        for (int i = n - 1; i >= 0; --i) {
            T sum = y[i];
            // L[c * n + i] walks down column i of L, which is row i of L^T, so the upper triangle
            // of L is never read.
            for (int c = i + 1; c < n; ++c) sum -= L[c * n + i] * X[c * k + j];
            X[i * k + j] = sum / L[i * n + i];
        }
    }
}

// Expects the factors of A when m >= n and the factors of A^T when m < n. X must not overlap B in
// the tall case, since every row of X needs the whole column of B. Always returns 0.
template <typename T>
int backsubqrsr(const T* Q, const T* R, const T* B, int m, int n, T* X, int k) {
    if (m >= n) {
        for (int j = 0; j < k; ++j)
            for (int i = n - 1; i >= 0; --i) {
                T sum = T(0);
                for (int r = 0; r < m; ++r) sum += Q[r * n + i] * B[r * k + j];
                for (int c = i + 1; c < n; ++c) sum -= R[i * n + c] * X[c * k + j];
                X[i * k + j] = sum / R[i * n + i];
            }
        return 0;
    }
    // Wide case: A = R^T Q^T, so R^T y = B is solved first and X = Q y follows, which is the
    // minimum-norm solution.
    Scratch<T, 16> ys(m);
    T* y = ys.get();
    for (int j = 0; j < k; ++j) {
        for (int i = 0; i < m; ++i) {
            T sum = B[i * k + j];
            // The swapped index R[c * m + i] reads the upper factor as its transpose, turning this
            // into a forward substitution.
            for (int c = 0; c < i; ++c) sum -= R[c * m + i] * y[c];
            y[i] = sum / R[i * m + i];
        }
        for (int r = 0; r < n; ++r) {
            T sum = T(0);
            for (int l = 0; l < m; ++l) sum += Q[r * m + l] * y[l];
            X[r * k + j] = sum;
        }
    }
    return 0;
}

// Normalises the letter and tolerance, then hands over to one route. The tolerance affects only
// the square and SVD routes; QR and the normal equations ignore it.
template <typename T>
bool lstsq(const T* A, int m, int n, const T* B, T* X, int k, char opt, T tol) {
    checkSolverLetter(opt);
    const char letter = foldedLetter(opt);
    if (tol == T(0)) tol = defaultTolerance<T>();
    // Only a message is printed here; the switch below then sends this case to the SVD route.
    if (letter == 'l' && m != n) {
        std::cout
            << "lstsq:: `l` option is only avialable for a square matrix; change to use SVD-based method\n"
            << std::flush;
    }
    switch (letter) {
        case 'd':
            if (m == n) return squareRoute(A, n, B, X, k, tol);
            return m > n ? qrRoute(A, m, n, B, X, k) : wideQrRoute(A, m, n, B, X, k);
        case 'l':
            if (m == n) return squareRoute(A, n, B, X, k, tol);
            return svdRoute(A, m, n, B, X, k, tol);
        case 'q':
            return m >= n ? qrRoute(A, m, n, B, X, k) : wideQrRoute(A, m, n, B, X, k);
        case 's':
            return svdRoute(A, m, n, B, X, k, tol);
        default:
            return normalRoute(A, m, n, B, X, k);
    }
}

// Forms the smaller of the two Gram matrices so that the one inverted has order min(m, n): X = A^T
// (A A^T)^-1 for a wide matrix, otherwise X = (A^T A)^-1 A^T.
template <typename T>
bool pinvn(const T* A, int m, int n, T* X) {
    const int order = m < n ? m : n;
    std::vector<T> N(static_cast<std::size_t>(order) * order);
    if (m < n) {
        matmulnt(A, m, n, A, m, n, N.data());
    } else {
        matmultn(A, m, n, A, m, n, N.data());
    }
    // The addition is done in double and matters only for tiny diagonals: an entry of 1 stays 1,
    // since 1e-19 is below its rounding step, while an entry of 0 becomes 1e-19.
    for (int i = 0; i < order; ++i)
        N[i * order + i] = static_cast<T>(static_cast<double>(N[i * order + i]) + 1e-19);
    // A null destination makes inv work in place. On failure N is left unchanged, so the product
    // below is still written to X but is not a pseudo-inverse, and ok carries the failure.
    const bool ok = inv(N.data(), order, static_cast<T*>(nullptr), 'd');
    if (m < n) {
        matmultn(A, m, n, N.data(), m, m, X);
    } else {
        matmulnt(N.data(), n, n, A, m, n, X);
    }
    return ok && allFinite(X, static_cast<long long>(n) * m);
}

template <typename T>
bool pinv(const T* A, int m, int n, T* X, char opt, T tol) {
    bool ok = false;
    // For a square matrix this inverse is the final answer unless the letter is n, q or s, whose
    // branches overwrite X. A non-square matrix with any other letter returns false with X
    // untouched.
    if (m == n) ok = inv(const_cast<T*>(A), n, X, 'd');
    if (tol == T(0)) tol = defaultTolerance<T>();
    const char letter = foldedLetter(opt);
    const long long out = static_cast<long long>(n) * m;
    if (letter == 'n') return pinvn(A, m, n, X);
    if (letter == 'q' && m >= n) {
        std::vector<T> Q(static_cast<std::size_t>(m) * n), R(static_cast<std::size_t>(n) * n);
        qr(A, m, n, Q.data(), R.data(), 's');
        // Solves R X = Q^T. Column i of Q^T is row i of Q, hence Q[i * n + j] as the right-hand
        // side, and rows j run upwards because R is upper triangular.
        for (int i = 0; i < m; ++i)
            for (int j = n - 1; j >= 0; --j) {
                T sum = Q[i * n + j];
                for (int c = j + 1; c < n; ++c) sum -= R[j * n + c] * X[c * m + i];
                X[j * m + i] = sum / R[j * n + j];
            }
        return allFinite(X, out);
    }
    if (letter == 'q') {
        const std::vector<T> At = transposed(A, m, n);
        std::vector<T> Q(static_cast<std::size_t>(n) * m), R(static_cast<std::size_t>(m) * m), y(m);
        qr(At.data(), n, m, Q.data(), R.data(), 's');
        // Builds X column by column from the factors of A^T: R^T y = e_i by forward substitution,
        // with e_i the i-th unit vector, then column i of X is Q y.
        for (int i = 0; i < m; ++i) {
            for (int l = 0; l < m; ++l) {
                T sum = l == i ? T(1) : T(0);
                for (int c = 0; c < l; ++c) sum -= R[c * m + l] * y[c];
                y[l] = sum / R[l * m + l];
            }
            for (int c = 0; c < n; ++c) {
                T sum = T(0);
                for (int l = 0; l < m; ++l) sum += Q[c * m + l] * y[l];
                X[c * m + i] = sum;
            }
        }
        return allFinite(X, out);
    }
    if (letter == 's') {
        std::vector<T> U(static_cast<std::size_t>(m) * n), s(n), V(static_cast<std::size_t>(n) * n);
        if (svd(A, m, n, U.data(), s.data(), V.data()) != 0) return false;
        const T cutoff = svdCutoff(s.data(), n, tol);
        // s is overwritten by its reciprocals, with values below the cutoff replaced by 0, so the
        // loop below forms V diag(s) U^T directly.
        for (int i = 0; i < n; ++i) s[i] = s[i] < cutoff ? T(0) : T(1) / s[i];
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) {
                T sum = T(0);
                for (int l = 0; l < n; ++l) sum += V[i * n + l] * s[l] * U[j * n + l];
                X[i * m + j] = sum;
            }
        return allFinite(X, out);
    }
    return ok;
}

template <typename T>
bool mldivide(const T* A, int m, int n, const T* B, T* X, int k, char opt) {
    checkSolverLetter(opt);
    return lstsq(A, m, n, B, X, k, opt, T(0));
}

// Divides every element by the scalar, in place when X is null. A zero s is not checked and gives
// infinities or NaN.
template <typename T>
void mldivide(T s, T* A, int m, int n, T* X) {
    T* out = X != nullptr ? X : A;
    const std::size_t count = static_cast<std::size_t>(m) * n;
    for (std::size_t i = 0; i < count; ++i) out[i] = A[i] / s;
}

// Solves X A = B through the transposed system A^T X^T = B^T. Here A is m x n, B is k x n and X is
// k x m.
template <typename T>
bool mrdivide(const T* A, int m, int n, const T* B, T* X, int k, char opt) {
    checkSolverLetter(opt);
    const std::vector<T> At = transposed(A, m, n);
    // A single row is stored exactly like a single column, so B and X need no transposing.
    if (k <= 1) return lstsq(At.data(), n, m, B, X, k, opt, T(0));
    const std::vector<T> Bt = transposed(B, k, n);
    std::vector<T> Xt(static_cast<std::size_t>(m) * k);
    const bool ok = lstsq(At.data(), n, m, Bt.data(), Xt.data(), k, opt, T(0));
    // Xt is m x k, and this writes its transpose into X.
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j) X[j * m + i] = Xt[static_cast<std::size_t>(i) * k + j];
    return ok;
}

// Each 't' in type asks for one transposition here, in the order A, B, X; "ttt" matches the
// overload above. Any other character means the array is already in the layout lstsq needs: A^T as
// n x m, B^T as n x k, X^T as m x k. For k <= 1 the second and third characters have no effect.
template <typename T>
bool mrdivide(const char* type, const T* A, int m, int n, const T* B, T* X, int k, char opt) {
    checkSolverLetter(opt);
    // clang-format off
    GNSS_ASSERT(strlen(type)==3, "");
    // clang-format on
    std::vector<T> At;
    const T* Aop = A;
    if (type[0] == 't') {
        At = transposed(A, m, n);
        Aop = At.data();
    }
    if (k <= 1) return lstsq(Aop, n, m, B, X, k, opt, T(0));
    // Declared outside the branch because Bop may point into it until lstsq returns.
    std::vector<T> Bt;
    const T* Bop = B;
    if (type[1] == 't') {
        Bt = transposed(B, k, n);
        Bop = Bt.data();
    }
    if (type[2] != 't') return lstsq(Aop, n, m, Bop, X, k, opt, T(0));
    std::vector<T> Xt(static_cast<std::size_t>(m) * k);
    const bool ok = lstsq(Aop, n, m, Bop, Xt.data(), k, opt, T(0));
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < k; ++j) X[j * m + i] = Xt[static_cast<std::size_t>(i) * k + j];
    return ok;
}

template <typename T>
void mrdivide(T s, T* A, int m, int n, T* X) {
    mldivide(s, A, m, n, X);
}

// Ratio of extreme singular values for p = 2, otherwise the norm of A times the norm of its
// pseudo-inverse. p = 2 is the number, not the character '2'; the latter reaches norm and throws
// there. Singular input gives infinity, and a failed SVD gives NaN.
template <typename T>
double cond(const T* A, int m, int n, char p) {
    if (p == 2) {
        std::vector<T> U(static_cast<std::size_t>(m) * n), s(n), V(static_cast<std::size_t>(n) * n);
        if (svd(A, m, n, U.data(), s.data(), V.data()) != 0) return std::numeric_limits<double>::quiet_NaN();
        // Only the largest min(m, n) values carry information: a wide matrix has n - m
        // structural zeros beyond them.
        std::sort(s.begin(), s.end(), [](T a, T b) { return a > b; });
        const int count = std::min(m, n);
        double smax = 0, smin = std::numeric_limits<double>::infinity();
        bool usable = false;
        // For a 2 x 3 matrix with sorted values {4, 2, 0}, only the first two are visited and the
        // result is 4 / 2 = 2. The negated comparison in the loop is also true for NaN, which
        // therefore returns infinity too.
        for (int i = 0; i < count; ++i) {
            const double si = static_cast<double>(s[i]);
            smax = std::max(smax, si);
            // A singular value that is zero to working precision makes the matrix singular.
            if (!(std::abs(si) > static_cast<double>(eps<T>())))
                return std::numeric_limits<double>::infinity();
            if (si < 1e12) {
                smin = std::min(smin, si);
                usable = true;
            }
        }
        if (!usable) smin = 1e12;
        return smax / smin;
    }
    // clang-format off
    GNSS_ASSERT(m==n, "not a square; use p=2");
    // clang-format on
    std::vector<T> X(static_cast<std::size_t>(n) * m);
    pinv(A, m, n, X.data(), 's', T(0));
    return static_cast<double>(norm(A, m, n, p)) * static_cast<double>(norm(X.data(), n, m, p));
}

// The templates are defined in this source file, so other translation units can link only to the
// instantiations listed here. A new function or a changed signature needs its line updated.
#define LA_SOLVERS(T)                                                                    \
    template void backsub<T>(const T*, const int*, const T*, int, T*, int);              \
    template void backsub<T>(const T*, const T*, int, T*, bool, int);                    \
    template int backsub<T>(const T*, const T*, const T*, const T*, int, int, T*, int);  \
    template void backsubchol<T>(const T*, const T*, int, T*, int);                      \
    template void backsubchol<T>(const T*, const T*, int, T*, int, T*);                  \
    template int backsubqrsr<T>(const T*, const T*, const T*, int, int, T*, int);        \
    template bool lstsq<T>(const T*, int, int, const T*, T*, int, char, T);              \
    template bool pinv<T>(const T*, int, int, T*, char, T);                              \
    template bool pinvn<T>(const T*, int, int, T*);                                      \
    template bool mldivide<T>(const T*, int, int, const T*, T*, int, char);              \
    template void mldivide<T>(T, T*, int, int, T*);                                      \
    template bool mrdivide<T>(const T*, int, int, const T*, T*, int, char);              \
    template bool mrdivide<T>(const char*, const T*, int, int, const T*, T*, int, char); \
    template void mrdivide<T>(T, T*, int, int, T*);                                      \
    template double cond<T>(const T*, int, int, char);

LA_SOLVERS(double)
LA_SOLVERS(float)

}  // namespace la

// Accepts the numbers 1 and 2 or the letters i and f in either case. For the 2 x 2 matrix {1, -2,
// 3, 4}, p = 1 takes the larger column sum, max(4, 6) = 6, 'i' the larger row sum, max(3, 7) = 7,
// and 'f' gives sqrt(30).
template <typename T>
T norm(const T* A, int m, int n, char p) {
    if (p == 1) {
        T best = T(0);
        for (int j = 0; j < n; ++j) {
            T sum = T(0);
            for (int i = 0; i < m; ++i) sum += std::abs(A[i * n + j]);
            best = std::max(best, sum);
        }
        return best;
    }
    if (p == 2) {
        // Clamping at zero keeps a negative n from turning into a huge unsigned size.
        std::vector<T> s(std::max(n, 0));
        if (la::svd(A, m, n, s.data()) != 0) return std::numeric_limits<T>::quiet_NaN();
        T best = T(0);
        for (T v : s) best = std::max(best, v);
        return best;
    }
    if (p == 'i' || p == 'I') {
        T best = T(0);
        for (int i = 0; i < m; ++i) {
            T sum = T(0);
            for (int j = 0; j < n; ++j) sum += std::abs(A[i * n + j]);
            best = std::max(best, sum);
        }
        return best;
    }
    if (p == 'f' || p == 'F') {
        // The squares are summed in T without scaling, so large entries can overflow: a float
        // entry of 1e20 squares to infinity.
        T sum = T(0);
        const std::size_t count = static_cast<std::size_t>(m) * n;
        for (std::size_t k = 0; k < count; ++k) sum += A[k] * A[k];
        return std::sqrt(sum);
    }
    throw std::invalid_argument("norm::not support options");
}

template double norm<double>(const double*, int, int, char);
template float norm<float>(const float*, int, int, char);
