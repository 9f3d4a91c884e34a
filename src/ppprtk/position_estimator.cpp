#include "ppprtk/position_estimator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>

#include "numeric/assertion.h"
#include "numeric/factorization.h"
#include "numeric/least_squares.h"
#include "numeric/structure.h"
#include "ppprtk/membership.h"

namespace pnt::v2 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kTypeL1Term = 13;
constexpr int kTypeL2Term = 14;
constexpr int kTypeIono = 16;
constexpr int kTypeN1 = 17;
constexpr int kTypeN2 = 18;
constexpr int kPRNs = 32;
constexpr double kMinElevation = 20.0;  // deg, ambiguity selection
constexpr unsigned int kMinLock = 299;  // epochs; a selected satellite has more

void writeLine(const char* text) {
    const std::string line = std::string(text) + "\n";
    std::cout << line << std::flush;
}

inline int sign(bool s) { return s ? 1 : 0; }
inline int sign(int s) { return s > 0 ? 1 : (s < 0 ? -1 : 0); }

template <typename S>
void mmvsignImpl(ndarray<S>& M, ndarray<double>& x, ndarray<double>& y) {
    const int m = M.size(0);
    const int c = M.size(1);
    for (int i = 0; i < m; ++i) {
        double sum = 0;
        for (int j = 0; j < c; ++j) {
            const int s = sign(M(i, j));
            if (s > 0)
                sum += x[j];
            else if (s < 0)
                sum -= x[j];
        }
        y[i] = sum;
    }
}

