// Inverses (automatic, Gauss-Jordan, LU, Cholesky, adjugate, closed-form 4 x 4) and
// determinants (fraction-free elimination, LU, cofactor expansion).
#include "numeric/inverse.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

#include "numeric/factorization.h"
#include "numeric/scratch.h"
#include "numeric/structure.h"

namespace la {

using numeric::detail::allFinite;
using numeric::detail::classify;
using numeric::detail::Scratch;
using numeric::detail::Structure;

// Inverts dense row-major matrices and computes their determinants, choosing a method from the
// matrix structure or from an option letter. The automatic route sends triangular input to
// substitution, tries Cholesky on input classed Positive or Negative with pivoted LU as the
// fallback, and uses LU for the rest. Storage-taking helpers do the Cholesky and LU work, so one
// inv overload can run on caller memory while invchol and invlup supply scratch space. Both inv
// overloads reject a result that is not finite, which covers the divisions that invtr makes
// without testing its diagonal.
template <typename T>
void invtr(T* A, int n, T* X, bool upper) {
    if (!upper) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                T sum = j == i ? T(1) : T(0);
                for (int c = 0; c < j; ++c) sum -= A[j * n + c] * X[c * n + i];
                X[j * n + i] = sum / A[j * n + j];
            }
    } else {
        // The same solve by back substitution, from the last row up, because row j needs the
        // solution elements below it.
        for (int i = n - 1; i >= 0; --i)
            for (int j = n - 1; j >= 0; --j) {
                T sum = j == i ? T(1) : T(0);
                for (int c = j + 1; c < n; ++c) sum -= A[j * n + c] * X[c * n + i];
                X[j * n + i] = sum / A[j * n + j];
            }
    }
}

namespace {

// Cholesky route in caller storage: L n x n, y, x and r n each.
template <typename T>
bool invcholIn(const T* A, int n, T* X, T* L, T* y, T* x, T* r) {
    // Both failure exits come before X is written, and A is not changed, so a caller can go
    // straight on to LU.
    if (!chol(A, n, L, false)) return false;
    // A zero pivot passes the factorisation but leaves no inverse.
    for (int i = 0; i < n; ++i)
        if (L[i * n + i] == T(0)) return false;
    // r: reciprocals of the diagonal, one division per row, not per element
    for (int j = 0; j < n; ++j) r[j] = T(1) / L[j * n + j];
    for (int i = 0; i < n; ++i) {
        // L y = e_i: the leading i elements of y are zero.
        for (int j = 0; j < i; ++j) y[j] = T(0);
        for (int j = i; j < n; ++j) {
            T sum = j == i ? T(1) : T(0);
            for (int c = i; c < j; ++c) sum -= L[j * n + c] * y[c];
            y[j] = sum * r[j];
        }
        // Solves L' x = y; L is read with its indices swapped instead of being transposed. The
        // result x is column i of the inverse.
        for (int j = n - 1; j >= 0; --j) {
            T sum = y[j];
            for (int c = j + 1; c < n; ++c) sum -= L[c * n + j] * x[c];
            x[j] = sum * r[j];
        }
        for (int j = 0; j < n; ++j) X[j * n + i] = x[j];
    }
    return true;
}

// LU route in caller storage: LU n x n, P and y n each.
template <typename T>
bool invlupIn(const T* A, int n, T* X, T* LU, int* P, T* y) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    std::copy(A, A + count, LU);
    // The cast gives the template a T* to deduce from, which a bare nullptr cannot. A null LU
    // makes lup factorise the copy in place.
    if (lup(LU, n, P, static_cast<T*>(nullptr), numeric::detail::luTolerance<T>()) < 0) return false;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const T* row = LU + static_cast<std::size_t>(P[j]) * n;
            // Row j of the permuted identity has its 1 where P[j] equals i. The lower factor has
            // an implied unit diagonal, so this forward pass needs no division.
            T sum = P[j] == i ? T(1) : T(0);
            for (int c = 0; c < j; ++c) sum -= row[c] * y[c];
            y[j] = sum;
        }
        // Back substitution through U writes column i of the inverse directly, reading rows
        // through P because lup leaves them unmoved.
        for (int l = n - 1; l >= 0; --l) {
            const T* row = LU + static_cast<std::size_t>(P[l]) * n;
            T sum = y[l];
            for (int c = l + 1; c < n; ++c) sum -= row[c] * X[c * n + i];
            X[l * n + i] = sum / row[l];
        }
    }
    return true;
}

}  // namespace

