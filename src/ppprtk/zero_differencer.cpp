// Undifferenced observation model of one epoch: screening, pivot choice, observed minus modelled,
// design matrix, weights, ionosphere pseudo-observations and DOPs; the two highest satellites.
#include "ppprtk/zero_differencer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "gnss/geodesy.h"
#include "gnss/gtime.h"
#include "numeric/inverse.h"
#include "numeric/spectral.h"

namespace pnt::v2 {

namespace {

constexpr double kDeg2Rad = 3.141592653589793 / 180.0;
// Stored in the DOPs that cannot be computed, so it can't be mistaken for a real value; an epoch
// without satellites gets 0 instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void refusePRN(const char* where, int prn) {
    std::ostringstream line;
    line << where << ": PRN " << prn << " outside 1..32 skipped\n";
    std::cerr << line.str() << std::flush;
}

}  // namespace

// Returns false in every case, so configureZeroDifferencer can report the refusal and clear its
// success flag in one assignment. The member is not touched here; the caller simply skips the
// assignment.
bool refuseSetting(const char* name, double value, const char* rule) {
    std::ostringstream line;
    line << "ZeroDifferencer::configure: " << name << " = " << value << " refused (" << rule
         << "); previous value kept\n";
    std::cerr << line.str() << std::flush;
    return false;
}

bool ZeroDifferencer::configure(const ZeroDifferencerConfig& c) { return configureZeroDifferencer(*this, c); }

// Keeps the three pointers without copying the records. The geometry result must stay valid until
// calculateDOP has run, because that reads the position through m_sppResults.
int ZeroDifferencer::process(const pnt::_gps_blob* gps, const pnt::_ssr_blob* ssr,
                             const PNTSPPSolver::results_t* spp) {
    m_gpsBlob = gps;
    m_ssrBlob = ssr;
    m_sppResults = spp;
    m_epochSeconds = gpstime2seconds(static_cast<int>(gps->week), gps->tow);
    return process(gps->nsv, gps->PRN_SV, gps->PRangeC1, gps->PRangeP2, gps->CPL1, gps->CPL2, ssr->radial);
}

// Screening fixes m_nsv and m_prns, and these give the row and column order for every later stage.
// Call it once per epoch, since choosing the pivot advances the lock counts.
int ZeroDifferencer::process(int nsv, const int* prns, const double* C1, const double* P2, const double* L1,
                             const double* L2, const double* radial) {
    GNSS_ASSERT(m_ssrBlob && m_sppResults, "SSR record and geometry result must be set");
    screenObservations(nsv, prns, C1, P2, L1, L2, radial);
    const int pivot = selectPivotPRN();
    // On this return m_prns, m_nsv and the lock counts already belong to the new epoch, while Z,
    // H, W, R and nsv still hold the last completed model. The caller must test the return value
    // before using the model.
    if (pivot < 1) return pivot;

    const int n = m_nsv;
    m_results.Z.reset(5 * n, 1);
    for (int s = 0; s < n; ++s) {
        const int k = m_prns[s] - 1;
        const PNTSPPSolver::results_t& g = *m_sppResults;
        // Terms common to both frequencies and to code and phase. The receiver clock is absent
        // because it is estimated as state 3.
        const double G = g.range[k] + g.relativisticDelay[k] + g.slantZHD[k] - g.satclk[k] + g.rcvApv[k];
        const double d1 = g.rcvApc1[k] - g.satApc1[k];
        const double d2 = g.rcvApc2[k] - g.satApc2[k];
        const double w = g.windup[k];
        double* Z = m_results.Z.m_array;
        Z[s] = C1[k] - G - d1;
        Z[n + s] = P2[k] - G - d2;
        // Wind-up is in cycles, so the wavelength turns it into metres. It affects the phase rows
        // only.
        Z[2 * n + s] = L1[k] - G - d1 - m_lambda1 * w;
        Z[3 * n + s] = L2[k] - G - d2 - m_lambda2 * w;
    }
    applySSRCorrection(m_results.Z.m_array);
    // Must precede calculateIonoConstraints, which writes into H and reads ionoStateIndex; both
    // are sized here.
    calculateH(pivot);
    m_results.W.reset(1, 5 * n);
    // Fills the first 4n weights only; the last n come from calculateIonoConstraints, so the
    // reciprocals below have to wait for both. With sigmaCode 0.3 and mode 1, a code row at 30
    // degrees gets W = 11.11 * 0.25 = 2.78 and R = 0.36.
    calculateWeights(m_results.W.m_array, m_weightMode);
    calculateIonoConstraints();
    m_results.R.reset(1, 5 * n);
    for (int k = 0; k < 5 * n; ++k) m_results.R.m_array[k] = 1.0 / m_results.W.m_array[k];

    // Only prints a message on a rank defect; the model and the returned pivot stay as they are.
    checkAugmentedRank(m_augmentedH);
    m_results.nsv = n;
    return pivot;
}

