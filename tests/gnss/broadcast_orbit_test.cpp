// Tests of broadcast orbit and clock evaluation against RTKLIB on real ephemerides, across week
// boundaries and against a precise orbit.
#include "gnss/broadcast_orbit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "gnss/nav_records.h"

namespace {

using broadcast::kC;
using broadcast::kOmegaE;

const char* const kNavFiles[] = {"rinex/07590920.05n", "rinex/brdc1820.10n", "rinex/brdc1180.21n"};

NavFile loadNav(const std::string& name) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/" + name;
    NavFile nav = readNavFile(path);
    EXPECT_TRUE(nav.ok) << "missing or empty navigation file " << path;
    return nav;
}

double distance3(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

[[maybe_unused]] bool isAbsent(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == kAbsentBits;
}

// Offsets from toe (s) at which every ephemeris is evaluated.
const double kOffsets[] = {-7200.0, -3600.0, -1.0, 0.0, 0.5, 1800.0, 5400.0, 7199.0};

}  // namespace

// Positions and clocks of every ephemeris of three real navigation files against RTKLIB's eph2pos.
TEST(BroadcastOrbit, PositionAndClockMatchRtklib) {
    int compared = 0;
    double worstPos = 0, worstVeloPos = 0, worstClk = 0, worstVeloClk = 0;
    for (const char* name : kNavFiles) {
        const NavFile nav = loadNav(name);
        for (const NavRecord& r : nav.records) {
            for (double off : kOffsets) {
                const double t = r.eph.toe + off;
                double rs[6], dts[2], var;
                rtk_eph2pos(rtk_gpst2time(r.eph.week, t), &r.ref, rs, dts, &var);

                double p[3];
                svpeph(t, r.eph, 0.0, p);
                double pv[3], vv[3];
                const double clkVelo = bcvelo(r.eph, t, pv, vv);
                const double clk = svcbeph(t, r.eph) / kC + r.eph.tgd;

                worstPos = std::max(worstPos, distance3(p, rs));
                worstVeloPos = std::max(worstVeloPos, distance3(pv, rs));
                worstClk = std::max(worstClk, std::fabs(clk - dts[0]));
                worstVeloClk = std::max(worstVeloClk, std::fabs(clkVelo - dts[0]));
                EXPECT_LT(distance3(p, rs), 1e-3)
                    << name << " PRN " << r.eph.PRN << " toe " << r.eph.toe << " +" << off;
                EXPECT_LT(distance3(pv, rs), 1e-3) << name << " PRN " << r.eph.PRN << " +" << off;
                EXPECT_LT(std::fabs(clk - dts[0]), 1e-12) << name << " PRN " << r.eph.PRN << " +" << off;
                // bcvelo forms the relativistic term from r.v, which carries the harmonic corrections.
                EXPECT_LT(std::fabs(clkVelo - dts[0]), 1e-10) << name << " PRN " << r.eph.PRN << " +" << off;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 5000);
    std::printf("worst: svpeph %.3g m, bcvelo %.3g m, svcbeph %.3g s, bcvelo clock %.3g s\n", worstPos,
                worstVeloPos, worstClk, worstVeloClk);
}

// The velocity of bcvelo is the time derivative of the earth-fixed position.
TEST(BroadcastOrbit, VelocityIsDerivativeOfPosition) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    double worst = 0;
    for (size_t k = 0; k < nav.records.size(); k += 7) {
        const gnss_ephemeris_t& eph = nav.records[k].eph;
        for (double off : kOffsets) {
            const double t = eph.toe + off;
            double pos[3], vel[3], a[3], b[3], c[3], d[3];
            bcvelo(eph, t, pos, vel);
            const double h = 0.5;
            svpeph(t + h, eph, 0.0, a);
            svpeph(t - h, eph, 0.0, b);
            double v2[3];
            bcvelo(eph, t + h, c, v2);
            bcvelo(eph, t - h, d, v2);
            for (int i = 0; i < 3; ++i) {
                const double numeric = (a[i] - b[i]) / (2 * h);
                const double numericOwn = (c[i] - d[i]) / (2 * h);
                worst = std::max(worst, std::fabs(vel[i] - numeric));
                EXPECT_NEAR(vel[i], numeric, 1e-4) << "PRN " << eph.PRN << " +" << off;
                EXPECT_NEAR(vel[i], numericOwn, 1e-4) << "PRN " << eph.PRN << " +" << off;
            }
        }
    }
    std::printf("worst velocity difference %.3g m/s\n", worst);
}

namespace {

// An ephemeris of brdc1820.10n moved to another toe/toc: the same orbit model, a new reference time.
NavRecord shifted(const NavRecord& r, int week, double toe) {
    NavRecord s = r;
    s.eph.week = week;
    s.eph.toe = toe;
    s.eph.toc = toe;
    s.ref.week = week;
    s.ref.toe = rtk_gpst2time(week, toe);
    s.ref.toc = s.ref.toe;
    s.ref.toes = toe;
    return s;
}

}  // namespace

// An ephemeris from the other side of a week boundary evaluates as RTKLIB does with full times.
TEST(BroadcastOrbit, EvaluatesAcrossWeekBoundary) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    struct Case {
        double toe;  // s of week W
        int tWeek;   // week of the evaluation time, relative to W
        double t;    // s of that week
    } cases[] = {
        {597600.0, 1, 1800.0},   // last ephemeris of week W used early in week W+1
        {603000.0, 1, 0.0},      // toe 30 min before the boundary
        {3600.0, -1, 601200.0},  // first ephemeris of week W+1... used at the end of week W
        {0.0, -1, 604000.0},
    };
    const int W = nav.records[0].eph.week;
    for (const Case& c : cases) {
        const NavRecord r = shifted(nav.records[0], W, c.toe);
        const rtk_gtime_t t = rtk_gpst2time(W + c.tWeek, c.t);
        double rs[6], dts[2], var;
        rtk_eph2pos(t, &r.ref, rs, dts, &var);

        double p[3], pv[3], vv[3];
        svpeph(c.t, r.eph, 0.0, p);
        const double clkVelo = bcvelo(r.eph, c.t, pv, vv);
        EXPECT_LT(distance3(p, rs), 1e-3) << "toe " << c.toe << " t " << c.t;
        EXPECT_LT(distance3(pv, rs), 1e-3) << "toe " << c.toe << " t " << c.t;
        EXPECT_NEAR(svcbeph(c.t, r.eph) / kC + r.eph.tgd, dts[0], 1e-12) << "toe " << c.toe;
        EXPECT_NEAR(clkVelo, dts[0], 1e-10) << "toe " << c.toe;

        // The store finds it for the full time and loadnav evaluates it there.
        _gnss_ephemeris store;
        store(r.eph.PRN).push_back(r.eph);
        EXPECT_EQ(findcloset(store, W + c.tWeek, c.t, r.eph.PRN), &store(r.eph.PRN)[0]);
        double out[11];
        ASSERT_EQ(loadnav(store, W + c.tWeek, c.t, r.eph.PRN, out), 1);
        EXPECT_LT(distance3(out + 1, rs), 1e-3);
    }
}

