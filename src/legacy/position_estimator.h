// The legacy position estimator: the current estimator's epoch on the legacy observation model
// (2n+5 states, no ionosphere), with the pivot transfer by block position and every trailing
// ambiguity handed to LAMBDA.
#pragma once

#include "legacy/cycle_slip_detector.h"
#include "legacy/filters.h"
#include "legacy/zero_differencer.h"
#include "numeric/ndarray.h"
#include "ppprtk/estimator_skeleton.h"
#include "ppprtk/membership.h"
#include "ppprtk/position_estimator.h"
#include "ppprtk/state_transfer.h"

namespace pnt::v1 {

using pnt::v2::ismember;
using pnt::v2::mmvsign;

class PositionEstimator : public pnt::v2::EstimatorTransfers<PositionEstimator> {
  public:
    struct options_t {
        KalmanFilter::_system_params tau;    // s, correlation time per state group (infinity: random walk)
        KalmanFilter::_system_params sigma;  // process-noise sigma per step, in the state's unit
    };

    options_t m_options;
    const NEQSolver::results_t* m_resultNEQ = nullptr;       // this epoch's NEQ solution (not owned)
    const ZeroDifferencer::results_t* m_resultZD = nullptr;  // this epoch's model (not owned)
    // The estimator's solution, read by the solver.
    const KalmanFilter* m_resultKF = nullptr;  // the owned filter's output (m_state is the float solution)
    ndarray<double> m_fixedSolution;  // 1 x N fixed solution in state order; N x 1 quiet NaNs when not fixed
    int m_fixType = 0;                // 0 float, 1 ratio-tested search, 2 partial fixing
    KalmanFilter m_kalmanFilter;
    Lambda m_lambda;
    ndarray<double> m_afloat;                   // float ambiguities handed to LAMBDA; then minus the integers
    ndarray<double> m_Qafloat;                  // their covariance; then the cross-covariance
    ndarray<int> m_prevStateVectorDescription;  // description of the previous epoch
    int m_prevPivotPRN = -1;                    // pivot PRN of the previous epoch (-1: none)
    bool m_initialised = false;                 // false until the first prepare

    // Default options (see options_t) and the filter configured with them.
    void init();
    void configure(const options_t& options);
    // One epoch on the legacy zero-differencer's model and its NEQ solution, with the pivot that
    // the zero-differencer returned; csd may be null. False when the filter's update or a NEQ value
    // it needed failed; the estimator then starts again from the next epoch's NEQ solution.
    bool process(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq, int pivotPRN,
                 const CycleSlipDetector* csd, double dt);
    // A-priori state and covariance of this epoch (false as above). A new pivot without previous
    // ambiguities starts the estimator again from the NEQ solution.
    bool prepare(int pivotPRN, ndarray<double>& x0, ndarray<double>& P0, const CycleSlipDetector* csd);
    // The fixed solution of the trailing ambiguities m_afloat (state order).
    void calculateFixedSolution(const Lambda::results_t* results);

  private:
    friend class pnt::v2::EstimatorSkeleton<PositionEstimator>;
    pnt::v2::EstimatorScratch m_work;

    // The estimator's own steps of the shared epoch: the pivot transfer by block position, which
    // needs the new pivot among the previous (kept) ambiguities, and every trailing ambiguity.
    bool pivotTransferMatrix(ndarray<int>& T, int pivotPRN, pnt::v2::PivotChange change,
                             ndarray<bool>* keepPrev, ndarray<bool>* keepCur, bool satellitesCame);
    void selectAmbiguityRows(int r0, std::vector<int>& selected) const;
};

}  // namespace pnt::v1
