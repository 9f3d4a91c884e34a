// OSR formation from hand-filled solver results: absent inputs, the code/phase and L1/L2
// identities, the orbit-correction frame and the satellite antenna sign.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/ssr2osr_converter.h"
#include "gnss/satellite_states.h"
#include "gnss/solid_tide.h"

namespace pnt::v2 {
namespace {

constexpr double kLambda1 = 0.19029367279836487;
constexpr double kLambda2 = 0.24421021342456825;
constexpr double kGamma = 1.6469444444444445;

// A circular orbit seen from a receiver on the x axis: satellite at r along x, moving along y.
struct Scene {
    PNTSPPSolver::results_t results;
    PNTSPPSolver::extra_t extra{};
    pnt::_ssr_blob ssr;

    Scene() {
        for (int k = 0; k < MAXGPS; ++k) {
            ssr.radial[k] = ssr.along[k] = ssr.cross[k] = ssr.satclk[k] = kAbsent;
            ssr.phaseL1[k] = ssr.phaseL2[k] = ssr.iono[k] = ssr.iode[k] = kAbsent;
        }
        ssr.trop = kAbsent;
    }

    // Adds PRN prn in the next slot with plausible terms; los along +x (the radial direction).
    void add(int prn) {
        const int i = results.nsv++;
        results.prn[i] = prn;
        extra.satPos[i][0] = 26560000.0;
        extra.satPos[i][1] = extra.satPos[i][2] = 0;
        extra.satVel[i][0] = extra.satVel[i][2] = 0;
        extra.satVel[i][1] = 3874.0;
        extra.tau[i] = 0.0674;
        if (!validPrn(prn)) return;
        const int k = prn - 1;
        results.range[k] = 20193863.0 + prn;
        results.relativisticDelay[k] = 0.0143;
        results.satclk[k] = 1234.5;
        results.los[k][0] = 1;
        results.los[k][1] = results.los[k][2] = 0;
        results.slantZHD[k] = 2.31;
        results.mfw[k] = 1.02;
        results.windup[k] = 0.137;
        results.rcvApv[k] = 0.004;
        results.rcvApc1[k] = 0.011;
        results.rcvApc2[k] = -0.007;
        results.satApc1[k] = 0.021;
        results.satApc2[k] = 0.033;
        ssr.radial[k] = 0.12;
        ssr.along[k] = -0.4;
        ssr.cross[k] = 0.25;
        ssr.satclk[k] = -0.8;
        ssr.phaseL1[k] = 0.31;
        ssr.phaseL2[k] = -0.22;
        ssr.iono[k] = 3.2;
        ssr.iode[k] = 45;
    }
};

TEST(OsrFormationTest, AbsentInputs) {
    Scene s;
    s.add(3);
    s.add(7);
    s.add(12);
    s.add(20);
    s.add(33);                       // not a GPS PRN of the tables: skipped
    s.ssr.radial[6] = kAbsent;       // PRN 7: no orbit correction
    s.results.windup[11] = kAbsent;  // PRN 12: no wind-up
    s.ssr.iono[19] = kAbsent;        // PRN 20: no ionosphere
    SSR2OSRConverter c;
    c.m_osr.x = 1;
    c.m_osr.y = 2;
    c.m_osr.z = 3;
    EXPECT_EQ(c.process(&s.ssr, &s.results, &s.extra), 2);
    const gps_osr_t& o = c.osr();
    EXPECT_EQ(o.nsv, 2);
    EXPECT_EQ(o.prn[0], 3);
    EXPECT_EQ(o.prn[1], 12);
    EXPECT_EQ(o.prn[2], 0);
    EXPECT_TRUE(std::isnan(o.l1pr[6]) && std::isnan(o.l2pr[6]) && std::isnan(o.l1cp[6]) &&
                std::isnan(o.l2cp[6]));
    EXPECT_FALSE(std::isnan(o.l1pr[11]) || std::isnan(o.l2pr[11]));
    EXPECT_TRUE(std::isnan(o.l1cp[11]) && std::isnan(o.l2cp[11]));
    EXPECT_TRUE(std::isnan(o.l1pr[19]) && std::isnan(o.l2pr[19]) && std::isnan(o.l1cp[19]) &&
                std::isnan(o.l2cp[19]));
    EXPECT_EQ(o.x, 1);
    EXPECT_EQ(o.y, 2);
    EXPECT_EQ(o.z, 3);
    EXPECT_EQ(o.stationId, 0);  // the caller writes the header after a formation
}

TEST(OsrFormationTest, NoSatelliteClearsHeaderAndKeepsPosition) {
    Scene s;
    SSR2OSRConverter c;
    c.m_osr.week = 2300;
    c.m_osr.tow = 5;
    c.m_osr.stationId = 4004;
    c.m_osr.nsv = 3;
    c.m_osr.prn[0] = 5;
    c.m_osr.l1pr[4] = 2e7;
    c.m_osr.x = -3869297.5;
    EXPECT_EQ(c.process(&s.ssr, &s.results, &s.extra), 0);
    const gps_osr_t& o = c.osr();
    EXPECT_EQ(o.week, 0);
    EXPECT_EQ(o.tow, 0);
    EXPECT_EQ(o.stationId, 0);
    EXPECT_EQ(o.nsv, 0);
    EXPECT_EQ(o.prn[0], 0);
    EXPECT_TRUE(std::isnan(o.l1pr[4]));
    EXPECT_EQ(o.x, -3869297.5);
}

// Observation equations written out for one satellite: code and phase from the same geometry
// with the ionosphere of opposite signs, the phase biases removed and the wind-up added.
TEST(OsrFormationTest, ObservablesAndIdentities) {
    Scene s;
    s.add(5);
    s.ssr.trop = 0.12;
    SSR2OSRConverter c;
    ASSERT_EQ(c.process(&s.ssr, &s.results, &s.extra), 1);
    const gps_osr_t& o = c.osr();
    const int k = 4;
    const PNTSPPSolver::results_t& r = s.results;
    // los along +x = the radial axis: the orbit correction on the line of sight is the radial one
    const double T = r.slantZHD[k] + 0.12 * r.mfw[k];
    const double g1 = T - (r.satclk[k] - 0.8) + r.rcvApc1[k] - r.satApc1[k] + r.relativisticDelay[k] +
                      r.rcvApv[k] - 0.12 + r.range[k];
    EXPECT_NEAR(o.l1pr[k], g1 + 3.2, 1e-8);
    EXPECT_NEAR(o.l1pr[k] - kLambda1 * o.l1cp[k], 2 * 3.2 + kLambda1 * 0.31 - kLambda1 * 0.137, 1e-7);
    EXPECT_NEAR(o.l2pr[k] - kLambda2 * o.l2cp[k], 2 * kGamma * 3.2 + kLambda2 * -0.22 - kLambda2 * 0.137,
                1e-7);
    EXPECT_NEAR(o.l2pr[k] - o.l1pr[k],
                (kGamma - 1) * 3.2 + (r.rcvApc2[k] - r.satApc2[k]) - (r.rcvApc1[k] - r.satApc1[k]), 1e-7);

    // without a wet delay only the hydrostatic part remains
    s.ssr.trop = kAbsent;
    c.process(&s.ssr, &s.results, &s.extra);
    EXPECT_NEAR(o.l1pr[k], g1 - 0.12 * r.mfw[k] + 3.2, 1e-8);
}

// RTCM SSR convention: e_along = v/|v|, e_cross = r x v/|r x v|, e_radial = e_along x e_cross, and
// the corrected satellite is the broadcast one minus the correction vector. A correction of +1 m on
// one axis therefore shortens the range by 1 m when the line of sight points along that axis,
// lengthens it when the line of sight points against it, and leaves it alone across it.
TEST(OsrFormationTest, OrbitCorrectionFrame) {
    struct Case {
        const char* name;
        double los[3];
        double radial, along, cross;
        double change;
    };
    const Case cases[] = {
        {"radial along the line of sight", {1, 0, 0}, 1, 0, 0, -1},
        {"along-track along the line of sight", {0, 1, 0}, 0, 1, 0, -1},
        {"cross-track along the line of sight", {0, 0, 1}, 0, 0, 1, -1},
        {"radial across the line of sight", {0, 1, 0}, 1, 0, 0, 0},
        {"radial against the line of sight", {-1, 0, 0}, 1, 0, 0, 1},
    };
    for (const Case& cs : cases) {
        Scene s;
        s.add(9);
        for (int j = 0; j < 3; ++j) s.results.los[8][j] = cs.los[j];
        s.ssr.radial[8] = s.ssr.along[8] = s.ssr.cross[8] = 0;
        SSR2OSRConverter c;
        c.process(&s.ssr, &s.results, &s.extra);
        const double base = c.osr().l1pr[8];
        s.ssr.radial[8] = cs.radial;
        s.ssr.along[8] = cs.along;
        s.ssr.cross[8] = cs.cross;
        c.process(&s.ssr, &s.results, &s.extra);
        EXPECT_NEAR(c.osr().l1pr[8] - base, cs.change, 1e-9) << cs.name;
    }
}

// The satellite antenna term is subtracted, as the model specifies: with satApc1 = los.(L1 - IF)
// (the L1 centre lies further along the line of sight), a positive term lowers the L1 pseudorange.
// Geometrically the L1 range to the L1 centre would be longer by that amount; the sign is kept as
// specified and pinned here so that a change is deliberate. Both terms vanish for equal L1/L2
// satellite offsets.
TEST(OsrFormationTest, SatelliteAntennaOffsetEntersWithMinusSign) {
    Scene s;
    s.add(11);
    s.results.satApc1[10] = 0;
    s.results.satApc2[10] = 0;
    SSR2OSRConverter c;
    c.process(&s.ssr, &s.results, &s.extra);
    const double l1 = c.osr().l1pr[10], l2 = c.osr().l2pr[10];
    s.results.satApc1[10] = 0.05;
    s.results.satApc2[10] = 0.08;
    c.process(&s.ssr, &s.results, &s.extra);
    EXPECT_NEAR(c.osr().l1pr[10] - l1, -0.05, 1e-7);
    EXPECT_NEAR(c.osr().l2pr[10] - l2, -0.08, 1e-7);
}

// The form of the paired modes computes range and line of sight at the tide-moved station itself;
// with no receiver calibration and results that hold that range and line of sight it equals the
// live form.
TEST(OsrFormationTest, PairedFormEqualsLiveFormWithoutReceiverCalibration) {
    Scene s;
    const double station[3] = {-3869297.5138, 3436571.3345, 3717369.3757};
    const double sats[3][3] = {{-12e6, 14e6, 18e6}, {-20e6, 5e6, 15e6}, {-5e6, 22e6, 13e6}};
    const double vel[3][3] = {{1500, 2000, -1200}, {-800, -2500, 1500}, {2900, 0, 1000}};
    const int prns[3] = {2, 17, 30};
    double tide[3];
    solidtide(station, 1512, 515230.0, 37, 0.0, tide);
    const double P[3] = {station[0] + tide[0], station[1] + tide[1], station[2] + tide[2]};
    for (int i = 0; i < 3; ++i) {
        s.add(prns[i]);
        const int k = prns[i] - 1;
        for (int j = 0; j < 3; ++j) {
            s.extra.satPos[i][j] = sats[i][j];
            s.extra.satVel[i][j] = vel[i][j];
        }
        double range = 0, los[3];
        rangerate(s.extra.tau[i], sats[i], vel[i], P, nullptr, &range, los, 1);
        s.results.range[k] = range;
        for (int j = 0; j < 3; ++j) s.results.los[k][j] = los[j];
        s.results.rcvApc1[k] = s.results.rcvApc2[k] = 0;
    }
    SSR2OSRConverter live, paired;
    ASSERT_EQ(live.process(&s.ssr, &s.results, &s.extra), 3);
    ASSERT_EQ(paired.process(station, 1512, 515230.0, &s.ssr, &s.results, &s.extra, nullptr, 37, 0.0), 3);
    for (int p : prns) {
        EXPECT_NEAR(paired.osr().l1pr[p - 1], live.osr().l1pr[p - 1], 1e-6);
        EXPECT_NEAR(paired.osr().l2pr[p - 1], live.osr().l2pr[p - 1], 1e-6);
        EXPECT_NEAR(paired.osr().l1cp[p - 1], live.osr().l1cp[p - 1], 1e-5);
        EXPECT_NEAR(paired.osr().l2cp[p - 1], live.osr().l2cp[p - 1], 1e-5);
    }
}

// With a receiver calibration, the paired form moves the station to the ionosphere-free centre and
// adds the L1 and L2 offsets relative to it: an up-only offset of 0.1 m (L1) and 0.12 m (L2) gives
// a zenith satellite's L1 range shortened by the L1 offset (as a receiver sees it).
TEST(OsrFormationTest, PairedFormReceiverOffsetsAtZenith) {
    Scene s;
    const double station[3] = {6378137.0, 0, 0};
    s.add(4);
    s.extra.satPos[0][0] = 26560000.0;
    SSR2OSRConverter a, b;
    ASSERT_EQ(a.process(station, 1512, 0.0, &s.ssr, &s.results, &s.extra, nullptr, 37, 0.0), 1);
    apcv_t cal{};
    cal.apc1[0] = 0.10;  // up
    cal.apc2[0] = 0.12;
    ASSERT_EQ(b.process(station, 1512, 0.0, &s.ssr, &s.results, &s.extra, &cal, 37, 0.0), 1);
    EXPECT_NEAR(b.osr().l1pr[3] - a.osr().l1pr[3], -0.10, 1e-6);
    EXPECT_NEAR(b.osr().l2pr[3] - a.osr().l2pr[3], -0.12, 1e-6);
}

}  // namespace
}  // namespace pnt::v2