void ZeroDifferencer::screenObservations(int nsv, const int* prns, const double* C1, const double* P2,
                                         const double* L1, const double* L2, const double* radial) {
    const PNTSPPSolver::results_t& g = *m_sppResults;
    const pnt::_ssr_blob& r = *m_ssrBlob;
    bool finite[MAXGPS];
    // Flags are built for all 32 slots, tracked or not. The zenith wet delay r.trop is shared, so
    // a non-finite value there clears every flag and no satellite is kept. Radial correction and
    // elevation are missing from the list because screenSatellites tests them itself.
    for (int k = 0; k < MAXGPS; ++k) {
        // Every other term that enters the satellite's rows of Z or H.
        const double terms[] = {g.range[k],     g.relativisticDelay[k],
                                g.slantZHD[k],  g.satclk[k],
                                g.rcvApv[k],    g.rcvApc1[k],
                                g.rcvApc2[k],   g.satApc1[k],
                                g.satApc2[k],   g.windup[k],
                                g.mfw[k],       g.losRAC[k][0],
                                g.losRAC[k][1], g.losRAC[k][2],
                                g.los[k][0],    g.los[k][1],
                                g.los[k][2],    r.along[k],
                                r.cross[k],     r.satclk[k],
                                r.phaseL1[k],   r.phaseL2[k],
                                r.iono[k],      r.trop};
        finite[k] =
            std::all_of(std::begin(terms), std::end(terms), [](double t) { return std::isfinite(t); });
    }
    m_nsv = screenSatellites(nsv, prns, C1, P2, L1, L2, radial, g.elevation, m_elevationMask, finite, m_prns);
}

// The observation arrays are indexed by PRN-1, not by position in prns. A PRN must not be listed
// twice: it would be kept twice, and the cursor in pivotByLockCount would stall on the repeat.
int screenSatellites(int nsv, const int* prns, const double* C1, const double* P2, const double* L1,
                     const double* L2, const double* radial, const double* elevation, double mask,
                     const bool* termsFinite, int* kept) {
    // clang-format off
    GNSS_ASSERT(nsv<=MAXGPS, "32 satellites at most");
    // clang-format on
    int n = 0;
    std::fill(kept, kept + MAXGPS, 0);
    for (int i = 0; i < nsv; ++i) {
        const int prn = prns[i];
        if (prn < 1 || prn > MAXGPS) {
            refusePRN("ZeroDifferencer::screenObservations", prn);
            continue;
        }
        const int k = prn - 1;
        // An infinite value is dropped as a NaN one is.
        if (!(std::isfinite(C1[k]) && std::isfinite(P2[k]) && std::isfinite(L1[k]) && std::isfinite(L2[k])))
            continue;
        const double el = elevation[k];
        // Normalising comes first: a stored 355 means -5 degrees and would otherwise pass a mask
        // of 10. A satellite exactly at the mask is dropped.
        if (!std::isfinite(el) || !(normalisedElevation(el) > mask)) continue;
        if (!std::isfinite(radial[k])) continue;
        if (!termsFinite[k]) continue;
        kept[n++] = prn;
    }
    // pivotByLockCount walks the list with a single cursor and needs ascending PRNs. Sorting also
    // makes the row order independent of the order of the input list.
    std::sort(kept, kept + n);
    return n;
}

