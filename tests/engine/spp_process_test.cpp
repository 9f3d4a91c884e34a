// Per-epoch geometry of the solver on the real recording: the model terms at a given position,
// checked against RTKLIB's library, absent calibrations, carried wind-up, and the form that starts
// from pseudoranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/spp_solver.h"
#include "gnss/atmosphere.h"
#include "receiver_fixture.h"
#include "rtklib_reference.h"

namespace pnt::v2 {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Shapiro delay (IERS Conventions 2010, eq. 11.17) in metres: GM = 3.986004418e14 m^3/s^2, c = 299792458 m/s.
double shapiro(double rs, double rr, double range) {
    const double gm = 3.986004418e14, c = 299792458.0;
    return 2.0 * gm / (c * c) * std::log((rs + rr + range) / (rs + rr - range));
}

void crossProduct(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
double dotProduct(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void unit(double* v) {
    const double n = std::sqrt(dotProduct(v, v));
    for (int j = 0; j < 3; ++j) v[j] /= n;
}

// Carrier-phase wind-up in cycles without history (Wu et al. 1993): satellite dipole from the yaw-steered
// body axes (z to the earth's centre, y normal to the Sun-satellite-earth plane), receiver dipole from
// north and west at the station (RTKLIB's geodetic latitude and longitude).
double windupWu(const double* sun, const double* sat, const double* rcv) {
    double k[3], ez[3], es[3], ey[3], ex[3];
    for (int j = 0; j < 3; ++j) {
        k[j] = rcv[j] - sat[j];
        ez[j] = -sat[j];
        es[j] = sun[j] - sat[j];
    }
    unit(k);
    unit(ez);
    unit(es);
    crossProduct(ez, es, ey);
    unit(ey);
    crossProduct(ey, ez, ex);
    double llh[3];
    rtk_ecef2pos(rcv, llh);
    const double north[3] = {-std::sin(llh[0]) * std::cos(llh[1]), -std::sin(llh[0]) * std::sin(llh[1]),
                             std::cos(llh[0])};
    const double west[3] = {std::sin(llh[1]), -std::cos(llh[1]), 0.0};
    double kxs[3], kxr[3], ds[3], dr[3];
    crossProduct(k, ey, kxs);
    crossProduct(k, west, kxr);
    for (int j = 0; j < 3; ++j) {
        ds[j] = ex[j] - k[j] * dotProduct(k, ex) - kxs[j];
        dr[j] = north[j] - k[j] * dotProduct(k, north) + kxr[j];
    }
    double c = dotProduct(ds, dr) / std::sqrt(dotProduct(ds, ds) * dotProduct(dr, dr));
    c = std::max(-1.0, std::min(1.0, c));
    double dsxdr[3];
    crossProduct(ds, dr, dsxdr);
    const double cycles = std::acos(c) / (2 * kPi);
    return dotProduct(k, dsxdr) < 0 ? -cycles : cycles;
}

}  // namespace
}  // namespace pnt::v2

// RTKLIB's Sun and Moon positions (ECEF, m) at a UTC time.
extern "C" void rtk_sunmoonpos(rtk_gtime_t tutc, const double* erpv, double* rsun, double* rmoon,
                               double* gmst) __asm__("sunmoonpos");

namespace pnt::v2 {
namespace {

class SppProcessTest : public testing::Test {
  protected:
    fixture::Recording rec = fixture::loadRecording();
    _gnss_ephemeris store;
    PNTSPPSolver solver;
    std::vector<int> prns;  // PRNs of the first epoch
    double time[2] = {0, 0};

    void SetUp() override {
        ASSERT_FALSE(rec.epochs.empty());
        store = fixture::makeStore(rec.ephemerides);
        solver.m_tropoModel = 1;
        solver.init();
        solver.m_time.taiUtc = 34;  // 2009
        for (const auto& s : rec.epochs[0].sats) prns.push_back(s.prn);
        time[0] = rec.epochs[0].week;
        time[1] = rec.epochs[0].tow;
    }

