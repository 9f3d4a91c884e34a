// Single-difference code positioning under the legacy engine's steps: the whole current suite, then
// what the legacy steps change (a reference set by x alone, the closed-form inverse) and the same
// solutions as the current steps on the same pairs.
#include "legacy/single_difference_positioning.h"

#define CORVANE_LEGACY_SINGLE_DIFFERENCE_STEPS
#include "ppprtk/single_difference_positioning_test.cpp"

namespace {

TEST(LegacySingleDifferenceSteps, ReferenceWithXZeroAccumulatesNothing) {
    const Scene scene;
    const _gps_data s = scene.stationEpoch(100), r = scene.roverEpoch(100);
    pnt::v1::SingleDifferencePositioning legacy(false);
    pnt::v2::SingleDifferencePositioning current(false);
    const double yz[3] = {0, scene.rover[1], scene.rover[2]};
    legacy.setReferencePosition(yz);
    current.setReferencePosition(yz);
    const corvane_test::Captured got = capture([&] {
        for (int k = 0; k < 500; ++k)
            if (!legacy.solve(&r, &s) || !current.solve(&r, &s)) return false;
        return true;
    });
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(legacy.m_metric.m_samples, 0u);
    EXPECT_EQ(current.m_metric.m_samples, 500u);
    // only the current steps write their line at the 500th sample
    EXPECT_EQ(std::count(got.out.begin(), got.out.end(), '\n'), 1) << got.out;
    EXPECT_EQ(got.out.rfind("MSE:: 500 samples, horizontal : ", 0), 0u) << got.out;
    EXPECT_EQ(got.err, "");
}

TEST(LegacySingleDifferenceSteps, SameSolutionsAsTheCurrentStepsOnTheSamePairs) {
    const Scene scene;
    struct Case {
        double tow;
        size_t sats;
    };
    const Case cases[] = {{100, scene.sats.size()}, {103, scene.sats.size()}, {95, 5}, {120, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tow);
        const _gps_data s = scene.stationEpoch(c.tow, scene.first(c.sats));
        const _gps_data r = scene.roverEpoch(c.tow, scene.first(c.sats));
        pnt::v1::SingleDifferencePositioning legacy(false);
        pnt::v2::SingleDifferencePositioning current(false);
        ASSERT_TRUE(legacy.solve(&r, &s));
        ASSERT_TRUE(current.solve(&r, &s));
        EXPECT_LT(distance(legacy.m_pos, current.m_pos), 1e-6);
        EXPECT_NEAR(legacy.m_clock, current.m_clock, 1e-6);
    }
}

TEST(LegacySingleDifferenceSteps, ZeroDeterminantGivesFalse) {
    double N[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 0, 1, 0};  // second row twice the first
    double Q[16];
    std::fill(Q, Q + 16, 7.0);
    EXPECT_FALSE(pnt::v1::LegacySingleDifferenceSteps::invert(N, Q));
    for (double q : Q) EXPECT_EQ(q, 7.0);
}

}  // namespace
