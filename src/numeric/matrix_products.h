// Small dense products on bare row-major arrays (no leading dimension): plain and transposed
// products, quadratic forms, matrix-vector products, filling and printing. The output never
// shares storage with an operand. Two-stage products keep their intermediate on the stack
// up to 128 elements and on the heap beyond, so every template is reentrant.
#pragma once

#include <string>

#include "numeric/assertion.h"
#include "numeric/matrix_print.h"
#include "numeric/scratch.h"

namespace numeric::detail {
// Intermediate of a two-stage product: up to a 32 x 4 design matrix (every satellite, four
// unknowns), the size the solver weighs every epoch, it stays off the heap.
template <typename T>
using ProductScratch = Scratch<T, 128>;
}  // namespace numeric::detail

// clang-format off
// C (m x nb) = A (m x n) B (mb x nb).
template <typename T>
void matmulnn(const T* A, unsigned int m, unsigned int n, const T* B, unsigned int mb, unsigned int nb, T* C) {
    GNSS_ASSERT(n==mb, "");
    for (unsigned int i = 0; i < m; ++i) {
        const T* a = A + i * n;
        for (unsigned int j = 0; j < nb; ++j) {
            T sum = T(0);
            for (unsigned int k = 0; k < n; ++k) sum += a[k] * B[k * nb + j];
            C[i * nb + j] = sum;
        }
    }
}

// C (m x mb) = A (m x n) B' with B mb x nb.
template <typename T>
void matmulnt(const T* A, unsigned int m, unsigned int n, const T* B, unsigned int mb, unsigned int nb, T* C) {
    GNSS_ASSERT(n==nb, "");
    for (unsigned int i = 0; i < m; ++i) {
        const T* a = A + i * n;
        for (unsigned int j = 0; j < mb; ++j) {
            const T* b = B + j * nb;
            T sum = T(0);
            for (unsigned int k = 0; k < n; ++k) sum += a[k] * b[k];
            C[i * mb + j] = sum;
        }
    }
}

// C (n x nb) = A' B with A m x n and B mb x nb; nothing is written when nb is 0.
template <typename T>
void matmultn(const T* A, unsigned int m, unsigned int n, const T* B, unsigned int mb, unsigned int nb, T* C) {
    GNSS_ASSERT(m==mb, "");
    if (nb == 0) return;
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int j = 0; j < nb; ++j) {
            T sum = T(0);
            for (unsigned int k = 0; k < m; ++k) sum += A[k * n + i] * B[k * nb + j];
            C[i * nb + j] = sum;
        }
    }
}
// clang-format on

// C (n x n) = A' A, exactly symmetric.
template <typename T>
void matquad(const T* A, unsigned int m, unsigned int n, T* C) {
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int j = i; j < n; ++j) {
            T sum = T(0);
            for (unsigned int l = 0; l < m; ++l) sum += A[l * n + j] * A[l * n + i];
            C[i * n + j] = sum;
        }
    }
    for (unsigned int r = 1; r < n; ++r)
        for (unsigned int c = 0; c < r; ++c) C[r * n + c] = C[c * n + r];
}

// C (n x n) = A' diag(d) A with A m x n and d of m elements.
template <typename T>
void matquadd(const T* A, unsigned int m, unsigned int n, const T* d, T* C) {
    if (n == 0) return;
    numeric::detail::ProductScratch<T> scratch(static_cast<unsigned long long>(m) * n);
    T* S = scratch.get();
    for (unsigned int i = 0; i < m; ++i)
        for (unsigned int j = 0; j < n; ++j) S[j * m + i] = A[i * n + j] * d[i];
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int j = 0; j < n; ++j) {
            T sum = T(0);
            for (unsigned int k = 0; k < m; ++k) sum += S[i * m + k] * A[k * n + j];
            C[i * n + j] = sum;
        }
    }
}

// As matquadd, skipping the zero elements of A (a zero never meets an infinite or NaN weight).
template <typename T>
void matspquadd(const T* A, unsigned int m, unsigned int n, const T* d, T* C) {
    if (n == 0) return;
    numeric::detail::ProductScratch<T> scratch(static_cast<unsigned long long>(m) * n);
    T* S = scratch.get();
    for (unsigned int i = 0; i < m; ++i)
        for (unsigned int j = 0; j < n; ++j) {
            const T a = A[i * n + j];
            S[j * m + i] = a == T(0) ? T(0) : a * d[i];
        }
    for (unsigned int i = 0; i < n; ++i) {
        for (unsigned int j = 0; j < n; ++j) {
            T sum = T(0);
            for (unsigned int k = 0; k < m; ++k) {
                const T a = A[k * n + j];
                if (a != T(0)) sum += S[i * m + k] * a;
            }
            C[i * n + j] = sum;
        }
    }
}

