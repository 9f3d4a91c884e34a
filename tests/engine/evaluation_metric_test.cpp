// Position error statistics against a reference position.
#include "engine/evaluation_metric.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rtklib_reference.h"

using namespace pnt::v2;

namespace {

// An ECEF position offset from ref by east/north/up metres (RTKLIB's geodetic conversion).
void offset(const double ref[3], double e, double n, double u, double out[3]) {
    // Latitude and longitude come back in radians, so they go straight into sin and cos; the
    // height in llh[2] is not needed.
    double llh[3];
    rtk_ecef2pos(ref, llh);
    const double sp = std::sin(llh[0]), cp = std::cos(llh[0]), sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    // The columns of the local frame at ref: east (-sl, cl, 0), north (-sp cl, -sp sl, cp), up (cp
    // cl, cp sl, sp). East has no z part, so e is absent from out[2].
    out[0] = ref[0] - sl * e - sp * cl * n + cp * cl * u;
    out[1] = ref[1] + cl * e - sp * sl * n + cp * sl * u;
    out[2] = ref[2] + cp * n + sp * u;
}

// Great-circle distance (m) on the mean earth sphere between the geodetic positions of a and b.
double haversine(const double a[3], const double b[3]) {
    double pa[3], pb[3];
    rtk_ecef2pos(a, pa);
    rtk_ecef2pos(b, pb);
    // Heights play no part here, so a purely vertical offset gives a distance of about zero.
    const double h = std::pow(std::sin((pb[0] - pa[0]) / 2), 2) +
                     std::cos(pa[0]) * std::cos(pb[0]) * std::pow(std::sin((pb[1] - pa[1]) / 2), 2);
    return 2 * 6371009.0 * std::atan2(std::sqrt(h), std::sqrt(1 - h));
}

const double kRef[3] = {-3869297.0463, 3436571.3750, 3717369.8735};

}  // namespace

TEST(EvaluationMetric, OffsetsAgainstTheReference) {
    struct Case {
        double e, n, u;
    };
    // A new metric per case keeps m_samples at 1. The cases take zero, then each axis alone with
    // one negative sign, then a mix, so a swapped or negated axis shows.
    for (const Case& c : {Case{0, 0, 0}, Case{3, 0, 0}, Case{0, -4, 0}, Case{0, 0, 10}, Case{120, 50, -7}}) {
        EvaluationMetric m;
        double pos[3];
        offset(kRef, c.e, c.n, c.u, pos);
        const auto r = m.eval(pos, kRef);
        EXPECT_NEAR(r.dEast, c.e, 1e-6);
        EXPECT_NEAR(r.dNorth, c.n, 1e-6);
        // For 120 m east and 50 m north the drop is about (120² + 50²) / (2 · 6.37e6) = 1.3 mm,
        // inside the 2 mm allowed.
        EXPECT_NEAR(r.vertical, c.u, 2e-3);  // the ellipsoid curves away by mm over 100 m
        EXPECT_NEAR(r.horizontal, haversine(pos, kRef), 1e-6);
        // The 1 % allows for the sphere's radius differing from the ellipsoid's local curvature;
        // the added 1e-6 keeps the bound usable for the zero offset.
        EXPECT_NEAR(r.horizontal, std::hypot(c.e, c.n), 0.01 * std::hypot(c.e, c.n) + 1e-6);
        EXPECT_EQ(m.m_samples, 1u) << "the identical position counts too";
    }
}

TEST(EvaluationMetric, RootMeanSquares) {
    EvaluationMetric m;
    double a[3], b[3];
    offset(kRef, 3, 0, 1, a);
    offset(kRef, 0, 4, -2, b);
    const double h1 = m.eval(a, kRef).horizontal;
    const double h2 =
        m.eval(vec3_t<double>{b[0], b[1], b[2]}, vec3_t<double>{kRef[0], kRef[1], kRef[2]}).horizontal;
    const auto rms = m.mse();
    EXPECT_NEAR(rms.horizontal, std::sqrt((h1 * h1 + h2 * h2) / 2), 1e-12);
    // Horizontal errors of about 3 and 4 m give sqrt((9 + 16) / 2) = 3.54 m.
    EXPECT_NEAR(rms.horizontal, std::sqrt(12.5), 0.02);
    EXPECT_NEAR(rms.vertical, std::sqrt((1.0 + 4.0) / 2), 1e-3);
    // The statistics fill the horizontal and vertical members; the east and north ones stay at
    // zero.
    EXPECT_EQ(rms.dEast, 0.0);
    EXPECT_EQ(rms.dNorth, 0.0);

    // the one-argument form measures against the stored reference
    m.setReference(kRef);
    const auto r = m.eval(vec3_t<double>{a[0], a[1], a[2]});
    EXPECT_NEAR(r.dEast, 3.0, 1e-6);
    // Setting a reference does not restart the count: this is the third sample of the same object.
    EXPECT_EQ(m.m_samples, 3u);
}

TEST(EvaluationMetric, NoSamples) {
    EvaluationMetric m;
    testing::internal::CaptureStderr();
    // With no samples the result is zeros and a message on stderr, not a NaN from dividing by
    // zero.
    const auto r = m.mse();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "EvaluationMetric::mse: m_samples=0\n");
    EXPECT_EQ(r.horizontal, 0.0);
    EXPECT_EQ(r.vertical, 0.0);
}
