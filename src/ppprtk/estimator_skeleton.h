// The epoch shared by the current and the legacy position estimators: the carry-over of the previous
// prediction to this epoch's state layout, the Kalman step, the two LAMBDA attempts and the
// conditioning on the fixed integers. Each estimator supplies two steps of its own: the pivot
// transfer matrix and the choice of the ambiguities to resolve.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "engine/cycle_slip_detector.h"
#include "numeric/assertion.h"
#include "numeric/ndarray.h"
#include "ppprtk/kalman_filter.h"
#include "ppprtk/lambda.h"
#include "ppprtk/membership.h"
#include "ppprtk/state_transfer.h"

namespace pnt::v2 {

// Scratch of one estimator, kept between epochs and grown only, so that a steady epoch allocates
// nothing.
struct EstimatorScratch {
    KalmanFilter::inputs_t inputs;  // the filter keeps a pointer to it
    ndarray<double> x0, P0, xr, Pr, xt, Pt, d;
    ndarray<int> T, curSet, prevSet, Dk;
    ndarray<bool> U, isNew, kept, keepPrev, keepCur, tf;
    std::vector<int> selected, rest, rows, slipped, lost, added;
    std::vector<double> scratch;
};

// The pivot change a transfer matrix is asked for.
enum class PivotChange {
    kSameSatellites,      // the satellite set stayed
    kPreviousPivotStays,  // the set changed, the previous pivot is still observed (masks given)
    kPreviousPivotLeft,   // the set changed and the previous pivot is gone
};

namespace estimator_detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr int kTypeL1Term = 13;
inline constexpr int kTypeL2Term = 14;
inline constexpr int kTypeIono = 16;
inline constexpr int kTypeN1 = 17;
inline constexpr int kTypeN2 = 18;
inline constexpr int kPRNs = 32;

// One line on standard output, written whole.
void writeLine(const char* text);

// The process-noise defaults both estimators give the states of codes 0-2 and 4-7 (correlation time tau,
// sigma per step); the receiver, bias, ionosphere, ambiguity and position groups are each one's own.
void setSharedStateDefaults(KalmanFilter::_system_params& tau, KalmanFilter::_system_params& sigma);

// d = Q \ a for the n x n covariance Q of the fixed ambiguities, as la::mldivide with option 'l'
// solves it; the usual positive definite Q takes the Cholesky route in scratch.
void solveAmbiguitySystem(const double* Q, int n, const double* a, double* d, std::vector<double>& scratch);

// The PRNs of a description (column 3, 1..32) and the pivot, ascending, as a 1 x k row.
void prnSet(int pivotPRN, const ndarray<int>& description, ndarray<int>& set);

inline int sign(bool s) { return s ? 1 : 0; }
inline int sign(int s) { return s > 0 ? 1 : (s < 0 ? -1 : 0); }

// y = S x with sign matrix S; y keeps its size.
template <typename S>
void signProduct(ndarray<S>& M, ndarray<double>& x, ndarray<double>& y) {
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

// Q = S P S' with sign matrix S (not transposed, not empty); Q keeps its size.
template <typename S>
void signQuadratic(ndarray<S>& M, ndarray<double>& P, ndarray<double>& Q, std::vector<double>& scratch) {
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

inline bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace estimator_detail

// The shared steps, on an estimator E with the members m_resultZD, m_resultNEQ, m_resultKF,
// m_fixedSolution, m_fixType, m_kalmanFilter, m_lambda, m_afloat, m_Qafloat,
// m_prevStateVectorDescription, m_prevPivotPRN, m_initialised and m_work (an EstimatorScratch),
// optionally m_ratio, and the two steps of its own:
//   bool pivotTransferMatrix(ndarray<int>& T, int pivotPRN, PivotChange change,
//                            ndarray<bool>* keepPrev, ndarray<bool>* keepCur, bool satellitesCame)
//     fills T (current by previous states, or kept by kept with the masks); false when the
//     previous epoch lacks what the transfer needs, and the estimator then starts again;
//   void selectAmbiguityRows(int r0, std::vector<int>& selected)
//     the rows from r0 on to resolve, ascending; left empty, every row from r0 on is resolved.
template <class E>
class EstimatorSkeleton {
  public:
    // One epoch on the results the estimator holds. False when the filter's update or a NEQ value
    // it needed failed; the estimator then starts again from the next epoch's NEQ solution.
    static bool process(E& e, int pivotPRN, const CycleSlipDetector* csd, double dt) {
        using namespace estimator_detail;
        EstimatorScratch& w = e.m_work;
        const auto* zd = e.m_resultZD;
        const ndarray<int>& D = zd->stateVectorDescription;

        bool ok = prepare(e, pivotPRN, w.x0, w.P0, csd);

        // The two warnings of every epoch, before the filter (also when prepare failed).
        int nanZ = 0;  // an infinite entry is as unusable as a NaN one
        for (int i = 0; i < zd->Z.size(); ++i)
            if (!std::isfinite(zd->Z.m_array[i])) ++nanZ;
        if (nanZ > 0) writeLine("input observable vector Z has some nan values");
        int negative = 0;
        const int n0 = std::min(w.P0.size(0), w.P0.size(1));
        for (int i = 0; i < n0; ++i)
            if (w.P0(i, i) < 0) ++negative;
        if (negative > 0) writeLine("input observable vector PPref may be non positive");

        if (ok) {
            w.inputs.dt = dt;
            w.inputs.H = &zd->H;
            w.inputs.R = &zd->R;
            w.inputs.x = &w.x0;
            w.inputs.P = &w.P0;
            w.inputs.Z = &zd->Z;
            w.inputs.stateVectorDescription = &D;
            ok = e.m_kalmanFilter.process(&w.inputs);
            e.m_resultKF = &e.m_kalmanFilter;
            // A step that left a non-finite state or covariance is a failed update: nothing later
            // would bring the filter back from it.
            ok = ok && allFinite(e.m_kalmanFilter.m_state) && allFinite(e.m_kalmanFilter.m_covariance);
        }

        if (!ok) {
            // Start again from the NEQ solution of the next epoch.
            e.m_initialised = false;
            notFixed(e);
        } else if (!selectAmbiguities(e)) {
            notFixed(e);  // nothing to resolve
        } else {
            Lambda& lambda = e.m_lambda;
            lambda.m_options.method = 6;
            lambda.defaultConfigure();
            lambda.checkOptions();
            const bool accepted = lambda.process(e.m_afloat, e.m_Qafloat);
            if (lambda.m_results.nfixed >= 1) {
                calculateFixedSolution(e, &lambda.m_results, w.selected);
                e.m_fixType = 1;
            } else if (accepted) {
                // The partial fixing reuses the first call's decorrelation: only after a call that
                // made one.
                lambda.m_options.method = 5;
                lambda.defaultConfigure();
                lambda.parse("REUSE", 1.0);
                lambda.checkOptions();
                lambda.process(e.m_afloat, e.m_Qafloat);
                if (lambda.m_results.nfixed >= 1) {
                    calculateFixedSolution(e, &lambda.m_results, w.selected);
                    e.m_fixType = 2;
                } else {
                    notFixed(e);
                }
            } else {
                notFixed(e);
            }
            if constexpr (requires(E & x) { x.m_ratio; }) {
                if (e.m_fixType != 0) {
                    const ndarray<double>& q = lambda.m_results.sqnorms;
                    e.m_ratio = q.m_array[1] / q.m_array[0];
                }
            }
        }

        e.m_prevStateVectorDescription.reset(D);
        e.m_prevPivotPRN = pivotPRN;
        return ok;
    }

    // The fixed solution: the other states conditioned on the integers z (first candidate), in
    // state order, then z in selection order. An empty selection is the trailing block.
    static void calculateFixedSolution(E& e, const Lambda::results_t* results,
                                       const std::vector<int>& selected) {
        EstimatorScratch& w = e.m_work;
        const int N = e.m_resultZD->stateVectorDescription.size(0);
        const int nA = std::max(e.m_afloat.size(0), e.m_afloat.size(1));
        if (selected.empty()) {
            w.selected.clear();
            for (int i = N - nA; i < N; ++i) w.selected.push_back(i);
            calculateFixedSolution(e, results, w.selected);
            return;
        }
        const int nB = N - nA;
        GNSS_ASSERT(static_cast<int>(selected.size()) == nA && nB > 0, "ambiguities and other states");
        const ndarray<double>& cand = results->candidates;
        const int kc = cand.m_n;
        // B: the other rows, ascending.
        w.rest.clear();
        for (int i = 0, s = 0; i < N; ++i) {
            if (s < nA && selected[s] == i) {
                ++s;
                continue;
            }
            w.rest.push_back(i);
        }
        double* a = e.m_afloat.m_array;
        for (int j = 0; j < nA; ++j) a[j] -= cand.m_array[static_cast<std::size_t>(j) * kc];
        double* d = w.d.reset(nA, 1, true);
        w.d.m_transposed = false;
        estimator_detail::solveAmbiguitySystem(e.m_Qafloat.m_array, nA, a, d, w.scratch);
        const KalmanFilter& kf = e.m_kalmanFilter;
        double* Qba = e.m_Qafloat.reset(nB, nA, true);
        e.m_Qafloat.m_transposed = false;
        for (int i = 0; i < nB; ++i)
            for (int j = 0; j < nA; ++j) Qba[i * nA + j] = kf.m_covariance(w.rest[i], selected[j]);
        double* f = e.m_fixedSolution.reset(1, N, true);
        e.m_fixedSolution.m_transposed = false;
        for (int i = 0; i < nB; ++i) {
            double c = 0;
            for (int j = 0; j < nA; ++j) c += Qba[i * nA + j] * d[j];
            f[i] = kf.m_state[w.rest[i]] - c;
        }
        for (int j = 0; j < nA; ++j) f[nB + j] = cand.m_array[static_cast<std::size_t>(j) * kc];
    }

    // A-priori state and covariance of this epoch. False when a value it needed from the NEQ
    // solution is not finite.
    static bool prepare(E& e, int pivotPRN, ndarray<double>& x0, ndarray<double>& P0,
                        const CycleSlipDetector* csd) {
        using namespace estimator_detail;
        if (!e.m_initialised) return startFromNEQ(e, x0, P0);

        EstimatorScratch& w = e.m_work;
        const ndarray<int>& cur = e.m_resultZD->stateVectorDescription;
        const ndarray<int>& prev = e.m_prevStateVectorDescription;
        ndarray<double>& xp = e.m_kalmanFilter.m_predictedState;
        ndarray<double>& Pp = e.m_kalmanFilter.m_predictedCovariance;
        const ndarray<double>& xneq = e.m_resultNEQ->x;
        const int n = std::max(xneq.size(0), xneq.size(1));
        double* px = x0.reset(n, 1, true);
        std::fill(px, px + n, kNaN);
        x0.m_transposed = false;
        P0.reset(n, n);
        P0.m_transposed = false;

        prnSet(pivotPRN, cur, w.curSet);
        prnSet(e.m_prevPivotPRN, prev, w.prevSet);
        const bool sameSet = w.curSet.isequal(w.prevSet);
        const bool samePivot = pivotPRN == e.m_prevPivotPRN;
        bool finite = true;

        if (sameSet && samePivot) {
            x0.reset(xp);
            P0.reset(Pp);
        } else if (sameSet) {
            if (!e.pivotTransferMatrix(w.T, pivotPRN, PivotChange::kSameSatellites, nullptr, nullptr, false))
                return startAgain(e, x0, P0);
            signProduct(w.T, xp, x0);
            signQuadratic(w.T, Pp, P0, w.scratch);
        } else if (samePivot) {
            calculateUTM<bool>(cur, prev, w.U, w.isNew, w.kept);
            signProduct(w.U, xp, x0);
            signQuadratic(w.U, Pp, P0, w.scratch);
            newRows(w);
            finite = takeFromNEQ(e, w.rows, x0, P0, true);
        } else {
            // Both changed: which satellites left and which came.
            const int nc = w.curSet.size();
            const int np = w.prevSet.size();
            w.tf.reset(1, std::max(nc, np));
            ismember<int>(w.prevSet.m_array, 1, np, w.curSet.m_array, 1, nc, w.tf.m_array, nullptr, 0, -1,
                          'a');
            w.lost.clear();
            for (int i = 0; i < np; ++i)
                if (!w.tf.m_array[i]) w.lost.push_back(w.prevSet.m_array[i]);
            ismember<int>(w.curSet.m_array, 1, nc, w.prevSet.m_array, 1, np, w.tf.m_array, nullptr, 0, -1,
                          'a');
            w.added.clear();
            for (int i = 0; i < nc; ++i)
                if (!w.tf.m_array[i]) w.added.push_back(w.curSet.m_array[i]);

            // A new pivot's ambiguities relative to the old one do not exist.
            if (contains(w.added, pivotPRN)) return startAgain(e, x0, P0);

            if (!contains(w.lost, e.m_prevPivotPRN)) {
                const int ncr = cur.size(0);
                const int npr = prev.size(0);
                w.keepPrev.reset(npr, 1);
                w.keepCur.reset(ncr, 1);
                int nkp = 0;
                for (int j = 0; j < npr; ++j) {
                    w.keepPrev[j] = !contains(w.lost, prev(j, 3));
                    nkp += w.keepPrev[j] ? 1 : 0;
                }
                for (int i = 0; i < ncr; ++i) w.keepCur[i] = !contains(w.added, cur(i, 3));
                if (!e.pivotTransferMatrix(w.T, pivotPRN, PivotChange::kPreviousPivotStays, &w.keepPrev,
                                           &w.keepCur, !w.added.empty()))
                    return startAgain(e, x0, P0);
                GNSS_ASSERT(w.T.size(1) == nkp, "transfer columns are the kept previous states");
                double* xr = w.xr.reset(nkp, 1, true);
                double* Pr = w.Pr.reset(nkp, nkp, true);
                w.xr.m_transposed = w.Pr.m_transposed = false;
                for (int j = 0, a = 0; j < npr; ++j) {
                    if (!w.keepPrev[j]) continue;
                    xr[a] = xp[j];
                    for (int l = 0, b = 0; l < npr; ++l) {
                        if (!w.keepPrev[l]) continue;
                        Pr[a * nkp + b] = Pp(j, l);
                        ++b;
                    }
                    ++a;
                }
                if (w.added.empty()) {
                    signProduct(w.T, w.xr, x0);
                    signQuadratic(w.T, w.Pr, P0, w.scratch);
                } else {
                    const int nt = w.T.size(0);
                    w.xt.reset(nt, 1);
                    w.Pt.reset(nt, nt);
                    w.xt.m_transposed = w.Pt.m_transposed = false;
                    signProduct(w.T, w.xr, w.xt);
                    signQuadratic(w.T, w.Pr, w.Pt, w.scratch);
                    const int cols = cur.m_n;
                    int* dk = w.Dk.reset(nt, cols, true);
                    w.Dk.m_transposed = false;
                    for (int i = 0, r = 0; i < ncr; ++i) {
                        if (!w.keepCur[i]) continue;
                        for (int c = 0; c < cols; ++c) dk[r * cols + c] = cur(i, c);
                        ++r;
                    }
                    calculateUTM<bool>(cur, w.Dk, w.U, w.isNew, w.kept);
                    for (int j = 0; j < w.kept.size(); ++j)
                        GNSS_ASSERT(w.kept[j],
                                    "Error in pivot/prn transfer: Intersect of current epoch "
                                    "StateVectorDescription is malfunctioning...");
                    signProduct(w.U, w.xt, x0);
                    signQuadratic(w.U, w.Pt, P0, w.scratch);
                    newRows(w);
                    finite = takeFromNEQ(e, w.rows, x0, P0, true);
                }
            } else {
                // The previous pivot has left.
                if (!e.pivotTransferMatrix(w.T, pivotPRN, PivotChange::kPreviousPivotLeft, nullptr, nullptr,
                                           !w.added.empty()))
                    return startAgain(e, x0, P0);
                signProduct(w.T, xp, x0);
                signQuadratic(w.T, Pp, P0, w.scratch);
                if (!w.added.empty()) {
                    writeLine("PositionEstimator::prepare:: WARN!!! not verfied (1)");
                    calculateUTM<bool>(cur, prev, w.U, w.isNew, w.kept);
                    newRows(w);
                    // The transfer gave the new ambiguities the new pivot's terms: drop those.
                    finite = takeFromNEQ(e, w.rows, x0, P0, true);
                }
            }
        }

        // Cycle slips: the slipped satellites' states restart from this epoch's NEQ solution.
        if (csd != nullptr) {
            int prns[kPRNs];
            const int ns = csd->check(prns);
            w.slipped.assign(prns, prns + ns);
            if (contains(w.slipped, pivotPRN)) {
                writeLine("PositionEstimator::prepare::Pivot PRN Cycle Slip Occured");
                // Every single difference holds the pivot's slip: the receiver phase terms, every
                // ambiguity and the slipped satellites' ionosphere restart.
                w.rows.clear();
                for (int i = 0; i < cur.size(0); ++i) {
                    const int t = cur(i, 1);
                    if (t == kTypeL1Term || t == kTypeL2Term || t == kTypeN1 || t == kTypeN2 ||
                        (t == kTypeIono && contains(w.slipped, cur(i, 3))))
                        w.rows.push_back(i);
                }
                finite = takeFromNEQ(e, w.rows, x0, P0, false) && finite;
            } else {
                for (int s : w.slipped) {
                    w.rows.clear();
                    for (int i = 0; i < cur.size(0); ++i)
                        if (cur(i, 3) == s) w.rows.push_back(i);
                    finite = takeFromNEQ(e, w.rows, x0, P0, false) && finite;
                }
            }
        }
        return finite;
    }

  private:
    static bool allFinite(const ndarray<double>& a) {
        return std::all_of(a.m_array, a.m_array + a.size(), [](double v) { return std::isfinite(v); });
    }

    static void notFixed(E& e) {
        const int N = e.m_resultZD ? e.m_resultZD->stateVectorDescription.size(0) : 0;
        double* f = e.m_fixedSolution.reset(N, 1, true);  // one column of quiet NaN
        std::fill(f, f + N, estimator_detail::kNaN);
        e.m_fixedSolution.m_transposed = false;
        e.m_fixType = 0;
        if constexpr (requires(E & x) { x.m_ratio; }) e.m_ratio = E::kRatioNotFixed();
    }

    // The rows to resolve into m_afloat and m_Qafloat (w.selected empty: the trailing block);
    // false when the description holds no ambiguity.
    static bool selectAmbiguities(E& e) {
        using namespace estimator_detail;
        EstimatorScratch& w = e.m_work;
        const ndarray<int>& D = e.m_resultZD->stateVectorDescription;
        const KalmanFilter& kf = e.m_kalmanFilter;
        const int N = D.size(0);
        int r0 = -1;
        for (int i = 0; i < N && r0 < 0; ++i)
            if (D(i, 1) == kTypeN1 || D(i, 1) == kTypeN2) r0 = i;
        w.selected.clear();
        // Without an ambiguity state nothing is resolved: the other states are no integers.
        if (r0 < 0) return false;
        e.selectAmbiguityRows(r0, w.selected);
        const int k = static_cast<int>(w.selected.size());
        if (k > 0) {
            double* a = e.m_afloat.reset(k, 1, true);
            double* Q = e.m_Qafloat.reset(k, k, true);
            e.m_afloat.m_transposed = e.m_Qafloat.m_transposed = false;
            for (int i = 0; i < k; ++i) {
                a[i] = kf.m_state[w.selected[i]];
                for (int j = 0; j < k; ++j) Q[i * k + j] = kf.m_covariance(w.selected[i], w.selected[j]);
            }
        } else {
            const int nA = N - r0;
            double* a = e.m_afloat.reset(nA, 1, true);
            double* Q = e.m_Qafloat.reset(nA, nA, true);
            e.m_afloat.m_transposed = e.m_Qafloat.m_transposed = false;
            for (int i = 0; i < nA; ++i) {
                a[i] = kf.m_state[r0 + i];
                for (int j = 0; j < nA; ++j) Q[i * nA + j] = kf.m_covariance(r0 + i, r0 + j);
            }
        }
        return true;
    }

    // Initial values from the NEQ solution for the given rows; false when one is not finite.
    static bool takeFromNEQ(E& e, const std::vector<int>& rows, ndarray<double>& x0, ndarray<double>& P0,
                            bool decouple) {
        const ndarray<double>& x = e.m_resultNEQ->x;
        const ndarray<double>& Q = e.m_resultNEQ->Q;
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

    static void newRows(EstimatorScratch& w) {
        w.rows.clear();
        for (int i = 0; i < w.isNew.size(); ++i)
            if (w.isNew[i]) w.rows.push_back(i);
    }

    static bool startFromNEQ(E& e, ndarray<double>& x0, ndarray<double>& P0) {
        const ndarray<double>& x = e.m_resultNEQ->x;
        const ndarray<double>& Q = e.m_resultNEQ->Q;
        x0.reset(x);
        P0.reset(Q);
        for (int i = 0; i < P0.size(); ++i) P0.m_array[i] *= 4.0;
        e.m_initialised = true;
        for (int i = 0; i < x0.size(); ++i)
            if (!std::isfinite(x0.m_array[i])) return false;
        for (int i = 0; i < P0.size(); ++i)
            if (!std::isfinite(P0.m_array[i])) return false;
        return true;
    }

    // The new pivot was not observed in the previous epoch: no transfer exists, start again.
    static bool startAgain(E& e, ndarray<double>& x0, ndarray<double>& P0) {
        estimator_detail::writeLine("Current Pivot Satellite is not observed at previous epoch");
        e.m_initialised = false;
        return startFromNEQ(e, x0, P0);
    }
};

}  // namespace pnt::v2