// Differences of seconds of week wrap once, beyond half a week; exactly half a week stays.
TEST(BroadcastOrbit, HalfWeekWrapEdges) {
    EXPECT_EQ(wrapHalfWeek(302400.0), 302400.0);
    EXPECT_EQ(wrapHalfWeek(-302400.0), -302400.0);
    EXPECT_NEAR(wrapHalfWeek(302400.001), -302399.999, 1e-9);
    EXPECT_NEAR(wrapHalfWeek(-302400.001), 302399.999, 1e-9);
    EXPECT_EQ(wrapHalfWeek(400000.0), 400000.0 - 604800.0);

    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    gnss_ephemeris_t eph = nav.records[0].eph;
    eph.toe = 0.0;
    eph.toc = 0.0;
    double a[3], b[3];
    svpeph(302400.001, eph, 0.0, a);
    svpeph(-302399.999, eph, 0.0, b);
    EXPECT_LT(distance3(a, b), 1e-6);
    svpeph(302400.0, eph, 0.0, a);
    svpeph(-302400.0, eph, 0.0, b);
    EXPECT_GT(distance3(a, b), 1000.0);
    // The clock polynomial runs on the wrapped time too (t - toc = 400000 is -204800).
    EXPECT_NEAR(svcbeph(400000.0, eph), svcbeph(400000.0 - 604800.0, eph), 1e-6);
}

// The signal travel time turns the node by (OMEGAdot - earth rate) * tau.
TEST(BroadcastOrbit, TravelTimeRotatesTheNode) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    const gnss_ephemeris_t& eph = nav.records[3].eph;
    const double t = eph.toe + 1234.5;
    const double tau = 0.075;
    double p0[3], p1[3];
    svpeph(t, eph, 0.0, p0);
    svpeph(t, eph, tau, p1);
    const double th = (eph.OMEGAdot - kOmegaE) * tau;
    EXPECT_NEAR(p1[0], std::cos(th) * p0[0] - std::sin(th) * p0[1], 1e-6);
    EXPECT_NEAR(p1[1], std::sin(th) * p0[0] + std::cos(th) * p0[1], 1e-6);
    EXPECT_EQ(p1[2], p0[2]);
}

