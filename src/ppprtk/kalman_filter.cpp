// Kalman filter step: measurement update by a Cholesky factor of the innovation covariance and
// triangular solves, Joseph-form covariance, Gauss-Markov transition and noise, prediction.
#include "ppprtk/kalman_filter.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <string>

namespace pnt::v2 {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// y += a x over n elements of two distinct rows, four at a time (the same sums element by element).
inline void axpy(double* __restrict y, const double* __restrict x, double a, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        y[i] += a * x[i];
        y[i + 1] += a * x[i + 1];
        y[i + 2] += a * x[i + 2];
        y[i + 3] += a * x[i + 3];
    }
    for (; i < n; ++i) y[i] += a * x[i];
}

}  // namespace

void KalmanFilter::configure(const _system_params& tau, const _system_params& sigma) {
    for (ndarray<double>* table : {&m_systemSigma, &m_systemTau}) {
        if (table->m_size != kTypeCodes) {
            table->dispose();
            table->create(kTypeCodes, false, true);
        }
        table->reset(kTypeCodes, 1, true);
        table->m_transposed = false;
        table->fill(kNaN);
    }
    auto set = [](const _system_params& p, ndarray<double>& t) {
        const std::pair<int, double> codes[] = {{0, p.state0},     {1, p.state1},         {2, p.state2},
                                                {4, p.state4},     {5, p.state5},         {6, p.state6and7},
                                                {7, p.state6and7}, {10, p.receiverClock}, {11, p.codeBiasP2},
                                                {13, p.phaseBias}, {14, p.phaseBias},     {16, p.slantIono},
                                                {17, p.ambiguity}, {18, p.ambiguity},     {30, p.posX},
                                                {31, p.posY},      {32, p.posZ}};
        for (const auto& [code, value] : codes) t[code] = value;
    };
    set(tau, m_systemTau);
    set(sigma, m_systemSigma);
}

bool KalmanFilter::process(const inputs_t* inputs) {
    GNSS_ASSERT(!m_systemSigma.empty() && !m_systemTau.empty() && "Kalman filter not configured", "");
    m_inputs = inputs;
    const bool updated = updateMeasurement();
    generate(m_transition, m_processNoise);
    updateTime(m_transition, m_processNoise);
    return updated;
}

void KalmanFilter::keepPrior() {
    const int n = m_inputs->H->m_n;
    const ndarray<double>& x = *m_inputs->x;
    const ndarray<double>& P = *m_inputs->P;
    m_state.reset(n, 1, true);
    for (int i = 0; i < n; ++i) m_state.m_array[i] = x[i];
    m_covariance.reset(n, n, true);
    for (int k = 0; k < n * n; ++k) m_covariance.m_array[k] = P[k];
    m_gain.reset(n, m_inputs->H->m_m);
}

