// Classification of a square matrix shared by the inverse, the determinant and the square
// least-squares route: lower or upper triangular, else the sign pattern of the diagonal.
#pragma once

#include <cmath>

namespace numeric::detail {

enum class Structure { Lower, Upper, Positive, Negative, Mixed };

template <typename T>
T structureThreshold();
template <>
inline double structureThreshold<double>() {
    return 1e-12;
}
template <>
inline float structureThreshold<float>() {
    return 1e-5f;
}

// An element counts as non-zero when |a| >= the threshold (NaN counts as zero).
template <typename T>
bool isStructurallyNonZero(T a) {
    return std::abs(a) >= structureThreshold<T>();
}

template <typename T>
bool isLowerTriangular(const T* A, int n) {
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (isStructurallyNonZero(A[i * n + j])) return false;
    return true;
}

template <typename T>
bool isUpperTriangular(const T* A, int n) {
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            if (isStructurallyNonZero(A[i * n + j])) return false;
    return true;
}

// Sign pattern of the diagonal alone: Positive, Negative or Mixed (a zero makes it Mixed).
template <typename T>
Structure classifyDiagonal(const T* A, int n) {
    bool positive = true, negative = true;
    for (int i = 0; i < n; ++i) {
        const T d = A[i * n + i];
        if (!(d > T(0))) positive = false;
        if (!(d < T(0))) negative = false;
    }
    if (positive) return Structure::Positive;
    if (negative) return Structure::Negative;
    return Structure::Mixed;
}

template <typename T>
Structure classify(const T* A, int n) {
    if (isLowerTriangular(A, n)) return Structure::Lower;
    if (isUpperTriangular(A, n)) return Structure::Upper;
    return classifyDiagonal(A, n);
}

template <typename T>
bool allFinite(const T* X, long long count) {
    for (long long k = 0; k < count; ++k)
        if (!std::isfinite(X[k])) return false;
    return true;
}

// Pivot tolerance of the LU routes of the inverse and the determinant.
template <typename T>
T luTolerance();
template <>
inline double luTolerance<double>() {
    return 1.1102e-15;
}
template <>
inline float luTolerance<float>() {
    return 5.9605e-7f;
}

}  // namespace numeric::detail