    bool run(const std::vector<int>& list, const apcv_t* rcvCal = nullptr, const apcv_t* satCal = nullptr,
             const double* t = nullptr) {
        int p[MAXGPS] = {};
        for (size_t i = 0; i < list.size(); ++i) p[i] = list[i];
        return solver.process(rec.station, t ? t : time, static_cast<int>(list.size()), p, store, rcvCal,
                              satCal);
    }
};

TEST_F(SppProcessTest, FewSatellitesWarnAndAreStillComputed) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run({prns[0], prns[1], prns[2], prns[3]}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "PNTSPPSolver::process: Not Enough Visible Satellite more than 5\n");
    EXPECT_EQ(solver.m_results.nsv, 4);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(run(prns));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(solver.m_results.nsv, static_cast<int>(prns.size()));
}

// Geometry at the tide-moved station against RTKLIB: solid tide (tidedisp), elevation and azimuth
// (satazel), and the range as the distance to the solver's satellite position; the relativistic delay
// from the IERS formula and the wind-up from an independent implementation of Wu et al. 1993.
TEST_F(SppProcessTest, GeometryAgainstRtklib) {
    ASSERT_TRUE(run(prns));
    const PNTSPPSolver::results_t& r = solver.m_results;
    const PNTSPPSolver::extra_t& x = solver.m_extra;
    // The Sun from RTKLIB's own ephemeris (UT1 = UTC), for the wind-up reference.
    double sun[3], moon[3], gmst = 0;
    const double erp[5] = {0, 0, 0, 0, 0};
    rtk_sunmoonpos(rtk_gpst2utc(rtk_gpst2time(static_cast<int>(time[0]), time[1])), erp, sun, moon, &gmst);

    double dr[3];
    rtk_tidedisp(rtk_gpst2utc(rtk_gpst2time(static_cast<int>(time[0]), time[1])), rec.station, 1, nullptr,
                 nullptr, dr);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.pos[j] - rec.station[j], dr[j], 0.005) << j;

    double llh[3];
    rtk_ecef2pos(r.pos, llh);
    EXPECT_NEAR(r.llh[0], llh[0], 1e-9);
    EXPECT_NEAR(r.llh[1], llh[1], 1e-9);
    EXPECT_NEAR(r.llh[2], llh[2], 1e-4);
    for (int k = 0; k < r.nsv; ++k) {
        const int p = r.prn[k] - 1;
        double e[3];
        const double rho = rtk_geodist(x.satPos[k], r.pos, e);
        const double sagnac =
            kRtkEarthRate * (x.satPos[k][0] * r.pos[1] - x.satPos[k][1] * r.pos[0]) / kRtkLight;
        EXPECT_NEAR(r.range[p], rho - sagnac, 1e-6) << "PRN " << p + 1;
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.los[p][j], e[j], 1e-12);
        double azel[2];
        rtk_satazel(llh, e, azel);
        double az = azel[0] < 0 ? azel[0] + 2 * kPi : azel[0];
        EXPECT_NEAR(r.elevation[p], azel[1] * 180 / kPi, 1e-7) << "PRN " << p + 1;
        EXPECT_NEAR(r.azimuth[p], az * 180 / kPi, 1e-7) << "PRN " << p + 1;
        // line of sight on the satellite's radial, along-track and cross-track axes, negated
        const double* s = x.satPos[k];
        const double* v = x.satVel[k];
        const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const double along[3] = {v[0] / nv, v[1] / nv, v[2] / nv};
        EXPECT_NEAR(r.losRAC[p][1], -(e[0] * along[0] + e[1] * along[1] + e[2] * along[2]), 1e-12);
        const double radial = r.losRAC[p][0], cross = r.losRAC[p][2];
        EXPECT_NEAR(radial * radial + r.losRAC[p][1] * r.losRAC[p][1] + cross * cross, 1.0, 1e-12);
        EXPECT_LT(radial, 0);  // the receiver lies below the satellite
        // wet mapping and hydrostatic delay are present and plausible
        EXPECT_GT(r.mfw[p], 1.0);
        EXPECT_GT(r.slantZHD[p], 2.0);
        // Shapiro delay with the IERS 2010 constants, at the solver's satellite and station positions
        const double rs = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        const double rr = std::sqrt(r.pos[0] * r.pos[0] + r.pos[1] * r.pos[1] + r.pos[2] * r.pos[2]);
        EXPECT_NEAR(r.relativisticDelay[p], shapiro(rs, rr, r.range[p]), 1e-12) << "PRN " << p + 1;
        // wind-up of a first epoch: the raw angle, within (-0.5, 0.5] cycles
        const double w = windupWu(sun, s, r.pos);
        EXPECT_NEAR(r.windup[p], w, 1e-3) << "PRN " << p + 1;
        EXPECT_GT(r.windup[p], -0.5);
        EXPECT_LE(r.windup[p], 0.5);
    }
}

