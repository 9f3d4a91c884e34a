// The legacy evaluation metric: the same errors as the current one, its sums and root mean
// squares, and the message without samples.
#include "legacy/evaluation_metric.h"

#include <gtest/gtest.h>

#include <cmath>

#include "captured_output.h"
#include "rtklib_reference.h"

namespace {

// The ECEF position east, north, up (m) from the geodetic position llh (rad, rad, m), by RTKLIB.
void offset(const double* llh, double e, double n, double u, double* out) {
    double ref[3], enu[3] = {e, n, u}, d[3];
    rtk_pos2ecef(llh, ref);
    rtk_enu2ecef(llh, enu, d);
    for (int j = 0; j < 3; ++j) out[j] = ref[j] + d[j];
}

}  // namespace

TEST(LegacyEvaluationMetric, ErrorsSumsAndRootMeanSquares) {
    const double llh[3] = {0.62, 2.21, 50.0};
    double ref[3], a[3], b[3];
    offset(llh, 0, 0, 0, ref);
    offset(llh, 3.0, 0.0, 0.0, a);  // 3 m east
    offset(llh, 0.0, 4.0, 2.0, b);  // 4 m north, 2 m up
    pnt::v1::EvaluationMetric m;
    pnt::v2::EvaluationMetric current;
    const auto ea = m.eval(a, ref);
    const auto ca = current.eval(a, ref);
    EXPECT_EQ(ea.horizontal, ca.horizontal);
    EXPECT_EQ(ea.dEast, ca.dEast);
    EXPECT_NEAR(ea.horizontal, 3.0, 0.02);  // a great-circle distance on a sphere
    EXPECT_NEAR(ea.dEast, 3.0, 1e-6);
    for (int j = 0; j < 3; ++j) m.m_refPos[j] = ref[j];
    const auto eb = m.eval(vec3_t<double>{b[0], b[1], b[2]});
    EXPECT_NEAR(eb.dNorth, 4.0, 1e-6);
    EXPECT_NEAR(eb.vertical, 2.0, 1e-5);
    EXPECT_EQ(m.m_samples, 2u);
    EXPECT_NEAR(m.m_sumH, 25.0, 0.1);
    EXPECT_NEAR(m.m_sumV, 4.0, 1e-4);
    const auto rms = m.mse();
    EXPECT_NEAR(rms.horizontal, std::sqrt(m.m_sumH / 2), 1e-12);
    EXPECT_NEAR(rms.horizontal, std::sqrt(12.5), 0.01);
    EXPECT_NEAR(rms.vertical, std::sqrt(2.0), 1e-5);
    EXPECT_EQ(rms.dEast, 0.0);

    pnt::v1::EvaluationMetric empty;
    const auto c = corvane_test::capture([&] { return empty.mse().horizontal == 0.0; });
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.err, "EvaluationMetric::mse: m_samples=0\n");
    EXPECT_EQ(c.out, "");
}
