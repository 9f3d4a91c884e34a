// Running statistics of computed positions against a reference position: horizontal and
// vertical errors and their root mean squares.
#pragma once

#include <cstdint>

#include "gnss/gnssdef.h"

namespace pnt::v2 {

class EvaluationMetric {
  public:
    // One evaluation, or the root mean squares from mse (dEast and dNorth 0 there).
    struct metric_t {
        double horizontal = 0;  // m, great-circle distance, or its root mean square
        double vertical = 0;    // m, height difference, or its root mean square
        double dEast = 0;       // m, east offset
        double dNorth = 0;      // m, north offset
    };

    uint64_t m_samples = 0;             // positions evaluated
    double m_sumSqHorizontal = 0;       // m^2, sum of squared horizontal distances
    double m_sumSqVertical = 0;         // m^2, sum of squared height differences
    double m_reference[3] = {0, 0, 0};  // m, ECEF reference of the one-argument eval

    // Evaluates an ECEF position against an ECEF reference and accumulates.
    metric_t eval(const double* pos, const double* ref);
    metric_t eval(const vec3_t<double>& pos, const vec3_t<double>& ref);
    // The same against m_reference.
    metric_t eval(const vec3_t<double>& pos);
    // Root mean squares of everything evaluated; all 0 with a message when nothing was.
    metric_t mse() const;
    // Sets the reference of the one-argument eval.
    void setReference(const double xyz[3]);
};

// The errors of an ECEF position against an ECEF reference, without accumulating them.
EvaluationMetric::metric_t positionError(const double* pos, const double* ref);
// Root mean squares from the number of samples and the sums of squared horizontal and vertical
// errors; all 0 with the message on standard error when there are no samples.
EvaluationMetric::metric_t rootMeanSquares(uint64_t samples, double sumSqHorizontal, double sumSqVertical);

}  // namespace pnt::v2
