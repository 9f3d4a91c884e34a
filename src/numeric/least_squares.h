// Back substitution, least squares, pseudo-inverses, matrix division, condition number and
// matrix norm on bare row-major arrays. A is m x n, B m x k (one right-hand side per column),
// X n x k. Routes return true on success; callers that do not need the status may ignore it.
#pragma once

#include "numeric/eps.h"

namespace la {

// Solves A X = B from the packed factors and pivot vector left by lup.
template <typename T>
void backsub(const T* LU, const int* P, const T* B, int n, T* X, int k);

// Solves R X = B with the lower (upper = false) or upper triangle of R.
template <typename T>
void backsub(const T* R, const T* B, int n, T* X, bool upper, int k);

// Solves from the SVD factors U (m x n), s (n values, zeros skipped) and V (n x n). Returns 0.
template <typename T>
int backsub(const T* U, const T* s, const T* V, const T* B, int m, int n, T* X, int k);

// Solves L L' X = B for a lower Cholesky factor L.
template <typename T>
void backsubchol(const T* L, const T* B, int n, T* X, int k);

// As above with caller-provided work storage y of n elements (nothing allocated).
template <typename T>
void backsubchol(const T* L, const T* B, int n, T* X, int k, T* y);

// Least-squares (m >= n) or minimum-norm (m < n, factors of A') solution from a thin
// Gram-Schmidt QR factorisation. Returns 0.
template <typename T>
int backsubqrsr(const T* Q, const T* R, const T* B, int m, int n, T* X, int k);

// Solves A X = B by the route chosen by the letter ('d', 's', 'n', 'q', 'l', either case; any
// other is fatal) and the shape. tol 0 means 1e-12 (float 1e-5). False when the system is
// singular on the square route (X is then NaN), when the SVD does not converge (X unwritten),
// or when the result is not finite.
template <typename T>
bool lstsq(const T* A, int m, int n, const T* B, T* X, int k, char opt, T tol);

// Pseudo-inverse X (n x m): 'n' normal equations, 'q' QR, 's' SVD.
template <typename T>
bool pinv(const T* A, int m, int n, T* X, char opt, T tol);

// Pseudo-inverse by regularised normal equations.
template <typename T>
bool pinvn(const T* A, int m, int n, T* X);

// X = A \ B.
template <typename T>
bool mldivide(const T* A, int m, int n, const T* B, T* X, int k, char opt);

// X = A / s element by element; in place when X is null.
template <typename T>
void mldivide(T s, T* A, int m, int n, T* X);

// X (k x m) = B / A for B k x n, so that X A = B.
template <typename T>
bool mrdivide(const T* A, int m, int n, const T* B, T* X, int k, char opt);

// As above with orientation letters for A, B and X: 't' natural orientation, any other letter
// means the operand is held transposed.
template <typename T>
bool mrdivide(const char* type, const T* A, int m, int n, const T* B, T* X, int k, char opt);

// X = A / s element by element; in place when X is null.
template <typename T>
void mrdivide(T s, T* A, int m, int n, T* X);

// Condition number. p equal to the value 2: largest over smallest singular value, infinite
// for a singular matrix and NaN when the SVD does not converge. Other p: norm(A) norm(pinv(A)).
template <typename T>
double cond(const T* A, int m, int n, char p);

}  // namespace la

// Matrix norm: p value 1 largest column sum, value 2 largest singular value, 'i' largest row
// sum, 'f' Frobenius; any other p throws std::invalid_argument("norm::not support options").
template <typename T>
T norm(const T* A, int m, int n, char p);