bool KalmanFilter::updateMeasurement() {
    const ndarray<double>& H = *m_inputs->H;
    const ndarray<double>& Rv = *m_inputs->R;
    const ndarray<double>& Zv = *m_inputs->Z;
    const int m = H.m_m;
    const int n = H.m_n;
    GNSS_ASSERT(Rv.size() >= m, "one variance per observation");
    GNSS_ASSERT(m_inputs->x->size() >= n && m_inputs->P->size() >= n * n, "prior sized by the design matrix");
    const double* h = H.data(0, 0);
    const double* x = m_inputs->x->data(0, 0);
    const double* P = m_inputs->P->data(0, 0);
    const double* R = Rv.m_array;

    // H x, skipping exact zeros of H.
    m_innovation.reset(m, 1, true);
    m_Hx.reset(m, 1, true);
    for (int r = 0; r < m; ++r) {
        const double* hr = h + r * n;
        double sum = 0;
        for (int j = 0; j < n; ++j)
            if (hr[j] != 0.0) sum += hr[j] * x[j];
        m_Hx.m_array[r] = sum;
    }
    const int zRows = Zv.size(0);
    if (zRows != m)
        std::cout << std::string(" KalmanFilter::updateMeasurement: matrix dimension mismatch\n")
                  << std::flush;
    m_residual.reset(m, 1, true);
    if (zRows < m || Zv.size() < m) {
        for (int r = 0; r < m; ++r) m_innovation.m_array[r] = m_residual.m_array[r] = kNaN;
        keepPrior();
        return false;
    }
    const double* z = Zv.m_array;
    for (int r = 0; r < m; ++r) m_innovation.m_array[r] = z[r] - m_Hx.m_array[r];

    // Rows of infinite variance carry no weight: they are left out of S and get a zero gain column.
    m_active.reset(1, m, true);
    for (int r = 0; r < m; ++r) m_active.m_array[r] = !(std::isinf(R[r]) && R[r] > 0);
    const int* active = m_active.m_array;

    // Columns of the non-zeros of each row of H (H is sparse: at most seven per row).
    m_hColumns.reset(m, n, true);
    m_hCount.reset(1, m, true);
    for (int r = 0; r < m; ++r) {
        const double* hr = h + r * n;
        int* cols = m_hColumns.m_array + r * n;
        int count = 0;
        for (int j = 0; j < n; ++j)
            if (hr[j] != 0.0) cols[count++] = j;
        m_hCount.m_array[r] = count;
    }
    const int* hCols = m_hColumns.m_array;
    const int* hCount = m_hCount.m_array;
    // (P H')' (m x n): row r holds P h_r' over the non-zeros of row r of H.
    m_PHt.reset(m, n);
    double* PHt = m_PHt.m_array;
    for (int r = 0; r < m; ++r) {
        if (!active[r]) continue;
        const double* hr = h + r * n;
        double* out = PHt + r * n;
        for (int q = 0; q < hCount[r]; ++q) {
            const int j = hCols[r * n + q];
            const double hv = hr[j];
            for (int i = 0; i < n; ++i) out[i] += P[i * n + j] * hv;
        }
    }
    // S = H (P H') + diag(R) over the active rows: the upper triangle.
    m_S.reset(m, m);
    double* S = m_S.m_array;
    for (int r = 0; r < m; ++r) {
        if (!active[r]) {
            S[r * m + r] = 1.0;
            continue;
        }
        const double* hr = h + r * n;
        for (int c = r; c < m; ++c) {
            if (!active[c]) continue;
            const double* pc = PHt + c * n;
            double sum = 0;
            for (int q = 0; q < hCount[r]; ++q) {
                const int j = hCols[r * n + q];
                sum += hr[j] * pc[j];
            }
            S[r * m + c] = sum;
        }
        S[r * m + r] += R[r];
    }
    // Upper Cholesky factor S = U'U, row by row in place (rank-one updates of the rows below).
    m_cholS.reset(m, m, true);
    double* U = m_cholS.m_array;
    std::copy(S, S + m * m, U);
    bool ok = true;
    for (int k = 0; k < m && ok; ++k) {
        double* uk = U + k * m;
        if (!(uk[k] > 0.0) || !std::isfinite(uk[k])) {
            ok = false;
            break;
        }
        const double d = std::sqrt(uk[k]);
        const double inv = 1.0 / d;
        uk[k] = d;
        for (int j = k + 1; j < m; ++j) uk[j] *= inv;
        for (int i = k + 1; i < m; ++i) {
            const double a = uk[i];
            if (a == 0.0) continue;
            double* ui = U + i * m;
            axpy(ui + i, uk + i, -a, m - i);
        }
    }
    if (!ok) {
        std::cout << std::string(
                         "KalmanFilter::updateMeasurement: innovation covariance is not positive "
                         "definite; update skipped\n")
                  << std::flush;
        for (int r = 0; r < m; ++r) m_residual.m_array[r] = z[r] - m_Hx.m_array[r];
        keepPrior();
        return false;
    }
    // K' = S^-1 (P H')' (m x n): U' Y = (P H')', then U K' = Y.
    m_work.reset(m, n, true);
    double* Kt = m_work.m_array;
    std::copy(PHt, PHt + m * n, Kt);
    for (int r = 0; r < m; ++r) {
        double* yr = Kt + r * n;
        const double inv = 1.0 / U[r * m + r];
        for (int i = 0; i < n; ++i) yr[i] *= inv;
        const double* ur = U + r * m;
        for (int c = r + 1; c < m; ++c) {
            const double a = ur[c];
            if (a == 0.0) continue;
            double* yc = Kt + c * n;
            axpy(yc, yr, -a, n);
        }
    }
    for (int r = m - 1; r >= 0; --r) {
        double* kr = Kt + r * n;
        const double inv = 1.0 / U[r * m + r];
        for (int i = 0; i < n; ++i) kr[i] *= inv;
        for (int c = 0; c < r; ++c) {
            const double a = U[c * m + r];
            if (a == 0.0) continue;
            double* yc = Kt + c * n;
            axpy(yc, kr, -a, n);
        }
    }
    for (int r = 0; r < m; ++r)
        if (!active[r]) std::fill(Kt + r * n, Kt + (r + 1) * n, 0.0);
    m_gain.reset(n, m, true);
    double* K = m_gain.m_array;
    for (int r = 0; r < m; ++r)
        for (int i = 0; i < n; ++i) K[i * m + r] = Kt[r * n + i];
    // State.
    m_state.reset(n, 1, true);
    double* xs = m_state.m_array;
    for (int i = 0; i < n; ++i) xs[i] = x[i];
    for (int r = 0; r < m; ++r) {
        const double v = m_innovation.m_array[r];
        const double* kr = Kt + r * n;
        axpy(xs, kr, v, n);
    }
    // (I - K H)' (n x n), skipping exact zeros of H: row j holds column j of I - K H.
    m_IKH.reset(n, n);
    double* At = m_IKH.m_array;
    for (int r = 0; r < m; ++r) {
        const double* hr = h + r * n;
        const double* kr = Kt + r * n;
        for (int q = 0; q < hCount[r]; ++q) {
            const int j = hCols[r * n + q];
            const double hv = hr[j];
            double* aj = At + j * n;
            axpy(aj, kr, -hv, n);
        }
    }
    for (int i = 0; i < n; ++i) At[i * n + i] += 1.0;
    // (I - K H) P (I - K H)' + K diag(R) K' (Joseph form). B = (I - K H) P, formed by rows of P:
    // B(i, :) = sum_l A(i, l) P(l, :) with A(i, l) = At(l, i).
    m_IKHP.reset(n, n);
    double* B = m_IKHP.m_array;
    for (int l = 0; l < n; ++l) {
        const double* al = At + l * n;  // column l of A
        const double* pl = P + l * n;
        for (int i = 0; i < n; ++i) {
            const double a = al[i];
            if (a == 0.0) continue;
            double* bi = B + i * n;
            axpy(bi, pl, a, n);
        }
    }
    // C = B A' + K diag(R) K' over the upper triangle, then mirrored: C(i, j) = sum_l B(i, l) A(j, l).
    m_covariance.reset(n, n);
    double* C = m_covariance.m_array;
    for (int i = 0; i < n; ++i) {
        const double* bi = B + i * n;
        double* ci = C + i * n;
        for (int l = 0; l < n; ++l) {
            const double b = bi[l];
            if (b == 0.0) continue;
            const double* al = At + l * n;
            axpy(ci + i, al + i, b, n - i);
        }
    }
    for (int r = 0; r < m; ++r) {
        if (!active[r]) continue;
        const double* kr = Kt + r * n;
        for (int i = 0; i < n; ++i) {
            const double a = R[r] * kr[i];
            if (a == 0.0) continue;
            double* ci = C + i * n;
            axpy(ci + i, kr + i, a, n - i);
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j) C[j * n + i] = C[i * n + j];
    // Post-fit residuals.
    for (int r = 0; r < m; ++r) {
        const double* hr = h + r * n;
        double sum = 0;
        for (int j = 0; j < n; ++j)
            if (hr[j] != 0.0) sum += hr[j] * m_state.m_array[j];
        m_residual.m_array[r] = z[r] - sum;
    }
    return true;
}

void KalmanFilter::generate(ndarray<double>& Phi, ndarray<double>& Q) {
    const ndarray<int>& D = *m_inputs->stateVectorDescription;
    const int n = D.size(0);
    Phi.reset(1, n, true);
    Q.reset(1, n, true);
    for (int i = 0; i < n; ++i) {
        const int t = D(i, 1);
        GNSS_ASSERT(t >= 0, "state type code is negative");
        const double tau = m_systemTau[t];
        const double sigma = m_systemSigma[t];
        if (tau == 0.0)
            Phi[i] = 0.0;
        else if (std::abs(tau) > 1.7976931348623157e308)
            Phi[i] = 1.0;
        else
            Phi[i] = std::exp(-m_inputs->dt / tau);
        Q[i] = sigma * sigma;
    }
}

void KalmanFilter::updateTime(ndarray<double>& Phi, ndarray<double>& Q) {
    const int n = std::max(Phi.m_m, Phi.m_n);
    GNSS_ASSERT(n == m_state.size() && Q.size() >= n, "one description row per state");
    m_predictedState.reset(n, 1, true);
    m_predictedCovariance.reset(n, n, true);
    for (int i = 0; i < n; ++i) {
        m_predictedState[i] = Phi[i] * m_state[i];
        for (int j = 0; j < n; ++j)
            m_predictedCovariance.m_array[i * n + j] = Phi[i] * m_covariance.m_array[i * n + j] * Phi[j];
        m_predictedCovariance.m_array[i * n + i] += Q[i];
    }
}

}  // namespace pnt::v2
