// The geometry solver's weighted least-squares code solution: real recordings against RTKLIB's
// rnx2rtkp and the receivers' own positions, synthetic ranges against RTKLIB's DOPs, and the
// observable combination, weighting and failure cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/spp_solver.h"
#include "geometry_fixtures.h"
#include "rtklib_reference.h"
#include "solver_epoch.h"

using namespace pnt::v2;

namespace {

constexpr double kC = 299792458.0;

double distance(const double* a, const std::vector<double>& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// East/north/up of a - b at b (RTKLIB's geodetic conversion).
void enuOf(const double* a, const std::vector<double>& b, double enu[3]) {
    double llh[3];
    rtk_ecef2pos(b.data(), llh);
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double sp = std::sin(llh[0]), cp = std::cos(llh[0]), sl = std::sin(llh[1]), cl = std::cos(llh[1]);
    enu[0] = -sl * d[0] + cl * d[1];
    enu[1] = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    enu[2] = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
}

struct Recording {
    const char* name;
    int mode;                // observable mode of the solver
    const char* rtklib;      // rnx2rtkp solution with the matching models
    double horizontalLimit;  // m, horizontal distance allowed to it
    double verticalLimit;    // m, height difference allowed to it (troposphere models and weights differ)
    double receiverLimit;    // m, 3-D distance allowed to the receiver's own (or surveyed) position
};

// Solves every epoch of a recording and compares with the references.
void solveRecording(const Recording& r) {
    const auto epochs = fixtures::loadSppEpochs(r.name);
    ASSERT_FALSE(epochs.empty());
    const _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides(r.name));
    // the broadcast ionosphere coefficients, for the first-frequency mode
    const std::vector<double> ion = r.mode == 1 ? fixtures::loadIonosphere(r.name) : std::vector<double>{};
    PNTSPPSolver solver;
    solver.m_troposphere.m_model = 1;  // UNB3m needs no grid file
    for (const auto& e : epochs) {
        test::setEpoch(solver, e.week, e.tow);
        solver.m_results.reset();
        solver.m_obsMode = r.mode;
        int n = static_cast<int>(e.prn.size());
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1, P2 = e.P2;
        const std::vector<double>& truth = e.ref.at("receiver");
        const double pos0[3] = {truth[0] + 3000.0, truth[1] - 2000.0, truth[2] + 1000.0};
        solver.calculateSPPSolution(pos0, n, prns.data(), C1.data(), P2.data(), nullptr, store,
                                    ion.empty() ? nullptr : ion.data(), nullptr);
        ASSERT_EQ(solver.m_satCount, n) << r.name << " " << e.tow;
        EXPECT_EQ(solver.m_results.nsv, n);
        EXPECT_EQ(solver.m_satTime, e.tow);
        double enu[3];
        enuOf(solver.m_solution, e.ref.at(r.rtklib), enu);
        EXPECT_LT(std::hypot(enu[0], enu[1]), r.horizontalLimit) << r.name << " " << e.tow;
        EXPECT_LT(std::fabs(enu[2]), r.verticalLimit) << r.name << " " << e.tow;
        EXPECT_LT(distance(solver.m_solution, truth), r.receiverLimit) << r.name << " " << e.tow;
        for (int j = 4; j < 16; ++j) {
            EXPECT_GT(solver.m_solution[j], 0.0) << j;
            EXPECT_LT(solver.m_solution[j], 100.0) << j;
        }
        EXPECT_NEAR(solver.m_solution[6] * solver.m_solution[6],
                    solver.m_solution[4] * solver.m_solution[4] + solver.m_solution[5] * solver.m_solution[5],
                    1e-9);
        EXPECT_NEAR(
            solver.m_solution[7] * solver.m_solution[7],
            solver.m_solution[13] * solver.m_solution[13] + solver.m_solution[14] * solver.m_solution[14],
            1e-9);
        for (int k = 0; k < n; ++k) {
            EXPECT_FALSE(std::isnan(solver.m_results.elevation[prns[k] - 1]));
            EXPECT_FALSE(std::isnan(solver.m_extra.range[k]));
        }
    }
}

}  // namespace

