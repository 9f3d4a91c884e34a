// Antenna phase-centre interpolation and offsets, carrier-phase wind-up and the relativistic path
// delay of the geometry solver.
#include "engine/correction_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/satellite_orbit.h"
#include "engine/spp_solver.h"
#include "geometry_fixtures.h"
#include "solver_epoch.h"

using namespace pnt::v2;

namespace {

constexpr double kAU = 1.496e11;  // m

// A grid whose value is linear in azimuth and zenith angle: v = 0.001 az + 0.01 zen (+ 1).
std::vector<double> linearGrid() {
    std::vector<double> g(73 * 19);
    for (int a = 0; a < 73; ++a) {
        for (int z = 0; z < 19; ++z) g[a * 19 + z] = 1.0 + 0.001 * (5.0 * a) + 0.01 * (5.0 * z);
    }
    return g;
}

}  // namespace

TEST(Interpapv, BilinearOnTheGridAndItsEdges) {
    const std::vector<double> g = linearGrid();
    const double* grid = g.data();
    struct Case {
        double zenith, azimuth, expected;
    };
    const Case cases[] = {
        {0, 0, grid[0]},
        {12.5, 47.5, 1.0 + 0.001 * 47.5 + 0.01 * 12.5},  // inside a cell: exact for a linear grid
        {3.0, 358.0, 1.0 + 0.001 * 358.0 + 0.01 * 3.0},  // last azimuth cell, towards row 72
        {90.0, 0, grid[17] * (1 - 0.9998000000000005) + grid[18] * 0.9998000000000005},
        {89.999, 10.0, 1.0 + 0.001 * 10.0 + 0.01 * 89.999},
        {-3.0, 20.0, 1.0 + 0.001 * 20.0},  // negative zenith: row 0
        {30.0, 365.0, 1.0 + 0.001 * 5.0 + 0.01 * 30.0},
        {30.0, 360.0, 1.0 + 0.01 * 30.0},
        {30.0, -5.0, 1.0 + 0.001 * 355.0 + 0.01 * 30.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(interpapv(grid, c.zenith, c.azimuth), c.expected, 1e-12) << c.zenith << " " << c.azimuth;
    }
    EXPECT_TRUE(std::isnan(interpapv(grid, NAN, 10.0)));
    EXPECT_TRUE(std::isnan(interpapv(grid, 10.0, NAN)));

    PNTSPPSolver solver;
    std::vector<double> g2(73 * 19, 0.5);
    EXPECT_NEAR(solver.calculateAntennaPhaseCenterCorrection(grid, g2.data(), 12.5, 47.5),
                2.54572778016316 * (1.0 + 0.001 * 47.5 + 0.01 * 12.5) - 1.54572778016316 * 0.5, 1e-12);
}

// Satellite overhead a receiver at latitude 0, longitude 0. With the Sun in the local horizontal
// plane at yaw angle psi from east towards north, the satellite's body axes turn with psi, and
// the wind-up follows psi: -0.25 cycles at psi = 0, one whole cycle per turn, carried on through
// the half turn where the raw angle jumps from +0.5 to -0.5.
TEST(Windup, FollowsTheSatelliteYawThroughTheHalfTurn) {
    const double rcv[3] = {6378137.0, 0, 0};
    const double sat[3] = {26560000.0, 0, 0};
    double previous = 0;
    for (int step = 0; step <= 72; ++step) {
        const double psi = step * 10.0 * M_PI / 180.0;
        const double sun[3] = {0, kAU * std::cos(psi), kAU * std::sin(psi)};
        const double w = windupcorr(sun, sat, rcv, previous);
        EXPECT_NEAR(w, -0.25 + step * 10.0 / 360.0, 1e-6) << "psi " << step * 10;
        previous = w;
    }
    EXPECT_NEAR(previous, 1.75, 1e-6) << "two whole turns of yaw give two cycles";
}

TEST(Windup, KeepsTheWholeCyclesNearestThePreviousValue) {
    const double rcv[3] = {6378137.0, 0, 0};
    const double sat[3] = {26560000.0, 0, 0};
    const double psi = 200.0 * M_PI / 180.0;  // raw angle -0.5 + 20/360 + ...
    const double sun[3] = {0, kAU * std::cos(psi), kAU * std::sin(psi)};
    const double raw = windupcorr(sun, sat, rcv, 0.0);
    EXPECT_GT(raw, -0.5);
    EXPECT_LE(raw, 0.5);
    for (int cycles : {-3, -1, 0, 2, 7}) {
        for (double off : {-0.49, 0.0, 0.49}) {
            EXPECT_NEAR(windupcorr(sun, sat, rcv, raw + cycles + off), raw + cycles, 1e-9);
        }
    }
    // two consecutive epochs whose raw angles are 0.45 and -0.45 cycles give 0.45 and 0.55
    const double psiA = (0.45 + 0.25) * 2 * M_PI, psiB = (-0.45 + 0.25) * 2 * M_PI;
    const double sunA[3] = {0, kAU * std::cos(psiA), kAU * std::sin(psiA)};
    const double sunB[3] = {0, kAU * std::cos(psiB), kAU * std::sin(psiB)};
    const double a = windupcorr(sunA, sat, rcv, 0.0);
    EXPECT_NEAR(a, 0.45, 1e-6);
    EXPECT_NEAR(windupcorr(sunB, sat, rcv, a), 0.55, 1e-6);
}

// A real pass: broadcast orbit, real Sun, the receiver of the OEMV recording, 30 s steps over
// four hours. The wind-up never jumps and stays within a couple of cycles.
TEST(Windup, ContinuousOverARealPass) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    PNTSPPSolver solver;
    for (const auto& eph : ephs) {
        double previous = 0, first = 0;
        double maxStep = 0;
        for (int k = 0; k <= 480; ++k) {
            const double t = eph.toe - 7200 + 30.0 * k;
            test::setEpoch(solver, eph.week, t);
            double sun[3];
            solver.sunPosition(sun);
            double pos[3], vel[3], clk = 0;
            ASSERT_TRUE(calsatpos(eph.PRN, eph, t, 2.2e7, rcv, pos, vel, clk, nullptr));
            const double w = windupcorr(sun, pos, rcv, previous);
            if (k == 0) {
                first = w;
                EXPECT_GT(w, -0.5);
                EXPECT_LE(w, 0.5);
            } else {
                maxStep = std::max(maxStep, std::fabs(w - previous));
            }
            previous = w;
        }
        EXPECT_LT(maxStep, 0.05) << "PRN " << eph.PRN;
        EXPECT_LT(std::fabs(previous - first), 2.0) << "PRN " << eph.PRN;
    }
}

