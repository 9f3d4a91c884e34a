// Satellite orbit, clock and light time of the engine against RTKLIB's library on real broadcast
// ephemerides, and the edge cases of the PRN table and the solver's satellite tables.
#include "engine/satellite_orbit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/spp_solver.h"
#include "geometry_fixtures.h"
#include "numeric/ndarray.h"
#include "rtklib_reference.h"
#include "solver_epoch.h"

using namespace pnt::v2;

namespace {

constexpr double kC = 299792458.0;

// Receivers spread over the earth (ECEF, m): Graz, Tsukuba area, Dunedin, Stromlo, the pole.
const double kReceivers[][3] = {
    {4194304.0, 1162205.0, 4647245.0},
    {-3976219.5082, 3382372.5671, 3652512.9849},
    {-4395000.0, 594000.0, -4560000.0},
    {-4467074.0, 2683011.0, -3667008.0},
    {0.0, 0.0, 6356752.0},
};

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// RTKLIB position and clock of an ephemeris at GPS week/seconds of week ts, in the frame of ts.
void rtklibAt(const rtk_eph_t& eph, int week, double ts, double rs[3], double* dts) {
    double var = 0;
    rtk_eph2pos(rtk_gpst2time(week, ts), &eph, rs, dts, &var);
}

// Rotation about z by the earth's rotation during tau (to the frame of reception).
void rotate(const double in[3], double tau, double out[3]) {
    const double th = kRtkEarthRate * tau;
    out[0] = std::cos(th) * in[0] + std::sin(th) * in[1];
    out[1] = -std::sin(th) * in[0] + std::cos(th) * in[1];
    out[2] = in[2];
}

// RTKLIB's light-time solution for a receiver at rcv and reception time (week, t): the satellite
// position at transmission rotated into the frame of reception, its clock (m) and the range.
struct LightTime {
    double pos[3];
    double clock;
    double range;
    double tau;
    double el, az;  // deg
};

LightTime rtklibLightTime(const rtk_eph_t& eph, int week, double t, const double rcv[3]) {
    LightTime r{};
    double tau = 0.075, rs[3], dts = 0, e[3];
    for (int it = 0; it < 20; ++it) {
        rtklibAt(eph, week, t - tau, rs, &dts);
        r.range = rtk_geodist(rs, rcv, e);
        tau = r.range / kC;
    }
    rtklibAt(eph, week, t - tau, rs, &dts);
    r.range = rtk_geodist(rs, rcv, e);
    r.tau = tau;
    rotate(rs, tau, r.pos);
    r.clock = dts * kC;
    double llh[3], azel[2];
    rtk_ecef2pos(rcv, llh);
    const double d = distance(r.pos, rcv);
    const double u[3] = {(r.pos[0] - rcv[0]) / d, (r.pos[1] - rcv[1]) / d, (r.pos[2] - rcv[2]) / d};
    rtk_satazel(llh, u, azel);
    r.az = azel[0] * 180.0 / M_PI;
    r.el = azel[1] * 180.0 / M_PI;
    return r;
}

const char* kEphemerisSets[] = {"brdc1180", "oemv", "gsi"};

}  // namespace

