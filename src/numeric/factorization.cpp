// QR, LU, Cholesky, L'DL, LDM' factorisations and the Givens rotation.
#include "numeric/factorization.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

#include "numeric/assertion.h"
#include "numeric/eps.h"
#include "numeric/scratch.h"

namespace la {

namespace {

// Factorises dense row-major matrices held in bare arrays, with element (r, c) of an n-column
// matrix at r * n + c. Callers own the arrays and must size them, as no routine can check a
// length. Most routines have a simple layering: qr hands its Householder case to qrhouse, which
// calls householder for each column, and the allocating or copying forms of lup, ldl and ldm wrap
// a form that works in caller storage. This trait lets the reflector routines drop their real-only
// bodies for complex elements, which have no ordering against zero.
template <typename T>
struct IsComplex : std::false_type {};
template <typename T>
struct IsComplex<std::complex<T>> : std::true_type {};

}  // namespace

// Worked example: x = (3, 4) with k = 0 gives sigma = 5, den = 8, v = (1, 0.5) and tau = 1.6. The
// resulting H is (-0.6, -0.8; -0.8, 0.6), which maps x to (-5, 0).
template <typename T>
void householder(T* x, int Nx, int k, T* H) {
    if constexpr (IsComplex<T>::value) {
        (void)x, (void)Nx, (void)k, (void)H;
    } else {
        // clang-format off
        GNSS_ASSERT(k<Nx && "householder: out of range index...", "");
        // clang-format on
        T ss = T(0);
        for (int j = k; j < Nx; ++j) ss += x[j] * x[j];
        const T sigma = std::sqrt(ss);
        // Taking the sign of x[k], with zero counted as positive, makes den a sum of two terms of
        // equal sign. That avoids cancellation and keeps den non-zero whenever sigma is non-zero.
        const T s = x[k] < T(0) ? T(-1) : T(1);
        const T xk = x[k];
        if (sigma == T(0)) {
            // All-zero tail: no reflection is needed, the block is the identity.
            x[k] = T(1);
            for (int i = k; i < Nx; ++i)
                for (int j = k; j < Nx; ++j) H[i * Nx + j] = i == j ? T(1) : T(0);
            return;
        }
        const T den = xk + s * sigma;
        x[k] = T(1);
        for (int j = k + 1; j < Nx; ++j) x[j] /= den;
        // This scaling goes with a vector whose leading element is 1; normalising v differently
        // would need a different tau for H to stay orthogonal.
        const T tau = s * den / sigma;
        for (int i = k; i < Nx; ++i)
            for (int j = k; j < Nx; ++j) H[i * Nx + j] = (i == j ? T(1) : T(0)) - tau * x[i] * x[j];
    }
}

// Each step reflects column j onto the diagonal, applying H to R from the left and to Q from the
// right. Since H is its own inverse, the product Q R stays equal to A throughout. A is copied to R
// first and is not modified.
template <typename T>
void qrhouse(const T* A, int m, int n, T* Q, T* R) {
    if constexpr (IsComplex<T>::value) {
        (void)A, (void)m, (void)n, (void)Q, (void)R;
    } else {
        std::vector<T> H(static_cast<std::size_t>(m) * m, T(0));
        std::vector<T> v(std::max(m, n), T(0));
        std::vector<T> tmp(m);
        std::copy(A, A + static_cast<std::size_t>(m) * n, R);
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < m; ++c) Q[r * m + c] = r == c ? T(1) : T(0);
        const int steps = std::min(m, n);
        for (int j = 0; j < steps; ++j) {
            // The column is copied out because householder overwrites its input with the reflector
            // vector, while R still needs the original values.
            for (int r = j; r < m; ++r) v[r] = R[r * n + j];
            householder(v.data(), m, j, H.data());
            // Columns before j are skipped because their entries from row j down are already
            // eliminated. Only the block of H from (j, j) is read, so leftovers from earlier steps
            // elsewhere in H do no harm.
            for (int c = j; c < n; ++c) {
                for (int r = j; r < m; ++r) {
                    T sum = T(0);
                    for (int l = j; l < m; ++l) sum += H[r * m + l] * R[l * n + c];
                    // Results are collected in tmp because every new element of the column depends
                    // on all of its old ones.
                    tmp[r] = sum;
                }
                for (int r = j; r < m; ++r) R[r * n + c] = tmp[r];
            }
            for (int r = 0; r < m; ++r) {
                for (int c = j; c < m; ++c) {
                    T sum = T(0);
                    for (int l = j; l < m; ++l) sum += Q[r * m + l] * H[l * m + c];
                    tmp[c] = sum;
                }
                for (int c = j; c < m; ++c) Q[r * m + c] = tmp[c];
            }
        }
        // Replaces the rounding residue of the eliminated entries with exact zeros.
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < n && c < r; ++c) R[r * n + c] = T(0);
    }
}

