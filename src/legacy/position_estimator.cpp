// The legacy position estimator: its defaults, configuration and its own steps of the shared epoch.
#include "legacy/position_estimator.h"

#include <limits>
#include <vector>

namespace pnt::v1 {

namespace {

// Supplies the legacy settings and steps for an epoch whose sequence lives in the shared
// EstimatorSkeleton. process(), prepare() and calculateFixedSolution() hand *this to the skeleton,
// while pivotTransferMatrix() and selectAmbiguityRows() hold this engine's own choices. The
// options, the filter and the pointers to the current results are the shared state.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kTypeN1 = 17;

using Skeleton = pnt::v2::EstimatorSkeleton<PositionEstimator>;

}  // namespace

void PositionEstimator::init() {
    KalmanFilter::_system_params& t = m_options.tau;
    KalmanFilter::_system_params& s = m_options.sigma;
    // Must come first: the assignments below override some of the shared defaults.
    pnt::v2::estimator_detail::setSharedStateDefaults(t, s);
    t.receiverClock = 1;
    s.receiverClock = 10;
    t.codeBiasP2 = 86400;
    s.codeBiasP2 = 1;
    t.phaseBias = 86400;
    s.phaseBias = 1e-6;
    t.slantIono = 1800;
    s.slantIono = 0.05;
    t.ambiguity = 86400;
    s.ambiguity = 0;
    t.posX = t.posY = t.posZ = kInf;
    s.posX = s.posY = s.posZ = 0;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
}

void PositionEstimator::configure(const options_t& options) {
    // Replaces the whole set, so defaults from init() survive only if the caller's options carry
    // them.
    m_options = options;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
    m_resultKF = &m_kalmanFilter;
}

bool PositionEstimator::process(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                int pivotPRN, const CycleSlipDetector* csd, double dt) {
    // Only the pointers are kept, so both results must outlive their use through this estimator.
    m_resultZD = zd;
    m_resultNEQ = neq;
    return Skeleton::process(*this, pivotPRN, csd, dt);
}

bool PositionEstimator::prepare(int pivotPRN, ndarray<double>& x0, ndarray<double>& P0,
                                const CycleSlipDetector* csd) {
    return Skeleton::prepare(*this, pivotPRN, x0, P0, csd);
}

void PositionEstimator::calculateFixedSolution(const Lambda::results_t* results) {
    Skeleton::calculateFixedSolution(*this, results, std::vector<int>{});
}

bool PositionEstimator::pivotTransferMatrix(ndarray<int>& T, int pivotPRN, pnt::v2::PivotChange change,
                                            ndarray<bool>* keepPrev, ndarray<bool>* keepCur,
                                            bool satellitesCame) {
    // The block transfer subtracts the new pivot's previous ambiguities from every other one;
    // without them it would silently take another satellite's.
    const ndarray<int>& prev = m_prevStateVectorDescription;
    // Looks for a previous state row of type 17 (column 1) whose column 3 is the new pivot,
    // skipping rows that keepPrev drops. Without one, T is left untouched and the result is false.
    bool observed = false;
    for (int j = 0; j < prev.size(0) && !observed; ++j)
        observed = (keepPrev == nullptr || (*keepPrev)[j]) && prev(j, 1) == kTypeN1 && prev(j, 3) == pivotPRN;
    if (!observed) return false;
    if (change == pnt::v2::PivotChange::kPreviousPivotStays) {
        // Both keep masks are dereferenced here, so this kind of change needs them non-null; the
        // search above accepts a null keepPrev.
        calculatePTM<int>(T, pivotPRN, 1, 1, *keepPrev, *keepCur, 1);
        if (satellitesCame)
            pnt::v2::estimator_detail::writeLine("PositionEstimator::prepare:: WARN!!! not verified (2)");
    } else {
        calculatePTM<int>(T, pivotPRN, 1, 1, change == pnt::v2::PivotChange::kSameSatellites ? 1 : 2);
    }
    return true;
}

// Adds nothing: the caller's list stays as it was passed.
void PositionEstimator::selectAmbiguityRows(int, std::vector<int>&) const {}

}  // namespace pnt::v1
