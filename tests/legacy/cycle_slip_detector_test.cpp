// The legacy cycle-slip detector (the engine's, with its parameters) on synthetic phase series in
// metres: a one-cycle L1 slip is flagged, a quadratic ionosphere drift is not.
#include "legacy/cycle_slip_detector.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(LegacyCycleSlipDetector, OneCycleSlipFlaggedDriftNot) {
    pnt::v1::CycleSlipDetector d;
    EXPECT_EQ(d.m_windowSize, 10);
    EXPECT_EQ(d.m_maxGap, 2.0);
    EXPECT_EQ(d.m_a0, 0.0808748109393051);
    EXPECT_EQ(d.m_a1, 0.0404374054696525);
    EXPECT_EQ(d.m_tau, 60.0);
    EXPECT_EQ(d.m_minSamples, 4);
    d.init();
    constexpr double kLambda1 = 299792458.0 / 1575.42e6;  // m, about 0.19
    double l1[MAXGPS], l2[MAXGPS];
    for (int t = 0; t < 30; ++t) {
        for (int p = 0; p < MAXGPS; ++p) l1[p] = l2[p] = NAN;
        for (int p : {2, 11}) {
            const double range = 2.1e7 + 400.0 * t;
            const double iono = 3.0 + 0.02 * t + 4e-4 * t * t;  // m on L1, quadratic
            l1[p] = range - iono;
            l2[p] = range - 1.6469444444444448 * iono;
        }
        if (t >= 20) l1[11] += kLambda1;  // one L1 cycle lost from epoch 20 on
        const int* flags = d.process(l1, l2);
        EXPECT_EQ(flags[0], -1);
        if (t == 0) {
            EXPECT_EQ(flags[2], 1) << "no history";
            continue;
        }
        EXPECT_EQ(flags[2], 0) << t;
        EXPECT_EQ(flags[11], t == 20 ? 1 : 0) << t;
        int prns[MAXGPS];
        EXPECT_EQ(d.check(prns), t == 20 ? 1 : 0);
        if (t == 20) {
            EXPECT_EQ(prns[0], 12);
        }
    }
    d.dispose();
}

TEST(LegacyCycleSlipDetectorDeathTest, BufferIndexBeyondItsSize) {
    pnt::v1::CircularBuffer<double> b;
    b.allocate(3, 0.0);
    EXPECT_DEATH(b[3], "index<m_size");
}