template <typename T>
void qr(const T* A, int m, int n, T* Q, T* R, char opt) {
    // clang-format off
    GNSS_ASSERT(std::tolower(opt)=='h' ||std::tolower(opt)=='s', "");
    // clang-format on
    if (std::tolower(opt) == 'h') {
        qrhouse(A, m, n, Q, R);
        return;
    }
    // Gram-Schmidt turns the copy of A in Q into orthonormal columns one by one. The columns must
    // be linearly independent, which also requires m >= n, because each is divided by its
    // remaining length.
    std::copy(A, A + static_cast<std::size_t>(m) * n, Q);
    std::fill(R, R + static_cast<std::size_t>(n) * n, T(0));
    for (int k = 0; k < n; ++k) {
        for (int l = 0; l < k; ++l) {
            T dot = T(0);
            for (int r = 0; r < m; ++r) dot += Q[r * n + l] * Q[r * n + k];
            R[l * n + k] = dot;
            // The projection is removed before the next dot product is taken, so later projections
            // use the already reduced column. This is what makes the method the modified variant
            // and limits the loss of orthogonality.
            for (int r = 0; r < m; ++r) Q[r * n + k] -= dot * Q[r * n + l];
        }
        T ss = T(0);
        for (int r = 0; r < m; ++r) ss += Q[r * n + k] * Q[r * n + k];
        const T norm = std::sqrt(ss);
        R[k * n + k] = norm;
        for (int r = 0; r < m; ++r) Q[r * n + k] /= norm;
    }
    // Negating both factors leaves their product unchanged and turns the diagonal of R, made of
    // lengths, non-positive.
    for (int k = 0; k < m * n; ++k) Q[k] = -Q[k];
    for (int r = 0; r < n; ++r)
        for (int c = r; c < n; ++c) R[r * n + c] = -R[r * n + c];
}

template <typename T>
int qrhess(const T* A, int n, T* Q, T* R) {
    (void)A, (void)n, (void)Q, (void)R;
    return -1;
}

// The rotation (c, s; -conj(s), c) maps (a, b) to a vector whose second element is zero. For a = 3
// and b = 4, nu = 5, c = 0.6 and s = 0.8, and the first element becomes 5.
template <typename T>
void givens(T a, T b, T& c, T& s) {
    using R = typename T::value_type;
    const R absa = std::abs(a);
    // A magnitude below epsilon counts as zero, since the phase a / absa is undefined there. The
    // test is absolute, not relative to b.
    if (absa < eps<R>()) {
        c = T(0);
        s = T(1);
        return;
    }
    const R nu = std::sqrt(std::norm(a) + std::norm(b));
    c = T(absa / nu);
    s = (a / absa) * std::conj(b) / nu;
}

template <typename T>
void lu(T* A, int n, T* LU) {
    T* W = A;
    if (LU != nullptr) {
        std::copy(A, A + static_cast<std::size_t>(n) * n, LU);
        W = LU;
    }
    // Row i first gets its multipliers, then its part of U, using rows above that are already
    // final. Rows (4, 3) and (6, 3) become (4, 3) and (1.5, -1.5). Without pivoting, each diagonal
    // element used as a divisor must be non-zero.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            T sum = W[i * n + j];
            for (int k = 0; k < j; ++k) sum -= W[i * n + k] * W[k * n + j];
            W[i * n + j] = sum / W[j * n + j];
        }
        for (int j = i; j < n; ++j) {
            T sum = W[i * n + j];
            for (int k = 0; k < i; ++k) sum -= W[i * n + k] * W[k * n + j];
            W[i * n + j] = sum;
        }
    }
}

