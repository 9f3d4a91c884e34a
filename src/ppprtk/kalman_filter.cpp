// Kalman filter step: measurement update by a Cholesky factor of the innovation covariance and
// triangular solves, Joseph-form covariance, Gauss-Markov transition and noise, prediction.
#include "ppprtk/kalman_filter.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <string>

#include "numeric/factorization.h"

namespace pnt::v2 {

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
}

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
    auto set = [this](const _system_params& p, ndarray<double>& t) {
        const std::pair<int, double> codes[] = {
            {0, p.state0},           {1, p.state1},          {2, p.state2},         {4, p.state4},
            {5, p.state5},           {6, p.state6and7},      {7, p.state6and7},     {10, p.receiverClock},
            {11, p.codeBiasP2},      {13, p.phaseBias},      {14, p.phaseBias},     {16, p.slantIono},
            {17, p.ambiguity},       {18, p.ambiguity},      {30, p.posX},          {31, p.posY},
            {32, p.posZ}};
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
    if (zRows != m) std::cout << std::string(" KalmanFilter::updateMeasurement: matrix dimension mismatch\n") << std::flush;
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

    // P H' (n x m), skipping exact zeros of H.
    m_PHt.reset(n, m);
    double* PHt = m_PHt.m_array;
    for (int r = 0; r < m; ++r) {
        if (!active[r]) continue;
        const double* hr = h + r * n;
        for (int j = 0; j < n; ++j) {
            const double hv = hr[j];
            if (hv == 0.0) continue;
            for (int i = 0; i < n; ++i) PHt[i * m + r] += P[i * n + j] * hv;
        }
    }
    // S = H (P H') + diag(R) over the active rows (symmetric: the upper triangle, then mirrored).
    m_S.reset(m, m);
    double* S = m_S.m_array;
    for (int r = 0; r < m; ++r) {
        if (!active[r]) {
            S[r * m + r] = 1.0;
            continue;
        }
        const double* hr = h + r * n;
        for (int j = 0; j < n; ++j) {
            const double hv = hr[j];
            if (hv == 0.0) continue;
            const double* pj = PHt + j * m;
            for (int c = r; c < m; ++c) S[r * m + c] += hv * pj[c];
        }
        for (int c = r; c < m; ++c)
            if (!active[c]) S[r * m + c] = 0.0;
        S[r * m + r] += R[r];
        for (int c = r + 1; c < m; ++c) S[c * m + r] = S[r * m + c];
    }
    m_cholS.reset(m, m, true);
    double* U = m_cholS.m_array;
    bool ok = la::chol(S, m, U, true);
    for (int r = 0; ok && r < m; ++r)
        if (!(U[r * m + r] > 0.0)) ok = false;
    if (!ok) {
        std::cout << std::string("KalmanFilter::updateMeasurement: innovation covariance is not positive "
                                 "definite; update skipped\n")
                  << std::flush;
        for (int r = 0; r < m; ++r) m_residual.m_array[r] = z[r] - m_Hx.m_array[r];
        keepPrior();
        return false;
    }
    // K = P H' S^-1 row by row: U' y = b, then U k = y.
    m_gain.reset(n, m, true);
    double* K = m_gain.m_array;
    for (int i = 0; i < n; ++i) {
        double* k = K + i * m;
        const double* b = PHt + i * m;
        for (int r = 0; r < m; ++r) {
            double sum = b[r];
            for (int c = 0; c < r; ++c) sum -= U[c * m + r] * k[c];
            k[r] = sum / U[r * m + r];
        }
        for (int r = m - 1; r >= 0; --r) {
            double sum = k[r];
            const double* ur = U + r * m;
            for (int c = r + 1; c < m; ++c) sum -= ur[c] * k[c];
            k[r] = sum / ur[r];
        }
        for (int r = 0; r < m; ++r)
            if (!active[r]) k[r] = 0.0;
    }
    // State.
    m_state.reset(n, 1, true);
    for (int i = 0; i < n; ++i) {
        const double* k = K + i * m;
        double sum = 0;
        for (int r = 0; r < m; ++r) sum += k[r] * m_innovation.m_array[r];
        m_state.m_array[i] = x[i] + sum;
    }
    // I - K H, skipping exact zeros of H.
    m_IKH.reset(n, n);
    double* A = m_IKH.m_array;
    for (int i = 0; i < n; ++i) {
        const double* k = K + i * m;
        double* ai = A + i * n;
        for (int r = 0; r < m; ++r) {
            const double kv = k[r];
            if (kv == 0.0) continue;
            const double* hr = h + r * n;
            for (int j = 0; j < n; ++j)
                if (hr[j] != 0.0) ai[j] -= kv * hr[j];
        }
        ai[i] += 1.0;
    }
    // (I - K H) P (I - K H)' + K diag(R) K' (Joseph form), symmetric.
    m_work.reset(n, n);
    double* AP = m_work.m_array;
    for (int i = 0; i < n; ++i) {
        const double* ai = A + i * n;
        double* out = AP + i * n;
        for (int l = 0; l < n; ++l) {
            const double av = ai[l];
            if (av == 0.0) continue;
            const double* pl = P + l * n;
            for (int j = 0; j < n; ++j) out[j] += av * pl[j];
        }
    }
    m_KRK.reset(n, n);
    double* KRK = m_KRK.m_array;
    for (int i = 0; i < n; ++i) {
        const double* ki = K + i * m;
        for (int j = i; j < n; ++j) {
            const double* kj = K + j * m;
            double sum = 0;
            for (int r = 0; r < m; ++r)
                if (active[r]) sum += ki[r] * R[r] * kj[r];
            KRK[i * n + j] = KRK[j * n + i] = sum;
        }
    }
    m_covariance.reset(n, n, true);
    double* C = m_covariance.m_array;
    for (int i = 0; i < n; ++i) {
        const double* api = AP + i * n;
        for (int j = i; j < n; ++j) {
            const double* aj = A + j * n;
            double sum = 0;
            for (int l = 0; l < n; ++l) sum += api[l] * aj[l];
            C[i * n + j] = C[j * n + i] = sum + KRK[i * n + j];
        }
    }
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