// NovAtel OEMV (dual frequency, ionosphere-free C1/P2) against rnx2rtkp (ionosphere-free,
// Saastamoinen) and the receiver's own SBAS position. Three satellites near 10 degrees of
// elevation make the height depend on the troposphere model (UNB3m here) by a few metres.
TEST(CodeSolution, OemvRecordingIonosphereFree) { solveRecording({"oemv", 2, "if_saas", 1.5, 5.0, 8.0}); }

// Station 0759 (C1 with the broadcast Klobuchar model) against rnx2rtkp (Klobuchar,
// Saastamoinen) and the station's surveyed position.
TEST(CodeSolution, GsiRecordingKlobuchar) { solveRecording({"gsi", 1, "l1_klob_saas", 1.5, 2.0, 8.0}); }

// Uncombined P1/P2 with one estimated ionosphere delay per satellite lands on the
// ionosphere-free position (without group delays, which the two modes treat differently).
TEST(CodeSolution, EstimatedIonosphereMatchesTheCombination) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    auto ephs = fixtures::loadEphemerides("oemv");
    for (auto& eph : ephs) eph.tgd = 0;
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const auto& e = epochs.front();
    const std::vector<double>& truth = e.ref.at("receiver");
    const double pos0[3] = {truth[0] + 100.0, truth[1], truth[2]};
    double ifPos[3] = {0, 0, 0};
    for (int mode : {2, 4}) {
        PNTSPPSolver solver;
        solver.m_troposphere.m_model = 1;
        test::setEpoch(solver, e.week, e.tow);
        solver.m_obsMode = mode;
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1, P2 = e.P2, P1 = e.C1;
        solver.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(),
                                    P1.data(), store, nullptr, nullptr);
        ASSERT_EQ(solver.m_satCount, static_cast<int>(prns.size())) << "mode " << mode;
        if (mode == 2) {
            for (int j = 0; j < 3; ++j) ifPos[j] = solver.m_solution[j];
        } else {
            EXPECT_LT(distance(solver.m_solution, {ifPos[0], ifPos[1], ifPos[2]}), 0.01);
        }
    }
}

// Ranges built from RTKLIB's orbits for a known position and clock: the solution returns them,
// and its DOPs equal RTKLIB's for the same geometry.
TEST(CodeSolution, SyntheticRangesAndDops) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double truth[3] = {-3869297.0, 3436571.4, 3717369.9};
    const double clock = 1234.5;  // m
    const int week = 1562;
    const double t = 515220.0;
    PNTSPPSolver solver;
    solver.m_troposphere.m_model = 1;
    test::setEpoch(solver, week, t);
    double llh[3];
    rtk_ecef2pos(truth, llh);

    std::vector<int> prns;
    std::vector<double> C1, azel;
    // the epoch is tagged in receiver time: GPS time plus the receiver clock
    const double tGps = t - clock / kC;
    for (const auto& eph : ephs) {
        const rtk_eph_t reph = toRtklib(eph);
        double tau = 0.075, rs[3], dts = 0, var = 0, e[3], r = 0;
        for (int it = 0; it < 10; ++it) {
            rtk_eph2pos(rtk_gpst2time(week, tGps - tau), &reph, rs, &dts, &var);
            r = rtk_geodist(rs, truth, e);
            tau = r / kC;
        }
        double ae[2];
        rtk_satazel(llh, e, ae);
        // the troposphere at the elevation the solver uses (above the local horizon)
        double el = 0, az = 0;
        PNTSPPSolver::elevazpsr(truth, llh, e, &el, &az);
        const double trop = solver.m_troposphere.process(solver.m_time.mjd, llh, el, solver.m_time.doy);
        // pseudorange as the receiver measures it; the solver applies TGD in mode 0
        prns.push_back(eph.PRN);
        C1.push_back(r + clock - (dts - eph.tgd) * kC + trop);
        azel.push_back(ae[0]);
        azel.push_back(ae[1]);
    }
    std::vector<double> P2(C1.size(), NAN);
    solver.m_obsMode = 0;
    const double pos0[3] = {truth[0] + 5000.0, truth[1] + 5000.0, truth[2] - 5000.0};
    solver.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(),
                                nullptr, store, nullptr, nullptr);
    ASSERT_EQ(solver.m_satCount, static_cast<int>(prns.size()));
    // the broadcast evaluation under the light time takes its relativistic clock term from its own
    // velocity, which differs from RTKLIB's clock by up to 2 cm
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(solver.m_solution[j], truth[j], 0.1);
    EXPECT_NEAR(solver.m_solution[3], clock, 0.1);

    double dop[4];
    rtk_dops(static_cast<int>(prns.size()), azel.data(), 0.0, dop);  // GDOP, PDOP, HDOP, VDOP
    EXPECT_NEAR(solver.m_solution[6], dop[0], 1e-3);
    EXPECT_NEAR(solver.m_solution[4], dop[1], 1e-3);
    EXPECT_NEAR(solver.m_solution[5], std::sqrt(dop[0] * dop[0] - dop[1] * dop[1]), 1e-3);
}

