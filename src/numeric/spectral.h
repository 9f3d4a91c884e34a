// Singular value decomposition, symmetric eigen-decomposition (with a power-iteration
// fallback), rank by exact elimination, and the definiteness tests.
#pragma once

namespace la {

// A (m x n) = U diag(w) V' with U m x n (may be A itself), w the n unsorted non-negative
// singular values and V n x n. Returns 0, or 34 when a value does not converge.
template <typename T>
int svd(const T* A, int m, int n, T* U, T* w, T* V);

// Singular values only.
template <typename T>
int svd(const T* A, int m, int n, T* w);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
template <typename T>
T pythag(T a, T b);

// Householder reduction of the symmetric A to tridiagonal form: d the diagonal, e the
// subdiagonal (e[0] = 0), and Z (or A when Z is null) the orthogonal Q with A = Q T Q'.
template <typename T>
void tridiag(T* A, int n, T* d, T* e, T* Z);

// Eigenvalues w and eigenvectors V of the square A. A symmetric A (pairs differing by less
// than 1e-12, float 1e-5) goes through tridiagonal QL with eigenvectors in the columns of V;
// otherwise the power iteration runs with eigenvectors in the rows of V. Returns false when
// the iteration did not converge (w and V then hold the partial state). m != n is fatal.
template <typename T>
bool eig(const T* A, int m, int n, T* w, T* V, int maxit, double tol);

// As above with caller-provided V (not null) and work storage e of n elements; only a matrix that
// takes the power iteration allocates.
template <typename T>
bool eig(const T* A, int m, int n, T* w, T* V, int maxit, double tol, T* e);

// Power iteration with deflation; eigenvectors in the rows of V. Returns false when a value
// did not reach the tolerance within maxit + 1 products.
template <typename T>
bool eigp(const T* A, int n, T* w, T* V, int maxit, double tol);

// Rank by Gauss-Jordan elimination with exact zero tests.
template <typename T>
int rank(const T* A, int m, int n);

// As rank, destroying A.
template <typename T>
int rank_iid(T* A, int m, int n);

// True when every eigenvalue is strictly positive (and the eigenvalues could be computed).
template <typename T>
bool isposdef(const T* A, int n);

// Eigenvalues alone of the symmetric A (the tridiagonal QL route of eig, the same values), with
// caller-provided work storage of (n + 1) x n elements. False when the iteration did not converge.
template <typename T>
bool eigvals(const T* A, int n, T* w, T* work);

// As above with caller-provided work storage of (n + 2) x n elements (eigenvalues alone for a
// symmetric A).
template <typename T>
bool isposdef(const T* A, int n, T* work);

// True when the Cholesky factorisation succeeds (zero pivots with nothing below them pass).
template <typename T>
bool ispossemidef(const T* A, int n);

}  // namespace la
