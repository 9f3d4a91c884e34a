// Matrix factorisations on bare row-major arrays: Householder reflectors and QR,
// Gram-Schmidt QR, LU with and without pivoting, Cholesky and its rank-one update,
// the L'DL and LDM' decompositions, and the complex Givens rotation.
#pragma once

namespace la {

// Householder reflector of x[k..Nx-1]: x becomes the reflector vector v (x[k] = 1) and the
// trailing block H(k.., k..) = I - tau v v'. Elements of H outside that block are not written.
template <typename T>
void householder(T* x, int Nx, int k, T* H);

// A (m x n) = Q R with Q orthogonal m x m and R upper triangular m x n, by explicit reflectors.
template <typename T>
void qrhouse(const T* A, int m, int n, T* Q, T* R);

// QR factorisation: 'h' Householder (Q m x m, R m x n), 's' modified Gram-Schmidt
// (Q m x n, R n x n, diagonal of R non-positive). Case is folded; any other letter is fatal.
template <typename T>
void qr(const T* A, int m, int n, T* Q, T* R, char opt);

// Complex element types only: always -1, nothing written.
template <typename T>
int qrhess(const T* A, int n, T* Q, T* R);

// Complex element types only: c real-valued, s complex, so that the rotation zeroes b.
template <typename T>
void givens(T a, T b, T& c, T& s);

// Doolittle LU without pivoting into LU (packed, unit lower factor implied), or in place.
template <typename T>
void lu(T* A, int n, T* LU);

// LU with partial pivoting; rows stay where they are and P records the pivot order.
// Returns the number of row exchanges, or -1 when a pivot column's largest magnitude is
// below tol or exactly zero (the array is then left partly eliminated).
template <typename T>
int lup(T* A, int n, int* P, T* LU, T tol);

// As above with an internal pivot vector; the factor rows are then put into pivot order.
template <typename T>
int lup(T* A, int n, T* LU, T tol);

// Cholesky factor of the lower triangle of A: A = L L' (or A = U'U with upper set).
// Fails on a negative or NaN pivot, and on a zero pivot with a non-zero element below it.
template <typename T>
bool chol(const T* A, int n, T* L, bool upper);

// Turns the lower Cholesky factor L of A into that of A + x x'; x is overwritten.
template <typename T>
void cholupate(T* L, int n, T* x);

// A = L' diag(D) L with L unit lower triangular; only the lower triangle of L is written.
template <typename T>
void ldl(const T* A, int n, T* L, T* D);

// As above with caller-provided work storage W of n x n elements (nothing allocated).
template <typename T>
void ldl(const T* A, int n, T* L, T* D, T* W);

// In place A = L diag(d) M' (L below the diagonal, M' above it, d on it); d is also the work vector.
template <typename T>
void ldm(T* A, int n, T* d);

// Copying form: L and M unit lower triangular (M may be null), D the diagonal.
template <typename T>
void ldm(const T* A, int n, T* L, T* D, T* M);

}  // namespace la
