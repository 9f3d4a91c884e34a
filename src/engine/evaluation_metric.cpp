// Position error statistics against a reference position.
#include "engine/evaluation_metric.h"

#include <cmath>
#include <iostream>

#include "gnss/geodesy.h"

namespace pnt::v2 {

// Measures how far a position lies from a reference and keeps the sums needed for root mean
// squares. positionError works on one pair and touches no state. The array form of eval adds the
// squares of its result to the sums, and the vector forms copy their input to arrays and go
// through it, so each evaluation is counted once.
EvaluationMetric::metric_t positionError(const double* pos, const double* ref) {
    double lla[3], llaRef[3];
    xyz2lla(pos, lla);
    xyz2lla(ref, llaRef);
    EvaluationMetric::metric_t m;
    m.horizontal = lldistm(lla[0], lla[1], llaRef[0], llaRef[1], nullptr);
    // Signed: positive when the position is higher than the reference.
    m.vertical = lla[2] - llaRef[2];
    double enu[3];
    xyz2enu(pos, ref, enu);
    m.dEast = enu[0];
    m.dNorth = enu[1];
    return m;
}

EvaluationMetric::metric_t EvaluationMetric::eval(const double* pos, const double* ref) {
    const metric_t m = positionError(pos, ref);
    ++m_samples;
    m_sumSqHorizontal += m.horizontal * m.horizontal;
    m_sumSqVertical += m.vertical * m.vertical;
    return m;
}

EvaluationMetric::metric_t EvaluationMetric::eval(const vec3_t<double>& pos, const vec3_t<double>& ref) {
    const double p[3] = {pos.x, pos.y, pos.z};
    const double r[3] = {ref.x, ref.y, ref.z};
    return eval(p, r);
}

EvaluationMetric::metric_t EvaluationMetric::eval(const vec3_t<double>& pos) {
    const double p[3] = {pos.x, pos.y, pos.z};
    // While setReference has not been called this is the origin, not a point on the Earth.
    const double r[3] = {m_reference[0], m_reference[1], m_reference[2]};
    return eval(p, r);
}

EvaluationMetric::metric_t EvaluationMetric::mse() const {
    return rootMeanSquares(m_samples, m_sumSqHorizontal, m_sumSqVertical);
}

// Vertical errors of 3 and -4 m give a sum of 25 and sqrt(25 / 2), about 3.54 m.
EvaluationMetric::metric_t rootMeanSquares(uint64_t samples, double sumSqHorizontal, double sumSqVertical) {
    EvaluationMetric::metric_t m;
    if (samples == 0) {
        std::cerr << "EvaluationMetric::mse: m_samples=0\n" << std::flush;
        return m;
    }
    const double n = static_cast<double>(samples);
    m.horizontal = std::sqrt(sumSqHorizontal / n);
    m.vertical = std::sqrt(sumSqVertical / n);
    return m;
}

void EvaluationMetric::setReference(const double xyz[3]) {
    for (int j = 0; j < 3; ++j) m_reference[j] = xyz[j];
}

}  // namespace pnt::v2
