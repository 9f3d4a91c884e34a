// The legacy engine's single-difference code positioning: the current implementation with the
// legacy steps (closed-form 4 x 4 inverse, a reference set by its x coordinate, the legacy metric).
#pragma once

#include <cmath>

#include "legacy/evaluation_metric.h"
#include "numeric/inverse.h"
#include "ppprtk/single_difference_positioning.h"

namespace pnt::v1 {

struct LegacySingleDifferenceSteps {
    using Metric = EvaluationMetric;

    // Q = N^-1 by the closed form; false (Q not written) for a zero or non-finite determinant.
    static bool invert(double* N, double* Q) { return la::inv4(N, Q); }
    // True when the reference position's x coordinate is non-zero and not NaN; y and z are not read.
    static bool referenceSet(const vec3_t<double>& ref) { return ref.x != 0.0 && !std::isnan(ref.x); }
};

using SingleDifferencePositioning = pnt::v2::BasicSingleDifferencePositioning<LegacySingleDifferenceSteps>;

}  // namespace pnt::v1

namespace pnt::v2 {
extern template class BasicSingleDifferencePositioning<pnt::v1::LegacySingleDifferenceSteps>;
}  // namespace pnt::v2