// The relativistic delay of the documented example: satellite 2.66e7 m and receiver 6.37e6 m from the
// earth's centre, range 2.2e7 m: 0.01430 m (to four digits).
TEST_F(SppProcessTest, RelativisticDelayExample) {
    solver.m_results.nsv = 1;
    solver.m_results.prn[0] = 7;
    solver.m_extra.satPos[0][0] = 0;
    solver.m_extra.satPos[0][1] = 2.66e7;
    solver.m_extra.satPos[0][2] = 0;
    solver.m_results.range[6] = 2.2e7;
    const double rcv[3] = {0, 0, 6.37e6};
    const double d = solver.calculateRelativisticPathDelayError(rcv);
    EXPECT_NEAR(d, 0.01430, 0.000005);
    EXPECT_EQ(solver.m_results.relativisticDelay[6], d);
    EXPECT_NEAR(d, shapiro(2.66e7, 6.37e6, 2.2e7), 1e-15);
}

TEST_F(SppProcessTest, WithoutCalibrationsEveryAntennaTermIsZero) {
    ASSERT_TRUE(run(prns));
    const PNTSPPSolver::results_t& r = solver.m_results;
    for (int p : prns) {
        EXPECT_EQ(r.rcvApv[p - 1], 0.0);
        EXPECT_EQ(r.rcvApc1[p - 1], 0.0);
        EXPECT_EQ(r.rcvApc2[p - 1], 0.0);
        EXPECT_EQ(r.satApc1[p - 1], 0.0);
        EXPECT_EQ(r.satApc2[p - 1], 0.0);
    }
    // a receiver calibration with zero offsets leaves the station at the tide-moved position
    apcv_t zero{};
    const double pos[3] = {r.pos[0], r.pos[1], r.pos[2]};
    ASSERT_TRUE(run(prns, &zero));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(solver.m_results.pos[j], pos[j]);
    for (int p : prns) EXPECT_EQ(solver.m_results.rcvApc1[p - 1], 0.0);
}

// Receiver offsets, held up, north, east: the station moves to the ionosphere-free centre and the
// L1 and L2 terms are the line-of-sight components of the ionosphere-free centre minus each centre.
TEST_F(SppProcessTest, ReceiverOffsets) {
    ASSERT_TRUE(run(prns));
    const double tidePos[3] = {solver.m_results.pos[0], solver.m_results.pos[1], solver.m_results.pos[2]};
    apcv_t cal{};
    const double a1[3] = {0.0915, 0.0012, -0.0007};  // up, north, east
    const double a2[3] = {0.1204, -0.0004, 0.0021};
    for (int j = 0; j < 3; ++j) {
        cal.apc1[j] = a1[j];
        cal.apc2[j] = a2[j];
    }
    ASSERT_TRUE(run(prns, &cal));
    const PNTSPPSolver::results_t& r = solver.m_results;
    double llh0[3];
    rtk_ecef2pos(rec.station, llh0);
    const double f1 = 2.54572778016316, f2 = -1.54572778016316;
    const double enuIF[3] = {f1 * a1[2] + f2 * a2[2], f1 * a1[1] + f2 * a2[1], f1 * a1[0] + f2 * a2[0]};
    double shift[3];
    rtk_enu2ecef(llh0, enuIF, shift);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.pos[j] - tidePos[j], shift[j], 1e-9);
    const double enu1[3] = {enuIF[0] - a1[2], enuIF[1] - a1[1], enuIF[2] - a1[0]};
    const double enu2[3] = {enuIF[0] - a2[2], enuIF[1] - a2[1], enuIF[2] - a2[0]};
    double u1[3], u2[3];
    rtk_enu2ecef(llh0, enu1, u1);
    rtk_enu2ecef(llh0, enu2, u2);
    for (int p : prns) {
        const double* los = r.los[p - 1];
        EXPECT_NEAR(r.rcvApc1[p - 1], u1[0] * los[0] + u1[1] * los[1] + u1[2] * los[2], 1e-9);
        EXPECT_NEAR(r.rcvApc2[p - 1], u2[0] * los[0] + u2[1] * los[1] + u2[2] * los[2], 1e-9);
    }
}

