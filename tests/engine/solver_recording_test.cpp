// The PPP-RTK solver on the engine's real recording: the estimation chain runs through to the
// estimator, and a NaN output position of a PPP-RTK status resets the solver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "captured_output.h"
#include "ppprtk/ppprtk_solver.h"
#include "receiver_fixture.h"

namespace pnt::v2 {
namespace {

using corvane_test::capture;
using corvane_test::Captured;
using corvane_test::contains;

class SolverRecordingTest : public testing::Test {
  protected:
    fixture::Recording rec = fixture::loadRecording();
    PPPRTKSolver s;

    void SetUp() override {
        ASSERT_FALSE(rec.epochs.empty());
        s.m_sppSolver.m_tropoModel = 1;
        s.m_sppSolver.init();
        s.m_sppSolver.m_time.taiUtc = 34;  // 2009
        s.m_interpMode = '1';              // the recording lies outside the grid: one node
        s.m_rsPos = vec3_t<double>{rec.station[0], rec.station[1], rec.station[2]};
        for (const auto& e : rec.ephemerides) s.addEphemeris(&e);
    }
    void addPair(size_t i) {
        const _gps_data d = fixture::toGpsData(rec.epochs[i], nullptr);
        s.addObservationData(&d);
        const _trive_data t =
            fixture::zeroTrive(static_cast<uint32_t>(rec.epochs[i].tow + 0.5), rec.ephemerides);
        ASSERT_TRUE(s.addTriveData(&t, false));
    }
};

TEST_F(SolverRecordingTest, ChainReachesTheEstimator) {
    addPair(0);
    const Captured r = capture([&] { return s.solveSync(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_TRUE(s.m_sppValid);
    EXPECT_GE(s.m_status, SOL_FLOAT) << r.out << r.err;
    EXPECT_EQ(s.m_ssrEpoch, static_cast<int>(rec.epochs[0].tow + 0.5));
    // The position lies near the station (float solution of one epoch, zero corrections).
    const double d =
        std::hypot(s.m_pos[0] - rec.station[0], s.m_pos[1] - rec.station[1], s.m_pos[2] - rec.station[2]);
    EXPECT_LT(d, 100.0);
}

TEST_F(SolverRecordingTest, NaNPositionOfAFloatSolutionResetsTheSolver) {
    // The reported solution comes from an estimator whose float state holds NaN.
    PositionEstimator broken;
    KalmanFilter kf;
    kf.m_state.reset(64, 1, false);
    for (int i = 0; i < 64; ++i) kf.m_state.m_array[i] = std::numeric_limits<double>::quiet_NaN();
    broken.m_resultKF = &kf;
    broken.m_fixType = 0;
    s.m_estimatorSolution = &broken;
    addPair(0);
    const Captured r = capture([&] { return s.solveSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.m_status, SOL_NONE);
    EXPECT_TRUE(contains(r.out, "PPPRTKSolver::reset:: all reset\n")) << r.out;
    EXPECT_FALSE(s.m_approxPos.any());
    EXPECT_EQ(s.m_estimator.m_prevPivotPRN, -1);
    EXPECT_FALSE(s.m_estimator.m_initialised);
    for (int k = 0; k < MAXGPS; ++k) EXPECT_EQ(s.m_sppSolver.m_results.windupState[k], 0.0);
}

}  // namespace
}  // namespace pnt::v2
