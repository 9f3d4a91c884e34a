// The legacy engine's undifferenced code and phase model: the gap rule of the lock counts, the
// hinted pivot, observed minus modelled without ionosphere states, the design matrix and weights.
#include "legacy/zero_differencer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>
#include <sstream>

#include "gnss/gtime.h"
#include "numeric/assertion.h"

namespace pnt::v1 {

namespace {

// Longest time (s) between epochs over which the lock counts carry on.
constexpr double kMaxEpochGap = 60.0;

}  // namespace

// Builds one epoch's observed-minus-modelled vector, design matrix, weights and variances, handing
// most stages to pnt::v2 functions and holding the state they share. The blob overload of process
// stores the record pointers and the epoch time, then passes the per-PRN arrays to the array
// overload, which screens, picks a pivot and then builds the model. Screening comes first because
// it fills m_prns and m_nsv, which the later stages use to size and index their rows. Lock counts
// and m_epochSeconds carry over between epochs. A pivot below 1 ends the epoch before m_results is
// touched, so the previous model is still in it.
void PivotManager::process(PNTSPPSolver::results_t* spp) {
    pnt::v2::pickTwoHighest(spp->nsv, spp->prn, spp->elevation, m_highestPRN, m_secondPRN);
}

bool ZeroDifferencer::configure(const ZeroDifferencerConfig& c) {
    return pnt::v2::configureZeroDifferencer(*this, c);
}

// Both blobs and the geometry result must be non-null, and their pointers stay in the members
// after the call. Without a pivot record both hints are 0, which selects the automatic pivot. With
// one, the returned value overwrites m_highestPRN even when it is -1; unless the record is
// refilled, the next call then sees no valid pair of hints and also chooses automatically.
int ZeroDifferencer::process(pnt::_gps_blob* gps, pnt::_ssr_blob* ssr, PNTSPPSolver::results_t* spp,
                             PivotManager::results_t* pm) {
    m_gpsBlob = gps;
    m_ssrBlob = ssr;
    const double t = gpstime2seconds(static_cast<int>(gps->week), gps->tow);
    // The comparison is strict: after an epoch at 1000 s, one at 1060 s keeps the counts and one
    // at 1061 s clears them. On the first epoch m_epochSeconds is 0, so the counts are cleared
    // without a message.
    if (t > m_epochSeconds + kMaxEpochGap) {
        std::fill(std::begin(m_lockCount), std::end(m_lockCount), 0u);
        if (m_epochSeconds > 0) {
            std::ostringstream line;
            line << "ZeroDifferencer::process :: too large difference in the time (" << t - m_epochSeconds
                 << ")\n";
            std::cout << line.str() << std::flush;
        }
    }
    m_sppResults = spp;
    // Stored after the gap test, which needs the previous epoch's time for both the comparison and
    // the message.
    m_epochSeconds = t;
    if (pm == nullptr)
        return process(gps->nsv, gps->PRN_SV, gps->PRangeC1, gps->PRangeP2, gps->CPL1, gps->CPL2, ssr->radial,
                       0, 0, 0);
    const int pivot = process(gps->nsv, gps->PRN_SV, gps->PRangeC1, gps->PRangeP2, gps->CPL1, gps->CPL2,
                              ssr->radial, pm->m_reserved, pm->m_highestPRN, pm->m_secondPRN);
    pm->m_highestPRN = pivot;
    return pivot;
}

int ZeroDifferencer::process(int nsv, int* prns, double* C1, double* P2, double* L1, double* L2,
                             double* radial, int, int preferred, int fallback) {
    GNSS_ASSERT(m_ssrBlob && m_sppResults, "SSR record and geometry result must be set");
    screenObservations(nsv, prns, C1, P2, L1, L2, radial);
    const int pivot = selectPivotPRN(preferred, fallback);
    // Stops before any result array is resized, so callers must check the returned PRN before
    // reading m_results.
    if (pivot < 1) return pivot;

    const int n = m_nsv;
    const PNTSPPSolver::results_t& g = *m_sppResults;
    m_results.Z.reset(4 * n, 1);
    double* Z = m_results.Z.m_array;
    for (int s = 0; s < n; ++s) {
        // Inputs are indexed by PRN-1 but rows by position in m_prns. With n = 8, the satellite at
        // position 2 fills rows 2, 10, 18 and 26.
        const int k = m_prns[s] - 1;
        // One modelled range serves all four observables, in metres. The satellite clock is
        // subtracted because a satellite clock running ahead shortens the measured range.
        const double G = g.range[k] + g.relativisticDelay[k] + g.slantZHD[k] - g.satclk[k] + g.rcvApv[k];
        Z[s] = C1[k] - G;
        Z[n + s] = P2[k] - G;
        Z[2 * n + s] = L1[k] - G;
        Z[3 * n + s] = L2[k] - G;
    }
    // Works on the values already in Z, so it has to follow the loop that fills them.
    applySSRCorrection(Z);
    calculateH(pivot);
    m_results.W.reset(1, 4 * n);
    calculateWeights(m_results.W.m_array, m_weightMode);
    m_results.R.reset(1, 4 * n);
    // Elementwise reciprocal, so a weight of 4 per square metre gives a variance of 0.25 square
    // metres.
    for (int k = 0; k < 4 * n; ++k) m_results.R.m_array[k] = 1.0 / m_results.W.m_array[k];
    pnt::v2::checkAugmentedRank(m_augmentedH);
    return pivot;
}

void ZeroDifferencer::screenObservations(int nsv, int* prns, double* C1, double* P2, double* L1, double* L2,
                                         double* radial) {
    const PNTSPPSolver::results_t& g = *m_sppResults;
    const pnt::_ssr_blob& r = *m_ssrBlob;
    // Flags are worked out for every PRN slot, not just the nsv listed ones, because they are
    // indexed by PRN-1 like the observations. The radial correction is absent from the terms since
    // it goes to the screening as its own array.
    bool finite[MAXGPS];
    for (int k = 0; k < MAXGPS; ++k) {
        // Every other term that enters the satellite's rows of Z or H.
        const double terms[] = {g.range[k],     g.relativisticDelay[k],
                                g.slantZHD[k],  g.satclk[k],
                                g.rcvApv[k],    g.losRAC[k][0],
                                g.losRAC[k][1], g.losRAC[k][2],
                                g.los[k][0],    g.los[k][1],
                                g.los[k][2],    r.along[k],
                                r.cross[k],     r.satclk[k],
                                r.phaseL1[k],   r.phaseL2[k],
                                r.iono[k]};
        finite[k] =
            std::all_of(std::begin(terms), std::end(terms), [](double t) { return std::isfinite(t); });
    }
    m_nsv = pnt::v2::screenSatellites(nsv, prns, C1, P2, L1, L2, radial, g.elevation, m_elevationMask, finite,
                                      m_prns);
}

int ZeroDifferencer::selectPivotPRN(int preferred, int fallback) {
    // Hints count only as a pair. With hints 12 and 5 and kept PRNs 3, 5, 9 the result is 5; with
    // 3 and 9 kept it is -1; with hints 12 and 0 the lock counts decide.
    if (preferred >= 1 && fallback >= 1) {
        const auto kept = [this](int prn) {
            return std::find(m_prns, m_prns + m_nsv, prn) != m_prns + m_nsv;
        };
        if (kept(preferred)) return preferred;
        if (kept(fallback)) return fallback;
        // The model is built around a kept pivot: a fallback that failed screening is no pivot.
        std::cerr << std::string("There is no pivot satellite satisfying pivot requirement\n") << std::flush;
        return -1;
    }
    return pnt::v2::pivotByLockCount(m_lockCount, m_prns, m_nsv, m_sppResults->elevation, m_pivotMinElevation,
                                     m_pivotMinLock);
}

void ZeroDifferencer::applySSRCorrection(double* Z) {
    pnt::v2::addSSRTerms(Z, m_nsv, m_prns, *m_sppResults, *m_ssrBlob, m_lambda1, m_lambda2, m_ionoFactor1,
                         m_ionoFactor2, false);
}

void ZeroDifferencer::calculateH(int pivotPRN) {
    const int n = m_nsv;
    results_t& res = m_results;
    pnt::v2::describeReceiverStates(2 * n + 5, res.stateVectorDescription, res.invariantStateIndex);
    // The 2n+5 columns are seven receiver states plus two ambiguities for each of the n-1
    // non-pivot satellites: n = 8 gives 7 + 14 = 21 columns and 32 rows.
    res.H.reset(4 * n, 2 * n + 5);
    pnt::v2::fillReceiverColumns(n, m_prns, m_sppResults->los, m_lambda1, m_lambda2, res.H);
    // The selection works on positions in m_prns, not PRNs, so the pivot is looked up here.
    int p = -1;
    for (int s = 0; s < n; ++s)
        if (m_prns[s] == pivotPRN) p = s;
    // Must precede the ambiguity stage, which reads both m_C and m_list.
    calculateC(p, m_C, m_list);
    pnt::v2::describeAmbiguities(n, 7, m_prns, m_C, m_list, m_lambda1, m_lambda2, res.stateVectorDescription,
                                 res.H, res.ambiguityStateIndex);
}

void ZeroDifferencer::calculateC(int pivotIndex, ndarray<double>& C, int* list) {
    pnt::v2::selectNonPivot(m_nsv, pivotIndex, C, list);
}

void ZeroDifferencer::calculateWeights(double* W, int mode) {
    pnt::v2::zeroDifferenceWeights(m_nsv, m_prns, m_sppResults->elevation, m_sigmaCode, m_sigmaPhase, mode,
                                   W);
}

}  // namespace pnt::v1