template <typename T>
bool invchol(T* A, int n, T* X) {
    Scratch<T, 36> Ls(static_cast<std::size_t>(n) * n);
    Scratch<T, 6> ys(n);
    Scratch<T, 6> xs(n);
    Scratch<T, 6> rs(n);
    return invcholIn(A, n, X, Ls.get(), ys.get(), xs.get(), rs.get());
}

template <typename T>
bool invlup(T* A, int n, T* X) {
    Scratch<T, 36> LUs(static_cast<std::size_t>(n) * n);
    Scratch<int, 6> Ps(n);
    Scratch<T, 6> ys(n);
    return invlupIn(A, n, X, LUs.get(), Ps.get(), ys.get());
}

// work must hold n * n + 3 * n elements and iwork n ints: for n = 3 that is 18 elements, nine for
// the factor and three for each vector.
template <typename T>
bool inv(const T* A, int n, T* X, T* work, int* iwork) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    T* F = work;  // factor, n x n
    T* a = work + count;
    T* b = a + n;
    T* c = b + n;
    bool ok = true;
    // Sizes up to 1 skip classification and go to substitution, which for n = 1 is a plain
    // reciprocal.
    const Structure s = n <= 1 ? Structure::Lower : classify(A, n);
    if (s == Structure::Lower || s == Structure::Upper) {
        // The cast is sound because invtr takes a non-const pointer but only reads through it.
        invtr(const_cast<T*>(A), n, X, s == Structure::Upper);
    } else if (s == Structure::Positive || s == Structure::Negative) {
        // LU starts from a fresh copy of A, so it can reuse the storage that the failed Cholesky
        // attempt left filled.
        ok = invcholIn(A, n, X, F, a, b, c) || invlupIn(A, n, X, F, iwork, a);
    } else {
        ok = invlupIn(A, n, X, F, iwork, a);
    }
    return ok && allFinite(X, static_cast<long long>(count));
}

// Solves A X = B for m right-hand sides on an augmented copy of width n + m, so A stays as it was.
// An m of 0 stands for n, and a null X puts the solution in B.
template <typename T>
bool gaussjm(T* A, T* B, int n, int m, T* X) {
    if (m == 0) m = n;
    if (n < 1) return true;
    const int w = n + m;
    std::vector<T> a(static_cast<std::size_t>(n) * w);
    for (int r = 0; r < n; ++r) {
        std::copy(A + r * n, A + (r + 1) * n, a.begin() + static_cast<std::ptrdiff_t>(r) * w);
        std::copy(B + r * m, B + (r + 1) * m, a.begin() + static_cast<std::ptrdiff_t>(r) * w + n);
    }
    bool ok = true;
    for (int j = 0; j < n; ++j) {
        int prow = j;
        double best = std::abs(static_cast<double>(a[j * w + j]));
        for (int r = j + 1; r < n; ++r) {
            const double mag = std::abs(static_cast<double>(a[r * w + j]));
            if (mag > best) {
                best = mag;
                prow = r;
            }
        }
        // The negated test also catches a NaN pivot. Elimination carries on and the output is
        // still written, but the result is false, so the output must not be used then.
        if (!(best >= 1e-16)) {
            std::cout << "Matrix is singular to working precision\n" << std::flush;
            ok = false;
        }
        // Columns before j are already zero in both rows, so the exchange can start at j.
        if (prow != j)
            for (int c = j; c < w; ++c) std::swap(a[j * w + c], a[prow * w + c]);
        const T pivot = a[j * w + j];
        for (int c = j + 1; c < w; ++c) a[j * w + c] /= pivot;
        a[j * w + j] = T(1);
        for (int l = 0; l < n; ++l) {
            if (l == j) continue;
            // Saved first because the column entry is set to zero after the row update.
            const T f = a[l * w + j];
            for (int c = j + 1; c < w; ++c) a[l * w + c] -= a[j * w + c] * f;
            a[l * w + j] = T(0);
        }
    }
    T* out = X != nullptr ? X : B;
    for (int r = 0; r < n; ++r)
        std::copy(a.begin() + static_cast<std::ptrdiff_t>(r) * w + n,
                  a.begin() + static_cast<std::ptrdiff_t>(r + 1) * w, out + r * m);
    return ok && allFinite(out, static_cast<long long>(n) * m);
}