// A circular orbit has no relativistic clock term; the group delay is subtracted.
TEST(BroadcastOrbit, CircularOrbitClock) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    gnss_ephemeris_t eph = nav.records[5].eph;
    eph.e = 0.0;
    eph.tgd = 5e-9;
    const double t = eph.toc + 100.0;
    EXPECT_DOUBLE_EQ(svcbeph(t, eph), (eph.af2 * 1e4 + (eph.af1 * 100.0 + eph.af0) - 5e-9) * kC);
    EXPECT_DOUBLE_EQ(svcbeph(t, &eph), svcbeph(t, eph));
}

TEST(BroadcastOrbit, KeplerSolverConvergesAndStops) {
    for (double e : {0.0, 0.001, 0.02, 0.1, 0.5, 0.9}) {
        for (double M = -7.0; M <= 7.0; M += 0.37) {
            const double E = solveKeplerEquation(M, e);
            EXPECT_NEAR(E - e * std::sin(E), M, 1e-12) << "M " << M << " e " << e;
        }
    }
    // No convergence is possible from NaN; the capped loop returns.
    EXPECT_TRUE(std::isnan(solveKeplerEquation(std::nan(""), 0.01)));
}

// The choice of ephemeris: look-ahead window first, nearest otherwise, ties keep the first.
TEST(EphemerisChoice, FindclosetCases) {
    const int W = 2100;
    const double t = 300000.0;
    struct Entry {
        int week;
        double toe;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        int chosen;  // index into entries, -1 for none
    } cases[] = {
        {"latest toe in the window", {{W, t - 600}, {W, t + 3600}, {W, t + 7000}}, 2},
        {"t + 7200 is outside the window", {{W, t - 600}, {W, t + 7200}}, 0},
        {"toe equal to t is in the window", {{W, t - 100}, {W, t}}, 1},
        {"nearest wins without window", {{W, t - 9000}, {W, t + 8000}, {W, t - 7500}}, 2},
        {"equal toe keeps the first", {{W, t - 600}, {W, t - 600}}, 0},
        {"equal toe in window keeps the first", {{W, t + 60}, {W, t + 60}}, 0},
        {"stale week with the same seconds loses", {{W - 1, t + 1000}, {W, t + 1000}}, 1},
        {"stale week is far away", {{W - 1, t}, {W, t - 4000}}, 1},
        {"next week's early ephemeris", {{W, 597600}, {W + 1, 3600}}, -2},
        {"a NaN toe is never chosen", {{W, std::nan("")}, {W, t - 9000}}, 1},
        {"only NaN toes: none", {{W, std::nan("")}}, -1},
        {"empty list", {}, -1},
    };
    for (const Case& c : cases) {
        _gnss_ephemeris store;
        int iode = 0;
        for (const Entry& e : c.entries) {
            gnss_ephemeris_t eph;
            eph.PRN = 7;
            eph.week = e.week;
            eph.toe = e.toe;
            eph.IODE = iode++;
            store(7).push_back(eph);
        }
        const gnss_ephemeris_t* got = findcloset(store, W, t, 7);
        if (c.chosen == -1) {
            EXPECT_EQ(got, nullptr) << c.what;
        } else if (c.chosen >= 0) {
            ASSERT_NE(got, nullptr) << c.what;
            EXPECT_EQ(got, &store(7)[c.chosen]) << c.what;
        } else {
            // Across the boundary: at the end of week W the early toe of W+1 is in the window.
            EXPECT_EQ(findcloset(store, W, 603000.0, 7), &store(7)[1]) << c.what;
            EXPECT_EQ(findcloset(store, W, 590000.0, 7), &store(7)[0]) << c.what;
        }
    }
}

TEST(EphemerisChoice, LoadnavFillsRecordOrLeavesNaN) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    _gnss_ephemeris store;
    for (const NavRecord& r : nav.records) store(r.eph.PRN).push_back(r.eph);
    const gnss_ephemeris_t& first = nav.records[0].eph;

    double out[11];
    for (double& v : out) v = 1.0;
    const int absentPrn = first.PRN == 1 ? 2 : 1;
    store(absentPrn).clear();
    EXPECT_EQ(loadnav(store, first.week, first.toe, absentPrn, out), 0);
    for (double v : out) EXPECT_TRUE(isAbsent(v));

    const double t = first.toe + 300.0;
    ASSERT_EQ(loadnav(store, first.week, t, first.PRN, out), 1);
    const gnss_ephemeris_t* eph = findcloset(store, first.week, t, first.PRN);
    ASSERT_NE(eph, nullptr);
    double pos[3], vel[3];
    const double clk = bcvelo(*eph, t, pos, vel);
    EXPECT_EQ(out[0], first.PRN);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[1 + i], pos[i]);
        EXPECT_EQ(out[4 + i], vel[i]);
    }
    EXPECT_EQ(out[7], clk);
    EXPECT_EQ(out[8], eph->tgd);
    EXPECT_EQ(out[9], eph->health);
    EXPECT_EQ(out[10], eph->IODE);
}

