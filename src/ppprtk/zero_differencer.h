// Undifferenced observation model of one receiver epoch (code, phase and ionosphere rows, the
// design matrix, weights and the description of every state), the pivot choice and the dilution of
// precision; and the pick of the two highest satellites of a geometry result.
#pragma once

#include <cmath>

#include "engine/blobs.h"
#include "engine/spp_solver.h"
#include "gnss/broadcast_orbit.h"
#include "gnss/gnssdef.h"
#include "gnss/satellite_states.h"
#include "numeric/ndarray.h"

namespace pnt::v2 {

// State type codes of the estimator's state vector (column 1 of the state-vector description).
inline constexpr int kStatePosX = 30;         // receiver ECEF X, m
inline constexpr int kStatePosY = 31;         // receiver ECEF Y, m
inline constexpr int kStatePosZ = 32;         // receiver ECEF Z, m
inline constexpr int kStateClock = 10;        // receiver clock, m
inline constexpr int kStateCodeBiasP2 = 11;   // P2 code bias, m
inline constexpr int kStatePhaseL1 = 13;      // receiver L1 phase term, L1 cycles
inline constexpr int kStatePhaseL2 = 14;      // receiver L2 phase term, L2 cycles
inline constexpr int kStateIono = 16;         // slant ionospheric delay of one satellite, L1 m
inline constexpr int kStateAmbiguityN1 = 17;  // N1 of a non-pivot satellite, L1 cycles
inline constexpr int kStateAmbiguityN2 = 18;  // N2 of a non-pivot satellite, L2 cycles

// Elevation in (-90, 90] degrees from either convention of the geometry (a negative angle may be
// stored plus 360).
inline double normalisedElevation(double degrees) { return degrees > 180.0 ? degrees - 360.0 : degrees; }

// Settings of the zero-differencer, with the values it starts from.
struct ZeroDifferencerConfig {
    double lambda1 = broadcast::kC / kFreqL1;                        // m, GPS L1 wavelength
    double lambda2 = broadcast::kC / kFreqL2;                        // m, GPS L2 wavelength
    double ionoFactor1 = 1.0;                                        // L1 delay per metre of L1 slant delay
    double ionoFactor2 = (kFreqL1 / kFreqL2) * (kFreqL1 / kFreqL2);  // L2 delay per metre of L1 slant delay
    double elevationMask = 10.0;                                     // deg, kept strictly above it
    double sigmaCode = 0.3;                                          // m, code observation
    double sigmaPhase = 0.003;                                       // m, phase observation
    double sigmaIono = 0.1;           // m, ionosphere pseudo-observation at zenith
    int weightMode = 1;               // 0 equal, 1 sin^2, 2 sin^4, 3 code sin^4 phase sin^2
    double pivotMinElevation = 30.0;  // deg, pivot after the first epoch above it
    unsigned int pivotMinLock = 10;   // epochs, pivot's lock count above it
};

class ZeroDifferencer {
  public:
    // The model of one epoch. n = satellites kept; rows in five blocks of n (C1, P2, L1, L2,
    // ionosphere), states: X, Y, Z, clock, P2 bias, L1 and L2 phase terms, n ionosphere states,
    // then N1 and N2 of the n-1 non-pivot satellites.
    struct results_t {
        ndarray<double> H;                    // 5n x (3n+5) design matrix
        ndarray<double> Z;                    // 5n x 1, m, observed minus modelled
        ndarray<double> W;                    // 1 x 5n, weights, 1/m^2
        ndarray<double> R;                    // 1 x 5n, variances, m^2 (1/W; infinite for zero weight)
        ndarray<int> stateVectorDescription;  // (3n+5) x 6: index, type, 0, PRN, position in list, 0
        int invariantStateIndex[7] = {0, 1, 2, 3, 4, 5, 6};  // states of types 30, 31, 32, 10, 11, 13, 14
        ndarray<int> ionoStateIndex;          // 1 x n, state of satellite s's ionosphere (7 + s)
        ndarray<int> ambiguityStateIndex;     // 1 x 2(n-1), states of N1, then of N2
        unsigned int lockCount[MAXGPS] = {};  // epochs in a row the PRN was kept, by PRN-1; 0 = not kept
        int nsv = 0;                          // n of the model above
        double pdop = 0, tdop = 0, gdop = 0, hdop = 0, vdop = 0;  // dilution of precision (calculateDOP)
    };

