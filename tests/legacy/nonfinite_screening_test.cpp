// The legacy zero-differencer's screening of infinite observations and model terms: the satellite
// leaves the epoch as it does with a NaN in the same place, and the model keeps finite rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "legacy_model_fixture.h"
#include "silenced_output.h"

namespace {

using legacy_test::LegacyEpoch;
using legacy_test::makeLegacyEpoch;
using legacy_test::runArrays;

// Each case spoils one input of a fresh five-satellite epoch, runs the zero-differencer and
// compares the satellites it kept with the expected four. The surviving Z must then be finite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// An empty array also passes, so the satellite list has to be checked separately.
bool allFinite(const ndarray<double>& a) {
    for (int i = 0; i < a.size(); ++i)
        if (!std::isfinite(a[i])) return false;
    return true;
}

TEST(LegacyNonFiniteScreening, InfiniteValueDropsTheSatelliteAsNaNDoes) {
    struct Case {
        const char* what;
        std::function<void(LegacyEpoch&, double)> change;
        std::vector<int> kept;
    };
    // Per-satellite arrays are indexed by PRN - 1: rcvApv[6] belongs to PRN 7, so 7 is the one
    // absent from kept.
    const Case cases[] = {
        {"receiver variation", [](LegacyEpoch& e, double v) { e.spp.rcvApv[6] = v; }, {3, 12, 20, 28}},
        {"range", [](LegacyEpoch& e, double v) { e.spp.range[11] = v; }, {3, 7, 20, 28}},
        {"SSR ionosphere", [](LegacyEpoch& e, double v) { e.cur.ssr.iono[2] = v; }, {7, 12, 20, 28}},
        {"SSR clock", [](LegacyEpoch& e, double v) { e.cur.ssr.satclk[2] = v; }, {7, 12, 20, 28}},
        {"radial", [](LegacyEpoch& e, double v) { e.cur.ssr.radial[19] = v; }, {3, 7, 12, 28}},
        {"C1", [](LegacyEpoch& e, double v) { e.cur.gps.PRangeC1[27] = v; }, {3, 7, 12, 20}},
        {"L2", [](LegacyEpoch& e, double v) { e.cur.gps.CPL2[27] = v; }, {3, 7, 12, 20}},
    };
    for (const Case& c : cases) {
        // Both infinities must give the same list as NaN; an isnan test alone would let them
        // through.
        for (double v : {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(v));
            // Built anew for each value, so that an earlier change does not carry over.
            LegacyEpoch e =
                makeLegacyEpoch({{3, 10, 25}, {7, 100, 70}, {12, 200, 45}, {20, 300, 33}, {28, 45, 60}});
            c.change(e, v);
            pnt::v1::ZeroDifferencer zd;
            corvane_test::SilencedOutput quiet;
            // A result below 1 means no pivot, which leaves nothing to compare.
            ASSERT_GE(runArrays(zd, e), 1);
            // Only the first m_nsv entries count, and their order must match too.
            EXPECT_EQ(std::vector<int>(zd.m_prns, zd.m_prns + zd.m_nsv), c.kept);
            EXPECT_TRUE(allFinite(zd.m_results.Z));
        }
    }
}

}  // namespace
