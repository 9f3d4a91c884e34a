/*
 * Turns satellite lines of sight into a position covariance and a bias term, and combines them
 * into a horizontal and a vertical bound. Both process overloads lay their inputs out per
 * satellite slot and pass them to levels, which builds and inverts the normal matrices, then uses
 * rotatem to turn the covariance into local east, north and up axes. Bad satellite counts, bad
 * PRNs and failed inversions come back as NaN levels.
 */
#include "ppprtk/protection_level.h"

#include <cmath>
#include <limits>

#include "numeric/inverse.h"

namespace pnt::v2 {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kFactor = 5.16;  // multiple of the standard deviation for both levels

// C must not overlap A or B, because it is written while they are still being read.
void matmul3(const double* A, const double* B, double* C) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += A[i * 3 + k] * B[k * 3 + j];
            C[i * 3 + j] = s;
        }
}

// The levels for n satellites with per-slot values a (weighting) and b (bias). Every satellite
// enters the model twice (two rows of the same line of sight).
ProtectionLevel::levels_t levels(const double* a, const double* b, const PNTSPPSolver::results_t& g) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int n = g.nsv;
    if (n <= 0 || n > MAXGPS) return {nan, nan};
    double N1[9] = {}, N2[9] = {}, Gb[3] = {};
    for (int i = 0; i < n; ++i) {
        const int prn = g.prn[i];
        if (prn < 1 || prn > MAXGPS) return {nan, nan};
        const double* e = g.los[prn - 1];
        // With the doubled rows a satellite adds 4 / a times e e' to N2, so a smaller a weighs
        // more.
        const double w = 2.0 / a[i];
        for (int r = 0; r < 3; ++r) {
            Gb[r] += 2.0 * e[r] * b[i];
            for (int c = 0; c < 3; ++c) {
                N1[r * 3 + c] += 2.0 * e[r] * e[c];
                N2[r * 3 + c] += 2.0 * w * e[r] * e[c];
            }
        }
    }
    double N1i[9], C[9];
    if (!la::inv(N1, 3, N1i, 'd') || !la::inv(N2, 3, C, 'd')) return {nan, nan};
    // beta sums the signed components of the unweighted least-squares shift caused by the biases.
    // The factor 2 in N1 and Gb cancels here.
    double beta = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) beta += N1i[r * 3 + c] * Gb[c];

    double Rx[9], Rz[9], R[9], RC[9], Rt[9], Q[9];
    // The z rotation acts first; the product's rows are east, north and up, with llh in radians.
    ProtectionLevel::rotatem(Rx, kHalfPi - g.llh[0], 0, 'r');
    ProtectionLevel::rotatem(Rz, kHalfPi + g.llh[1], 2, 'r');
    matmul3(Rx, Rz, R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) Rt[i * 3 + j] = R[j * 3 + i];
    matmul3(R, C, RC);
    matmul3(RC, Rt, Q);
    const double half = (Q[0] - Q[4]) * 0.5;
    // Larger eigenvalue of the east-north block, the variance along the worst horizontal
    // direction. Variances 4 and 1 without correlation give 2.5 + 1.5 = 4, so sigmaH = 2.
    const double sigmaH = std::sqrt((Q[0] + Q[4]) * 0.5 + std::sqrt(half * half + Q[1] * Q[1]));
    return {kFactor * sigmaH + beta, kFactor * std::sqrt(Q[8]) + beta};
}

}  // namespace

void ProtectionLevel::rotatem(double* R, double angle, int axis, char unit) {
    // Starting from identity lets each branch set four entries. The axes turn, not the vector: 90
    // degrees about z takes (1, 0, 0) to (0, -1, 0).
    for (int i = 0; i < 9; ++i) R[i] = (i % 4 == 0) ? 1.0 : 0.0;
    const double rad = unit == 'r' ? angle : angle * kPi / 180.0;
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    if (axis == 1) {
        R[0] = c, R[2] = -s, R[6] = s, R[8] = c;
    } else if (axis == 2) {
        R[0] = c, R[1] = s, R[3] = -s, R[4] = c;
    } else {
        R[4] = c, R[5] = s, R[7] = -s, R[8] = c;
    }
}

ProtectionLevel::levels_t ProtectionLevel::process(const double* first, const double* second,
                                                   const PNTSPPSolver::results_t* geometry) {
    double a[MAXGPS], b[MAXGPS];
    const int n = geometry->nsv;
    for (int i = 0; i < n && i < MAXGPS; ++i) {
        const int prn = geometry->prn[i];
        const bool valid = prn >= 1 && prn <= MAXGPS;
        // The NaN only fills the slot; levels rejects the same PRN before returning a result.
        a[i] = valid ? first[prn - 1] : std::numeric_limits<double>::quiet_NaN();
        b[i] = valid ? second[prn - 1] : std::numeric_limits<double>::quiet_NaN();
    }
    return levels(a, b, *geometry);
}

ProtectionLevel::levels_t ProtectionLevel::process(double first, double second,
                                                   const PNTSPPSolver::results_t* geometry) {
    double a[MAXGPS], b[MAXGPS];
    for (int i = 0; i < MAXGPS; ++i) a[i] = first, b[i] = second;
    return levels(a, b, *geometry);
}

}  // namespace pnt::v2