// The satellite terms are the line-of-sight components, towards the receiver, of the
// ionosphere-free centre minus the L1 (L2) centre: satApc1 = (IF - L1).(-los). With the L1 centre
// 1.0 m and the L2 centre 1.2 m from the centre of mass towards the earth, the ionosphere-free
// centre lies at 0.691 m, so IF - L1 points 0.309 m away from the earth and, seen from a receiver
// under the satellite, satApc1 is about -0.309 m (and satApc2 about -0.509 m). The OSR subtracts
// these terms (see the formation test).
TEST_F(SppProcessTest, SatelliteOffsetTermsSign) {
    std::vector<apcv_t> cal(MAXGPS);
    for (apcv_t& a : cal) {
        a.apc1[2] = 1.0;
        a.apc2[2] = 1.2;
    }
    ASSERT_TRUE(run(prns, nullptr, cal.data()));
    const PNTSPPSolver::results_t& r = solver.m_results;
    const PNTSPPSolver::extra_t& x = solver.m_extra;
    const double f1 = 2.54572778016316, f2 = -1.54572778016316;
    const double ifz = f1 * 1.0 + f2 * 1.2;
    for (int k = 0; k < r.nsv; ++k) {
        const int p = r.prn[k] - 1;
        const double* s = x.satPos[k];
        const double ns = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        const double cosNadir = (s[0] * r.los[p][0] + s[1] * r.los[p][1] + s[2] * r.los[p][2]) / ns;
        EXPECT_NEAR(r.satApc1[p], -(1.0 - ifz) * cosNadir, 1e-6) << "PRN " << p + 1;
        EXPECT_NEAR(r.satApc2[p], -(1.2 - ifz) * cosNadir, 1e-6) << "PRN " << p + 1;
        EXPECT_LT(r.satApc1[p], 0);
    }
    // equal offsets on both frequencies give no term at all
    for (apcv_t& a : cal) a.apc2[2] = 1.0;
    ASSERT_TRUE(run(prns, nullptr, cal.data()));
    for (int p : prns) {
        EXPECT_EQ(solver.m_results.satApc1[p - 1], 0.0);
        EXPECT_EQ(solver.m_results.satApc2[p - 1], 0.0);
    }
}

TEST_F(SppProcessTest, SatelliteLeavingTheEpochLosesItsValuesAndWindUp) {
    ASSERT_TRUE(run(prns));
    const int gone = prns[0];
    EXPECT_NE(solver.m_results.windupState[gone - 1], 0.0);
    std::vector<int> rest(prns.begin() + 1, prns.end());
    const double next[2] = {time[0], time[1] + 1};
    ASSERT_TRUE(run(rest, nullptr, nullptr, next));
    const PNTSPPSolver::results_t& r = solver.m_results;
    EXPECT_TRUE(std::isnan(r.range[gone - 1]));
    EXPECT_TRUE(std::isnan(r.elevation[gone - 1]));
    EXPECT_TRUE(std::isnan(r.windup[gone - 1]));
    EXPECT_EQ(r.windupState[gone - 1], 0.0);
    EXPECT_EQ(r.nsv, static_cast<int>(rest.size()));
}