// Copies the leading m x m block of A without row p and column q. Both arrays keep a stride of n
// although the block shrinks, which lets deta recurse without repacking. With m = 3, p = 0 and q =
// 1 the copy holds rows 1 and 2 of columns 0 and 2.
template <typename T>
void cofactor(const T* A, int n, int p, int q, int m, T* C) {
    int i = 0, j = 0;
    for (int r = 0; r < m; ++r) {
        if (r == p) continue;
        for (int c = 0; c < m; ++c) {
            if (c == q) continue;
            C[i * n + j] = A[r * n + c];
            if (++j == m - 1) {
                j = 0;
                ++i;
            }
        }
    }
}

// Expands along the first row: (1, 2; 3, 4) gives 1 * 4 - 2 * 3 = -2. The work grows factorially
// with m and each level allocates its own buffer, so this suits small matrices.
template <typename T>
T deta(const T* A, int n, int m) {
    if (m == 0) m = n;
    if (m == 1) return A[0];
    std::vector<T> buffer(static_cast<std::size_t>(n) * n);
    T sum = T(0);
    for (int i = 0; i < m; ++i) {
        cofactor(A, n, 0, i, m, buffer.data());
        const T sign = (i % 2 == 0) ? T(1) : T(-1);
        sum += A[i] * sign * deta(buffer.data(), n, m - 1);
    }
    return sum;
}

template <typename T>
void adjoint(T* A, int n, T* X) {
    // Needs its own case because deta would take a size of n - 1 = 0 to mean the whole matrix.
    if (n == 1) {
        X[0] = T(1);
        return;
    }
    std::vector<T> buffer(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cofactor(A, n, i, j, n, buffer.data());
            const T sign = ((i + j) % 2 == 0) ? T(1) : T(-1);
            // The swapped indices store the transpose of the cofactor matrix, which is the
            // adjugate.
            X[j * n + i] = sign * deta(buffer.data(), n, n - 1);
        }
}

// With a null X the inverse is formed in scratch space and copied over A after every check has
// passed, so a failure leaves A unchanged. With X given, a failed call may leave unusable values
// in it.
template <typename T>
bool inv(T* A, int n, T* X, char opt) {
    // Case is folded for j, l, c and a, but the automatic route needs a lower-case d: a capital D
    // is refused by the next test.
    const char letter = opt == 'd' ? 'd' : static_cast<char>(std::tolower(static_cast<unsigned char>(opt)));
    if (opt != 'd' && letter != 'j' && letter != 'l' && letter != 'c' && letter != 'a') return false;

    const std::size_t count = static_cast<std::size_t>(n) * n;
    Scratch<T, 36> local(X == nullptr ? count : 0);
    T* W = X != nullptr ? X : local.get();
    bool ok = true;
    switch (letter) {
        case 'd': {
            const Structure s = n <= 1 ? Structure::Lower : classify(A, n);
            if (s == Structure::Lower || s == Structure::Upper) {
                invtr(A, n, W, s == Structure::Upper);
            } else if (s == Structure::Positive || s == Structure::Negative) {
                ok = invchol(A, n, W) || invlup(A, n, W);
            } else {
                ok = invlup(A, n, W);
            }
            break;
        }
        case 'j':
            // The identity goes in as the right-hand side, and gaussjm replaces it with the
            // inverse because its X is null.
            for (std::size_t k = 0; k < count; ++k) W[k] = T(0);
            for (int i = 0; i < n; ++i) W[i * n + i] = T(1);
            ok = gaussjm(A, W, n, 0, static_cast<T*>(nullptr));
            break;
        case 'l':
            ok = invlup(A, n, W);
            break;
        case 'c':
            // A cheap look at the diagonal turns away unsuitable input before any factorisation.
            if (n > 0 && numeric::detail::classifyDiagonal(A, n) == Structure::Mixed) {
                std::cerr << "Matrix is not a positive semi-definitive; use option 'd' or 'l'\n"
                          << std::flush;
                return false;
            }
            if (!invchol(A, n, W)) {
                std::cerr << "Matrix is not a positive semi-definitive; use option 'd' or 'l'\n"
                          << std::flush;
                return false;
            }
            break;
        case 'a': {
            const T d = deta(A, n, 0);
            // The bound is absolute, so a matrix with very small elements can be refused although
            // it is well conditioned. A NaN determinant passes here and is caught by the finite
            // check at the end.
            if (d == T(0) || std::abs(static_cast<double>(d)) < 1e-16) {
                std::cerr << "Matrix is singular to working precision\n" << std::flush;
                return false;
            }
            adjoint(A, n, W);
            const T r = T(1) / d;
            for (std::size_t k = 0; k < count; ++k) W[k] *= r;
            break;
        }
    }
    if (!ok || !allFinite(W, static_cast<long long>(count))) return false;
    if (X == nullptr) std::copy(W, W + count, A);
    return true;
}