TEST(EphemerisChoiceDeathTest, PrnOutsideTheStoreEndsTheProgram) {
    _gnss_ephemeris store;
    double out[11];
    EXPECT_DEATH(findcloset(store, 2100, 0.0, 33), "idx>=0 && idx<MAXSAT");
    EXPECT_DEATH(loadnav(store, 2100, 0.0, 0, out), "idx>=0 && idx<MAXSAT");
}

namespace {

// The 25-column table row of an ephemeris.
void tableRow(const gnss_ephemeris_t& e, double* row) {
    const double v[25] = {
        double(e.PRN),   e.M0,           e.deltan,       e.e,   std::sqrt(e.A), e.OMEGA0, e.i0,  e.omega,
        e.OMEGAdot,      e.idot,         e.cuc,          e.cus, e.crc,          e.crs,    e.cic, e.cis,
        e.toe,           double(e.IODE), double(e.week), e.toc, e.af0,          e.af1,    e.af2, e.tgd,
        double(e.health)};
    std::copy(v, v + 25, row);
}

}  // namespace

// The table form chooses and evaluates as the store form does.
TEST(EphemerisChoice, TableFormMatchesStoreForm) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    ASSERT_FALSE(nav.records.empty());
    _gnss_ephemeris store;
    std::vector<gnss_ephemeris_t> picked;
    for (const NavRecord& r : nav.records)
        if (r.eph.PRN == 2 || r.eph.PRN == 9 || r.eph.PRN == 17) picked.push_back(r.eph);
    ASSERT_GT(picked.size(), 10u);
    ndarray<double> table(static_cast<int>(picked.size()), 25);
    for (size_t k = 0; k < picked.size(); ++k) {
        tableRow(picked[k], &table(static_cast<int>(k), 0));
        store(picked[k].PRN).push_back(picked[k]);
    }
    const int week = picked[0].week;
    for (int prn : {2, 9, 17}) {
        for (double t = 1000.0; t < 86400.0 * 4; t += 4321.0) {
            double a[11], b[11];
            const int ra = loadnav(store, week, picked[0].toe - 40000 + t, prn, a);
            const int rb = loadnav(table, week, picked[0].toe - 40000 + t, prn, b);
            ASSERT_EQ(ra, 1);
            ASSERT_EQ(rb, 1);
            for (int i = 0; i < 11; ++i)
                EXPECT_DOUBLE_EQ(a[i], b[i]) << "PRN " << prn << " t " << t << " i " << i;
        }
        EXPECT_EQ(findcloset(table, week, picked[0].toe, prn), nullptr);
    }
    double out[11];
    EXPECT_EQ(loadnav(table, week, picked[0].toe, 5, out), 0);
    for (double v : out) EXPECT_TRUE(isAbsent(v));
    EXPECT_EQ(loadnav(ndarray<double>(), week, picked[0].toe, 2, out), 0);

    // Damaged cells: a PRN or week that is no integer (NaN, beyond int) neither matches nor is chosen,
    // and does not disturb the choice among the other rows (in the window and by nearest toe).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const int prn = picked[0].PRN;
    const double times[] = {picked[0].toe, picked[0].toe - 30000.0};
    std::vector<int> keep;
    for (double t : times) {
        const gnss_ephemeris_t* e = findcloset(store, week, t, prn);
        ASSERT_NE(e, nullptr);
        for (size_t k = 0; k < picked.size(); ++k)
            if (picked[k].PRN == prn && picked[k].toe == e->toe && picked[k].IODE == e->IODE)
                keep.push_back(static_cast<int>(k));
    }
    for (int k = 0; k < table.size(0); ++k) {
        if (std::find(keep.begin(), keep.end(), k) != keep.end()) continue;
        if (table(k, 0) == prn) {
            table(k, 18) = k % 2 ? nan : 1e300;
        } else {
            table(k, 0) = k % 2 ? nan : -1e300;
        }
    }
    for (double t : times) {
        double a[11], b[11];
        ASSERT_EQ(loadnav(store, week, t, prn, a), 1);
        ASSERT_EQ(loadnav(table, week, t, prn, b), 1);
        for (int i = 0; i < 11; ++i) EXPECT_DOUBLE_EQ(a[i], b[i]) << "t " << t << " i " << i;
    }
    for (int other : {2, 9, 17}) {
        if (other == prn) continue;
        EXPECT_EQ(loadnav(table, week, picked[0].toe, other, out), 0);
    }
}