TEST(CodeSolution, FailedSolutions) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    auto ephs = fixtures::loadEphemerides("oemv");
    const auto& e = epochs.front();
    const std::vector<double>& truth = e.ref.at("receiver");
    const double pos0[3] = {truth[0], truth[1], truth[2]};
    PNTSPPSolver solver;
    solver.m_troposphere.m_model = 1;
    test::setEpoch(solver, e.week, e.tow);

    // three satellites: failed state, the three remain in the results
    {
        solver.m_obsMode = 2;
        std::vector<int> prns(e.prn.begin(), e.prn.begin() + 3);
        std::vector<double> C1(e.C1.begin(), e.C1.begin() + 3), P2(e.P2.begin(), e.P2.begin() + 3);
        solver.calculateSPPSolution(pos0, 3, prns.data(), C1.data(), P2.data(), nullptr,
                                    fixtures::makeStore(ephs), nullptr, nullptr);
        EXPECT_EQ(solver.m_results.nsv, 3);
        EXPECT_EQ(solver.m_satCount, 0);
        for (double v : solver.m_solution) EXPECT_TRUE(std::isnan(v));
    }
    // an unhealthy satellite and one without ephemeris leave the list; the others keep their order
    {
        ephs[1].health = 1;
        const int sick = ephs[1].PRN;
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1, P2 = e.P2;
        prns.push_back(1);  // no ephemeris for PRN 1
        C1.push_back(2.1e7);
        P2.push_back(2.1e7);
        std::vector<int> expected;
        for (int p : e.prn) {
            if (p != sick) expected.push_back(p);
        }
        solver.m_obsMode = 2;
        solver.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(),
                                    nullptr, fixtures::makeStore(ephs), nullptr, nullptr);
        ASSERT_EQ(solver.m_results.nsv, static_cast<int>(expected.size()));
        for (size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(prns[k], expected[k]);
            EXPECT_EQ(solver.m_results.prn[k], expected[k]);
        }
        EXPECT_EQ(solver.m_satCount, static_cast<int>(expected.size()));
        EXPECT_LT(distance(solver.m_solution, e.ref.at("if_saas")), 6.0);
    }
    // a start at the geocentre gives NaN elevations: a failure, never a NaN position
    {
        const double centre[3] = {0, 0, 0};
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1, P2 = e.P2;
        solver.m_obsMode = 2;
        solver.calculateSPPSolution(centre, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(),
                                    nullptr, fixtures::makeStore(fixtures::loadEphemerides("oemv")), nullptr,
                                    nullptr);
        EXPECT_EQ(solver.m_satCount, 0);
        for (double v : solver.m_solution) EXPECT_TRUE(std::isnan(v));
    }
    // a satellite without a second pseudorange has no combination and leaves the list
    {
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1, P2 = e.P2;
        P2[1] = NAN;
        solver.m_obsMode = 2;
        solver.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), P2.data(),
                                    nullptr, fixtures::makeStore(fixtures::loadEphemerides("oemv")), nullptr,
                                    nullptr);
        ASSERT_EQ(solver.m_satCount, static_cast<int>(e.prn.size()) - 1);
        EXPECT_EQ(prns[1], e.prn[2]);
        EXPECT_LT(distance(solver.m_solution, e.ref.at("if_saas")), 6.0);
    }
    // mode 1 without ionosphere coefficients and mode 2 without P2 cannot run
    for (int mode : {1, 2}) {
        std::vector<int> prns = e.prn;
        std::vector<double> C1 = e.C1;
        solver.m_obsMode = mode;
        solver.calculateSPPSolution(pos0, static_cast<int>(prns.size()), prns.data(), C1.data(), nullptr,
                                    nullptr, fixtures::makeStore(fixtures::loadEphemerides("oemv")), nullptr,
                                    nullptr);
        EXPECT_EQ(solver.m_satCount, 0) << "mode " << mode;
        EXPECT_TRUE(std::isnan(solver.m_solution[0]));
        EXPECT_EQ(C1[0], e.C1[0]);
    }
}