int ZeroDifferencer::selectPivotPRN() {
    return pivotByLockCount(m_results.lockCount, m_prns, m_nsv, m_sppResults->elevation, m_pivotMinElevation,
                            m_pivotMinLock);
}

int pivotByLockCount(unsigned int* lock, const int* prns, int n, const double* elevation, double minElevation,
                     unsigned int minLock) {
    // Must be read before the counts advance. An epoch that keeps no satellite sets all counts to
    // 0, so the next one is treated as a first epoch again.
    bool first = true;
    for (int k = 0; k < MAXGPS; ++k)
        if (lock[k] != 0) first = false;
    int cursor = 0;
    for (int prn = 1; prn <= MAXGPS; ++prn) {
        // With kept PRNs 3 and 7, the cursor waits at 3, then at 7; those two counts rise and the
        // other thirty go to 0, so a single missed epoch restarts a satellite's count.
        if (cursor < n && prns[cursor] == prn) {
            ++lock[prn - 1];
            ++cursor;
        } else {
            lock[prn - 1] = 0;
        }
    }
    int best = first ? 0 : -1;
    double bestElevation = -std::numeric_limits<double>::infinity();
    for (int s = 0; s < n; ++s) {
        const int prn = prns[s];
        const double el = normalisedElevation(elevation[prn - 1]);
        // The count already includes this epoch, so with minLock 10 a satellite first qualifies in
        // its 11th consecutive kept epoch.
        if (!first && !(el > minElevation && lock[prn - 1] > minLock)) continue;
        // The strict comparison gives a tie to the lower PRN.
        if (el > bestElevation) {
            bestElevation = el;
            best = prn;
        }
    }
    if (best < 0)
        std::cerr << std::string("There is no pivot satellite satisfying pivot requirement\n") << std::flush;
    return best;
}

// Works in place on the first four blocks, so a second call on the same Z would apply the
// corrections twice. The final true also removes the mapped wet delay.
void ZeroDifferencer::applySSRCorrection(double* Z) {
    pnt::v2::addSSRTerms(Z, m_nsv, m_prns, *m_sppResults, *m_ssrBlob, m_lambda1, m_lambda2, m_ionoFactor1,
                         m_ionoFactor2, true);
}

// pivotPRN must be one of m_prns. Without it selectNonPivot returns n columns instead of n-1, and
// the ambiguities would need 3n+7 states rather than the 3n+5 allotted here.
void ZeroDifferencer::calculateH(int pivotPRN) {
    const int n = m_nsv;
    // 7 receiver states, n ionosphere states and 2(n-1) ambiguities. Eight satellites give 7 + 8 +
    // 14 = 29 states and 40 rows.
    const int ns = 3 * n + 5;
    results_t& res = m_results;
    ndarray<int>& D = res.stateVectorDescription;
    describeReceiverStates(ns, D, res.invariantStateIndex);
    ndarray<double>& H = res.H;
    // Only non-zero coefficients are written from here on, so the model relies on reset leaving
    // zeros.
    H.reset(5 * n, ns);
    fillReceiverColumns(n, m_prns, m_sppResults->los, m_lambda1, m_lambda2, H);
    res.ionoStateIndex.reset(1, n);
    for (int s = 0; s < n; ++s) {
        const int j = 7 + s;
        D(j, 1) = kStateIono;
        D(j, 2) = 0;
        D(j, 3) = m_prns[s];
        D(j, 4) = s;
        // The ionosphere delays the code and advances the phase by the same amount, hence the
        // opposite signs. Z already has the SSR ionosphere removed, so this state is what remains
        // after that correction.
        H(s, j) = m_ionoFactor1;
        H(n + s, j) = m_ionoFactor2;
        H(2 * n + s, j) = -m_ionoFactor1;
        H(3 * n + s, j) = -m_ionoFactor2;
        res.ionoStateIndex[s] = j;
    }
    int p = -1;
    for (int s = 0; s < n; ++s)
        if (m_prns[s] == pivotPRN) p = s;
    calculateC(p, m_C, m_list);
    describeAmbiguities(n, 7 + n, m_prns, m_C, m_list, m_lambda1, m_lambda2, D, H, res.ambiguityStateIndex);
}