TEST(EphemerisChoiceDeathTest, TableWithoutAllColumnsEndsTheProgram) {
    ndarray<double> table(2, 20);
    double out[11];
    EXPECT_DEATH(loadnav(table, 2100, 0.0, 1, out), "");
}

namespace {

struct Sp3Position {
    int week;
    double sow;
    int prn;
    double xyz[3];  // m
};

std::vector<Sp3Position> readSp3Gps(const std::string& path) {
    std::vector<Sp3Position> out;
    std::ifstream in(path);
    std::string line;
    int week = 0;
    double sow = 0;
    while (std::getline(in, line)) {
        if (line.rfind("* ", 0) == 0) {
            std::istringstream s(line.substr(1));
            double ep[6];
            for (double& v : ep) s >> v;
            sow = rtk_time2gpst(rtk_epoch2time(ep), &week);
        } else if (line.rfind("PG", 0) == 0 && week > 0) {
            Sp3Position p;
            p.week = week;
            p.sow = sow;
            p.prn = std::stoi(line.substr(2, 2));
            std::istringstream s(line.substr(4));
            for (double& v : p.xyz) {
                s >> v;
                v *= 1000.0;
            }
            if (std::fabs(p.xyz[0]) > 1.0) out.push_back(p);
        }
    }
    return out;
}

}  // namespace

// Broadcast orbits of a day against the precise orbit of the same day: metres, not more.
TEST(BroadcastOrbit, AgreesWithPreciseOrbit) {
    const NavFile nav = loadNav("rinex/brdc1180.21n");
    const std::string sp3 = std::string(CORVANE_SHARED_DATA) + "/sp3/COD0MGXFIN_20211180000_01D_05M_ORB.SP3";
    const std::vector<Sp3Position> precise = readSp3Gps(sp3);
    ASSERT_GT(precise.size(), 1000u) << "missing precise orbit " << sp3;
    _gnss_ephemeris store;
    for (const NavRecord& r : nav.records)
        if (r.eph.health == 0) store(r.eph.PRN).push_back(r.eph);

    double sum2 = 0, worst = 0;
    int n = 0;
    for (const Sp3Position& p : precise) {
        const gnss_ephemeris_t* eph = findcloset(store, p.week, p.sow, p.prn);
        if (!eph) continue;
        double x[3];
        svpeph(p.sow, *eph, 0.0, x);
        const double d = distance3(x, p.xyz);
        EXPECT_LT(d, 6.0) << "PRN " << p.prn << " sow " << p.sow;
        sum2 += d * d;
        worst = std::max(worst, d);
        ++n;
    }
    ASSERT_GT(n, 1000);
    const double rms = std::sqrt(sum2 / n);
    EXPECT_LT(rms, 3.0);
    std::printf("broadcast - precise: %d positions, rms %.2f m, worst %.2f m\n", n, rms, worst);
}

// The clock alone (bcclock, from scratch and from a kept Kepler solution a second or a minute
// before) equals the clock of bcvelo to a few rounding units, over every ephemeris of a day.
TEST(BroadcastOrbit, ClockAloneEqualsTheClockOfTheFullEvaluation) {
    const NavFile nav = loadNav("rinex/brdc1820.10n");
    double worst = 0;
    int compared = 0;
    for (const NavRecord& r : nav.records) {
        for (double off : kOffsets) {
            const double t = r.eph.toe + off;
            double pos[3], vel[3];
            const double full = bcvelo(r.eph, t, pos, vel);
            kepler_start_t fromSecond, fromMinute;
            bcclock(r.eph, t - 1.0, &fromSecond);
            bcclock(r.eph, t - 60.0, &fromMinute);
            for (const double clk :
                 {bcclock(r.eph, t, nullptr), bcclock(r.eph, t, &fromSecond), bcclock(r.eph, t, &fromMinute)}) {
                worst = std::max(worst, std::fabs(clk - full));
                EXPECT_NEAR(clk, full, 1e-19) << "PRN " << r.eph.PRN << " +" << off;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 1000);
    std::printf("worst clock difference %.3g s\n", worst);
}