TEST_F(SppProcessTest, InitClearsTheCarriedWindUp) {
    ASSERT_TRUE(run(prns));
    solver.init();
    for (double w : solver.m_results.windupState) EXPECT_EQ(w, 0.0);
}

TEST_F(SppProcessTest, PositionIsRequired) {
    int p[MAXGPS] = {};
    for (size_t i = 0; i < prns.size(); ++i) p[i] = prns[i];
    EXPECT_DEATH(solver.process(static_cast<const double*>(nullptr), time, static_cast<int>(prns.size()), p,
                                store, nullptr, nullptr),
                 "must set the approx. user position in the current version");
}

// The form that first solves a code position: P2 decides the observable mode, and the antenna
// eccentricity (up, east, north) moves the station.
TEST_F(SppProcessTest, PseudorangeForm) {
    const fixture::Epoch& e = rec.epochs[0];
    double c1[MAXGPS], p2[MAXGPS], third[MAXGPS];
    for (int k = 0; k < MAXGPS; ++k) c1[k] = p2[k] = third[k] = kAbsent;
    int list[MAXGPS] = {};
    for (size_t i = 0; i < e.sats.size(); ++i) {
        list[i] = e.sats[i].prn;
        c1[e.sats[i].prn - 1] = e.sats[i].C1;
        p2[e.sats[i].prn - 1] = e.sats[i].P2;
    }
    const int n = static_cast<int>(e.sats.size());
    const double approx[3] = {rec.station[0] + 30, rec.station[1] - 20, rec.station[2] + 10};

    // Klobuchar parameters for the C1-only mode (alpha0..3, beta0..3)
    const double ion[8] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08,
                           9.0112e+04, 4.9152e+04, -1.9661e+05, -6.5536e+04};
    auto solve = [&](int count, const double* ecc, std::string* out) {
        testing::internal::CaptureStdout();
        const bool ok = solver.process(approx, time, count, list, c1, p2, third, store, ion, nullptr, nullptr,
                                       nullptr, ecc);
        *out = testing::internal::GetCapturedStdout();
        return ok;
    };
    std::string out;

    // exactly 4 P2 values: C1 with P2
    for (size_t i = 4; i < e.sats.size(); ++i) p2[e.sats[i].prn - 1] = kAbsent;
    ASSERT_TRUE(solve(n, nullptr, &out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(solver.m_obsMode, 2);
    EXPECT_EQ(solver.m_results.nsv, 4);

    // 3 P2 values: C1 alone
    p2[e.sats[3].prn - 1] = kAbsent;
    ASSERT_TRUE(solve(n, nullptr, &out));
    EXPECT_EQ(out, "Not Enough P2 measurement more than 3. Trying to use C1 instead of C1P2\n");
    EXPECT_EQ(solver.m_obsMode, 1);
    EXPECT_EQ(solver.m_results.nsv, n);
    // the range and line of sight come from the Sagnac-form range of the unrotated satellite
    for (int k = 0; k < solver.m_results.nsv; ++k) {
        const int p = solver.m_results.prn[k] - 1;
        double los[3];
        const double rho = rtk_geodist(solver.m_extra.satPos[k], solver.m_results.pos, los);
        EXPECT_NEAR(solver.m_results.range[p], rho, 1e-6);
    }

    // eccentricity 1 m up moves the station 1 m up
    const double pos0[3] = {solver.m_results.pos[0], solver.m_results.pos[1], solver.m_results.pos[2]};
    const double ecc[3] = {1, 0, 0};
    ASSERT_TRUE(solve(n, ecc, &out));
    double llh[3], enu[3];
    rtk_ecef2pos(approx, llh);
    const double d[3] = {solver.m_results.pos[0] - pos0[0], solver.m_results.pos[1] - pos0[1],
                         solver.m_results.pos[2] - pos0[2]};
    rtk_ecef2enu(llh, d, enu);
    EXPECT_NEAR(enu[0], 0, 1e-8);
    EXPECT_NEAR(enu[1], 0, 1e-8);
    EXPECT_NEAR(enu[2], 1, 1e-8);

    // fewer than 4 satellites after the code solution
    testing::internal::CaptureStderr();
    const bool ok = solve(3, nullptr, &out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("PNTSPPSolver::process:: nsv<4 after calculateSPPSolution()\n"), std::string::npos);
}

// The troposphere of the pseudorange form at the elevation above the local horizon: per satellite
// of every epoch of the recording, the slant hydrostatic delay and the wet mapping factor equal the
// Global Mapping Function's at RTKLIB's elevation (satazel at ecef2pos of the station, the line of
// sight of geodist) within 1 mm of slant delay. The recording's sky holds satellites low in the
// north and in the south, where an elevation taken against the geocentric radius is off by the
// difference of geodetic and geocentric latitude (0.18 degrees here, about 0.2 m at 10 degrees).
TEST_F(SppProcessTest, PseudorangeFormTroposphereAtTheLocalHorizon) {
    constexpr double kWetZenith = 0.4;  // m, a wet zenith delay of humid climates, for the wet factor
    const double ion[8] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08,
                           9.0112e+04, 4.9152e+04, -1.9661e+05, -6.5536e+04};
    const double approx[3] = {rec.station[0] + 30, rec.station[1] - 20, rec.station[2] + 10};
    int checked = 0;
    bool lowNorth = false, lowSouth = false;
    for (const fixture::Epoch& e : rec.epochs) {
        double c1[MAXGPS], p2[MAXGPS], third[MAXGPS];
        for (int k = 0; k < MAXGPS; ++k) c1[k] = p2[k] = third[k] = kAbsent;
        int list[MAXGPS] = {};
        for (size_t i = 0; i < e.sats.size(); ++i) {
            list[i] = e.sats[i].prn;
            c1[e.sats[i].prn - 1] = e.sats[i].C1;
            p2[e.sats[i].prn - 1] = e.sats[i].P2;
        }
        const double t[2] = {static_cast<double>(e.week), e.tow};
        ASSERT_TRUE(solver.process(approx, t, static_cast<int>(e.sats.size()), list, c1, p2, third, store, ion,
                                   nullptr, nullptr, nullptr, nullptr))
            << e.tow;
        const PNTSPPSolver::results_t& res = solver.m_results;
        double llh[3];
        rtk_ecef2pos(res.pos, llh);
        const double zhd = solver.m_troposphere.calculateZHD(solver.m_time.mjd, llh, solver.m_time.doy);
        for (int k = 0; k < res.nsv; ++k) {
            const int p = res.prn[k] - 1;
            double los[3], azel[2];
            rtk_geodist(solver.m_extra.satPos[k], res.pos, los);
            rtk_satazel(llh, los, azel);
            if (azel[1] < 5.0 * kPi / 180.0) continue;
            double mw = 0;
            const double mh = gmf(solver.m_time.mjd, llh[0], llh[1], llh[2], kPi / 2 - azel[1], &mw);
            EXPECT_NEAR(res.slantZHD[p], mh * zhd, 1e-3) << e.tow << " PRN " << p + 1;
            EXPECT_NEAR(res.mfw[p] * kWetZenith, mw * kWetZenith, 1e-3) << e.tow << " PRN " << p + 1;
            EXPECT_NEAR(res.elevation[p], azel[1] * 180.0 / kPi, 1e-3) << e.tow << " PRN " << p + 1;
            const bool low = azel[1] < 20.0 * kPi / 180.0;
            lowNorth = lowNorth || (low && std::cos(azel[0]) > 0.5);
            lowSouth = lowSouth || (low && std::cos(azel[0]) < -0.5);
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    EXPECT_TRUE(lowNorth);
    EXPECT_TRUE(lowSouth);
}

// With the station geometry the pseudorange form takes every line-of-sight term at the station at the
// epoch's time: the light time from the station in the Sagnac form (RTKLIB's geodist) and the
// elevations and azimuths there (satazel); the receiver's place and clock only start the iteration.
// A receiver at the station without clock gives today's terms within 0.1 mm.
TEST_F(SppProcessTest, PseudorangeFormStationGeometry) {
    const fixture::Epoch& e = rec.epochs[0];
    const int n = static_cast<int>(e.sats.size());
    int list[MAXGPS] = {};
    for (int i = 0; i < n; ++i) list[i] = e.sats[static_cast<size_t>(i)].prn;
    const double* P0 = rec.station;

    // pseudoranges of a receiver moved by offset (m, ECEF) with a clock (m), from the recorded ones
    // and the satellite positions of a first solution
    auto solveFrom = [&](const double* offset, double clock, bool station, PNTSPPSolver& s) {
        s.m_tropoModel = 1;
        s.init();
        s.m_time.taiUtc = 34;
        s.m_stationGeometry = station;
        double c1[MAXGPS], p2[MAXGPS], third[MAXGPS];
        for (int k = 0; k < MAXGPS; ++k) c1[k] = p2[k] = third[k] = kAbsent;
        for (int i = 0; i < n; ++i) {
            const fixture::SatObs& sat = e.sats[static_cast<size_t>(i)];
            double shift = clock;
            if (offset != nullptr) {
                const double* S = solver.m_extra.satPos[i];
                const double moved[3] = {P0[0] + offset[0], P0[1] + offset[1], P0[2] + offset[2]};
                double los[3];
                shift += rtk_geodist(S, moved, los) - rtk_geodist(S, P0, los);
            }
            c1[sat.prn - 1] = sat.C1 + shift;
            p2[sat.prn - 1] = sat.P2 + shift;
        }
        testing::internal::CaptureStdout();
        const bool ok =
            s.process(P0, time, n, list, c1, p2, third, store, nullptr, nullptr, nullptr, nullptr, nullptr);
        testing::internal::GetCapturedStdout();
        return ok;
    };
    ASSERT_TRUE(solveFrom(nullptr, 0, false, solver));  // today's form, receiver at the station
    ASSERT_EQ(solver.m_results.nsv, n);
    const PNTSPPSolver::results_t today = solver.m_results;

    const double near[3] = {3000, -2000, 1000}, far[3] = {-9000, 12000, 0};
    struct Case {
        const char* what;
        const double* offset;
        double clock;  // m
    };
    const Case cases[] = {{"at the station", nullptr, 0},
                          {"3.7 km away", near, 0},
                          {"clock 0.1 ms", nullptr, 29979.2458},
                          {"15 km away, clock 1 ms", far, 299792.458}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PNTSPPSolver s;
        ASSERT_TRUE(solveFrom(c.offset, c.clock, true, s));
        const PNTSPPSolver::results_t& r = s.m_results;
        ASSERT_EQ(r.nsv, n);
        double llh[3];
        rtk_ecef2pos(r.pos, llh);
        for (int k = 0; k < n; ++k) {
            const int p = r.prn[k] - 1;
            const double* S = s.m_extra.satPos[k];
            double los[3], azel[2];
            const double rho = rtk_geodist(S, r.pos, los);
            rtk_satazel(llh, los, azel);
            EXPECT_NEAR(s.m_extra.tau[k] * 299792458.0, rho, 1e-4) << "PRN " << p + 1;
            EXPECT_NEAR(r.range[p], rho, 1e-6);
            EXPECT_NEAR(r.elevation[p], azel[1] * 180 / kPi, 1e-7);
            EXPECT_NEAR(r.azimuth[p], azel[0] * 180 / kPi, 1e-7);
            // receiver at the station: the terms of the code solution's geometry
            EXPECT_NEAR(r.range[p], today.range[p], 1e-4);
            EXPECT_NEAR(r.satclk[p], today.satclk[p], 1e-4);
            EXPECT_NEAR(r.slantZHD[p], today.slantZHD[p], 1e-4);
            EXPECT_NEAR(r.mfw[p], today.mfw[p], 2.5e-4);  // 0.1 mm of a 0.4 m wet zenith delay
            EXPECT_NEAR(r.relativisticDelay[p], today.relativisticDelay[p], 1e-4);
            EXPECT_NEAR(r.windup[p], today.windup[p], 1e-4);
        }
    }
}

}  // namespace
}  // namespace pnt::v2
