// One Kalman filter step over the undifferenced model: measurement update of the caller's prior
// (Joseph form), then prediction with a first-order Gauss-Markov process per state type.
#pragma once

#include "numeric/ndarray.h"

namespace pnt::v2 {

class KalmanFilter {
  public:
    // One value per group of state type codes: correlation times (s) or noise sigmas (state unit per step).
    struct _system_params {
        double state0 = 0;         // code 0
        double state1 = 0;         // code 1
        double state2 = 0;         // code 2
        double state4 = 0;         // code 4
        double state5 = 0;         // code 5
        double state6and7 = 0;     // codes 6 and 7
        double receiverClock = 0;  // code 10
        double codeBiasP2 = 0;     // code 11
        double phaseBias = 0;      // codes 13 and 14
        double slantIono = 0;      // code 16
        double ambiguity = 0;      // codes 17 and 18
        double posX = 0;           // code 30
        double posY = 0;           // code 31
        double posZ = 0;           // code 32
    };

    // Inputs of one step; the caller owns everything and the filter only reads it.
    struct inputs_t {
        double dt = 0;                                         // s, step of the prediction
        const ndarray<double>* H = nullptr;                    // m x n design matrix
        const ndarray<double>* R = nullptr;                    // at least m observation variances (flat)
        const ndarray<double>* x = nullptr;                    // n prior state
        const ndarray<double>* P = nullptr;                    // n x n prior covariance
        const ndarray<double>* Z = nullptr;                    // m x 1 observed minus modelled
        const ndarray<int>* stateVectorDescription = nullptr;  // n x 6 (type in column 1)
    };

    static constexpr int kTypeCodes = 40;  // room of the per-type tables

    const inputs_t* m_inputs = nullptr;     // inputs of the current step (not owned)
    ndarray<double> m_state;                // n x 1 after the measurement update
    ndarray<double> m_covariance;           // n x n after the measurement update
    ndarray<double> m_innovation;           // m x 1, Z - H x(prior)
    ndarray<double> m_residual;             // m x 1, Z - H m_state
    ndarray<double> m_predictedState;       // n x 1 for the next step
    ndarray<double> m_predictedCovariance;  // n x n for the next step
    ndarray<double> m_systemTau;            // 40 x 1, s, correlation time per type code (NaN = none)
    ndarray<double> m_systemSigma;          // 40 x 1, noise sigma per type code (NaN = none)
    ndarray<double> m_transition;           // 1 x n, diagonal of the transition
    ndarray<double> m_processNoise;         // 1 x n, diagonal of the process noise
    ndarray<double> m_gain;                 // n x m gain K
    // Work matrices kept from step to step.
    ndarray<double> m_S;      // m x m, H P H' + R (upper triangle)
    ndarray<double> m_cholS;  // m x m, upper Cholesky factor U of S = U'U
    ndarray<double> m_PHt;    // m x n, (P H')'
    ndarray<double> m_IKH;    // n x n, (I - K H)'
    ndarray<double> m_Hx;     // m x 1, H x(prior)
    ndarray<double> m_IKHP;   // n x n, (I - K H) P
    ndarray<double> m_work;   // m x n, K'
    ndarray<int> m_hColumns;  // m x n, columns of the non-zeros of each row of H
    ndarray<int> m_hCount;    // 1 x m, non-zeros of each row of H
    ndarray<int> m_active;    // 1 x m, rows with a finite variance

    // Fills the per-type tables (NaN at codes without a field).
    void configure(const _system_params& tau, const _system_params& sigma);
    // One step: measurement update, transition and noise, prediction. False when the update
    // could not be made (Z shorter than H, or H P H' + R not positive definite): the state and
    // covariance are then the prior and the prediction is made from it.
    bool process(const inputs_t* inputs);

    bool updateMeasurement();
    void generate(ndarray<double>& Phi, ndarray<double>& Q);
    void updateTime(ndarray<double>& Phi, ndarray<double>& Q);

  private:
    void keepPrior();
};

}  // namespace pnt::v2