// calsatpos at a given transmission time against RTKLIB's eph2pos rotated over the signal path.
TEST(SatelliteOrbit, CalsatposMatchesRtklibOnRealEphemerides) {
    int checked = 0;
    for (const char* set : kEphemerisSets) {
        for (const gnss_ephemeris_t& eph : fixtures::loadEphemerides(set)) {
            const rtk_eph_t reph = toRtklib(eph);
            for (double offset : {-7000.0, -600.0, 0.0, 1800.0, 7100.0}) {
                for (const auto& rcv : kReceivers) {
                    const double t = eph.toe + offset;
                    const double pr = 2.2e7;
                    double pos[3], vel[3], clk = 0, rel = 0;
                    ASSERT_TRUE(calsatpos(eph.PRN, eph, t, pr, rcv, pos, vel, clk, &rel));

                    double rs[3], dts = 0;
                    rtklibAt(reph, eph.week, t - pr / kC, rs, &dts);
                    double e[3];
                    const double rho = rtk_geodist(rs, rcv, e);
                    double rot[3];
                    rotate(rs, rho / kC, rot);
                    EXPECT_LT(distance(pos, rot), 1e-3) << set << " PRN " << eph.PRN << " t " << t;
                    EXPECT_NEAR(clk, dts * kC, 1e-4) << set << " PRN " << eph.PRN;

                    // velocity: central difference of RTKLIB positions over +-0.5 s
                    double a[3], b[3];
                    rtklibAt(reph, eph.week, t - pr / kC + 0.5, a, &dts);
                    rtklibAt(reph, eph.week, t - pr / kC - 0.5, b, &dts);
                    for (int j = 0; j < 3; ++j) EXPECT_NEAR(vel[j], a[j] - b[j], 2e-3) << "PRN " << eph.PRN;

                    // the relativistic term is the part of the clock beyond the polynomial
                    const double dt = t - pr / kC - eph.toc;
                    EXPECT_NEAR(clk / kC - (eph.af0 + eph.af1 * dt + eph.af2 * dt * dt), rel, 1e-15);
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

// The clock polynomial at the transmission time by two substitutions, as RTKLIB's eph2clk does.
TEST(SatelliteOrbit, CalsatclkbiasMatchesRtklibClock) {
    for (const gnss_ephemeris_t& eph : fixtures::loadEphemerides("brdc1180")) {
        const rtk_eph_t reph = toRtklib(eph);
        for (double offset : {-3600.0, 0.0, 5400.0}) {
            const double t = eph.toc + offset, pr = 2.1e7;
            const double ours = calsatclkbias(eph.PRN, t, pr, eph.toc, eph.af0, eph.af1, eph.af2);
            EXPECT_NEAR(ours, rtk_eph2clk(rtk_gpst2time(eph.week, t - pr / kC), &reph) * kC, 1e-9)
                << "PRN " << eph.PRN;
        }
    }
}

// The PRN numbering of calsatpos: refusals, GPS and BeiDou constants and the 14 s BeiDou time.
TEST(SatelliteOrbit, PrnTableSelectsConstantsAndRefuses) {
    const gnss_ephemeris_t eph = fixtures::loadEphemerides("brdc1180").at(0);
    const double rcv[3] = {4194304.0, 1162205.0, 4647245.0};
    const double t = eph.toe + 900, pr = 2.2e7;
    auto run = [&](int prn, double at, double* pos, double* clk) {
        double vel[3];
        return calsatpos(prn, eph, at, pr, rcv, pos, vel, *clk, nullptr);
    };
    double p5[3], c5 = 0, p[3], c = 0;
    ASSERT_TRUE(run(5, t, p5, &c5));

    struct Case {
        int prn;
        bool accepted;
    };
    for (const Case& k :
         {Case{251, false}, Case{300, false}, Case{400, false}, Case{455, false}, Case{200, true},
          Case{100, true}, Case{101, true}, Case{250, true}, Case{301, true}, Case{399, true}}) {
        double pos[3] = {-1, -1, -1}, clk = -1;
        EXPECT_EQ(run(k.prn, t, pos, &clk), k.accepted) << "PRN " << k.prn;
        if (!k.accepted) {
            EXPECT_EQ(pos[0], -1) << "a refused PRN writes nothing";
            EXPECT_EQ(clk, -1);
        }
    }
    // PRN 200 and every PRN up to 100 use the GPS constants
    ASSERT_TRUE(run(200, t, p, &c));
    EXPECT_EQ(distance(p, p5), 0.0);
    EXPECT_EQ(c, c5);
    // Galileo GM differs from the GPS one: a few centimetres apart
    ASSERT_TRUE(run(101, t, p, &c));
    EXPECT_GT(distance(p, p5), 1e-3);
    EXPECT_LT(distance(p, p5), 10.0);
    // BeiDou medium orbit (306..358) at t is the 201..250 row at t - 14 s
    double pb[3], cb = 0;
    ASSERT_TRUE(run(306, t, p, &c));
    ASSERT_TRUE(run(201, t - 14.0, pb, &cb));
    EXPECT_EQ(distance(p, pb), 0.0);
    EXPECT_EQ(c, cb);
    // calsatclkbias shifts PRN 300 (>= 300), although calsatpos refuses it
    EXPECT_EQ(calsatclkbias(300, t, pr, eph.toc, eph.af0, eph.af1, eph.af2),
              calsatclkbias(5, t - 14.0, pr, eph.toc, eph.af0, eph.af1, eph.af2));
    EXPECT_EQ(calsatclkbias(299, t, pr, eph.toc, eph.af0, eph.af1, eph.af2),
              calsatclkbias(5, t, pr, eph.toc, eph.af0, eph.af1, eph.af2));
}

// The geostationary branch against RTKLIB's BeiDou GEO evaluation (its toe/toc in GPS time).
TEST(SatelliteOrbit, GeostationaryBranchMatchesRtklib) {
    gnss_ephemeris_t eph = fixtures::loadEphemerides("brdc1180").at(3);
    rtk_eph_t reph = toRtklib(eph, rtk_satno(0x20, 1));  // BeiDou C01
    reph.toe = rtk_gpst2time(eph.week, eph.toe + 14.0);
    reph.toc = rtk_gpst2time(eph.week, eph.toc + 14.0);
    const double rcv[3] = {-2148744.0, 4426641.0, 4044655.0};
    for (int prn : {301, 305, 359}) {
        const double t = eph.toe + 1234.5, pr = 3.7e7;
        double pos[3], vel[3], clk = 0;
        ASSERT_TRUE(calsatpos(prn, eph, t, pr, rcv, pos, vel, clk, nullptr));
        double rs[3], dts = 0, e[3];
        rtklibAt(reph, eph.week, t - pr / kC, rs, &dts);
        const double rho = rtk_geodist(rs, rcv, e);
        double rot[3];
        const double th = 7.292115e-5 * rho / kC;
        rot[0] = std::cos(th) * rs[0] + std::sin(th) * rs[1];
        rot[1] = -std::sin(th) * rs[0] + std::cos(th) * rs[1];
        rot[2] = rs[2];
        EXPECT_LT(distance(pos, rot), 1e-3) << "PRN " << prn;
        EXPECT_NEAR(clk, dts * kC, 1e-4);
    }
}

TEST(SatelliteOrbit, CircularOrbitHasNoRelativisticTerm) {
    gnss_ephemeris_t eph = fixtures::loadEphemerides("brdc1180").at(0);
    eph.e = 0;
    const double rcv[3] = {4194304.0, 1162205.0, 4647245.0};
    double pos[3], vel[3], clk = 0, rel = 1;
    ASSERT_TRUE(calsatpos(eph.PRN, eph, eph.toe + 100, 2.2e7, rcv, pos, vel, clk, &rel));
    EXPECT_EQ(rel, 0.0);
    const rtk_eph_t reph = toRtklib(eph);
    double rs[3], dts = 0;
    rtklibAt(reph, eph.week, eph.toe + 100 - 2.2e7 / kC, rs, &dts);
    EXPECT_NEAR(clk, dts * kC, 1e-6);
}

// An ephemeris of the previous week evaluated early in the next week: the times wrap.
TEST(SatelliteOrbit, TimesWrapAcrossTheWeek) {
    gnss_ephemeris_t eph = fixtures::loadEphemerides("brdc1180").at(1);
    const double shift = 601200.0 - eph.toe;  // move toe/toc to Saturday 23:00
    eph.toe += shift;
    eph.toc += shift;
    const rtk_eph_t reph = toRtklib(eph);
    const double rcv[3] = {4194304.0, 1162205.0, 4647245.0};
    for (double t : {1200.0, 3000.0}) {  // seconds of the next week
        const double pr = 2.3e7;
        double pos[3], vel[3], clk = 0;
        ASSERT_TRUE(calsatpos(eph.PRN, eph, t, pr, rcv, pos, vel, clk, nullptr));
        double rs[3], dts = 0, e[3];
        rtklibAt(reph, eph.week + 1, t - pr / kC, rs, &dts);
        double rot[3];
        rotate(rs, rtk_geodist(rs, rcv, e) / kC, rot);
        EXPECT_LT(distance(pos, rot), 1e-3) << "t " << t;
        EXPECT_NEAR(clk, dts * kC, 1e-4);
        EXPECT_NEAR(calsatclkbias(eph.PRN, t, pr, eph.toc, eph.af0, eph.af1, eph.af2),
                    (eph.af0 + eph.af1 * (t + 604800 - pr / kC - eph.toc)) * kC, 1e-5);
    }
}

// The solver's light-time solution for every satellite of real ephemerides against RTKLIB:
// position in the frame of reception, clock, range, elevation and azimuth.
TEST(SatelliteOrbit, CalculateSatellitePosition2MatchesRtklibLightTime) {
    int checked = 0, below = 0;
    for (const char* set : kEphemerisSets) {
        for (const gnss_ephemeris_t& eph : fixtures::loadEphemerides(set)) {
            const _gnss_ephemeris store = fixtures::makeStore({eph});
            const rtk_eph_t reph = toRtklib(eph);
            for (const auto& rcv : kReceivers) {
                PNTSPPSolver solver;
                const double t = eph.toe + 1500.0;
                test::setEpoch(solver, eph.week, t);
                solver.m_results.reset();
                const int prns[1] = {eph.PRN};
                solver.calculateSatellitePosition2(rcv, 1, prns, store);
                ASSERT_EQ(solver.m_results.nsv, 1);
                EXPECT_EQ(solver.m_satCount, 1);
                EXPECT_EQ(solver.m_satTime, t);
                EXPECT_EQ(solver.m_results.prn[0], eph.PRN);
                const int p = eph.PRN - 1;
                const LightTime ref = rtklibLightTime(reph, eph.week, t, rcv);
                EXPECT_LT(distance(solver.m_extra.satPos[0], ref.pos), 1e-3) << set << " PRN " << eph.PRN;
                EXPECT_NEAR(solver.m_results.range[p], ref.range, 2e-3) << set << " PRN " << eph.PRN;
                EXPECT_EQ(solver.m_extra.range[0], solver.m_results.range[p]);
                EXPECT_NEAR(solver.m_results.range[p], distance(solver.m_extra.satPos[0], rcv), 1e-9);
                EXPECT_NEAR(solver.m_results.satclk[p], ref.clock, 1e-3);
                // the stored travel time is the loop's, whose transmission time also carries the
                // satellite clock: it differs from the true one by the clock times the range rate
                EXPECT_NEAR(solver.m_extra.tau[0], ref.tau, 5e-9);
                EXPECT_NEAR(solver.m_results.elevation[p], ref.el, 1e-7);
                double daz = std::fabs(solver.m_results.azimuth[p] - ref.az);
                EXPECT_LT(std::min(daz, 360.0 - daz), 1e-7);
                EXPECT_GE(solver.m_results.azimuth[p], 0.0);
                EXPECT_LT(solver.m_results.azimuth[p], 360.0);
                EXPECT_EQ(solver.m_results.iode[p], eph.IODE);
                below += solver.m_results.elevation[p] < 0;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 600);
    EXPECT_GT(below, 100) << "satellites below the horizon keep a signed elevation";
}

// The solver's light time, which evaluates the orbit once or twice (once when it starts from the
// last epoch's travel time), against the plain iteration over calsatpos (from 0.08 s until two
// travel times differ by less than 1e-12 s, then one pass on the path that carries the satellite
// clock), over receivers spread over the earth and the validity of real ephemerides, on epochs
// one second, one minute and hours apart: the same solution to far below a millimetre.
TEST(SatelliteOrbit, CalculateSatellitePosition2EqualsTheIterationOverCalsatpos) {
    int checked = 0;
    for (const char* set : kEphemerisSets) {
        for (const gnss_ephemeris_t& eph : fixtures::loadEphemerides(set)) {
            const _gnss_ephemeris store = fixtures::makeStore({eph});
            for (const auto& rcv : kReceivers) {
                PNTSPPSolver solver;
                for (double dt : {-7000.0, -6999.0, -6998.0, 0.0, 1.0, 60.0, 3600.0, 3601.0}) {
                    const double t = eph.toe + dt;
                    double tau = 0.08, rho = 0, pos[3], vel[3], clk = 0;
                    auto pass = [&](double path) {
                        const double c0 = calsatclkbias(eph.PRN, t, path, eph.toc, eph.af0, eph.af1, eph.af2);
                        ASSERT_TRUE(calsatpos(eph.PRN, eph, t - c0 / kC, path, rcv, pos, vel, clk, nullptr));
                        rho = distance(pos, rcv);
                    };
                    for (int it = 0; it < 20; ++it) {
                        pass(tau * kC);
                        const bool converged = std::fabs(rho / kC - tau) < 1e-12;
                        tau = rho / kC;
                        if (converged) break;
                    }
                    pass(rho - clk);

                    test::setEpoch(solver, eph.week, t);
                    solver.m_results.reset();
                    const int prns[1] = {eph.PRN};
                    solver.calculateSatellitePosition2(rcv, 1, prns, store);
                    ASSERT_EQ(solver.m_results.nsv, 1);
                    const int p = eph.PRN - 1;
                    const std::string where =
                        std::string(set) + " PRN " + std::to_string(eph.PRN) + " dt " + std::to_string(dt);
                    EXPECT_LT(distance(solver.m_extra.satPos[0], pos), 1e-6) << where;
                    EXPECT_LT(distance(solver.m_extra.satVel[0], vel), 1e-8) << where;
                    EXPECT_NEAR(solver.m_results.range[p], rho, 1e-6) << where;
                    EXPECT_NEAR(solver.m_results.satclk[p], clk, 1e-9) << where;
                    EXPECT_NEAR(solver.m_extra.tau[0], tau, 1e-15) << where;
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 4800);
}

// Many PRNs at once: slots in list order, PRNs outside 1..32 and PRNs without ephemeris left out.
TEST(SatelliteOrbit, CalculateSatellitePosition2FillsSlotsInOrder) {
    std::vector<gnss_ephemeris_t> ephs;
    for (const auto& e : fixtures::loadEphemerides("oemv")) ephs.push_back(e);
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    PNTSPPSolver solver;
    test::setEpoch(solver, 1562, 515220.0);
    solver.m_results.reset();
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    const int prns[] = {3, 0, 22, 33, 1, 13, -4, 500, 6};
    solver.calculateSatellitePosition2(rcv, 9, prns, store);
    ASSERT_EQ(solver.m_results.nsv, 4);
    const int expected[] = {3, 22, 13, 6};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(solver.m_results.prn[k], expected[k]);
        EXPECT_FALSE(std::isnan(solver.m_results.range[expected[k] - 1]));
        EXPECT_GT(solver.m_results.elevation[expected[k] - 1], 0.0);
    }
    EXPECT_TRUE(std::isnan(solver.m_results.range[0])) << "PRN 1 has no ephemeris";
}

TEST(SatelliteOrbit, EphemerisTableFindsNoSatellite) {
    PNTSPPSolver solver;
    test::setEpoch(solver, 1562, 515220.0);
    solver.m_results.reset();
    ndarray<double> table(3, 25, nullptr);
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    const int prns[] = {3, 22, 13};
    solver.calculateSatellitePosition2(rcv, 3, prns, table);
    EXPECT_EQ(solver.m_results.nsv, 0);
    EXPECT_EQ(solver.m_satCount, 0);
    for (int p = 0; p < MAXGPS; ++p) EXPECT_TRUE(std::isnan(solver.m_results.range[p]));
}

TEST(SatelliteOrbit, CalculateNavWithoutSatellitesMarksAllRecordsAbsent) {
    double rec[MAXSAT * kNavRecord];
    double tau[1];
    std::memset(rec, 0, sizeof rec);
    const _gnss_ephemeris store;
    const double rcv[3] = {1, 2, 3};
    calculateNav(rcv, 0, 1562, 100.0, nullptr, store, rec, tau, 0.08);
    for (double v : rec) EXPECT_EQ(std::bit_cast<uint64_t>(v), kAbsentBits);
    std::memset(rec, 0, sizeof rec);
    calculateNav(0, 1562, 100.0, nullptr, nullptr, store, rec, tau);
    for (double v : rec) EXPECT_EQ(std::bit_cast<uint64_t>(v), kAbsentBits);
}

// The light time of calculateNav (position form) on the store: the broadcast evaluation it uses
// solves Kepler's equation by fixed-point steps, so agreement is at the centimetre level.
TEST(SatelliteOrbit, CalculateNavLightTimeMatchesRtklib) {
    const auto ephs = fixtures::loadEphemerides("oemv");
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    const double t = 515220.0;
    int prns[MAXSAT];
    for (size_t i = 0; i < ephs.size(); ++i) prns[i] = ephs[i].PRN;
    double rec[MAXSAT * kNavRecord], tau[MAXSAT];
    calculateNav(rcv, static_cast<int>(ephs.size()), 1562, t, prns, store, rec, tau, 0.08);
    for (size_t i = 0; i < ephs.size(); ++i) {
        const LightTime ref = rtklibLightTime(toRtklib(ephs[i]), ephs[i].week, t, rcv);
        const double* r = rec + kNavRecord * i;
        EXPECT_EQ(r[0], ephs[i].PRN);
        double rs[3], dts = 0;
        rtklibAt(toRtklib(ephs[i]), ephs[i].week, t - tau[i], rs, &dts);
        EXPECT_LT(distance(r + 1, rs), 0.05) << "PRN " << ephs[i].PRN << ": unrotated position at t - tau";
        EXPECT_NEAR(tau[i], ref.tau, 1e-9);
        EXPECT_EQ(r[10], ephs[i].IODE);
    }
    // a PRN outside 1..32 keeps its absent record instead of reaching the store
    const int bad[2] = {33, 0};
    calculateNav(rcv, 2, 1562, t, bad, store, rec, tau, 0.08);
    EXPECT_TRUE(std::isnan(tau[0]));
    EXPECT_TRUE(std::isnan(tau[1]));
}

// The compacting form: unhealthy satellites and PRNs without ephemeris leave the list.
TEST(SatelliteOrbit, CalculateSatellitePositionCompactsTheList) {
    auto ephs = fixtures::loadEphemerides("oemv");
    for (auto& e : ephs) {
        if (e.PRN == 22) e.health = 1;
    }
    const _gnss_ephemeris store = fixtures::makeStore(ephs);
    const double rcv[3] = {-3869297.0, 3436571.4, 3717369.9};
    PNTSPPSolver solver;
    test::setEpoch(solver, 1562, 515220.0);
    solver.m_results.reset();
    int prns[] = {3, 22, 1, 13, 6, 7};
    solver.calculateSatellitePosition(rcv, 6, prns, store);
    ASSERT_EQ(solver.m_results.nsv, 4);
    const int expected[] = {3, 13, 6, 7};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(prns[k], expected[k]);
        EXPECT_EQ(solver.m_results.prn[k], expected[k]);
        const LightTime ref = rtklibLightTime(
            toRtklib(*std::find_if(ephs.begin(), ephs.end(), [&](auto& e) { return e.PRN == expected[k]; })),
            1562, 515220.0, rcv);
        EXPECT_NEAR(solver.m_extra.range[k], ref.range, 0.05);
        EXPECT_NEAR(solver.m_results.elevation[expected[k] - 1], ref.el, 0.3) << "geocentric up";
    }
    EXPECT_EQ(solver.m_satCount, 4);

    // three usable satellites: the failed state
    int few[] = {3, 13, 6};
    solver.calculateSatellitePosition(rcv, 3, few, store);
    EXPECT_EQ(solver.m_results.nsv, 3);
    EXPECT_EQ(solver.m_satCount, 0);
    for (double v : solver.m_solution) EXPECT_TRUE(std::isnan(v));
}
