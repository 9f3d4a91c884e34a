// The legacy engine's undifferenced code and phase model of one receiver epoch (no ionosphere
// states), its pivot choice from hints or lock counts, and the pick of the two highest satellites;
// built on the current zero-differencer's stages.
#pragma once

#include "engine/blobs.h"
#include "legacy/spp_solver.h"
#include "numeric/ndarray.h"
#include "ppprtk/zero_differencer.h"

namespace pnt::v1 {

using pnt::v2::ZeroDifferencerConfig;

// The three ints of the pivot manager's record.
struct PivotManagerResults {
    int m_reserved = 0;    // read by nothing
    int m_highestPRN = 0;  // PRN of the highest satellite (the zero-differencer stores its pivot), 0 = none
    int m_secondPRN = 0;   // PRN of the second highest, 0 = none
};

// The two highest satellites of a legacy geometry result; the object is its own record.
class PivotManager : public PivotManagerResults {
  public:
    using results_t = PivotManagerResults;

    // PRNs outside 1..32 are skipped with one line on standard error.
    void process(PNTSPPSolver::results_t* spp);
};

class ZeroDifferencer {
  public:
    // The model of one epoch. n = satellites kept; rows in four blocks of n (C1, P2, L1, L2);
    // states: X, Y, Z, clock, P2 bias, L1 and L2 phase terms, then N1 and N2 of the n-1
    // non-pivot satellites.
    struct results_t {
        ndarray<double> H;                    // 4n x (2n+5) design matrix
        ndarray<double> Z;                    // 4n x 1, m, observed minus modelled
        ndarray<double> W;                    // 1 x 4n, weights, 1/m^2
        ndarray<double> R;                    // 1 x 4n, variances, m^2 (1/W)
        ndarray<int> stateVectorDescription;  // (2n+5) x 6: index, type, 0, PRN, position in list, 0
        int invariantStateIndex[7] = {0, 1, 2, 3, 4, 5, 6};  // states of types 30, 31, 32, 10, 11, 13, 14
        ndarray<int> ambiguityStateIndex;                    // 1 x 2(n-1), states of N1 (from 7), then of N2
    };

    double m_lambda1 = ZeroDifferencerConfig{}.lambda1;              // m
    double m_lambda2 = ZeroDifferencerConfig{}.lambda2;              // m
    double m_ionoFactor1 = ZeroDifferencerConfig{}.ionoFactor1;      // factor on the L1 slant delay for C1/L1
    double m_ionoFactor2 = ZeroDifferencerConfig{}.ionoFactor2;      // factor on the L1 slant delay for P2/L2
    double m_elevationMask = ZeroDifferencerConfig{}.elevationMask;  // deg
    double m_sigmaCode = ZeroDifferencerConfig{}.sigmaCode;          // m
    double m_sigmaPhase = ZeroDifferencerConfig{}.sigmaPhase;        // m
    double m_sigmaIono = ZeroDifferencerConfig{}.sigmaIono;          // m, not used (no ionosphere rows)
    int m_weightMode = ZeroDifferencerConfig{}.weightMode;           // 0..3
    double m_pivotMinElevation = ZeroDifferencerConfig{}.pivotMinElevation;  // deg
    unsigned int m_pivotMinLock = ZeroDifferencerConfig{}.pivotMinLock;      // epochs
    ndarray<double> m_augmentedH;         // optional second design matrix; empty = no rank check
    double m_epochSeconds = 0;            // s, continuous GPS seconds of the previous epoch; 0 = none
    pnt::_gps_blob* m_gpsBlob = nullptr;  // epoch observations, not owned
    pnt::_ssr_blob* m_ssrBlob = nullptr;  // SSR corrections at the receiver, not owned
    PNTSPPSolver::results_t* m_sppResults = nullptr;  // geometry and model terms, not owned
    int m_nsv = 0;                                    // satellites kept this epoch
    int m_prns[MAXGPS] = {};                          // kept PRNs, ascending; 0 beyond m_nsv
    unsigned int m_lockCount[MAXGPS] = {};  // epochs in a row the PRN was kept, by PRN-1; 0 = not kept
    results_t m_results;                    // the model

    // As the current zero-differencer: refused settings keep their value, one line each on
    // standard error; false when something was refused.
    bool configure(const ZeroDifferencerConfig& config);

    // One epoch from a receiver blob (phases in metres), the SSR blob, the geometry result and an
    // optional pivot record (its two PRNs are the hints; its highest PRN receives the result).
    // More than 60 s since the previous epoch restarts the lock counts.
    int process(pnt::_gps_blob* gps, pnt::_ssr_blob* ssr, PNTSPPSolver::results_t* spp,
                PivotManager::results_t* pm);
    // One epoch from per-PRN arrays (index PRN-1); m_ssrBlob and m_sppResults must be set. The
    // first int is not read. Returns the pivot PRN, or a value below 1 when no pivot was chosen
    // (the model is then not built).
    int process(int nsv, int* prns, double* C1, double* P2, double* L1, double* L2, double* radial, int,
                int preferred, int fallback);

    // Pivot: with both hints positive, preferred when it was kept, else fallback when it was kept,
    // else -1 (the lock counts stay); otherwise the automatic choice on m_lockCount.
    int selectPivotPRN(int preferred, int fallback);

    // Stages of process.
    void screenObservations(int nsv, int* prns, double* C1, double* P2, double* L1, double* L2,
                            double* radial);
    void applySSRCorrection(double* Z);
    void calculateH(int pivotPRN);
    void calculateC(int pivotIndex, ndarray<double>& C, int* list);
    void calculateWeights(double* W, int mode);

  private:
    ndarray<double> m_C;      // n x (n-1) selection of the non-pivot satellites
    int m_list[MAXGPS] = {};  // positions of the non-pivot satellites
};

}  // namespace pnt::v1