// The solver's wind-up keeps its state per PRN: a satellite that leaves is reset to 0 and starts
// again from no history.
TEST(Windup, SolverStateFollowsTheSatellitesOfTheEpoch) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    PNTSPPSolver solver;
    double out[MAXGPS];

    auto epoch = [&](double t, std::vector<int> prns) {
        test::setEpoch(solver, 1562, t);
        solver.m_results.reset();
        solver.calculateSatellitePosition2(rcv, static_cast<int>(prns.size()), prns.data(), store);
        solver.calculatePhaseWindUpError2(rcv, out);
    };
    epoch(515220.0, {3, 22});
    const double w3 = out[2], w22 = out[21];
    EXPECT_GT(w22, -0.5);
    EXPECT_LE(w22, 0.5);
    EXPECT_EQ(solver.m_results.windupState[21], w22);
    EXPECT_EQ(std::bit_cast<uint64_t>(out[12]), kAbsentBits);

    epoch(515250.0, {3});
    EXPECT_NEAR(out[2], w3, 0.05);
    EXPECT_EQ(std::bit_cast<uint64_t>(out[21]), kAbsentBits);
    EXPECT_EQ(solver.m_results.windupState[21], 0.0) << "a satellite that left restarts";
    EXPECT_TRUE(std::isnan(solver.m_results.windupState[12])) << "never seen: no history";

    solver.m_results.windupState[21] = 5.0;  // a stale state would pull the value by whole cycles
    epoch(515280.0, {3, 22});
    EXPECT_NEAR(out[21], 5.0 + w22, 0.1);
    solver.m_results.windupState[21] = 0.0;
    epoch(515280.0, {3, 22});
    EXPECT_GT(out[21], -0.5);
    EXPECT_LE(out[21], 0.5);

    // the earlier variant keeps radians and agrees in cycles
    double out1[MAXGPS];
    solver.m_results.windupState[2] = 0.0;
    solver.m_results.windupState[21] = 0.0;
    solver.calculatePhaseWindUpError(rcv, out1);
    EXPECT_NEAR(out1[2], out[2] - std::round(out[2] - out1[2]), 1e-6);
    EXPECT_NEAR(solver.m_results.windupState[2], out1[2] * 2 * M_PI, 1e-12);
}

