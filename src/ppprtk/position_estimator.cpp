#include "ppprtk/position_estimator.h"

#include <bit>
#include <cstdint>

namespace pnt::v2 {

double PositionEstimator::kRatioNotFixed() { return std::bit_cast<double>(std::uint64_t{0x7FF4000000000000ULL}); }

void mmvsign(ndarray<bool>&, ndarray<double>&, ndarray<double>&) {}
void mmvsign(ndarray<int>&, ndarray<double>&, ndarray<double>&) {}
void quadsign(ndarray<bool>&, ndarray<double>&, ndarray<double>&) {}
void quadsign(ndarray<int>&, ndarray<double>&, ndarray<double>&) {}

void PositionEstimator::init() {}
void PositionEstimator::configure(const options_t& options) { m_options = options; }
void PositionEstimator::configure(const ZeroDifferencer::results_t* zd, const NEQSolver::results_t* neq,
                                  const PNTSPPSolver::results_t* spp, const CycleSlipDetector* csd) {
    m_resultZD = zd;
    m_resultNEQ = neq;
    m_resultSPP = spp;
    m_cycleSlipDetector = csd;
}
bool PositionEstimator::process(const ZeroDifferencer::results_t*, const NEQSolver::results_t*,
                                const PNTSPPSolver::results_t*, int, const CycleSlipDetector*, double) {
    return false;
}
bool PositionEstimator::process(int, double) { return false; }
bool PositionEstimator::prepare(int, ndarray<double>&, ndarray<double>&, const CycleSlipDetector*) { return false; }
void PositionEstimator::calculateFixedSolution(const Lambda::results_t*) {}
void PositionEstimator::calculateFixedSolution(const Lambda::results_t*, const std::vector<int>&) {}
void PositionEstimator::selectAmbiguities(int) {}
bool PositionEstimator::takeFromNEQ(const std::vector<int>&, ndarray<double>&, ndarray<double>&) { return false; }
bool PositionEstimator::takeFromNEQ(const ndarray<bool>&, ndarray<double>&, ndarray<double>&) { return false; }

}  // namespace pnt::v2