void describeReceiverStates(int ns, ndarray<int>& D, int* invariantStateIndex) {
    D.reset(ns, 6, true);
    // Type, PRN and position stay -1 for states from 7 on until calculateH and describeAmbiguities
    // fill them in.
    D.fill(-1);
    for (int j = 0; j < ns; ++j) {
        D(j, 0) = j;
        D(j, 5) = 0;
    }
    const int receiverTypes[7] = {kStatePosX,       kStatePosY,    kStatePosZ,   kStateClock,
                                  kStateCodeBiasP2, kStatePhaseL1, kStatePhaseL2};
    for (int j = 0; j < 7; ++j) {
        D(j, 1) = receiverTypes[j];
        D(j, 2) = D(j, 3) = D(j, 4) = 0;
        invariantStateIndex[j] = j;
    }
}

// H must already be sized and zeroed. Moving the receiver along the line of sight shortens the
// range, hence the minus signs on the position columns.
void fillReceiverColumns(int n, const int* prns, const double (*los)[3], double lambda1, double lambda2,
                         ndarray<double>& H) {
    for (int s = 0; s < n; ++s) {
        const double* l = los[prns[s] - 1];
        for (int b = 0; b < 4; ++b) {
            double* row = H.data(b * n + s, 0);
            row[0] = -l[0];
            row[1] = -l[1];
            row[2] = -l[2];
            row[3] = 1.0;
        }
        // C1 has no bias column, so the clock state is tied to C1 and this state is the P2 offset
        // from it.
        H(n + s, 4) = 1.0;
        // The phase terms are states in cycles, so their coefficients are wavelengths in metres.
        H(2 * n + s, 5) = lambda1;
        H(3 * n + s, 6) = lambda2;
    }
}

// N1 takes c columns from first, N2 the next c. For eight satellites first is 15 and c is 7, so N1
// occupies 15 to 21 and N2 22 to 28, the last of the 29 states.
void describeAmbiguities(int n, int first, const int* prns, const ndarray<double>& C, const int* list,
                         double lambda1, double lambda2, ndarray<int>& D, ndarray<double>& H,
                         ndarray<int>& ambiguityStateIndex) {
    const int c = C.m_n;
    ambiguityStateIndex.reset(1, 2 * c);
    for (int k = 0; k < c; ++k) {
        const int j1 = first + k;
        const int j2 = first + c + k;
        for (int j : {j1, j2}) {
            D(j, 1) = j == j1 ? kStateAmbiguityN1 : kStateAmbiguityN2;
            D(j, 2) = 0;
            D(j, 3) = prns[list[k]];
            D(j, 4) = list[k];
        }
        ambiguityStateIndex[k] = j1;
        ambiguityStateIndex[c + k] = j2;
        for (int s = 0; s < n; ++s) {
            const double cs = C(s, k);
            // Each column of C holds a single 1, so each ambiguity enters one L1 or L2 phase row.
            // The pivot's row gets none.
            if (cs == 0.0) continue;
            H(2 * n + s, j1) = lambda1 * cs;
            H(3 * n + s, j2) = lambda2 * cs;
        }
    }
}

