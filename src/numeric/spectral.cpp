// Golub-Reinsch SVD, Householder tridiagonalisation with implicit-shift QL, power
// iteration, rank and definiteness tests.
#include "numeric/spectral.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <vector>

#include "numeric/assertion.h"
#include "numeric/factorization.h"
#include "numeric/matrix_products.h"
#include "numeric/scratch.h"

namespace la {

namespace {

// A zero b counts as positive, negative zero included, which differs from copysign.
template <typename T>
T signOf(T a, T b) {
    return b >= T(0) ? std::abs(a) : -std::abs(a);
}

// Rotates columns p and q of the rows x cols matrix M: p = c p + s q, q = c q - s p.
template <typename T>
void rotateColumns(T* M, int rows, int cols, int p, int q, T c, T s) {
    for (int r = 0; r < rows; ++r) {
        const T y = M[r * cols + p];
        const T z = M[r * cols + q];
        M[r * cols + p] = y * c + z * s;
        M[r * cols + q] = z * c - y * s;
    }
}

// An absolute tolerance on the difference of mirrored elements. eig and isposdef share it, so a
// matrix that isposdef finds unsymmetric also takes the power-iteration route in eig. The template
// has no general body: another element type needs its own specialisation.
template <typename T>
T symmetryThreshold();
template <>
double symmetryThreshold<double>() {
    return 1e-12;
}
template <>
float symmetryThreshold<float>() {
    return 1e-5f;
}

}  // namespace

// Computes sqrt(a² + b²) by factoring out the larger magnitude, so only a ratio of at most 1 is
// squared and large inputs do not overflow midway. For 3 and 4: r = 0.75 and 4 * sqrt(1.5625) = 5.
template <typename T>
T pythag(T a, T b) {
    const T p = std::abs(a);
    const T q = std::abs(b);
    if (p > q) {
        const T r = q / p;
        return p * std::sqrt(T(1) + r * r);
    }
    // Here q is the larger magnitude, so q = 0 means both are zero and the division below would be
    // 0 / 0.
    if (q == T(0)) return T(0);
    const T r = p / q;
    return q * std::sqrt(T(1) + r * r);
}

// Factors A = U diag(w) V' with the vectors in columns. U may be A itself, which then is
// overwritten. The values end up non-negative but are not sorted. A return of 34 means a value did
// not converge, and w, U and V are then only partly processed.
template <typename T>
int svd(const T* A, int m, int n, T* U, T* w, T* V) {
    if (U != A) std::copy(A, A + static_cast<std::size_t>(m) * n, U);
    if (n <= 0) return 0;
    // r holds the superdiagonal: r[i] couples w[i - 1] and w[i], and r[0] is always 0.
    numeric::detail::Scratch<T, 16> rv(n);
    T* r = rv.get();
    auto u = [U, n](int i, int j) -> T& { return U[i * n + j]; };
    auto v = [V, n](int i, int j) -> T& { return V[i * n + j]; };

    // Householder reduction to bidiagonal form.
    T g = T(0), scale = T(0), anorm = T(0);
    int l = 0;
    for (int i = 0; i < n; ++i) {
        l = i + 1;
        // scale and g still come from the row reflection of the previous pass, so this must run
        // before they are cleared.
        r[i] = scale * g;
        g = T(0);
        T s = T(0);
        scale = T(0);
        if (i < m) {
            // Dividing by the sum of magnitudes keeps the squares in range. A column that is all
            // zero from the diagonal down needs no reflection and leaves w[i] = 0.
            for (int k = i; k < m; ++k) scale += std::abs(u(k, i));
            if (scale != T(0)) {
                for (int k = i; k < m; ++k) {
                    u(k, i) /= scale;
                    s += u(k, i) * u(k, i);
                }
                T f = u(i, i);
                // g takes the sign opposite to f, so f - g adds magnitudes and loses no digits. A
                // column (3, 4) has scale 7 and s = 25/49, giving g = -5/7 and w = -5.
                g = -signOf(std::sqrt(s), f);
                const T h = f * g - s;
                u(i, i) = f - g;
                for (int j = l; j < n; ++j) {
                    T sum = T(0);
                    for (int k = i; k < m; ++k) sum += u(k, i) * u(k, j);
                    f = sum / h;
                    for (int k = i; k < m; ++k) u(k, j) += f * u(k, i);
                }
                // The reflection vector stays in U at its original scale, because the accumulation
                // of U below reads it back.
                for (int k = i; k < m; ++k) u(k, i) *= scale;
            }
        }
        w[i] = scale * g;
        g = T(0);
        s = T(0);
        scale = T(0);
        // The last column has nothing to its right, and when m < n the passes beyond the last row
        // have no row to reflect.
        if (i < m && i != n - 1) {
            for (int k = l; k < n; ++k) scale += std::abs(u(i, k));
            if (scale != T(0)) {
                for (int k = l; k < n; ++k) {
                    u(i, k) /= scale;
                    s += u(i, k) * u(i, k);
                }
                const T f = u(i, l);
                g = -signOf(std::sqrt(s), f);
                const T h = f * g - s;
                u(i, l) = f - g;
                // The elements of r from l on serve as work space here; each is rewritten at the
                // top of its own later pass.
                for (int k = l; k < n; ++k) r[k] = u(i, k) / h;
                for (int j = l; j < m; ++j) {
                    T sum = T(0);
                    for (int k = l; k < n; ++k) sum += u(j, k) * u(i, k);
                    for (int k = l; k < n; ++k) u(j, k) += sum * r[k];
                }
                for (int k = l; k < n; ++k) u(i, k) *= scale;
            }
        }
        // anorm stays fixed from here on as the yardstick for what counts as negligible in the
        // sweeps.
        anorm = std::max(anorm, std::abs(w[i]) + std::abs(r[i]));
    }

    // Accumulation of the right-hand transformations.
    for (int i = n - 1; i >= 0; --i) {
        if (i < n - 1) {
            if (g != T(0)) {
                // g is r[l] from the previous pass. Dividing twice avoids forming the product u(i,
                // l) * g, which could underflow.
                for (int j = l; j < n; ++j) v(j, i) = (u(i, j) / u(i, l)) / g;
                for (int j = l; j < n; ++j) {
                    T sum = T(0);
                    for (int k = l; k < n; ++k) sum += u(i, k) * v(k, j);
                    for (int k = l; k < n; ++k) v(k, j) += sum * v(k, i);
                }
            }
            // Going backwards, only the block from l on is filled so far; clearing row and column
            // i and setting the diagonal to 1 extends it by one.
            for (int j = l; j < n; ++j) v(i, j) = v(j, i) = T(0);
        }
        v(i, i) = T(1);
        g = r[i];
        l = i;
    }

    // Accumulation of the left-hand transformations.
    for (int i = std::min(m, n) - 1; i >= 0; --i) {
        l = i + 1;
        g = w[i];
        for (int j = l; j < n; ++j) u(i, j) = T(0);
        // A zero w[i] has no reflection to apply, so column i is cleared from the diagonal down,
        // and the addition after the branch turns its diagonal into 1.
        if (g != T(0)) {
            g = T(1) / g;
            for (int j = l; j < n; ++j) {
                T sum = T(0);
                for (int k = l; k < m; ++k) sum += u(k, i) * u(k, j);
                const T f = (sum / u(i, i)) * g;
                for (int k = i; k < m; ++k) u(k, j) += f * u(k, i);
            }
            for (int j = i; j < m; ++j) u(j, i) *= g;
        } else {
            for (int j = i; j < m; ++j) u(j, i) = T(0);
        }
        u(i, i) += T(1);
    }

    // Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
    for (int k = n - 1; k >= 0; --k) {
        // Each value gets at most 32 sweeps; when the next one is needed the budget reaches 0 and
        // the routine gives up.
        int budget = 33;
        for (;;) {
            bool cancel = true;
            // Searches upward from k for the start of the block to work on. A negligible r[l]
            // already separates the block, whereas a negligible w[l - 1] requires r[l] to be
            // cancelled first. Adding to anorm tests against machine precision: in double, 1 +
            // 1e-17 is still 1. Testing l == 0 first keeps w[l - 1] inside the array.
            for (l = k; l >= 0; --l) {
                if (l == 0 || std::abs(r[l]) + anorm == anorm) {
                    cancel = false;
                    break;
                }
                if (std::abs(w[l - 1]) + anorm == anorm) break;
            }
            if (cancel) {
                const int nm = l - 1;
                // Starting with c = 0 and s = 1 moves all of r[l] into f and leaves zero behind.
                // Each rotation then pushes the remainder one step right into the next w, and the
                // loop ends early once it is negligible.
                T c = T(0), s = T(1);
                for (int i = l; i <= k; ++i) {
                    const T f = s * r[i];
                    r[i] = c * r[i];
                    if (std::abs(f) + anorm == anorm) break;
                    const T gg = w[i];
                    const T h = pythag(f, gg);
                    w[i] = h;
                    c = gg / h;
                    s = -f / h;
                    rotateColumns(U, m, n, nm, i, c, s);
                }
            }
            T z = w[k];
            if (l == k) {
                // Flipping w and the matching column of V together leaves the product U diag(w) V'
                // unchanged.
                if (z < T(0)) {
                    w[k] = -z;
                    for (int j = 0; j < n; ++j) v(j, k) = -v(j, k);
                }
                break;
            }
            if (--budget == 0) return 34;
            T x = w[l];
            const int nm = k - 1;
            T y = w[nm];
            g = r[nm];
            T h = r[k];
            // Derives the shift from the trailing 2 x 2 part of the block. Products of sums and
            // differences lose fewer digits than differences of squares, and signOf below keeps f
            // and g from cancelling.
            T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (T(2) * h * y);
            g = pythag(f, T(1));
            f = ((x - z) * (x + z) + h * ((y / (f + signOf(g, f))) - h)) / x;
            T c = T(1), s = T(1);
            // Each step applies one rotation to columns of V and one to columns of U, pushing the
            // element that breaks the bidiagonal form down by one place until it leaves the block
            // at k.
            for (int j = l; j <= nm; ++j) {
                const int i = j + 1;
                g = r[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = pythag(f, h);
                r[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                rotateColumns(V, n, n, j, i, c, s);
                z = pythag(f, h);
                w[j] = z;
                // With f and h both zero any rotation will do, so the previous c and s are kept
                // instead of dividing by zero.
                if (z != T(0)) {
                    c = f / z;
                    s = h / z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                rotateColumns(U, m, n, j, i, c, s);
            }
            // The leftover coupling goes to r[k], and the loop tests again whether it has become
            // negligible.
            r[l] = T(0);
            r[k] = f;
            w[k] = x;
        }
    }
    return 0;
}

template <typename T>
int svd(const T* A, int m, int n, T* w) {
    // The full factorisation still runs; U and V are temporary, so A is left unchanged. Clamping
    // stops a negative size from turning into a huge unsigned one.
    std::vector<T> U(static_cast<std::size_t>(std::max(m, 0)) * std::max(n, 0));
    std::vector<T> V(static_cast<std::size_t>(std::max(n, 0)) * std::max(n, 0));
    return svd(A, m, n, U.data(), w, V.data());
}

namespace {

// Householder tridiagonalisation of the symmetric a in place; with vectors the orthogonal Q is
// accumulated into a, else only the diagonal d and subdiagonal e are formed (the same values:
// the accumulation never touches an element that d reads).
template <typename T>
void tridiagonalise(T* a, int n, T* d, T* e, bool vectors) {
    std::fill(d, d + n, T(0));
    std::fill(e, e + n, T(0));
    auto at = [a, n](int i, int j) -> T& { return a[i * n + j]; };
    // Rows are reduced from the last up to row 2; row 1 has a single element left of the diagonal
    // and is tridiagonal already.
    for (int i = n - 1; i >= 2; --i) {
        const int l = i - 1;
        T h = T(0), scale = T(0);
        for (int k = 0; k <= l; ++k) scale += std::abs(at(i, k));
        if (scale == T(0)) {
            e[i] = at(i, l);
        } else {
            for (int k = 0; k <= l; ++k) {
                at(i, k) /= scale;
                h += at(i, k) * at(i, k);
            }
            T f = at(i, l);
            // The sign is again opposite to f. For row 2 with (3, 4) left of the diagonal, scale =
            // 7 and h = 25/49, so g = -5/7 and e[2] = -5.
            T g = f >= T(0) ? -std::sqrt(h) : std::sqrt(h);
            e[i] = scale * g;
            h -= f * g;
            at(i, l) = f - g;
            f = T(0);
            for (int j = 0; j <= l; ++j) {
                // Column i above the diagonal keeps the reflection vector divided by h for the
                // accumulation. The products below read only the lower triangle, so overwriting it
                // here is harmless to them.
                at(j, i) = at(i, j) / h;
                g = T(0);
                for (int k = 0; k <= j; ++k) g += at(j, k) * at(i, k);
                for (int k = j + 1; k <= l; ++k) g += at(k, j) * at(i, k);
                // e[0..l] is borrowed as work space; those entries get their final values in later
                // passes, while e[i] is already final.
                e[j] = g / h;
                f += e[j] * at(i, j);
            }
            const T hh = f / (h + h);
            for (int j = 0; j <= l; ++j) {
                f = at(i, j);
                e[j] = g = e[j] - hh * f;
                // A symmetric rank-two update, applied to the lower triangle only. It needs e[k]
                // already corrected for every k up to j, which the order of the outer loop
                // ensures.
                for (int k = 0; k <= j; ++k) at(j, k) -= (f * e[k] + g * at(i, k));
            }
        }
        // Until the accumulation, d[i] holds h, and 0 marks a row without a reflection.
        d[i] = h;
    }
    if (n >= 2) {
        e[1] = at(1, 0);
        d[1] = T(0);
    }
    if (n >= 1) {
        d[0] = T(0);
        e[0] = T(0);
    }
    if (!vectors) {
        for (int i = 0; i < n; ++i) d[i] = at(i, i);
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Must be tested before d[i] is replaced by the diagonal element. The leading i x i block
        // already holds the product of the earlier reflections.
        if (d[i] != T(0)) {
            for (int j = 0; j < i; ++j) {
                T g = T(0);
                for (int k = 0; k < i; ++k) g += at(i, k) * at(k, j);
                for (int k = 0; k < i; ++k) at(k, j) -= g * at(k, i);
            }
        }
        d[i] = at(i, i);
        // Resetting row and column i to those of the identity prepares the larger block for the
        // next pass.
        at(i, i) = T(1);
        for (int j = 0; j < i; ++j) at(j, i) = at(i, j) = T(0);
    }
}

// QL iterations with implicit shifts on the tridiagonal (w, e); the rotations are applied to the
// columns of Z unless Z is null. False after 30 iterations on one value.
template <typename T>
bool tridiagonalQL(T* w, T* e, int n, T* Z) {
    // After the shift e[i] couples w[i] and w[i + 1], and the last entry is a zero end mark.
    for (int i = 1; i < n; ++i) e[i - 1] = e[i];
    if (n > 0) e[n - 1] = T(0);
    for (int l = 0; l < n; ++l) {
        int iter = 0;
        int mm;
        do {
            // Finds the first negligible coupling from l on; mm == l means that w[l] stands alone
            // and is finished.
            for (mm = l; mm < n - 1; ++mm) {
                const T dd = std::abs(w[mm]) + std::abs(w[mm + 1]);
                if (std::abs(e[mm]) + dd == dd) break;
            }
            if (mm != l) {
                if (iter++ == 30) {
                    std::cerr << "ql:tqli:Too many iterations in tqli\n" << std::flush;
                    return false;
                }
                T g = (w[l + 1] - w[l]) / (T(2) * e[l]);
                T r = pythag(g, T(1));
                // Forms the starting value with the shift from the leading 2 x 2 part. For w = (2,
                // 2) and e[0] = 1: g = 0, r = 1, so g becomes 1; the one rotation gives p = 1,
                // hence w[1] = 3 and w[0] = 1.
                g = w[mm] - w[l] + e[l] / (g + signOf(r, g));
                T s = T(1), c = T(1), p = T(0);
                int i;
                for (i = mm - 1; i >= l; --i) {
                    T f = s * e[i];
                    const T b = c * e[i];
                    e[i + 1] = (r = pythag(f, g));
                    // Both parts of the rotation vanished, so it cannot be formed: the pending
                    // shift p is taken back, the matrix is split at mm, and the search starts
                    // again.
                    if (r == T(0)) {
                        w[i + 1] -= p;
                        e[mm] = T(0);
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = w[i + 1] - p;
                    r = (w[i] - g) * s + T(2) * c * b;
                    w[i + 1] = g + (p = s * r);
                    g = c * r - b;
                    // The same rotation on columns i and i + 1 keeps eigenvector i in column i of
                    // Z.
                    if (Z != nullptr)
                        for (int k = 0; k < n; ++k) {
                            f = Z[k * n + i + 1];
                            Z[k * n + i + 1] = s * Z[k * n + i] + c * f;
                            Z[k * n + i] = c * Z[k * n + i] - s * f;
                        }
                }
                // i >= l tells the early break from a sweep that ran to its end. In a do-while,
                // continue goes to the condition, which holds here because mm != l.
                if (r == T(0) && i >= l) continue;
                w[l] -= p;
                e[l] = g;
                e[mm] = T(0);
            }
        } while (mm != l);
    }
    return true;
}

}  // namespace

template <typename T>
void tridiag(T* A, int n, T* d, T* e, T* Z) {
    // With Z null the orthogonal factor replaces A; otherwise A is only read and Z receives it.
    T* a = A;
    if (Z != nullptr) {
        std::copy(A, A + static_cast<std::size_t>(n) * n, Z);
        a = Z;
    }
    tridiagonalise(a, n, d, e, true);
}

template <typename T>
bool eig(const T* A, int m, int n, T* w, T* V, int maxit, double tol) {
    numeric::detail::Scratch<T, 16> es(n);
    std::vector<T> work;
    // The symmetric route needs a matrix to work in even when the caller wants no vectors.
    if (V == nullptr && m == n) work.resize(static_cast<std::size_t>(n) * n);
    return eig(A, m, n, w, V != nullptr ? V : work.data(), maxit, tol, es.get());
}

template <typename T>
bool eig(const T* A, int m, int n, T* w, T* V, int maxit, double tol, T* e) {
    if (m != n) {
        // clang-format off
        GNSS_ASSERT(false && "eig:: currently only support real-symmetric matrix", "");
        // clang-format on
    }
    const T threshold = symmetryThreshold<T>();
    // One mirrored pair that differs by the threshold or more sends the whole matrix to eigp;
    // maxit and tol matter only on that route.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (std::abs(A[i * n + j] - A[j * n + i]) >= threshold) return eigp(A, n, w, V, maxit, tol);

    // The cast is sound only while V is not null, since tridiag then writes to V and merely reads
    // A. Callers of this overload must supply V and an e of n elements.
    tridiag(const_cast<T*>(A), n, w, e, V);
    return tridiagonalQL(w, e, n, V);
}

template <typename T>
bool eigp(const T* A, int n, T* w, T* V, int maxit, double tol) {
    // Finds one eigenpair at a time by repeated multiplication, then removes it from the working
    // copy B so that the next pass finds another. A stays unchanged.
    std::vector<T> B(A, A + static_cast<std::size_t>(n) * n);
    std::vector<T> v(n), t(n);
    // A local generator keeps the start vectors reproducible and the routine reentrant.
    std::minstd_rand gen(1u);
    bool converged = true;
    for (int r = 0; r < n; ++r) {
        // Start components lie between 0 and 1 inclusive.
        for (int k = 0; k < n; ++k) v[k] = static_cast<T>(static_cast<double>(gen() & 0x7FFF) / 32767.0);
        double delta = 0;
        for (int iter = 0;; ++iter) {
            matmulv(B.data(), n, n, v.data(), t.data());
            T ss = T(0);
            for (int k = 0; k < n; ++k) ss += t[k] * t[k];
            const T norm = std::sqrt(ss);
            if (norm == T(0)) {
                // The deflated matrix maps the vector to zero: eigenvalue 0 along v.
                T vs = T(0);
                for (int k = 0; k < n; ++k) vs += v[k] * v[k];
                const T vn = std::sqrt(vs);
                for (int k = 0; k < n; ++k) t[k] = vn > T(0) ? v[k] / vn : T(0);
                delta = 0;
                break;
            }
            const T scale = T(1) / norm;
            for (int k = 0; k < n; ++k) t[k] *= scale;
            T ds = T(0);
            for (int k = 0; k < n; ++k) ds += (t[k] - v[k]) * (t[k] - v[k]);
            delta = std::sqrt(static_cast<double>(ds));
            // Swapping makes the new unit vector the input of the next product without copying. At
            // most maxit + 1 products are formed, and t holds the result on leaving.
            if (delta > tol && iter < maxit) {
                v.swap(t);
                continue;
            }
            break;
        }
        // Written negated so that a NaN delta also counts as not converged; the remaining pairs
        // are still computed.
        if (!(delta <= tol)) converged = false;
        // For a unit vector t, the product t' B t is the eigenvalue estimate, sign included.
        const T lambda = matmulvtmv(B.data(), n, t.data());
        w[r] = lambda;
        // Vector r is stored as row r of V.
        for (int k = 0; k < n; ++k) V[r * n + k] = t[k];
        // If t is a unit eigenvector, the updated B maps it to lambda t - lambda t = 0, so it
        // drops out of later passes.
        for (int k = 0; k < n; ++k)
            for (int l = 0; l < n; ++l) B[k * n + l] -= lambda * t[k] * t[l];
    }
    return converged;
}

// Counts pivots by elimination, destroying A. r is the number of columns still in play and j the
// pivots found. Zero is tested exactly, without tolerance. For rows (1, 2) and (2, 4) the second
// row becomes (0, 0), column 1 is dropped and the result is 1.
template <typename T>
int rank_iid(T* A, int m, int n) {
    auto a = [A, n](int i, int j) -> T& { return A[i * n + j]; };
    int r = n;
    int j = 0;
    // Each pivot takes one row: with fewer rows than columns the elimination stops at the last row.
    while (j < r && j < m) {
        if (a(j, j) != T(0)) {
            for (int l = 0; l < m; ++l) {
                if (l == j) continue;
                // The factor is taken before the loop because that loop overwrites a(l, j).
                const T factor = a(l, j) / a(j, j);
                for (int c = 0; c < r; ++c) a(l, c) -= factor * a(j, c);
            }
            ++j;
            continue;
        }
        int k = j + 1;
        while (k < m && a(k, j) == T(0)) ++k;
        if (k < m) {
            // After the swap the same j is tried again, now with a nonzero pivot.
            for (int c = 0; c < r; ++c) std::swap(a(j, c), a(k, c));
            continue;
        }
        // Column j has no pivot left, so the last live column takes its place and is examined on
        // the next pass.
        for (int row = 0; row < m; ++row) a(row, j) = a(row, r - 1);
        --r;
    }
    return j;
}

template <typename T>
int rank(const T* A, int m, int n) {
    const std::size_t count = static_cast<std::size_t>(std::max(m, 0)) * std::max(n, 0);
    // rank_iid destroys its input, hence the copy; sizes up to 6 x 6 stay on the stack.
    numeric::detail::Scratch<T, 36> copy(count);
    std::copy(A, A + count, copy.get());
    return rank_iid(copy.get(), m, n);
}

template <typename T>
bool eigvals(const T* A, int n, T* w, T* work) {
    // work must hold n * (n + 1) elements: n for the subdiagonal, then an n x n copy of A that is
    // overwritten.
    T* e = work;
    T* a = work + n;
    std::copy(A, A + static_cast<std::size_t>(n) * n, a);
    tridiagonalise(a, n, w, e, false);
    return tridiagonalQL(w, e, n, static_cast<T*>(nullptr));
}

template <typename T>
bool isposdef(const T* A, int n, T* work) {
    // work is split into n eigenvalues, n subdiagonal elements and an n x n matrix, (n + 2) * n in
    // total. Passing e as the work area of eigvals uses exactly the last two parts.
    T* w = work;
    T* e = work + n;
    T* V = work + 2 * static_cast<std::size_t>(n);
    bool symmetric = true;
    const T threshold = symmetryThreshold<T>();
    for (int i = 0; symmetric && i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (std::abs(A[i * n + j] - A[j * n + i]) >= threshold) {
                symmetric = false;
                break;
            }
    const bool ok = symmetric ? eigvals(A, n, w, e) : eig(A, n, n, w, V, 500, 1e-4, e);
    // A matrix whose eigenvalues did not converge is reported as not positive definite.
    if (!ok) return false;
    // The negated test rejects NaN as well as zero and negative values; for n = 0 the answer is
    // true.
    for (int i = 0; i < n; ++i)
        if (!(w[i] > T(0))) return false;
    return true;
}

template <typename T>
bool isposdef(const T* A, int n) {
    // 48 elements cover n = 6, since (6 + 2) * 6 = 48; larger matrices use the heap.
    numeric::detail::Scratch<T, 48> work((static_cast<std::size_t>(n) + 2) * n);
    return isposdef(A, n, work.get());
}

template <typename T>
bool ispossemidef(const T* A, int n) {
    // The answer is the status of chol; the factor itself is discarded.
    numeric::detail::Scratch<T, 36> L(static_cast<std::size_t>(n) * n);
    return chol(A, n, L.get(), false);
}

#define LA_SPECTRAL(T)                                                 \
    template T pythag<T>(T, T);                                        \
    template int svd<T>(const T*, int, int, T*, T*, T*);               \
    template int svd<T>(const T*, int, int, T*);                       \
    template void tridiag<T>(T*, int, T*, T*, T*);                     \
    template bool eig<T>(const T*, int, int, T*, T*, int, double);     \
    template bool eig<T>(const T*, int, int, T*, T*, int, double, T*); \
    template bool eigp<T>(const T*, int, T*, T*, int, double);         \
    template int rank<T>(const T*, int, int);                          \
    template int rank_iid<T>(T*, int, int);                            \
    template bool isposdef<T>(const T*, int);                          \
    template bool isposdef<T>(const T*, int, T*);                      \
    template bool eigvals<T>(const T*, int, T*, T*);                   \
    template bool ispossemidef<T>(const T*, int);

LA_SPECTRAL(double)
LA_SPECTRAL(float)

}  // namespace la
