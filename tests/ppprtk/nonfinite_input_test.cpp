// Infinite inputs on the way into the estimation: the screening drops a satellite with an infinite
// observation or model term exactly as it drops one with a NaN, the estimator counts infinite
// entries of Z with the NaN ones, and a filter step that leaves a non-finite state fails and starts
// the estimator again instead of carrying the state on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "ppprtk/position_estimator.h"
#include "ppprtk/zero_differencer.h"
#include "silenced_output.h"

namespace {

using pnt::v2::NEQSolver;
using pnt::v2::PositionEstimator;
using pnt::v2::ZeroDifferencer;
using ppprtk_test::Epoch;
using ppprtk_test::makeEpoch;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool allFinite(const ndarray<double>& a) {
    for (int i = 0; i < a.size(); ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

TEST(NonFiniteScreening, InfiniteObservationOrTermDropsTheSatelliteAsNaNDoes) {
    struct Case {
        const char* name;
        std::function<void(Epoch&, double)> spoil;  // PRN 7
    };
    const Case cases[] = {
        {"C1", [](Epoch& e, double v) { e.gps.PRangeC1[6] = v; }},
        {"P2", [](Epoch& e, double v) { e.gps.PRangeP2[6] = v; }},
        {"L1", [](Epoch& e, double v) { e.gps.CPL1[6] = v; }},
        {"L2", [](Epoch& e, double v) { e.gps.CPL2[6] = v; }},
        {"elevation", [](Epoch& e, double v) { e.spp.elevation[6] = v; }},
        {"SSR radial", [](Epoch& e, double v) { e.ssr.radial[6] = v; }},
        {"SSR along", [](Epoch& e, double v) { e.ssr.along[6] = v; }},
        {"SSR clock", [](Epoch& e, double v) { e.ssr.satclk[6] = v; }},
        {"SSR phase bias L1", [](Epoch& e, double v) { e.ssr.phaseL1[6] = v; }},
        {"SSR ionosphere", [](Epoch& e, double v) { e.ssr.iono[6] = v; }},
        {"wind-up", [](Epoch& e, double v) { e.spp.windup[6] = v; }},
        {"satellite clock", [](Epoch& e, double v) { e.spp.satclk[6] = v; }},
        {"line of sight", [](Epoch& e, double v) { e.spp.los[6][2] = v; }},
    };
    // What the screening does with a NaN (the satellite dropped, its messages), an infinite value
    // does alike.
    struct Outcome {
        int pivot = 0;
        std::vector<int> kept;
        std::string out, err;
        bool finite = false;
    };
    const auto run = [](const Case& c, double v) {
        Epoch e = makeEpoch({{3, 10, 70}, {7, 120, 40}, {12, 250, 25}});
        c.spoil(e, v);
        ZeroDifferencer zd;
        Outcome o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        o.pivot = zd.process(&e.gps, &e.ssr, &e.spp);
        o.out = testing::internal::GetCapturedStdout();
        o.err = testing::internal::GetCapturedStderr();
        o.kept.assign(zd.m_prns, zd.m_prns + zd.m_nsv);
        o.finite = allFinite(zd.m_results.Z) && allFinite(zd.m_results.H);
        return o;
    };
    for (const Case& c : cases) {
        const Outcome nan = run(c, kNaN);
        EXPECT_EQ(nan.kept, (std::vector<int>{3, 12})) << c.name;
        for (double v : {kInf, -kInf}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(v));
            const Outcome o = run(c, v);
            EXPECT_EQ(o.pivot, 3);
            EXPECT_EQ(o.kept, nan.kept);
            EXPECT_EQ(o.out, nan.out);
            EXPECT_EQ(o.err, nan.err);
            EXPECT_TRUE(o.finite);
        }
    }
    // The wet delay enters every satellite's rows: an infinite one leaves none.
    Epoch e = makeEpoch({{3, 10, 70}, {7, 120, 40}, {12, 250, 25}});
    e.ssr.trop = kInf;
    ZeroDifferencer zd;
    corvane_test::SilencedOutput quiet;
    zd.process(&e.gps, &e.ssr, &e.spp);
    EXPECT_EQ(zd.m_nsv, 0);
}

TEST(NonFiniteScreening, ScreenSatellitesTakesOnlyFiniteValues) {
    const int prns[] = {2, 5, 9};
    double C1[MAXGPS], P2[MAXGPS], L1[MAXGPS], L2[MAXGPS], radial[MAXGPS], el[MAXGPS];
    bool finite[MAXGPS];
    for (double* a : {C1, P2, L1, L2, radial}) std::fill(a, a + MAXGPS, 1.0);
    std::fill(el, el + MAXGPS, 45.0);
    std::fill(finite, finite + MAXGPS, true);
    for (double* a : {C1, P2, L1, L2, radial, el}) {
        for (double v : {kInf, -kInf}) {
            const double keep = a[4];
            a[4] = v;
            int kept[MAXGPS];
            EXPECT_EQ(pnt::v2::screenSatellites(3, prns, C1, P2, L1, L2, radial, el, 10.0, finite, kept), 2);
            EXPECT_EQ(kept[0], 2);
            EXPECT_EQ(kept[1], 9);
            a[4] = keep;
        }
    }
}

// Noise-free epochs of six satellites with integer ambiguities in the phases, through the
// zero-differencer, the NEQ solver and the estimator as the solver runs them.
struct SixSatellites {
    Epoch e;
    ZeroDifferencer zd;
    NEQSolver neq;
    PositionEstimator est;
    int pivot = 0;

    SixSatellites() : e(makeEpoch(ppprtk_test::spreadSky(6))) {
        for (int i = 0; i < 6; ++i) {
            const int k = e.spp.prn[i] - 1;
            e.spp.elevation[k] = 25.0 + 5 * i;
            e.gps.CPL1[k] += zd.m_lambda1 * (7 * k - 40);
            e.gps.CPL2[k] += zd.m_lambda2 * (5 * k - 31);
        }
        est.init();
    }
    void model() {
        pivot = zd.process(&e.gps, &e.ssr, &e.spp);
        for (int k = 0; k < MAXGPS; ++k)
            if (zd.m_results.lockCount[k] > 0) zd.m_results.lockCount[k] = 1000;
        neq.process(&zd.m_results);
    }
    bool epoch() {
        corvane_test::SilencedOutput quiet;
        model();
        return est.process(&zd.m_results, &neq, &e.spp, pivot, nullptr, 1.0);
    }
};

TEST(NonFiniteEstimator, InfiniteObservationFailsTheStepAndTheFilterStartsAgain) {
    for (double v : {kInf, -kInf}) {
        SCOPED_TRACE(v);
        SixSatellites r;
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(r.epoch());
        ASSERT_NE(r.est.m_fixType, 0);
        // One row of Z infinite past the screening (a model handed to the estimator directly).
        {
            corvane_test::SilencedOutput quiet(corvane_test::SilencedOutput::kOutOnly);
            r.model();
        }
        ZeroDifferencer::results_t spoilt = r.zd.m_results;
        spoilt.Z[2 * r.zd.m_nsv + 1] = v;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(r.est.process(&spoilt, &r.neq, &r.e.spp, r.pivot, nullptr, 1.0));
        const std::string out = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find("input observable vector Z has some nan values\n"), std::string::npos);
        EXPECT_FALSE(r.est.m_initialised);
        EXPECT_EQ(r.est.m_fixType, 0);
        // The next epochs start from their NEQ solution, with a finite state, and fix again.
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(r.epoch());
            EXPECT_TRUE(allFinite(r.est.m_kalmanFilter.m_state));
            EXPECT_TRUE(allFinite(r.est.m_kalmanFilter.m_covariance));
        }
        EXPECT_NE(r.est.m_fixType, 0);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.est.m_fixedSolution[i], 0.0, 1e-3);
    }
}

}  // namespace
