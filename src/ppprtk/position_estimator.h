// The PPP-RTK position estimator: carries the previous epoch's prediction over to this epoch's state
// layout, runs one Kalman step, resolves the mature ambiguities with LAMBDA and conditions the float
// solution on the fixed integers.
#pragma once

#include <vector>

#include "engine/cycle_slip_detector.h"
#include "engine/spp_solver.h"
#include "numeric/ndarray.h"
#include "ppprtk/estimator_skeleton.h"
#include "ppprtk/kalman_filter.h"
#include "ppprtk/lambda.h"
#include "ppprtk/neq_solver.h"
#include "ppprtk/state_transfer.h"
#include "ppprtk/zero_differencer.h"

namespace pnt::v2 {

// y = S x with sign matrix S (true or positive adds, negative subtracts, zero skips); y keeps its size.
void mmvsign(ndarray<bool>& S, ndarray<double>& x, ndarray<double>& y);
void mmvsign(ndarray<int>& S, ndarray<double>& x, ndarray<double>& y);
// Q = S P S' with sign matrix S (not transposed, not empty); Q keeps its size.
void quadsign(ndarray<bool>& S, ndarray<double>& P, ndarray<double>& Q);
void quadsign(ndarray<int>& S, ndarray<double>& P, ndarray<double>& Q);

class PositionEstimator : public EstimatorTransfers<PositionEstimator> {
  public:
    struct options_t {
        KalmanFilter::_system_params tau;    // s, correlation time per state group (infinity: random walk)
        KalmanFilter::_system_params sigma;  // process-noise sigma per step, in the state's unit
    };

    options_t m_options;
    const CycleSlipDetector* m_cycleSlipDetector = nullptr;  // slip flags (not owned, may be null)
    const PNTSPPSolver::results_t* m_resultSPP = nullptr;    // geometry; only elevation is read (not owned)
    const NEQSolver::results_t* m_resultNEQ = nullptr;       // this epoch's NEQ solution (not owned)
    const ZeroDifferencer::results_t* m_resultZD = nullptr;  // this epoch's model (not owned)
    // The estimator's solution, read by the solver through a pointer to its first field.
    const KalmanFilter* m_resultKF = nullptr;  // the owned filter's output (m_state is the float solution)
    ndarray<double> m_fixedSolution;           // 1 x N fixed solution; N x 1 quiet NaNs when not fixed
    int m_fixType = 0;                         // 0 float, 1 ratio-tested search, 2 partial fixing
    double m_ratio = kRatioNotFixed();         // second-best over best squared norm; NaN when not fixed
    KalmanFilter m_kalmanFilter;
    Lambda m_lambda;
    ndarray<double> m_afloat;                   // float ambiguities handed to LAMBDA; then minus the integers
    ndarray<double> m_Qafloat;                  // their covariance; then the cross-covariance
    ndarray<int> m_prevStateVectorDescription;  // description of the previous epoch
    int m_prevPivotPRN = 0;                     // pivot PRN of the previous epoch (-1 after a reset)
    bool m_initialised = false;                 // false until the first prepare

    // The NaN pattern of an unfixed ratio (0x7FF4000000000000).
    static double kRatioNotFixed();

    // Default options (see options_t) and the filter configured with them.
    void init();
    void configure(const options_t& options);
    void configure(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                   const PNTSPPSolver::results_t* spp, const CycleSlipDetector* csd);
    // One epoch. False when the filter's update or the NEQ solution it needed failed; the estimator
    // then starts again from the next epoch's NEQ solution.
    bool process(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                 const PNTSPPSolver::results_t* spp, int pivotPRN, const CycleSlipDetector* csd, double dt);
    bool process(int pivotPRN, double dt);
    // A-priori state and covariance of this epoch. False when a value it needed from the NEQ solution
    // is not finite, or when the new pivot was not observed in the previous epoch (re-initialised).
    bool prepare(int pivotPRN, ndarray<double>& x0, ndarray<double>& P0, const CycleSlipDetector* csd);
    void calculateFixedSolution(const Lambda::results_t* results);
    void calculateFixedSolution(const Lambda::results_t* results, const std::vector<int>& selected);

    // Pivot change by state identity.
    template <typename T>
    void calculatePTMESTv2(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2) {
        pnt::v2::calculatePTMESTv2(m_resultZD->stateVectorDescription, m_prevStateVectorDescription,
                                   m_prevPivotPRN, ptm, newPivotPRN, coefL1, coefL2, nullptr, nullptr);
    }
    template <typename T>
    void calculatePTMESTv2(ndarray<T>& ptm, int newPivotPRN, T coefL1, T coefL2,
                           const ndarray<bool>& prevMask, const ndarray<bool>& curMask) {
        pnt::v2::calculatePTMESTv2(m_resultZD->stateVectorDescription, m_prevStateVectorDescription,
                                   m_prevPivotPRN, ptm, newPivotPRN, coefL1, coefL2, &prevMask, &curMask);
    }

  private:
    friend class EstimatorSkeleton<PositionEstimator>;
    EstimatorScratch m_work;

    // The estimator's own steps of the shared epoch: the pivot transfer by state identity, and the
    // ambiguities of satellites locked long enough and high enough.
    bool pivotTransferMatrix(ndarray<int>& T, int pivotPRN, PivotChange change, ndarray<bool>* keepPrev,
                             ndarray<bool>* keepCur, bool satellitesCame);
    void selectAmbiguityRows(int r0, std::vector<int>& selected) const;
};

}  // namespace pnt::v2
