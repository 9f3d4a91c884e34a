// The current position estimator: its defaults, configuration, the sign-matrix products and its own
// steps of the shared epoch (pivot transfer by state identity, selection by lock count and elevation).
#include "ppprtk/position_estimator.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

#include "numeric/assertion.h"

namespace pnt::v2 {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMinElevation = 20.0;  // deg, ambiguity selection
constexpr unsigned int kMinLock = 299;  // epochs; a selected satellite has more

using Skeleton = EstimatorSkeleton<PositionEstimator>;

}  // namespace

// A bool matrix can only add or skip; subtracting a component takes the int overload.
void mmvsign(ndarray<bool>& S, ndarray<double>& x, ndarray<double>& y) {
    estimator_detail::signProduct(S, x, y);
}
void mmvsign(ndarray<int>& S, ndarray<double>& x, ndarray<double>& y) {
    estimator_detail::signProduct(S, x, y);
}
void quadsign(ndarray<bool>& S, ndarray<double>& P, ndarray<double>& Q) {
    // The scratch is local, so calls share no state, at the price of an allocation whenever the
    // product needs the space.
    std::vector<double> scratch;
    estimator_detail::signQuadratic(S, P, Q, scratch);
}
void quadsign(ndarray<int>& S, ndarray<double>& P, ndarray<double>& Q) {
    std::vector<double> scratch;
    estimator_detail::signQuadratic(S, P, Q, scratch);
}

double PositionEstimator::kRatioNotFixed() {
    // All exponent bits are set and the mantissa is non-zero, which makes this a NaN. It compares
    // unequal even to itself, so test for it with isnan, not with ==. The bits are given directly
    // because quiet_NaN() has a different pattern.
    return std::bit_cast<double>(std::uint64_t{0x7FF4000000000000ULL});
}

// ------------------------------------------------------------------------- configuration ----

void PositionEstimator::init() {
    // Both names are references into m_options, so the assignments below change the options that
    // are handed to the filter at the end.
    KalmanFilter::_system_params& t = m_options.tau;
    KalmanFilter::_system_params& s = m_options.sigma;
    // This runs first so that the values assigned below win for any field that both set.
    estimator_detail::setSharedStateDefaults(t, s);
    t.receiverClock = t.codeBiasP2 = t.phaseBias = t.slantIono = t.ambiguity = kInf;
    t.posX = t.posY = t.posZ = kInf;
    s.receiverClock = 0.6;
    s.codeBiasP2 = 0.01;
    // Zero noise with an infinite correlation time models the phase biases as constant; the
    // ambiguities get the same pair of settings.
    s.phaseBias = 0;
    s.slantIono = 1;
    s.ambiguity = 0;
    s.posX = s.posY = s.posZ = 1;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
}

void PositionEstimator::configure(const options_t& options) {
    m_options = options;
    m_kalmanFilter.configure(m_options.tau, m_options.sigma);
    // The pointer refers to a member of this same object, so it holds only while the estimator
    // stays at its address. init() does not set it.
    m_resultKF = &m_kalmanFilter;
}

void PositionEstimator::configure(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                  const PNTSPPSolver::results_t* spp, const CycleSlipDetector* csd) {
    // Only the addresses are stored, so the records must outlive every later call that reads them.
    m_resultZD = zd;
    m_resultNEQ = neq;
    m_resultSPP = spp;
    m_cycleSlipDetector = csd;
}

// ---------------------------------------------------------------------------------- epoch ----

bool PositionEstimator::process(int pivotPRN, double dt) {
    // The slip detector is left out of the check because it may be null.
    GNSS_ASSERT(m_resultZD && m_resultNEQ && m_resultSPP, "");
    return process(m_resultZD, m_resultNEQ, m_resultSPP, pivotPRN, m_cycleSlipDetector, dt);
}

bool PositionEstimator::process(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                const PNTSPPSolver::results_t* spp, int pivotPRN,
                                const CycleSlipDetector* csd, double dt) {
    // The inputs are bound before the epoch runs because pivotTransferMatrix and
    // selectAmbiguityRows read them through the members, not through arguments.
    configure(zd, neq, spp, csd);
    return Skeleton::process(*this, pivotPRN, csd, dt);
}

bool PositionEstimator::prepare(int pivotPRN, ndarray<double>& x0, ndarray<double>& P0,
                                const CycleSlipDetector* csd) {
    // Nothing is bound here: a direct caller must have set this epoch's records with configure
    // first.
    return Skeleton::prepare(*this, pivotPRN, x0, P0, csd);
}

void PositionEstimator::calculateFixedSolution(const Lambda::results_t* results) {
    Skeleton::calculateFixedSolution(*this, results, std::vector<int>{});
}

void PositionEstimator::calculateFixedSolution(const Lambda::results_t* results,
                                               const std::vector<int>& selected) {
    Skeleton::calculateFixedSolution(*this, results, selected);
}

// ------------------------------------------------------------------------- own steps ----

bool PositionEstimator::pivotTransferMatrix(ndarray<int>& T, int pivotPRN, PivotChange change,
                                            ndarray<bool>* keepPrev, ndarray<bool>* keepCur, bool) {
    // Only this case dereferences the two masks, so they must be non-null here; for any other
    // pivot change they are ignored.
    if (change == PivotChange::kPreviousPivotStays)
        calculatePTMESTv2<int>(T, pivotPRN, 1, 1, *keepPrev, *keepCur);
    else
        calculatePTMESTv2<int>(T, pivotPRN, 1, 1);
    return true;
}

// Row indices are appended in ascending order and the vector is not cleared, so earlier entries
// stay. A satellite with several ambiguity rows gets each of them tested with the same lock count
// and elevation.
void PositionEstimator::selectAmbiguityRows(int r0, std::vector<int>& selected) const {
    const ndarray<int>& D = m_resultZD->stateVectorDescription;
    for (int i = r0; i < D.size(0); ++i) {
        const int prn = D(i, 3);
        // The PRN indexes the lock and elevation arrays as prn - 1, so a value outside 1..32 must
        // be dropped before they are read.
        if (prn < 1 || prn > 32) continue;
        if (!(m_resultZD->lockCount[prn - 1] > kMinLock)) continue;
        double elevation = m_resultSPP->elevation[prn - 1];
        // A stored 355 becomes -5 and fails the limit below; without this step it would pass as a
        // high satellite.
        if (elevation > 180.0) elevation -= 360.0;  // stored as a negative angle plus 360
        // The negated comparison also rejects a NaN elevation, while exactly 20 degrees is
        // accepted.
        if (!(elevation >= kMinElevation)) continue;
        selected.push_back(i);
    }
}

}  // namespace pnt::v2
