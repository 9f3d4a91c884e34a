// Inputs of the LAMBDA resolver tests and benchmark: random covariances of bounded condition and
// the ambiguity blocks of a simulated dual-frequency float filter, made with the test's own
// arithmetic (Gram-Schmidt, Gauss-Jordan in long double), and a few array helpers.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "numeric/ndarray.h"

namespace lambda_test {

using Matrix = std::vector<double>;  // row-major n x n

inline ndarray<double> column(const std::vector<double>& v) {
    return ndarray<double>(static_cast<int>(v.size()), 1, v.data());
}

inline ndarray<double> square(const Matrix& Q, int n) { return ndarray<double>(n, n, Q.data()); }

// Inverse of an n x n matrix by Gauss-Jordan with partial pivoting in long double.
inline std::vector<long double> inverse(const Matrix& A, int n) {
    std::vector<long double> a(A.begin(), A.end()), x(static_cast<std::size_t>(n) * n, 0.0L);
    for (int i = 0; i < n; ++i) x[i * n + i] = 1.0L;
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
        for (int k = 0; k < n; ++k) {
            std::swap(a[c * n + k], a[p * n + k]);
            std::swap(x[c * n + k], x[p * n + k]);
        }
        const long double piv = a[c * n + c];
        for (int k = 0; k < n; ++k) {
            a[c * n + k] /= piv;
            x[c * n + k] /= piv;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            const long double f = a[r * n + c];
            if (f == 0.0L) continue;
            for (int k = 0; k < n; ++k) {
                a[r * n + k] -= f * a[c * n + k];
                x[r * n + k] -= f * x[c * n + k];
            }
        }
    }
    return x;
}

// (z - a)' Q^-1 (z - a) with the inverse given.
inline long double quadratic(const std::vector<long double>& Qi, int n, const std::vector<double>& a,
                             const std::vector<double>& z) {
    long double s = 0.0L;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            s += (static_cast<long double>(z[i]) - a[i]) * Qi[i * n + j] *
                 (static_cast<long double>(z[j]) - a[j]);
    return s;
}

// Symmetric positive definite U diag(e) U' with U a random rotation and eigenvalues log-uniform in
// [scale / sqrt(cond), scale * sqrt(cond)]; exactly symmetric.
inline Matrix randomSpd(int n, double cond, double scale, std::mt19937_64& rng) {
    std::normal_distribution<double> g(0.0, 1.0);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<long double> U(static_cast<std::size_t>(n) * n);
    for (auto& v : U) v = g(rng);
    for (int j = 0; j < n; ++j) {  // Gram-Schmidt on the columns
        for (int k = 0; k < j; ++k) {
            long double d = 0;
            for (int i = 0; i < n; ++i) d += U[i * n + j] * U[i * n + k];
            for (int i = 0; i < n; ++i) U[i * n + j] -= d * U[i * n + k];
        }
        long double s = 0;
        for (int i = 0; i < n; ++i) s += U[i * n + j] * U[i * n + j];
        s = std::sqrt(s);
        for (int i = 0; i < n; ++i) U[i * n + j] /= s;
    }
    std::vector<long double> e(n);
    for (int i = 0; i < n; ++i) e[i] = scale * std::pow(cond, u(rng));
    if (n > 1) {  // the condition is reached exactly
        e[0] = scale * std::sqrt(cond);
        e[1] = scale / std::sqrt(cond);
    }
    Matrix Q(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j) {
            long double s = 0;
            for (int k = 0; k < n; ++k) s += U[i * n + k] * e[k] * U[j * n + k];
            Q[i * n + j] = Q[j * n + i] = static_cast<double>(s);
        }
    return Q;
}

// Ambiguity block (cycles^2) of a float filter after `epochs` epochs of dual-frequency code and
// phase on nsat satellites: states position (3), receiver clock (1) and 2 nsat ambiguities; the
// satellites move a little between epochs. n = 2 nsat.
inline Matrix filterBlock(int nsat, int epochs, std::mt19937_64& rng) {
    const double lam[2] = {0.19029367279836487, 0.24421021342456825};  // m, GPS L1 and L2
    const double sigCode = 0.3, sigPhase = 0.003;                      // m
    std::uniform_real_distribution<double> az(0.0, 2 * M_PI), el(0.2, 1.5), drift(-0.01, 0.01);
    std::vector<double> a(nsat), e(nsat);
    for (int s = 0; s < nsat; ++s) {
        a[s] = az(rng);
        e[s] = el(rng);
    }
    const int ns = 4 + 2 * nsat;
    std::vector<long double> N(static_cast<std::size_t>(ns) * ns, 0.0L);
    std::vector<double> row(ns);
    auto add = [&](double w) {
        for (int i = 0; i < ns; ++i)
            for (int j = 0; j < ns; ++j) N[i * ns + j] += w * row[i] * row[j];
    };
    for (int t = 0; t < epochs; ++t) {
        for (int s = 0; s < nsat; ++s) {
            a[s] += drift(rng);
            e[s] = std::clamp(e[s] + drift(rng), 0.15, 1.55);
            const double u[3] = {std::cos(e[s]) * std::sin(a[s]), std::cos(e[s]) * std::cos(a[s]),
                                 std::sin(e[s])};
            for (int f = 0; f < 2; ++f) {
                for (int type = 0; type < 2; ++type) {
                    std::fill(row.begin(), row.end(), 0.0);
                    for (int k = 0; k < 3; ++k) row[k] = -u[k];
                    row[3] = 1.0;
                    if (type == 1) row[4 + 2 * s + f] = lam[f];
                    const double sig = (type == 0 ? sigCode : sigPhase) / std::sin(e[s]);
                    add(1.0 / (sig * sig));
                }
            }
        }
    }
    Matrix Nd(N.begin(), N.end());
    const std::vector<long double> C = inverse(Nd, ns);
    const int n = 2 * nsat;
    Matrix Q(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
        for (int j = i; j < n; ++j)
            Q[i * n + j] = Q[j * n + i] =
                static_cast<double>((C[(4 + i) * ns + 4 + j] + C[(4 + j) * ns + 4 + i]) / 2);
    return Q;
}

}  // namespace lambda_test
