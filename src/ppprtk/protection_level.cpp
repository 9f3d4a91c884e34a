#include "ppprtk/protection_level.h"

#include <cmath>
#include <limits>

namespace pnt::v2 {

void ProtectionLevel::rotatem(double* R, double, int, char) {
    for (int i = 0; i < 9; ++i) R[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

ProtectionLevel::levels_t ProtectionLevel::process(const double*, const double*, const PNTSPPSolver::results_t*) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

ProtectionLevel::levels_t ProtectionLevel::process(double, double, const PNTSPPSolver::results_t*) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
}

}  // namespace pnt::v2
