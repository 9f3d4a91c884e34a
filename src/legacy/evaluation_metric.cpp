// The legacy position scoring.
#include "legacy/evaluation_metric.h"

namespace pnt::v1 {

// Scores positions against a reference: the vector forms copy their coordinates into arrays and
// end in the pointer form, which adds the squared errors to running sums that mse() reads without
// resetting.
EvaluationMetric::metric_t EvaluationMetric::eval(const double* pos, const double* ref) {
    const metric_t m = pnt::v2::positionError(pos, ref);
    ++m_samples;
    m_sumH += m.horizontal * m.horizontal;
    m_sumV += m.vertical * m.vertical;
    return m;
}

EvaluationMetric::metric_t EvaluationMetric::eval(const vec3_t<double>& pos, const vec3_t<double>& ref) {
    const double p[3] = {pos.x, pos.y, pos.z};
    const double r[3] = {ref.x, ref.y, ref.z};
    return eval(p, r);
}

EvaluationMetric::metric_t EvaluationMetric::eval(const vec3_t<double>& pos) {
    const double p[3] = {pos.x, pos.y, pos.z};
    return eval(p, m_refPos);
}

EvaluationMetric::metric_t EvaluationMetric::mse() const {
    // Horizontal errors of 3 and 4 m give sqrt(25 / 2), about 3.54 m.
    return pnt::v2::rootMeanSquares(m_samples, m_sumH, m_sumV);
}

}  // namespace pnt::v1