    double m_lambda1 = ZeroDifferencerConfig{}.lambda1;              // m
    double m_lambda2 = ZeroDifferencerConfig{}.lambda2;              // m
    double m_ionoFactor1 = ZeroDifferencerConfig{}.ionoFactor1;      // factor on the L1 slant delay for C1/L1
    double m_ionoFactor2 = ZeroDifferencerConfig{}.ionoFactor2;      // factor on the L1 slant delay for P2/L2
    double m_elevationMask = ZeroDifferencerConfig{}.elevationMask;  // deg
    double m_sigmaCode = ZeroDifferencerConfig{}.sigmaCode;          // m
    double m_sigmaPhase = ZeroDifferencerConfig{}.sigmaPhase;        // m
    double m_sigmaIono = ZeroDifferencerConfig{}.sigmaIono;          // m
    int m_weightMode = ZeroDifferencerConfig{}.weightMode;           // 0..3
    double m_pivotMinElevation = ZeroDifferencerConfig{}.pivotMinElevation;  // deg
    unsigned int m_pivotMinLock = ZeroDifferencerConfig{}.pivotMinLock;      // epochs
    ndarray<double> m_augmentedH;               // optional second design matrix; empty = no rank check
    double m_epochSeconds = 0;                  // s, continuous GPS seconds of the epoch
    const pnt::_gps_blob* m_gpsBlob = nullptr;  // epoch observations, not owned
    const pnt::_ssr_blob* m_ssrBlob = nullptr;  // SSR corrections at the receiver, not owned
    const PNTSPPSolver::results_t* m_sppResults = nullptr;  // geometry and model terms, not owned
    int m_nsv = 0;                                          // satellites kept this epoch
    int m_prns[MAXGPS] = {};                                // kept PRNs, ascending; 0 beyond m_nsv
    results_t m_results;                                    // the model

    // Takes the settings; a weight mode outside 0..3 or a wavelength, ionosphere factor or sigma
    // that is not finite and positive is refused with one line on standard error and the previous
    // value stays. False when something was refused.
    bool configure(const ZeroDifferencerConfig& config);

    // One epoch from a receiver blob (phases in metres), the SSR blob and the geometry result.
    int process(const pnt::_gps_blob* gps, const pnt::_ssr_blob* ssr, const PNTSPPSolver::results_t* spp);
    // One epoch from per-PRN arrays (index PRN-1; prns lists nsv PRNs); m_ssrBlob and m_sppResults
    // must be set. Returns the pivot PRN (1..32), or a value below 1 when no pivot was chosen.
    int process(int nsv, const int* prns, const double* C1, const double* P2, const double* L1,
                const double* L2, const double* radial);

    // Stages of process.
    void screenObservations(int nsv, const int* prns, const double* C1, const double* P2, const double* L1,
                            const double* L2, const double* radial);
    int selectPivotPRN();
    void applySSRCorrection(double* Z);
    void calculateH(int pivotPRN);
    void calculateC(int pivotIndex, ndarray<double>& C, int* list);
    void calculateWeights(double* W, int mode);
    void calculateIonoConstraints();

    // The five DOPs of the current model: PDOP, TDOP, GDOP from the unweighted C1 rows, HDOP and
    // VDOP from the weighted ones, rotated to east, north, up at the geometry's position.
    void calculateDOP();

  private:
    void formObservations();  // Z before the SSR terms

    ndarray<double> m_C;      // n x (n-1) selection of the non-pivot satellites
    int m_list[MAXGPS] = {};  // positions of the non-pivot satellites
};

// The two highest satellites of a geometry result: the first three ints in the legacy record's order.
class PivotManager {
  public:
    int m_reserved = 0;    // read by nothing
    int m_highestPRN = 0;  // PRN of the highest satellite, 0 = none
    int m_secondPRN = 0;   // PRN of the second highest, 0 = none