void checkAugmentedRank(const ndarray<double>& A) {
    if (A.empty()) return;
    // Full column rank is required: the rank must equal the number of states.
    if (la::rank(A.data(0, 0), A.m_m, A.m_n) != A.size(1)) {
        std::cout << std::string(
                         "ZeroDifferencer::process: Augmented H matrix rank problem occured... "
                         "estimation process cannot be executed\n")
                  << std::flush;
    }
}

void ZeroDifferencer::calculateC(int pivotIndex, ndarray<double>& C, int* list) {
    selectNonPivot(m_nsv, pivotIndex, C, list);
}

// Leaving out the pivot keeps H solvable: with all n ambiguities, the N1 columns would add up to
// the L1 phase-term column, and likewise for L2. The pivot's ambiguity is thus absorbed by the
// receiver phase terms.
void selectNonPivot(int n, int pivotIndex, ndarray<double>& C, int* list) {
    if (pivotIndex < 0) {
        C.reset(n, n);
        for (int s = 0; s < n; ++s) {
            C(s, s) = 1.0;
            list[s] = s;
        }
        return;
    }
    C.reset(n, n - 1);
    int k = 0;
    for (int s = 0; s < n; ++s) {
        // For n = 4 and pivot index 1, list becomes 0, 2, 3 and the ones land at (0,0), (2,1) and
        // (3,2).
        if (s == pivotIndex) continue;
        list[k] = s;
        C(s, k) = 1.0;
        ++k;
    }
}

void ZeroDifferencer::calculateWeights(double* W, int mode) {
    zeroDifferenceWeights(m_nsv, m_prns, m_sppResults->elevation, m_sigmaCode, m_sigmaPhase, mode, W);
}

void zeroDifferenceWeights(int n, const int* prns, const double* elevation, double sigmaCode,
                           double sigmaPhase, int mode, double* W) {
    const double wc = 1.0 / (sigmaCode * sigmaCode);
    const double wp = 1.0 / (sigmaPhase * sigmaPhase);
    for (int s = 0; s < n; ++s) {
        const double e = normalisedElevation(elevation[prns[s] - 1]) * kDeg2Rad;
        const double s2 = std::sin(e) * std::sin(e);
        double code = 0, phase = 0;
        switch (mode) {
            case 0:
                code = wc;
                phase = wp;
                break;
            case 1:
                code = wc * s2;
                phase = wp * s2;
                break;
            case 2:
                code = wc * s2 * s2;
                phase = wp * s2 * s2;
                break;
            // At 30 degrees s2 is 0.25, so with the default sigmas the code weight is 11.11 *
            // 0.0625 = 0.69 and the phase weight 111111 * 0.25 = 27778.
            case 3:
                code = wc * s2 * s2;
                phase = wp * s2;
                break;
            // An unknown mode leaves zero weights, which process turns into infinite variances;
            // configure does not let such a mode in.
            default:
                break;
        }
        W[s] = W[n + s] = code;
        W[2 * n + s] = W[3 * n + s] = phase;
    }
}

// Ties each remaining slant ionosphere to zero, so sigmaIono says how far the SSR value is
// believed. Needs H and ionoStateIndex from calculateH, and W already sized to 5n.
void ZeroDifferencer::calculateIonoConstraints() {
    const int n = m_nsv;
    results_t& res = m_results;
    const double wi = 1.0 / (m_sigmaIono * m_sigmaIono);
    for (int s = 0; s < n; ++s) {
        const int r = 4 * n + s;
        const double e = normalisedElevation(m_sppResults->elevation[m_prns[s] - 1]) * kDeg2Rad;
        res.Z[r] = 0.0;
        // Applies in every weight mode. The default sigma of 0.1 m gives 100 at zenith and 25 at
        // 30 degrees, which is a sigma of 0.2 m.
        res.W[r] = std::sin(e) * std::sin(e) * wi;
        res.H(r, res.ionoStateIndex[0] + s) = 1.0;
    }
}