// Row i of the factor lies at row P[i] of the array, so callers must go through P. For rows (0, 1)
// and (2, 3), P becomes (1, 0) and one exchange is returned; its parity gives the sign of the
// determinant.
template <typename T>
int lup(T* A, int n, int* P, T* LU, T tol) {
    T* W = A;
    if (LU != nullptr) {
        std::copy(A, A + static_cast<std::size_t>(n) * n, LU);
        W = LU;
    }
    if (n < 1) return 0;
    for (int i = 0; i < n; ++i) P[i] = i;
    int swaps = 0;
    for (int i = 0; i < n; ++i) {
        T best = T(0);
        int win = i;
        for (int k = i; k < n; ++k) {
            // A NaN magnitude fails the comparison below and is not chosen, so a column holding
            // nothing but NaN ends as singular.
            const T mag = std::abs(W[P[k] * n + i]);
            if (mag > best) {
                best = mag;
                win = k;
            }
        }
        // A column without a non-zero pivot is singular whatever the tolerance.
        if (tol > best || !(best > T(0))) return -1;
        if (win != i) {
            std::swap(P[i], P[win]);
            ++swaps;
        }
        if (i == n - 1) return swaps;
        const T* prow = W + static_cast<std::size_t>(P[i]) * n;
        const T pivot = prow[i];
        for (int k = i + 1; k < n; ++k) {
            T* row = W + static_cast<std::size_t>(P[k]) * n;
            const T l = row[i] / pivot;
            row[i] = l;
            for (int c = i + 1; c < n; ++c) row[c] -= l * prow[c];
        }
    }
    return swaps;
}

template <typename T>
int lup(T* A, int n, T* LU, T tol) {
    numeric::detail::Scratch<int, 6> P(n > 0 ? n : 0);
    // Passing P selects the overload that leaves rows in place. On failure its partly eliminated
    // array is returned without reordering.
    const int result = lup(A, n, P.get(), LU, tol);
    if (result < 0 || n < 1) return result;
    T* W = LU != nullptr ? LU : A;
    std::vector<T> ordered(static_cast<std::size_t>(n) * n);
    for (int k = 0; k < n; ++k)
        std::copy(W + static_cast<std::size_t>(P[k]) * n, W + static_cast<std::size_t>(P[k] + 1) * n,
                  ordered.begin() + static_cast<std::ptrdiff_t>(k) * n);
    std::copy(ordered.begin(), ordered.end(), W);
    return result;
}

// Reads only the lower triangle of A. Rows (4, 2) and (2, 5) give L rows (2, 0) and (1, 2). A
// semi-definite matrix can pass: four ones give rows (1, 0) and (1, 0), so success alone does not
// mean that A has an inverse.
template <typename T>
bool chol(const T* A, int n, T* L, bool upper) {
    std::fill(L, L + static_cast<std::size_t>(n) * n, T(0));
    for (int i = 0; i < n; ++i) {
        T p = A[i * n + i];
        for (int k = 0; k < i; ++k) p -= L[i * n + k] * L[i * n + k];
        // Written as a negated comparison so that a NaN pivot fails as well.
        if (!(p >= T(0))) return false;
        if (p == T(0)) {
            // A zero pivot is acceptable only when nothing below it needs it.
            for (int j = i + 1; j < n; ++j) {
                T sum = A[j * n + i];
                for (int k = 0; k < i; ++k) sum -= L[j * n + k] * L[i * n + k];
                if (sum != T(0)) return false;
                L[j * n + i] = T(0);
            }
            L[i * n + i] = T(0);
            continue;
        }
        const T lii = std::sqrt(p);
        L[i * n + i] = lii;
        const T inv = T(1) / lii;
        for (int j = i + 1; j < n; ++j) {
            T sum = A[j * n + i];
            for (int k = 0; k < i; ++k) sum -= L[j * n + k] * L[i * n + k];
            L[j * n + i] = sum * inv;
        }
    }
    // The other triangle is zero from the initial fill, so swapping across the diagonal is a full
    // transpose.
    if (upper) {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) std::swap(L[i * n + j], L[j * n + i]);
    }
    return true;
}

// Each step absorbs x[k] into column k and passes the remainder on to later columns. For a 1 x 1
// factor of 3 and x = 4 the new factor is 5, as 9 + 16 = 25. Diagonal elements of L must be
// non-zero.
template <typename T>
void cholupate(T* L, int n, T* x) {
    for (int k = 0; k < n; ++k) {
        const T lkk = L[k * n + k];
        const T r = std::sqrt(lkk * lkk + x[k] * x[k]);
        const T c = r / lkk;
        const T s = x[k] / lkk;
        L[k * n + k] = r;
        for (int i = k + 1; i < n; ++i) {
            L[i * n + k] = (L[i * n + k] + s * x[i]) / c;
            // Uses the updated L element, so it has to follow the line that changes it.
            x[i] = c * x[i] - s * L[i * n + k];
        }
    }
}