TEST(RelativisticPathDelay, ShapiroDelayOfTheWorkedExample) {
    PNTSPPSolver solver;
    solver.m_results.reset();
    solver.m_results.nsv = 1;
    solver.m_results.prn[0] = 7;
    solver.m_extra.satPos[0][0] = 2.66e7;
    solver.m_extra.satPos[0][1] = 0;
    solver.m_extra.satPos[0][2] = 0;
    solver.m_results.range[6] = 2.2e7;
    const double rcv[3] = {0, 6.37e6, 0};
    const double d = solver.calculateRelativisticPathDelayError(rcv);
    EXPECT_NEAR(solver.m_results.relativisticDelay[6], 0.014295, 5e-7);
    EXPECT_EQ(d, solver.m_results.relativisticDelay[6]);
    // with the constant of the general-relativity formula 2 GM / c^2 ln((rs + rr + r)/(rs + rr - r))
    EXPECT_NEAR(d, 2 * 3.986004418e14 / (299792458.0 * 299792458.0) * std::log(5.497e7 / 1.097e7), 1e-12);
}

TEST(SatelliteAntennaOffset, BodyFrameFromTheSunDirection) {
    const double sat[3] = {26560000.0, 0, 0};
    const double sun[3] = {0, kAU, 0};
    apcv_t cal{};
    double ifo[3], l1[3], l2[3];

    satantoff(sun, sat, &cal, ifo, l1, l2);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(ifo[j], 0.0);
        EXPECT_EQ(l1[j], 0.0);
        EXPECT_EQ(l2[j], 0.0);
    }
    satantoff(sun, sat, nullptr, ifo, l1, l2);
    EXPECT_EQ(l1[0], 0.0);

    // body z towards the earth, x towards the Sun's side, y = z cross x
    cal.apc1[0] = 0.1;
    cal.apc1[1] = 0.2;
    cal.apc1[2] = 1.5;
    cal.apc2[0] = 0.1;
    cal.apc2[1] = 0.2;
    cal.apc2[2] = 1.2;
    satantoff(sun, sat, &cal, ifo, l1, l2);
    EXPECT_NEAR(l1[0], -1.5, 1e-9);  // z: towards the geocentre
    EXPECT_NEAR(l1[1], 0.1, 1e-4);   // x: towards the Sun (+y)
    EXPECT_NEAR(l1[2], -0.2, 1e-4);  // y = z cross x
    EXPECT_NEAR(l2[0], -1.2, 1e-9);
    EXPECT_NEAR(ifo[0], -(2.54572778016316 * 1.5 - 1.5457277801631601 * 1.2), 1e-9);
    EXPECT_NEAR(std::sqrt(l1[0] * l1[0] + l1[1] * l1[1] + l1[2] * l1[2]),
                std::sqrt(0.1 * 0.1 + 0.2 * 0.2 + 1.5 * 1.5), 1e-12);

    // the Sun on the line through the earth's centre and the satellite: no axes
    const double sunBehind[3] = {kAU, 0, 0};
    satantoff(sunBehind, sat, &cal, ifo, l1, l2);
    for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isnan(l1[j]));

    // the date form computes the Sun itself
    PNTSPPSolver solver;
    test::setEpoch(solver, 1562, 515220.0);
    double sunNow[3], a[3], b[3], c[3];
    solver.sunPosition(sunNow);
    satantoff(sunNow, sat, &cal, ifo, l1, l2);
    satantoff(solver.m_time.mjdUT1, solver.m_time.jdUT1, sat, &cal, a, b, c);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(a[j], ifo[j]);
}
