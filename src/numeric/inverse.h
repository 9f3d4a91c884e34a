// Inverses and determinants of square bare row-major matrices.
#pragma once

namespace la {

// A^-1 into X, or over A when X is null. Letters: 'd' automatic (triangular substitution,
// Cholesky, LU by structure), 'j' Gauss-Jordan, 'l' LU, 'c' Cholesky, 'a' adjugate; only 'd'
// is case-sensitive. Returns false for an unknown letter (nothing written), for a singular
// matrix and for a non-finite result; on failure in place, A is left unchanged.
template <typename T>
bool inv(T* A, int n, T* X, char opt);

// The automatic inverse ('d') into X (not A) with the caller's storage: work of at least
// n*n + 3n elements and iwork of n; the same results, nothing allocated.
template <typename T>
bool inv(const T* A, int n, T* X, T* work, int* iwork);

// Closed-form 4 x 4 inverse; X may be A. False (X untouched) for a zero or non-finite determinant.
template <typename T>
bool inv4(T* A, T* X);

// Inverse of the lower (upper = false) or upper triangle of A; the other triangle is not read.
template <typename T>
void invtr(T* A, int n, T* X, bool upper);

// Inverse through the Cholesky factor; false when A has no usable factor (not positive
// semi-definite, or a zero pivot that makes it singular).
template <typename T>
bool invchol(T* A, int n, T* X);

// Inverse through LU with partial pivoting; false when a pivot column is singular.
template <typename T>
bool invlup(T* A, int n, T* X);

// Solves A X = B (B n x m, m = 0 meaning n) by Gauss-Jordan elimination into X, or into B
// when X is null. A near-zero pivot writes "Matrix is singular to working precision" to
// standard output; the elimination carries on and the result is false.
template <typename T>
bool gaussjm(T* A, T* B, int n, int m, T* X);

// Adjugate (transposed cofactor matrix).
template <typename T>
void adjoint(T* A, int n, T* X);

// The leading m x m block of A (row stride n) without row p and column q, into C (row stride n).
template <typename T>
void cofactor(const T* A, int n, int p, int q, int m, T* C);

// Determinant: triangular matrices by their diagonal, else 'n' fraction-free elimination,
// 'l' LU, any other letter cofactor expansion.
template <typename T>
T det(const T* A, int n, char opt);

template <typename T>
T det4(T* A);

// Determinant of the leading m x m block (row stride n) by cofactor expansion; m = 0 means n.
template <typename T>
T deta(const T* A, int n, int m);

// Determinant by fraction-free elimination; A is overwritten. 0 when the scale overflows.
template <typename T>
T detn(T* A, int n);

// Determinant by LU with partial pivoting; 0 when a pivot column is singular.
template <typename T>
T detlup(const T* A, int n);

template <typename T>
T trace(const T* A, int n);

}  // namespace la