// Works from the last row up, because L' comes first in the product. Rows (5, 2) and (2, 4) give D
// = (4, 4) and a last row of L of (0.5, 1). The square roots need positive pivots, so A must be
// positive definite; only its lower triangle affects the result.
template <typename T>
void ldl(const T* A, int n, T* L, T* D, T* W) {
    std::copy(A, A + static_cast<std::size_t>(n) * n, W);
    for (int i = n - 1; i >= 0; --i) {
        D[i] = W[i * n + i];
        const T root = std::sqrt(W[i * n + i]);
        for (int j = 0; j <= i; ++j) L[i * n + j] = W[i * n + j] / root;
        for (int j = 0; j < i; ++j)
            for (int k = 0; k <= j; ++k) W[j * n + k] -= L[i * n + k] * L[i * n + j];
        const T lii = L[i * n + i];
        for (int j = 0; j <= i; ++j) L[i * n + j] /= lii;
    }
}

template <typename T>
void ldl(const T* A, int n, T* L, T* D) {
    std::vector<T> W(static_cast<std::size_t>(n) * n);
    ldl(A, n, L, D, W.data());
}

// Rows (2, 4) and (6, 15) become (2, 2) and (3, 3): d = (2, 3), L has 3 below its diagonal and M'
// has 2 above. There is no pivoting, so each d used as a divisor must be non-zero.
template <typename T>
void ldm(T* A, int n, T* d) {
    std::vector<T> own;
    if (d == nullptr) {
        own.resize(n);
        d = own.data();
    }
    T* v = d;
    for (int j = 0; j < n; ++j) {
        for (int r = 0; r <= j; ++r) v[r] = A[r * n + j];
        // Forward substitution with the finished part of L turns v into d times the column of M',
        // with v[j] the new pivot.
        for (int r = 1; r <= j; ++r) {
            T sum = v[r];
            for (int c = 0; c < r; ++c) sum -= A[r * n + c] * v[c];
            v[r] = sum;
        }
        for (int i = 0; i < j; ++i) A[i * n + j] = v[i] / A[i * n + i];
        A[j * n + j] = v[j];
        for (int r = j + 1; r < n; ++r) {
            T sum = A[r * n + j];
            for (int k = 0; k < j; ++k) sum -= A[r * n + k] * v[k];
            A[r * n + j] = sum / v[j];
        }
    }
    // During the loop d held working values of the current column, so the diagonal is copied out
    // at the end.
    for (int i = 0; i < n; ++i) d[i] = A[i * n + i];
}

template <typename T>
void ldm(const T* A, int n, T* L, T* D, T* M) {
    std::vector<T> W(A, A + static_cast<std::size_t>(n) * n);
    ldm(W.data(), n, D);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            L[i * n + j] = i == j ? T(1) : (j < i ? W[i * n + j] : T(0));
            // M is stored lower triangular, so its elements come from the mirrored positions above
            // the diagonal of W.
            if (M != nullptr) M[i * n + j] = i == j ? T(1) : (j < i ? W[j * n + i] : T(0));
        }
}

// The template bodies live in this source file, so other sources can link only to the
// instantiations listed here. A new element type or template needs an entry.
#define LA_FACTOR_REAL(T)                                  \
    template void householder<T>(T*, int, int, T*);        \
    template void qrhouse<T>(const T*, int, int, T*, T*);  \
    template void qr<T>(const T*, int, int, T*, T*, char); \
    template void lu<T>(T*, int, T*);                      \
    template int lup<T>(T*, int, int*, T*, T);             \
    template int lup<T>(T*, int, T*, T);                   \
    template bool chol<T>(const T*, int, T*, bool);        \
    template void cholupate<T>(T*, int, T*);               \
    template void ldl<T>(const T*, int, T*, T*);           \
    template void ldl<T>(const T*, int, T*, T*, T*);       \
    template void ldm<T>(T*, int, T*);                     \
    template void ldm<T>(const T*, int, T*, T*, T*);

// givens needs T::value_type, which plain floating-point types do not have, so it appears just in
// this list.
#define LA_FACTOR_COMPLEX(T)                              \
    template void householder<T>(T*, int, int, T*);       \
    template void qrhouse<T>(const T*, int, int, T*, T*); \
    template int qrhess<T>(const T*, int, T*, T*);        \
    template void givens<T>(T, T, T&, T&);

LA_FACTOR_REAL(double)
LA_FACTOR_REAL(float)
LA_FACTOR_COMPLEX(std::complex<double>)
LA_FACTOR_COMPLEX(std::complex<float>)

}  // namespace la