namespace {

// Determinant of the 3 x 3 minor of a 4 x 4 matrix keeping rows r[] and columns c[].
template <typename T>
inline T minor3(const T* a, const int* r, const int* c) {
    auto m = [a](int i, int j) { return a[i * 4 + j]; };
    return m(r[0], c[0]) * (m(r[1], c[1]) * m(r[2], c[2]) - m(r[1], c[2]) * m(r[2], c[1])) -
           m(r[0], c[1]) * (m(r[1], c[0]) * m(r[2], c[2]) - m(r[1], c[2]) * m(r[2], c[0])) +
           m(r[0], c[2]) * (m(r[1], c[0]) * m(r[2], c[1]) - m(r[1], c[1]) * m(r[2], c[0]));
}

// Entry i lists the indices left when i is struck out. They are ascending, which the alternating
// cofactor signs rely on.
constexpr int kKeep[4][3] = {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}};

template <typename T>
void cofactors4(const T* a, T* C) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            const T m = minor3(a, kKeep[i], kKeep[j]);
            C[i * 4 + j] = ((i + j) % 2 == 0) ? m : -m;
        }
}

}  // namespace

// Every cofactor and the determinant are computed before X is written, so X may be the same array
// as A. Only an exactly zero or non-finite determinant is refused; there is no magnitude
// threshold.
template <typename T>
bool inv4(T* A, T* X) {
    T C[16];
    cofactors4(A, C);
    const T d = A[0] * C[0] + A[1] * C[1] + A[2] * C[2] + A[3] * C[3];
    if (d == T(0) || !std::isfinite(d)) return false;
    const T r = T(1) / d;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) X[i * 4 + j] = C[j * 4 + i] * r;
    return true;
}

template <typename T>
T det4(T* A) {
    static constexpr int kRows[3] = {1, 2, 3};
    return A[0] * minor3(A, kRows, kKeep[0]) - A[1] * minor3(A, kRows, kKeep[1]) +
           A[2] * minor3(A, kRows, kKeep[2]) - A[3] * minor3(A, kRows, kKeep[3]);
}