// Not called by process; call it after one that returned a pivot. It uses res.nsv, the satellite
// count stored with the finished model.
void ZeroDifferencer::calculateDOP() {
    results_t& res = m_results;
    const int n = res.nsv;
    if (n < 1) {
        res.pdop = res.tdop = res.gdop = res.hdop = res.vdop = 0.0;
        return;
    }
    double N[16] = {}, Nw[16] = {}, Q[16], Qw[16];
    for (int s = 0; s < n; ++s) {
        // Row s is the C1 row, whose first four columns are the negated line of sight and the
        // clock coefficient 1.
        const double* a = res.H.row(s);
        const double w = res.W[s];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                N[i * 4 + j] += a[i] * a[j];
                Nw[i * 4 + j] += a[i] * w * a[j];
            }
    }
    // Fewer than four satellites leave the position and clock undetermined.
    const bool determined = n >= 4;
    if (determined && la::inv(N, 4, Q, 'd')) {
        res.gdop = std::sqrt(Q[0] + Q[5] + Q[10] + Q[15]);
        // The trace of the position block does not change under rotation, so PDOP needs no turn to
        // local axes.
        res.pdop = std::sqrt(Q[0] + Q[5] + Q[10]);
        res.tdop = std::sqrt(Q[15]);
    } else {
        res.gdop = res.pdop = res.tdop = kNaN;
    }
    // A failure here voids only HDOP and VDOP; the three unweighted values set above stay.
    if (!determined || m_sppResults == nullptr || !la::inv(Nw, 4, Qw, 'd')) {
        res.hdop = res.vdop = kNaN;
        return;
    }
    double E[9];
    ecef2enum(m_sppResults->pos, E);
    // C = E B E' with B the position block of Qw.
    double EB[9] = {}, C[9] = {};
    // The stride of 4 picks the 3 x 3 position block out of the 4 x 4 matrix Qw.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) EB[i * 3 + j] += E[i * 3 + k] * Qw[k * 4 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) C[i * 3 + j] += EB[i * 3 + k] * E[j * 3 + k];
    // The weights carry 1/m^2, so HDOP and VDOP come out in metres and scale with sigmaCode. With
    // equal weights and sigma 0.3 they are 0.3 times the unweighted figures.
    res.hdop = std::sqrt(C[0] + C[4]);
    res.vdop = std::sqrt(C[8]);
}

void pickTwoHighest(const PNTSPPSolver::results_t& spp, int& highest, int& second) {
    pickTwoHighest(spp.nsv, spp.prn, spp.elevation, highest, second);
}

void pickTwoHighest(int nsv, const int* prnList, const double* elevation, int& highest, int& second) {
    highest = second = 0;
    // A NaN elevation fails both comparisons below and is never picked; neither is one of exactly
    // -90.
    double first = -90.0, next = -90.0;
    for (int i = 0; i < nsv && i < MAXGPS; ++i) {
        const int prn = prnList[i];
        // Entries below 1 are passed over silently; only those above 32 are reported.
        if (prn < 1) continue;
        if (prn > MAXGPS) {
            refusePRN("PivotManager::process", prn);
            continue;
        }
        const double el = normalisedElevation(elevation[prn - 1]);
        // A new leader pushes the old one down to second. Elevations 40, 70, 55 give 70 and 40
        // after two steps, then 55 replaces 40.
        if (el > first) {
            second = highest;
            next = first;
            highest = prn;
            first = el;
        } else if (el > next) {
            second = prn;
            next = el;
        }
    }
}

// Chooses by elevation alone: no mask, no lock count and no memory of the previous epoch, unlike
// selectPivotPRN.
void PivotManager::process(const PNTSPPSolver::results_t* spp) {
    pickTwoHighest(*spp, m_highestPRN, m_secondPRN);
}

}  // namespace pnt::v2