TEST(CodeSolution, CombinationByMode) {
    PNTSPPSolver solver;
    const int prns[2] = {4, 9};
    double dcb[MAXGPS] = {};
    dcb[3] = 2.0;  // ns
    dcb[8] = -1.0;
    const double P2[2] = {2.0e7 + 3.0, 2.1e7 + 4.0};
    const double P1[2] = {2.0e7 + 1.0, 2.1e7 + 2.0};
    const double a = 2.5457277801631593, b = 1.5457277801631593;

    solver.m_obsMode = 2;
    double C1[2] = {2.0e7, 2.1e7};
    solver.combination(2, prns, C1, P2, nullptr, dcb, nullptr);
    EXPECT_NEAR(C1[0], (2.0e7 + 2.0 * 1e-9 * 299792458.0) * a - P2[0] * b, 1e-6);
    EXPECT_NEAR(C1[1], (2.1e7 - 1.0 * 1e-9 * 299792458.0) * a - P2[1] * b, 1e-6);

    double C1b[2] = {2.0e7, 2.1e7}, out[2] = {0, 0};
    solver.combination(2, prns, C1b, P2, nullptr, nullptr, out);
    EXPECT_EQ(C1b[0], 2.0e7) << "with an output array C1 stays";
    EXPECT_NEAR(out[0], 2.0e7 * a - P2[0] * b, 1e-6);

    solver.m_obsMode = 3;
    double C1c[2] = {2.0e7, 2.1e7};
    solver.combination(2, prns, C1c, P2, P1, nullptr, nullptr);
    EXPECT_NEAR(C1c[1], P1[1] * a - P2[1] * b, 1e-6);

    testing::internal::CaptureStdout();
    double C1d[2] = {2.0e7, 2.1e7};
    solver.combination(2, prns, C1d, P2, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PNTSPPSolver::combination: PRangeP1 is null\n");
    EXPECT_EQ(solver.m_obsMode, 1);
    EXPECT_EQ(C1d[0], 2.0e7);
    // without P1 the second pseudoranges do not matter: the same message and mode 1
    solver.m_obsMode = 3;
    testing::internal::CaptureStdout();
    solver.combination(2, prns, C1d, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PNTSPPSolver::combination: PRangeP1 is null\n");
    EXPECT_EQ(solver.m_obsMode, 1);
    EXPECT_EQ(C1d[0], 2.0e7);

    for (int mode : {0, 1, 4, 5, 6}) {
        solver.m_obsMode = mode;
        double C1e[2] = {2.0e7, 2.1e7};
        solver.combination(2, prns, C1e, P2, P1, dcb, nullptr);
        EXPECT_EQ(C1e[0], 2.0e7) << "mode " << mode;
    }
}

TEST(CodeSolution, WeightModels) {
    struct Case {
        int type;
        double elevation, threshold, sigma;
    };
    const double s30 = std::sin(30.0 * M_PI / 180.0), s60 = std::sin(60.0 * M_PI / 180.0);
    const Case cases[] = {
        {1, 60.0, 0, 0.2 + 0.3 * 0.5},
        {2, 30.0, 0, 0.2 + 0.3 / s30},
        {3, 60.0, 30.0, 0.2 + 0.3 / std::sqrt(s60)},
        {3, 20.0, 30.0, 0.2 + 0.3 / std::sin(20.0 * M_PI / 180.0)},
        {3, 30.0, 30.0, 0.2 + 0.3 / s30},  // at the threshold: the plain form (single and by entry)
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(PNTSPPSolver::weightmodel(0.2, 0.3, c.elevation, c.type, c.threshold),
                    1 / (c.sigma * c.sigma), 1e-12);
        double w[1] = {-1};
        PNTSPPSolver::weightmodel(0.2, 0.3, &c.elevation, 1, w, c.type, c.threshold);
        EXPECT_NEAR(w[0], 1 / (c.sigma * c.sigma), 1e-12);
    }
    // by PRN: the elevation of PRN p at p-1; at the threshold the square-root form
    double el[MAXGPS] = {};
    el[6] = 30.0;
    const int prns[1] = {7};
    double w[1] = {-1};
    PNTSPPSolver::weightmodel(0.0, 0.3, prns, el, 1, w, 3, 30.0);
    EXPECT_NEAR(w[0], 1 / std::pow(0.3 / std::sqrt(s30), 2), 1e-12);
    // unknown type: 1.0 from the single form, arrays untouched
    EXPECT_EQ(PNTSPPSolver::weightmodel(0.2, 0.3, 45.0, 9, 0), 1.0);
    w[0] = -1;
    PNTSPPSolver::weightmodel(0.2, 0.3, prns, el, 1, w, 0, 0);
    EXPECT_EQ(w[0], -1);
}

// Elevation above the local horizon (up along the ellipsoid normal) and azimuth from the local
// east/north of the geodetic latitude.
TEST(CodeSolution, ElevationAndAzimuthOfALineOfSight) {
    const double lat = 45.0 * M_PI / 180.0, lon = 10.0 * M_PI / 180.0;
    const double llh[3] = {lat, lon, 0};
    double rcv[3];
    rtk_pos2ecef(llh, rcv);
    const double normal[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    double el = 0, az = 0;
    PNTSPPSolver::elevazpsr(rcv, normal, &el, &az);
    EXPECT_NEAR(el, M_PI / 2, 1e-7);  // asin near 1 turns rounding units into 1e-8 rad
    const double east[3] = {-std::sin(lon), std::cos(lon), 0};
    PNTSPPSolver::elevazpsr(rcv, llh, east, &el, &az);
    EXPECT_NEAR(az, M_PI / 2, 1e-12);
    EXPECT_NEAR(el, 0.0, 1e-12);
    const double north[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
    double el4 = 0, az4 = 0;
    PNTSPPSolver::elevazpsr(rcv, north, &el4, &az4);
    EXPECT_NEAR(az4, 0.0, 1e-9);
    EXPECT_NEAR(el4, 0.0, 1e-9);
    // the geocentric radius leans towards the equator by the difference of geodetic and geocentric
    // latitude: seen from here it points south, below the zenith by that difference
    const double r = std::sqrt(rcv[0] * rcv[0] + rcv[1] * rcv[1] + rcv[2] * rcv[2]);
    const double radial[3] = {rcv[0] / r, rcv[1] / r, rcv[2] / r};
    const double geocentric = std::atan2(rcv[2], std::hypot(rcv[0], rcv[1]));
    PNTSPPSolver::elevazpsr(rcv, llh, radial, &el, &az);
    EXPECT_NEAR(el, M_PI / 2 - (lat - geocentric), 1e-9);
    EXPECT_NEAR(std::fabs(az), M_PI, 1e-6);
    // the same against RTKLIB's satazel for lines of sight all round the sky
    for (int i = 0; i < 24; ++i) {
        const double a = i * 15.0 * M_PI / 180.0, e = (5.0 + 3.5 * i) * M_PI / 180.0;
        double enu[3] = {std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)}, los[3], azel[2];
        rtk_enu2ecef(llh, enu, los);
        rtk_satazel(llh, los, azel);
        PNTSPPSolver::elevazpsr(rcv, los, &el, &az);
        EXPECT_NEAR(el, azel[1], 1e-9) << i;
        EXPECT_NEAR(std::remainder(az - azel[0], 2 * M_PI), 0.0, 1e-9) << i;
    }
    const double origin[3] = {0, 0, 0};
    PNTSPPSolver::elevazpsr(origin, llh, east, &el, &az);
    EXPECT_TRUE(std::isnan(el));
}