// Eliminates without dividing: each row update multiplies the determinant by the pivot c, and
// scale collects these factors. For rows (2, 1) and (4, 5) the second row becomes (0, 6) and scale
// 2, so the result is 2 * 6 / 2 = 6. A is overwritten.
template <typename T>
T detn(T* A, int n) {
    double sign = 1.0;
    double scale = 1.0;
    std::vector<T> pivotRow(n);
    for (int i = 0; i < n; ++i) {
        if (A[i * n + i] == T(0)) {
            int k = i + 1;
            while (k < n && A[k * n + i] == T(0)) ++k;
            // No usable pivot is left, so the zero stays on the diagonal and makes the final
            // product zero.
            if (k == n) continue;
            for (int c = 0; c < n; ++c) std::swap(A[i * n + c], A[k * n + c]);
            sign = -sign;
        }
        std::copy(A + i * n, A + (i + 1) * n, pivotRow.begin());
        const double c = static_cast<double>(pivotRow[i]);
        for (int j = i + 1; j < n; ++j) {
            // Read before the inner loop, which overwrites this element when it reaches column i.
            const double aji = static_cast<double>(A[j * n + i]);
            for (int col = 0; col < n; ++col)
                A[j * n + col] = static_cast<T>(c * static_cast<double>(A[j * n + col]) -
                                                aji * static_cast<double>(pivotRow[col]));
            scale *= c;
        }
        if (std::abs(scale) > std::numeric_limits<double>::max()) return T(0);
    }
    double product = 1.0;
    for (int i = 0; i < n; ++i) product *= static_cast<double>(A[i * n + i]);
    return static_cast<T>(sign * product / scale);
}

// The determinant is the product of the pivots, negated for an odd number of row exchanges. Rows
// (0, 1) and (2, 3) need one exchange and have pivots 2 and 1, giving -2. A matrix that lup
// rejects, including one below its tolerance, yields 0.
template <typename T>
T detlup(const T* A, int n) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    Scratch<T, 36> LUs(count);
    Scratch<int, 6> Ps(n);
    T* LU = LUs.get();
    std::copy(A, A + count, LU);
    const int swaps = lup(LU, n, Ps.get(), static_cast<T*>(nullptr), numeric::detail::luTolerance<T>());
    if (swaps < 0) return T(0);
    T product = T(1);
    for (int i = 0; i < n; ++i) product *= LU[Ps[i] * n + i];
    return swaps % 2 == 1 ? -product : product;
}

template <typename T>
T det(const T* A, int n, char opt) {
    // An empty matrix has determinant 1, the empty product.
    if (n < 1) return T(1);
    if (n == 1) return A[0];
    // Triangular input takes this shortcut whatever the option says.
    if (numeric::detail::isLowerTriangular(A, n) || numeric::detail::isUpperTriangular(A, n)) {
        T product = T(1);
        for (int i = 0; i < n; ++i) product *= A[i * n + i];
        return product;
    }
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(opt)));
    if (letter == 'n') {
        const std::size_t count = static_cast<std::size_t>(n) * n;
        // detn destroys its input, so it works on a copy.
        Scratch<T, 36> copy(count);
        std::copy(A, A + count, copy.get());
        return detn(copy.get(), n);
    }
    if (letter == 'l') return detlup(A, n);
    // Letters other than n and l end in the cofactor expansion, with its steep cost for larger n.
    return deta(A, n, 0);
}

template <typename T>
T trace(const T* A, int n) {
    T sum = T(0);
    for (int i = 0; i < n; ++i) sum += A[i * n + i];
    return sum;
}

// Lists the instantiations that other sources can link to; a function added above has to be
// entered here as well.
#define LA_INVERSE(T)                                            \
    template bool inv<T>(T*, int, T*, char);                     \
    template bool inv<T>(const T*, int, T*, T*, int*);           \
    template bool inv4<T>(T*, T*);                               \
    template void invtr<T>(T*, int, T*, bool);                   \
    template bool invchol<T>(T*, int, T*);                       \
    template bool invlup<T>(T*, int, T*);                        \
    template bool gaussjm<T>(T*, T*, int, int, T*);              \
    template void adjoint<T>(T*, int, T*);                       \
    template void cofactor<T>(const T*, int, int, int, int, T*); \
    template T det<T>(const T*, int, char);                      \
    template T det4<T>(T*);                                      \
    template T deta<T>(const T*, int, int);                      \
    template T detn<T>(T*, int);                                 \
    template T detlup<T>(const T*, int);                         \
    template T trace<T>(const T*, int);

LA_INVERSE(double)
LA_INVERSE(float)

}  // namespace la
