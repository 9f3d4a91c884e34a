// The legacy engine's position scoring against a reference: sums of squared horizontal and height
// errors and their root mean squares, on the engine's error arithmetic.
#pragma once

#include <cstdint>

#include "engine/evaluation_metric.h"
#include "gnss/gnssdef.h"

namespace pnt::v1 {

class EvaluationMetric {
  public:
    // horizontal, vertical, east and north errors (m), or the two root mean squares from mse
    using metric_t = pnt::v2::EvaluationMetric::metric_t;

    uint64_t m_samples = 0;          // scored solutions
    double m_sumH = 0;               // m^2, sum of squared horizontal errors
    double m_sumV = 0;               // m^2, sum of squared height errors
    double m_refPos[3] = {0, 0, 0};  // m, ECEF reference of the one-argument eval

    // Scores an ECEF position against an ECEF reference and accumulates.
    metric_t eval(const double* pos, const double* ref);
    metric_t eval(const vec3_t<double>& pos, const vec3_t<double>& ref);
    // The same against m_refPos.
    metric_t eval(const vec3_t<double>& pos);
    // Root mean squares of everything scored; zeros with a message when nothing was.
    metric_t mse() const;
};

}  // namespace pnt::v1