// C (n x n) = A' B A with A m x n and B m x m, with caller-provided storage S of n x m elements
// for the intermediate A' B. Each element is the sum of matmultn and matmulnn, term by term in
// the same order (the same values); the loops run along rows.
template <typename T>
void matquad(const T* A, unsigned int m, unsigned int n, const T* B, T* C, T* S) {
    for (unsigned int i = 0; i < n * m; ++i) S[i] = T(0);
    for (unsigned int k = 0; k < m; ++k)
        for (unsigned int i = 0; i < n; ++i) {
            const T a = A[k * n + i];
            T* s = S + i * m;
            const T* b = B + k * m;
            for (unsigned int j = 0; j < m; ++j) s[j] += a * b[j];
        }
    for (unsigned int i = 0; i < n * n; ++i) C[i] = T(0);
    for (unsigned int i = 0; i < n; ++i)
        for (unsigned int k = 0; k < m; ++k) {
            const T s = S[i * m + k];
            T* c = C + i * n;
            const T* a = A + k * n;
            for (unsigned int j = 0; j < n; ++j) c[j] += s * a[j];
        }
}

// C (n x n) = A' B A with A m x n and B m x m.
template <typename T>
void matquad(const T* A, unsigned int m, unsigned int n, const T* B, T* C) {
    numeric::detail::ProductScratch<T> scratch(static_cast<unsigned long long>(n) * m);
    matquad(A, m, n, B, C, scratch.get());
}

// C (m x m) = A B A' with A m x n and B n x n.
template <typename T>
void matquadnt(const T* A, unsigned int m, unsigned int n, const T* B, T* C) {
    numeric::detail::ProductScratch<T> scratch(static_cast<unsigned long long>(m) * n);
    T* S = scratch.get();
    matmulnn(A, m, n, B, n, n, S);
    matmulnt(S, m, n, A, m, n, C);
}

// C (m x m) = A diag(d) A' with A m x n and d of n elements.
template <typename T>
void matquadndt(const T* A, unsigned int m, unsigned int n, const T* d, T* C) {
    numeric::detail::ProductScratch<T> scratch(static_cast<unsigned long long>(m) * n);
    T* S = scratch.get();
    for (unsigned int i = 0; i < m; ++i)
        for (unsigned int j = 0; j < n; ++j) S[i * n + j] = A[i * n + j] * d[j];
    matmulnt(S, m, n, A, m, n, C);
}

// clang-format off
// out (m elements) = M v with M m x n and v of n elements.
template <typename T>
void matmulv(const T* M, unsigned int m, unsigned int n, const T* v, T* out) {
    GNSS_ASSERT(v!=out, "");
    for (unsigned int i = 0; i < m; ++i) {
        T sum = T(0);
        for (unsigned int k = 0; k < n; ++k) sum += M[i * n + k] * v[k];
        out[i] = sum;
    }
}

// out (n elements) = M' v with M m x n and v of m elements.
template <typename T>
void matmultv(const T* M, unsigned int m, unsigned int n, const T* v, T* out) {
    GNSS_ASSERT(v!=out, "");
    for (unsigned int i = 0; i < n; ++i) {
        T sum = T(0);
        for (unsigned int k = 0; k < m; ++k) sum += M[k * n + i] * v[k];
        out[i] = sum;
    }
}
// clang-format on

// The scalar v' M v for M n x n.
template <typename T>
T matmulvtmv(const T* M, unsigned int n, const T* v) {
    numeric::detail::Scratch<T, 16> scratch(n);
    T* t = scratch.get();
    matmultv(M, n, n, v, t);
    T sum = T(0);
    for (unsigned int i = 0; i < n; ++i) sum += t[i] * v[i];
    return sum;
}

// Sets the n elements of p to v.
template <typename T>
void fill(T* p, unsigned int n, T v) {
    for (unsigned int i = 0; i < n; ++i) p[i] = v;
}

// Prints an m x n bare matrix in the layout of ndarray::print.
template <typename T>
void printm(const T* A, unsigned long long m, unsigned long long n, const std::string& name,
            bool wide = false, bool index = false) {
    numeric::detail::printMatrix(
        name, m, n, [A, n](unsigned long long i, unsigned long long j) { return A[i * n + j]; }, wide, index);
}