template <typename S>
void quadsignImpl(ndarray<S>& M, ndarray<double>& P, ndarray<double>& Q, std::vector<double>& scratch) {
    const S* s = M.data(0, 0);  // asserts: not transposed, not empty
    const double* p = P.data(0, 0);
    const int m = M.m_m;
    const int c = M.m_n;
    GNSS_ASSERT(P.m_m >= c && P.m_n >= c, "i<m_m && j<m_n");
    if (scratch.size() < static_cast<std::size_t>(c)) scratch.resize(c);
    double* t = scratch.data();
    for (int i = 0; i < m; ++i) {
        std::fill(t, t + c, 0.0);
        const S* si = s + static_cast<std::size_t>(i) * c;
        for (int l = 0; l < c; ++l) {
            const int sl = sign(si[l]);
            if (sl == 0) continue;
            const double* pl = p + static_cast<std::size_t>(l) * P.m_n;
            if (sl > 0)
                for (int k = 0; k < c; ++k) t[k] += pl[k];
            else
                for (int k = 0; k < c; ++k) t[k] -= pl[k];
        }
        for (int j = 0; j < m; ++j) {
            const S* sj = s + static_cast<std::size_t>(j) * c;
            double sum = 0;
            for (int k = 0; k < c; ++k) {
                const int sk = sign(sj[k]);
                if (sk > 0)
                    sum += t[k];
                else if (sk < 0)
                    sum -= t[k];
            }
            Q(i, j) = sum;
        }
    }
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

void mmvsign(ndarray<bool>& S, ndarray<double>& x, ndarray<double>& y) { mmvsignImpl(S, x, y); }
void mmvsign(ndarray<int>& S, ndarray<double>& x, ndarray<double>& y) { mmvsignImpl(S, x, y); }
void quadsign(ndarray<bool>& S, ndarray<double>& P, ndarray<double>& Q) {
    std::vector<double> scratch;
    quadsignImpl(S, P, Q, scratch);
}
void quadsign(ndarray<int>& S, ndarray<double>& P, ndarray<double>& Q) {
    std::vector<double> scratch;
    quadsignImpl(S, P, Q, scratch);
}

double PositionEstimator::kRatioNotFixed() {
    return std::bit_cast<double>(std::uint64_t{0x7FF4000000000000ULL});
}

// ------------------------------------------------------------------------- configuration ----

void PositionEstimator::init() {
    KalmanFilter::_system_params& t = m_options.tau;
    KalmanFilter::_system_params& s = m_options.sigma;
    t.state0 = t.state1 = t.state2 = 600;
    s.state0 = s.state1 = s.state2 = 10;
    t.state4 = 10800;
    s.state4 = 1e-6;
    t.state5 = 5;
    s.state5 = 100;
    t.state6and7 = 86400;
    s.state6and7 = 1e-6;
    t.receiverClock = t.codeBiasP2 = t.phaseBias = t.slantIono = t.ambiguity = kInf;
    t.posX = t.posY = t.posZ = kInf;
    s.receiverClock = 0.6;
    s.codeBiasP2 = 0.01;
    s.phaseBias = 0;
    s.slantIono = 1;
    s.ambiguity = 0;
    s.posX = s.posY = s.posZ = 1;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
}

void PositionEstimator::configure(const options_t& options) {
    m_options = options;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
    m_resultKF = &m_kalmanFilter;
}

void PositionEstimator::configure(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                  const PNTSPPSolver::results_t* spp, const CycleSlipDetector* csd) {
    m_resultZD = zd;
    m_resultNEQ = neq;
    m_resultSPP = spp;
    m_cycleSlipDetector = csd;
}

// ---------------------------------------------------------------------------------- epoch ----

void PositionEstimator::notFixed() {
    const int N = m_resultZD ? m_resultZD->stateVectorDescription.size(0) : 0;
    double* f = m_fixedSolution.reset(1, N, true);
    std::fill(f, f + N, kNaN);
    m_fixedSolution.m_transposed = false;
    m_fixType = 0;
    m_ratio = kRatioNotFixed();
}

bool PositionEstimator::process(int pivotPRN, double dt) {
    GNSS_ASSERT(m_resultZD && m_resultNEQ && m_resultSPP, "");
    return process(m_resultZD, m_resultNEQ, m_resultSPP, pivotPRN, m_cycleSlipDetector, dt);
}

bool PositionEstimator::process(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                const PNTSPPSolver::results_t* spp, int pivotPRN,
                                const CycleSlipDetector* csd, double dt) {
    configure(zd, neq, spp, csd);
    const ndarray<int>& D = zd->stateVectorDescription;

    bool ok = prepare(pivotPRN, m_x0, m_P0, csd);

    if (ok) {
        int nanZ = 0;
        for (int i = 0; i < zd->Z.size(); ++i)
            if (std::isnan(zd->Z.m_array[i])) ++nanZ;
        if (nanZ > 0) writeLine("input observable vector Z has some nan values");
        int negative = 0;
        const int n0 = std::min(m_P0.size(0), m_P0.size(1));
        for (int i = 0; i < n0; ++i)
            if (m_P0(i, i) < 0) ++negative;
        if (negative > 0) writeLine("input observable vector PPref may be non positive");

        m_inputs.dt = dt;
        m_inputs.H = &zd->H;
        m_inputs.R = &zd->R;
        m_inputs.x = &m_x0;
        m_inputs.P = &m_P0;
        m_inputs.Z = &zd->Z;
        m_inputs.stateVectorDescription = &D;
        ok = m_kalmanFilter.process(&m_inputs);
        m_resultKF = &m_kalmanFilter;
    }

    if (!ok) {
        // Start again from the NEQ solution of the next epoch.
        m_initialised = false;
        notFixed();
    } else if (!selectAmbiguities()) {
        notFixed();  // nothing to resolve
    } else {
        Lambda& lambda = m_lambda;
        lambda.m_options.method = 6;
        lambda.defaultConfigure();
        lambda.checkOptions();
        const bool accepted = lambda.process(m_afloat, m_Qafloat);
        if (lambda.m_results.nfixed >= 1) {
            calculateFixedSolution(&lambda.m_results, m_selected);
            m_fixType = 1;
        } else if (accepted) {
            lambda.m_options.method = 5;
            lambda.defaultConfigure();
            lambda.parse("REUSE", 1.0);
            lambda.checkOptions();
            lambda.process(m_afloat, m_Qafloat);
            if (lambda.m_results.nfixed >= 1) {
                calculateFixedSolution(&lambda.m_results, m_selected);
                m_fixType = 2;
            } else {
                notFixed();
            }
        } else {
            notFixed();
        }
        if (m_fixType != 0) {
            const ndarray<double>& q = lambda.m_results.sqnorms;
            m_ratio = q.m_array[1] / q.m_array[0];
        }
    }

    m_prevStateVectorDescription.reset(D);
    m_prevPivotPRN = pivotPRN;
    return ok;
}

// -------------------------------------------------------------------------------- selection ----

bool PositionEstimator::selectAmbiguities() {
    const ndarray<int>& D = m_resultZD->stateVectorDescription;
    const KalmanFilter& kf = m_kalmanFilter;
    const int N = D.size(0);
    int r0 = -1;
    for (int i = 0; i < N && r0 < 0; ++i)
        if (D(i, 1) == kTypeN1 || D(i, 1) == kTypeN2) r0 = i;
    m_selected.clear();
    // Without an ambiguity state nothing is resolved: the other states are no integers.
    if (r0 < 0) return false;
    for (int i = r0; i < N; ++i) {
        const int prn = D(i, 3);
        if (prn < 1 || prn > kPRNs) continue;
        if (!(m_resultZD->lockCount[prn - 1] > kMinLock)) continue;
        double elevation = m_resultSPP->elevation[prn - 1];
        if (elevation > 180.0) elevation -= 360.0;  // stored as a negative angle plus 360
        if (!(elevation >= kMinElevation)) continue;
        m_selected.push_back(i);
    }
    const int k = static_cast<int>(m_selected.size());
    if (k > 0) {
        double* a = m_afloat.reset(k, 1, true);
        double* Q = m_Qafloat.reset(k, k, true);
        m_afloat.m_transposed = m_Qafloat.m_transposed = false;
        for (int i = 0; i < k; ++i) {
            a[i] = kf.m_state[m_selected[i]];
            for (int j = 0; j < k; ++j) Q[i * k + j] = kf.m_covariance(m_selected[i], m_selected[j]);
        }
    } else {
        const int nA = N - r0;
        double* a = m_afloat.reset(nA, 1, true);
        double* Q = m_Qafloat.reset(nA, nA, true);
        m_afloat.m_transposed = m_Qafloat.m_transposed = false;
        for (int i = 0; i < nA; ++i) {
            a[i] = kf.m_state[r0 + i];
            for (int j = 0; j < nA; ++j) Q[i * nA + j] = kf.m_covariance(r0 + i, r0 + j);
        }
    }
    return true;
}

// ---------------------------------------------------------------------- fixed solution ----

// d = Q \ a, as la::mldivide with option 'l' solves it; the usual positive definite Q takes the
// Cholesky route in the member buffers, so that a steady epoch allocates nothing.
void PositionEstimator::solveAmbiguitySystem(const double* Q, int n, const double* a, double* d) {
    const std::size_t count = static_cast<std::size_t>(n) * n;
    if (n > 1 && numeric::detail::classify(Q, n) == numeric::detail::Structure::Positive) {
        if (m_scratch.size() < count + n) m_scratch.resize(count + n);
        double* L = m_scratch.data();
        bool usable = la::chol(Q, n, L, false);
        for (int i = 0; usable && i < n; ++i) usable = L[i * n + i] != 0.0;
        if (usable) {
            la::backsubchol(L, a, n, d, 1, L + count);
            return;
        }
    }
    la::mldivide(Q, n, n, a, d, 1, 'l');
}

void PositionEstimator::calculateFixedSolution(const Lambda::results_t* results) {
    const int N = m_resultZD->stateVectorDescription.size(0);
    const int nA = std::max(m_afloat.size(0), m_afloat.size(1));
    m_selected.clear();
    for (int i = N - nA; i < N; ++i) m_selected.push_back(i);
    calculateFixedSolution(results, m_selected);
}

void PositionEstimator::calculateFixedSolution(const Lambda::results_t* results,
                                               const std::vector<int>& selected) {
    if (selected.empty()) {
        calculateFixedSolution(results);
        return;
    }
    const int N = m_resultZD->stateVectorDescription.size(0);
    const int nA = std::max(m_afloat.size(0), m_afloat.size(1));
    const int nB = N - nA;
    GNSS_ASSERT(static_cast<int>(selected.size()) == nA && nB > 0, "ambiguities and other states");
    const ndarray<double>& cand = results->candidates;
    const int kc = cand.m_n;
    // B: the other rows, ascending.
    m_rest.clear();
    for (int i = 0, s = 0; i < N; ++i) {
        if (s < nA && selected[s] == i) {
            ++s;
            continue;
        }
        m_rest.push_back(i);
    }
    double* a = m_afloat.m_array;
    for (int j = 0; j < nA; ++j) a[j] -= cand.m_array[static_cast<std::size_t>(j) * kc];
    double* d = m_d.reset(nA, 1, true);
    m_d.m_transposed = false;
    solveAmbiguitySystem(m_Qafloat.m_array, nA, a, d);
    const KalmanFilter& kf = m_kalmanFilter;
    double* Qba = m_Qafloat.reset(nB, nA, true);
    m_Qafloat.m_transposed = false;
    for (int i = 0; i < nB; ++i)
        for (int j = 0; j < nA; ++j) Qba[i * nA + j] = kf.m_covariance(m_rest[i], selected[j]);
    double* f = m_fixedSolution.reset(1, N, true);
    m_fixedSolution.m_transposed = false;
    for (int i = 0; i < nB; ++i) {
        double c = 0;
        for (int j = 0; j < nA; ++j) c += Qba[i * nA + j] * d[j];
        f[i] = kf.m_state[m_rest[i]] - c;
    }
    for (int j = 0; j < nA; ++j) f[nB + j] = cand.m_array[static_cast<std::size_t>(j) * kc];
}

// ------------------------------------------------------------------------------- a priori ----

void PositionEstimator::prnSet(int pivotPRN, const ndarray<int>& description, ndarray<int>& set) {
    bool marked[kPRNs] = {};
    if (pivotPRN >= 1 && pivotPRN <= kPRNs) marked[pivotPRN - 1] = true;
    for (int i = 0; i < description.size(0); ++i) {
        const int prn = description(i, 3);
        if (prn >= 1 && prn <= kPRNs) marked[prn - 1] = true;
    }
    int k = 0;
    for (bool m : marked) k += m ? 1 : 0;
    int* out = set.reset(1, k, true);
    set.m_transposed = false;
    for (int p = 0, j = 0; p < kPRNs; ++p)
        if (marked[p]) out[j++] = p + 1;
}

bool PositionEstimator::takeFromNEQ(const std::vector<int>& rows, ndarray<double>& x0, ndarray<double>& P0,
                                    bool decouple) {
    const ndarray<double>& x = m_resultNEQ->x;
    const ndarray<double>& Q = m_resultNEQ->Q;
    bool finite = true;
    if (decouple) {
        // A state without history has no correlation with the carried-over states.
        const int n = P0.size(0);
        for (int r : rows)
            for (int j = 0; j < n; ++j) P0(r, j) = P0(j, r) = 0.0;
    }
    for (int r : rows) {
        x0[r] = x[r];
        finite = finite && std::isfinite(x[r]);
        for (int c : rows) {
            P0(r, c) = 4.0 * Q(r, c);
            finite = finite && std::isfinite(Q(r, c));
        }
    }
    return finite;
}

void PositionEstimator::newRows(const ndarray<bool>& isNew) {
    m_rows.clear();
    for (int i = 0; i < isNew.size(); ++i)
        if (isNew[i]) m_rows.push_back(i);
}

bool PositionEstimator::startFromNEQ(ndarray<double>& x0, ndarray<double>& P0) {
    const ndarray<double>& x = m_resultNEQ->x;
    const ndarray<double>& Q = m_resultNEQ->Q;
    x0.reset(x);
    P0.reset(Q);
    for (int i = 0; i < P0.size(); ++i) P0.m_array[i] *= 4.0;
    m_initialised = true;
    for (int i = 0; i < x0.size(); ++i)
        if (!std::isfinite(x0.m_array[i])) return false;
    for (int i = 0; i < P0.size(); ++i)
        if (!std::isfinite(P0.m_array[i])) return false;
    return true;
}

bool PositionEstimator::prepare(int pivotPRN, ndarray<double>& x0, ndarray<double>& P0,
                                const CycleSlipDetector* csd) {
    if (!m_initialised) return startFromNEQ(x0, P0);

    const ndarray<int>& cur = m_resultZD->stateVectorDescription;
    const ndarray<int>& prev = m_prevStateVectorDescription;
    ndarray<double>& xp = m_kalmanFilter.m_predictedState;
    ndarray<double>& Pp = m_kalmanFilter.m_predictedCovariance;
    const ndarray<double>& xneq = m_resultNEQ->x;
    const int n = std::max(xneq.size(0), xneq.size(1));
    double* px = x0.reset(n, 1, true);
    std::fill(px, px + n, kNaN);
    x0.m_transposed = false;
    P0.reset(n, n);
    P0.m_transposed = false;

    prnSet(pivotPRN, cur, m_curSet);
    prnSet(m_prevPivotPRN, prev, m_prevSet);
    const bool sameSet = m_curSet.isequal(m_prevSet);
    const bool samePivot = pivotPRN == m_prevPivotPRN;
    bool finite = true;

    if (sameSet && samePivot) {
        x0.reset(xp);
        P0.reset(Pp);
    } else if (sameSet) {
        calculatePTMESTv2<int>(m_T, pivotPRN, 1, 1);
        mmvsign(m_T, xp, x0);
        quadsignImpl(m_T, Pp, P0, m_scratch);
    } else if (samePivot) {
        calculateUTM<bool>(m_U, m_isNew, m_kept);
        mmvsign(m_U, xp, x0);
        quadsignImpl(m_U, Pp, P0, m_scratch);
        newRows(m_isNew);
        finite = takeFromNEQ(m_rows, x0, P0, true);
    } else {
        // Both changed: which satellites left and which came.
        const int nc = m_curSet.size();
        const int np = m_prevSet.size();
        m_tf.reset(1, std::max(nc, np));
        ismember<int>(m_prevSet.m_array, 1, np, m_curSet.m_array, 1, nc, m_tf.m_array, nullptr, 0, -1, 'a');
        m_lost.clear();
        for (int i = 0; i < np; ++i)
            if (!m_tf.m_array[i]) m_lost.push_back(m_prevSet.m_array[i]);
        ismember<int>(m_curSet.m_array, 1, nc, m_prevSet.m_array, 1, np, m_tf.m_array, nullptr, 0, -1, 'a');
        m_new.clear();
        for (int i = 0; i < nc; ++i)
            if (!m_tf.m_array[i]) m_new.push_back(m_curSet.m_array[i]);

        if (contains(m_new, pivotPRN)) {
            // Its ambiguities relative to the old pivot do not exist: start again from this epoch.
            writeLine("Current Pivot Satellite is not observed at previous epoch");
            m_initialised = false;
            return startFromNEQ(x0, P0);
        }

        if (!contains(m_lost, m_prevPivotPRN)) {
            const int ncr = cur.size(0);
            const int npr = prev.size(0);
            m_keepPrev.reset(npr, 1);
            m_keepCur.reset(ncr, 1);
            int nkp = 0;
            for (int j = 0; j < npr; ++j) {
                m_keepPrev[j] = !contains(m_lost, prev(j, 3));
                nkp += m_keepPrev[j] ? 1 : 0;
            }
            for (int i = 0; i < ncr; ++i) m_keepCur[i] = !contains(m_new, cur(i, 3));
            calculatePTMESTv2<int>(m_T, pivotPRN, 1, 1, m_keepPrev, m_keepCur);
            GNSS_ASSERT(m_T.size(1) == nkp, "transfer columns are the kept previous states");
            double* xr = m_xr.reset(nkp, 1, true);
            double* Pr = m_Pr.reset(nkp, nkp, true);
            m_xr.m_transposed = m_Pr.m_transposed = false;
            for (int j = 0, a = 0; j < npr; ++j) {
                if (!m_keepPrev[j]) continue;
                xr[a] = xp[j];
                for (int l = 0, b = 0; l < npr; ++l) {
                    if (!m_keepPrev[l]) continue;
                    Pr[a * nkp + b] = Pp(j, l);
                    ++b;
                }
                ++a;
            }
            if (m_new.empty()) {
                mmvsign(m_T, m_xr, x0);
                quadsignImpl(m_T, m_Pr, P0, m_scratch);
            } else {
                const int nt = m_T.size(0);
                m_xt.reset(nt, 1);
                m_Pt.reset(nt, nt);
                m_xt.m_transposed = m_Pt.m_transposed = false;
                mmvsign(m_T, m_xr, m_xt);
                quadsignImpl(m_T, m_Pr, m_Pt, m_scratch);
                const int cols = cur.m_n;
                int* dk = m_Dk.reset(nt, cols, true);
                m_Dk.m_transposed = false;
                for (int i = 0, r = 0; i < ncr; ++i) {
                    if (!m_keepCur[i]) continue;
                    for (int c = 0; c < cols; ++c) dk[r * cols + c] = cur(i, c);
                    ++r;
                }
                calculateUTM<bool>(cur, m_Dk, m_U, m_isNew, m_kept);
                for (int j = 0; j < m_kept.size(); ++j)
                    GNSS_ASSERT(m_kept[j],
                                "Error in pivot/prn transfer: Intersect of current epoch "
                                "StateVectorDescription is malfunctioning...");
                mmvsign(m_U, m_xt, x0);
                quadsignImpl(m_U, m_Pt, P0, m_scratch);
                newRows(m_isNew);
                finite = takeFromNEQ(m_rows, x0, P0, true);
            }
        } else {
            // The previous pivot has left.
            calculatePTMESTv2<int>(m_T, pivotPRN, 1, 1);
            mmvsign(m_T, xp, x0);
            quadsignImpl(m_T, Pp, P0, m_scratch);
            if (!m_new.empty()) {
                writeLine("PositionEstimator::prepare:: WARN!!! not verfied (1)");
                calculateUTM<bool>(m_U, m_isNew, m_kept);
                newRows(m_isNew);
                // The transfer gave the new ambiguities the new pivot's terms: drop those.
                finite = takeFromNEQ(m_rows, x0, P0, true);
            }
        }
    }

    // Cycle slips: the slipped satellites' states restart from this epoch's NEQ solution.
    if (csd != nullptr) {
        int prns[kPRNs];
        const int ns = csd->check(prns);
        m_slipped.assign(prns, prns + ns);
        if (contains(m_slipped, pivotPRN)) {
            writeLine("PositionEstimator::prepare::Pivot PRN Cycle Slip Occured");
            // Every single difference holds the pivot's slip: the receiver phase terms, every
            // ambiguity and the slipped satellites' ionosphere restart.
            m_rows.clear();
            for (int i = 0; i < cur.size(0); ++i) {
                const int t = cur(i, 1);
                if (t == kTypeL1Term || t == kTypeL2Term || t == kTypeN1 || t == kTypeN2 ||
                    (t == kTypeIono && contains(m_slipped, cur(i, 3))))
                    m_rows.push_back(i);
            }
            finite = takeFromNEQ(m_rows, x0, P0, false) && finite;
        } else {
            for (int s : m_slipped) {
                m_rows.clear();
                for (int i = 0; i < cur.size(0); ++i)
                    if (cur(i, 3) == s) m_rows.push_back(i);
                finite = takeFromNEQ(m_rows, x0, P0, false) && finite;
            }
        }
    }
    return finite;
}

}  // namespace pnt::v2
