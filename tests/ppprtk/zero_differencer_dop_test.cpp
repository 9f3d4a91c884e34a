// The zero-differencer's elevation-weighted HDOP and VDOP (weight mode 1) against numpy's
// inv(A' W A) of the same skies in the local frame (tests/ppprtk/tools/make_weighted_dop_references.py),
// with the unit-weight DOPs beside them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "matrix_reader.h"
#include "model_fixture.h"
#include "ppprtk/zero_differencer.h"
#include "rtklib_reference.h"

namespace {

using pnt::v2::ZeroDifferencer;
using ppprtk_test::Satellite;

TEST(ZeroDifferencerWeightedDOP, WeightModeOneAgainstNumpy) {
    const auto ref =
        ppprtk_test::readMatrices(std::string(CORVANE_TEST_DATA) + "/weighted_dop_references.txt");
    int skies = 0;
    for (const std::string name : {"four", "lopsided", "spread12", "spread32"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ref.count(name + "_sky"), 1u);
        const ndarray<double>& sky = ref.at(name + "_sky");
        const double sigma = ref.at(name + "_sigma")[0];
        const ndarray<double>& dop = ref.at(name + "_dop");  // HDOP, VDOP weighted; GDOP, PDOP, TDOP
        std::vector<Satellite> sats;
        std::vector<double> azel;
        for (int i = 0; i < sky.m_m; ++i) {
            sats.push_back({static_cast<int>(sky(i, 0)), sky(i, 1), sky(i, 2)});
            azel.push_back(sky(i, 1) * 3.141592653589793 / 180.0);
            azel.push_back(sky(i, 2) * 3.141592653589793 / 180.0);
        }
        ppprtk_test::Epoch e = ppprtk_test::makeEpoch(sats);
        ZeroDifferencer zd;
        pnt::v2::ZeroDifferencerConfig cfg;
        cfg.weightMode = 1;
        cfg.sigmaCode = sigma;
        cfg.elevationMask = 5.0;
        ASSERT_TRUE(zd.configure(cfg));
        ASSERT_GE(zd.process(&e.gps, &e.ssr, &e.spp), 1);
        ASSERT_EQ(zd.m_results.nsv, sky.m_m);
        zd.calculateDOP();
        const auto& r = zd.m_results;
        EXPECT_NEAR(r.hdop, dop[0], 1e-9 * dop[0]);
        EXPECT_NEAR(r.vdop, dop[1], 1e-9 * dop[1]);
        EXPECT_NEAR(r.gdop, dop[2], 1e-9 * dop[2]);
        EXPECT_NEAR(r.pdop, dop[3], 1e-9 * dop[3]);
        EXPECT_NEAR(r.tdop, dop[4], 1e-9 * dop[4]);
        // The weights count: the unit-weight HDOP scaled by the code sigma is another value.
        double unit[4];
        rtk_dops(sky.m_m, azel.data(), 0.0, unit);
        EXPECT_GT(std::fabs(r.hdop - sigma * unit[2]), 0.01 * r.hdop);
        ++skies;
    }
    EXPECT_EQ(skies, 4);
}

}  // namespace