    void process(const PNTSPPSolver::results_t* spp);
};

// The two highest PRNs of a geometry result (elevations normalised); PRNs outside 1..32 are
// skipped with one line on standard error. Shared with the legacy engine.
void pickTwoHighest(const PNTSPPSolver::results_t& spp, int& highest, int& second);
void pickTwoHighest(int nsv, const int* prn, const double* elevation, int& highest, int& second);

// Stages shared by both revisions' zero-differencers. Arrays named by PRN are indexed PRN-1.

// Keeps, in ascending order, the PRNs of prns (1..32) whose four observations, elevation (strictly
// above mask) and radial correction are present and whose model terms are finite (termsFinite).
// Returns how many were kept.
int screenSatellites(int nsv, const int* prns, const double* C1, const double* P2, const double* L1,
                     const double* L2, const double* radial, const double* elevation, double mask,
                     const bool* termsFinite, int* kept);
// The automatic pivot: advances the lock counts over the kept PRNs (zero for the others); on the
// first epoch (all counts were 0) the highest satellite, else the highest above minElevation with a
// count above minLock; 0 (first epoch) or -1 with one line on standard error when none qualifies.
int pivotByLockCount(unsigned int* lock, const int* prns, int n, const double* elevation, double minElevation,
                     unsigned int minLock);
// n x (n-1) selection of the non-pivot satellites and their positions (identity n x n without pivot).
void selectNonPivot(int n, int pivotIndex, ndarray<double>& C, int* list);
// Code weights in W[0, 2n), phase weights in W[2n, 4n) by the weight mode.
void zeroDifferenceWeights(int n, const int* prns, const double* elevation, double sigmaCode,
                           double sigmaPhase, int mode, double* W);
// Adds the SSR terms of the n kept satellites to the first four blocks of n rows of Z (L1 and L2
// code, L1 and L2 phase): satellite clock minus the orbit correction along the line of sight,
// the phase biases in metres, the slant ionosphere with its factors and signs; with wetDelay also
// the mapped zenith wet delay. Results is the geometry's record (los in radial/along/cross, mfw).
template <typename Results>
void addSSRTerms(double* Z, int n, const int* prns, const Results& g, const pnt::_ssr_blob& r, double lambda1,
                 double lambda2, double ionoFactor1, double ionoFactor2, bool wetDelay) {
    for (int s = 0; s < n; ++s) {
        const int k = prns[s] - 1;
        const double o =
            g.losRAC[k][0] * r.radial[k] + g.losRAC[k][1] * r.along[k] + g.losRAC[k][2] * r.cross[k];
        for (int b = 0; b < 4; ++b) Z[b * n + s] += r.satclk[k] - o;
        Z[2 * n + s] += r.phaseL1[k] * lambda1;
        Z[3 * n + s] += r.phaseL2[k] * lambda2;
        const double I = r.iono[k];
        Z[s] -= ionoFactor1 * I;
        Z[n + s] -= ionoFactor2 * I;
        Z[2 * n + s] += ionoFactor1 * I;
        Z[3 * n + s] += ionoFactor2 * I;
        if (wetDelay) {
            const double wet = g.mfw[k] * r.trop;
            for (int b = 0; b < 4; ++b) Z[b * n + s] -= wet;
        }
    }
}
// Description (ns x 6) with the seven receiver states, and the receiver columns of the first four
// blocks of n rows of H (position from los, clock, P2 bias, L1 and L2 terms).
void describeReceiverStates(int ns, ndarray<int>& D, int* invariantStateIndex);
void fillReceiverColumns(int n, const int* prns, const double (*los)[3], double lambda1, double lambda2,
                         ndarray<double>& H);
// N1 states from first, then N2, of the non-pivot satellites (C, list from selectNonPivot).
void describeAmbiguities(int n, int first, const int* prns, const ndarray<double>& C, const int* list,
                         double lambda1, double lambda2, ndarray<int>& D, ndarray<double>& H,
                         ndarray<int>& ambiguityStateIndex);
// The rank check of an optional augmented design matrix (nothing for an empty one).
void checkAugmentedRank(const ndarray<double>& A);
// Settings of either revision's zero-differencer (same member names); see ZeroDifferencer::configure.
bool refuseSetting(const char* name, double value, const char* rule);
template <typename ZD>
bool configureZeroDifferencer(ZD& zd, const ZeroDifferencerConfig& c) {
    bool ok = true;
    auto take = [&ok](double& member, double value, const char* name, bool positive) {
        if (std::isfinite(value) && (!positive || value > 0.0))
            member = value;
        else
            ok = refuseSetting(name, value, positive ? "must be finite and positive" : "must be finite");
    };
    take(zd.m_lambda1, c.lambda1, "lambda1", true);
    take(zd.m_lambda2, c.lambda2, "lambda2", true);
    take(zd.m_ionoFactor1, c.ionoFactor1, "ionoFactor1", true);
    take(zd.m_ionoFactor2, c.ionoFactor2, "ionoFactor2", true);
    take(zd.m_elevationMask, c.elevationMask, "elevationMask", false);
    take(zd.m_sigmaCode, c.sigmaCode, "sigmaCode", true);
    take(zd.m_sigmaPhase, c.sigmaPhase, "sigmaPhase", true);
    take(zd.m_sigmaIono, c.sigmaIono, "sigmaIono", true);
    if (c.weightMode >= 0 && c.weightMode <= 3)
        zd.m_weightMode = c.weightMode;
    else
        ok = refuseSetting("weightMode", c.weightMode, "must be 0 to 3");
    take(zd.m_pivotMinElevation, c.pivotMinElevation, "pivotMinElevation", false);
    zd.m_pivotMinLock = c.pivotMinLock;
    return ok;
}

}  // namespace pnt::v2
