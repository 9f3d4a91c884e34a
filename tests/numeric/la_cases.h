// Matrices shared by the linear-algebra tests: random well-conditioned, ill-conditioned,
// singular, symmetric positive (semi-)definite and rectangular cases, with Eigen as reference.
#pragma once

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace latest {

using Mat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatF = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline Mat randomMat(int r, int c, unsigned seed, double lo = -1.0, double hi = 1.0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(lo, hi);
    Mat m(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m(i, j) = u(gen);
    return m;
}

// Random orthogonal matrix from the QR factorisation of a random one.
inline Mat randomOrthogonal(int n, unsigned seed) {
    Eigen::HouseholderQR<Mat> qr(randomMat(n, n, seed));
    return qr.householderQ() * Mat::Identity(n, n);
}

// U diag(s) V' with given singular values (min(r, c) of them).
inline Mat withSingularValues(int r, int c, const std::vector<double>& s, unsigned seed) {
    const Mat U = randomOrthogonal(r, seed);
    const Mat V = randomOrthogonal(c, seed + 7);
    Mat S = Mat::Zero(r, c);
    for (int i = 0; i < static_cast<int>(s.size()); ++i) S(i, i) = s[i];
    return U * S * V.transpose();
}

// Geometric spread of singular values from 1 down to 1/condition.
inline std::vector<double> spread(int k, double condition) {
    std::vector<double> s(k);
    for (int i = 0; i < k; ++i) s[i] = k == 1 ? 1.0 : std::pow(condition, -double(i) / (k - 1));
    return s;
}

inline Mat spd(int n, unsigned seed, double condition = 10.0) {
    const Mat Q = randomOrthogonal(n, seed);
    const std::vector<double> s = spread(n, condition);
    Mat D = Mat::Zero(n, n);
    for (int i = 0; i < n; ++i) D(i, i) = 1.0 + 3.0 * s[i];
    Mat A = Q * D * Q.transpose();
    return (A + A.transpose()) / 2.0;
}

struct SquareCase {
    std::string name;
    Mat A;
    double condition;  // 2-norm condition number (infinite when singular)
};

// Non-singular square cases for inverses, determinants and solvers.
inline std::vector<SquareCase> regularSquareCases() {
    std::vector<SquareCase> cases;
    cases.push_back({"1x1", Mat::Constant(1, 1, -2.5), 1.0});
    for (int n : {2, 3, 4, 6, 7, 16, 33, 70}) {
        cases.push_back(
            {"random" + std::to_string(n), withSingularValues(n, n, spread(n, 50.0), 10 + n), 50.0});
        Mat S = spd(n, 200 + n);
        Eigen::JacobiSVD<Mat> svd(S);
        cases.push_back(
            {"spd" + std::to_string(n), S, svd.singularValues()(0) / svd.singularValues()(n - 1)});
    }
    for (int n : {4, 8}) {
        cases.push_back(
            {"illcond" + std::to_string(n), withSingularValues(n, n, spread(n, 1e9), 300 + n), 1e9});
    }
    return cases;
}

inline double relErr(const Mat& got, const Mat& want) {
    const double scale = std::max(want.norm(), 1e-300);
    return (got - want).norm() / scale;
}

inline Mat fromBuffer(const double* p, int r, int c) {
    Mat m(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m(i, j) = p[i * c + j];
    return m;
}

constexpr double kEps = 2.220446049250313e-16;

}  // namespace latest
