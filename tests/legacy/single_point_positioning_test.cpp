// The legacy single-point positioning: satellite states made with RTKLIB's orbits, its messages,
// screening and scoring, and its ephemeris form against the current class's.
#include "legacy/single_point_positioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "captured_output.h"
#include "engine/single_point_positioning.h"
#include "geometry_fixtures.h"
#include "rtklib_reference.h"

using pnt::v1::SinglePointPositioning;

namespace {

constexpr double kC = 299792458.0;
// Earth-centred Earth-fixed coordinates in metres. They serve both as the point the synthetic
// pseudoranges are built from and as the reference the solutions are compared with.
const double kTruth[3] = {-3869297.0463, 3436571.3750, 3717369.8735};  // OEMV receiver (SBAS)

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Satellite states of the OEMV ephemerides seen from kTruth at 515220 s (RTKLIB orbits and clocks
// in the frame of reception), with the pseudoranges of a receiver with the given clock offset.
struct States {
    // The indexes are zero-based (PRN - 1) and follow the order of the loaded ephemerides, so
    // idx[0] is simply the first one loaded.
    std::vector<int> idx;          // satellite indexes, ending in -1
    // Satellite i occupies table[3 + 4 * i] to table[6 + 4 * i]; for i = 4 that is 19 to 22. Rows
    // are placed by satellite index, not by position in idx.
    double table[3 + 4 * MAXSAT];  // count, week, tow, then x, y, z, clock per index
    double pr[MAXSAT], trop[MAXSAT], iono[MAXSAT];

    // only the first n satellites
    void keep(size_t n) {
        // n must not exceed the number of satellites, because resize would pad the list with zeros
        // and 0 is a valid index. Cutting the list also cuts the old -1, so a new one is appended.
        // table[0] keeps the full count.
        idx.resize(n);
        idx.push_back(-1);
    }
    // The legacy call takes iono before trop, while the current class is called with trop first.
    int solve(SinglePointPositioning& spp) { return spp.solve(idx.data(), pr, table, iono, trop); }
};

States makeStates(double clock) {
    States s;
    // NaN marks a value as missing, so a satellite without an ephemeris cannot pass for one with
    // zero coordinates or zero delay.
    std::fill(std::begin(s.table), std::end(s.table), NAN);
    std::fill(std::begin(s.pr), std::end(s.pr), NAN);
    std::fill(std::begin(s.trop), std::end(s.trop), NAN);
    std::fill(std::begin(s.iono), std::end(s.iono), NAN);
    const double t = 515220.0;
    for (const auto& eph : fixtures::loadEphemerides("oemv")) {
        const rtk_eph_t reph = toRtklib(eph);
        // The travel time depends on the satellite position and the position on the travel time,
        // hence the iteration. It starts from 0.075 s, about 22,500 km of range, and each round
        // shrinks the error by roughly the ratio of range rate to the speed of light, so ten
        // rounds are ample.
        double tau = 0.075, rs[3], dts = 0, var = 0, e[3], r = 0;
        for (int it = 0; it < 10; ++it) {
            rtk_eph2pos(rtk_gpst2time(eph.week, t - tau), &reph, rs, &dts, &var);
            // RTKLIB's geodist already adds the Earth rotation term to the range, so tau is the
            // travel time in the rotating frame although rs has not been rotated yet.
            r = rtk_geodist(rs, kTruth, e);
            tau = r / kC;
        }
        // The Earth turns about 5.5e-6 rad during 0.075 s, which moves a GPS satellite by up to
        // some 145 m in the Earth-fixed frame. Rotating x and y by this angle puts the position in
        // the frame of reception.
        const double th = kRtkEarthRate * tau;
        const int i = eph.PRN - 1;
        double* row = s.table + 3 + 4 * i;
        row[0] = std::cos(th) * rs[0] + std::sin(th) * rs[1];
        row[1] = -std::sin(th) * rs[0] + std::cos(th) * rs[1];
        row[2] = rs[2];
        // The table holds the satellite clock in metres, whereas RTKLIB gives seconds.
        row[3] = dts * kC;
        s.trop[i] = 2.5;
        s.iono[i] = 1.5;
        // Plain distance is right here because the row is already rotated; geodist would count the
        // Earth rotation twice. A satellite clock running ahead shortens the pseudorange, hence
        // the minus sign. Both delays must be set before this line reads them.
        s.pr[i] = distance(row, kTruth) + clock - row[3] + s.trop[i] + s.iono[i];
        s.idx.push_back(i);
    }
    // Taken before the -1 is appended, so the terminator is not counted.
    s.table[0] = static_cast<double>(s.idx.size());
    s.table[1] = 1562;
    s.table[2] = t;
    s.idx.push_back(-1);
    return s;
}

}  // namespace

TEST(LegacySinglePointPositioning, SolvesFromTheGeocentreLikeTheCurrentClass) {
    States s = makeStates(250.0);
    SinglePointPositioning spp(pnt::v1::SMODE_SINGLE);
    const auto c = corvane_test::capture([&] { return s.solve(spp) == 1; });
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.out, "");
    EXPECT_LT(distance(spp.m_pos, kTruth), 1e-3);
    EXPECT_NEAR(spp.m_clock, 250.0, 1e-3);
    double lla[3];
    rtk_ecef2pos(kTruth, lla);
    // RTKLIB returns latitude and longitude in radians and m_llh holds degrees. The tolerance of
    // 1e-7 degrees is about 1 cm on the ground.
    EXPECT_NEAR(spp.m_llh[0], lla[0] * 180 / M_PI, 1e-7);
    EXPECT_NEAR(spp.m_llh[1], lla[1] * 180 / M_PI, 1e-7);
    EXPECT_NEAR(spp.m_llh[2], lla[2], 1e-3);
    pnt::v2::SinglePointPositioning current(pnt::v2::SMODE_L1);
    ASSERT_TRUE(current.solve(s.idx.data(), s.pr, s.table, s.trop, s.iono));
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(spp.m_pos[j], current.m_pos[j], 1e-6);
    EXPECT_EQ(spp.m_metric.m_samples, 0u) << "no reference: no scoring";
}

// The messages of the satellite-state forms, and which satellites are dropped.
TEST(LegacySinglePointPositioning, MessagesAndDroppedSatellites) {
    struct Case {
        const char* what;
        size_t keep;             // satellites listed
        void (*spoil)(States&);  // what is missing
        int result;
        const char* out;
    };
    // Four usable satellites are the minimum, so with five listed one loss still solves and two do
    // not. The count in the message depends on the stage: two missing clocks still print the 5
    // listed, while two missing troposphere values print the 3 left.
    const Case cases[] = {
        {"three satellites", 3, [](States&) {}, 0, "SinglePointPositioning::solve : numStats<4 (3)\n"},
        {"four satellites", 4, [](States&) {}, 1, ""},
        {"two clocks missing", 5,
         [](States& s) {
             // The last + 3 selects the clock, the fourth value of the satellite's row.
             s.table[3 + 4 * s.idx[0] + 3] = NAN;
             s.table[3 + 4 * s.idx[1] + 3] = NAN;
         },
         0, "SinglePointPositioning::solve : numStats<4 (5)(after applying clock..)\n"},
        {"one clock missing: that satellite is dropped", 5,
         [](States& s) { s.table[3 + 4 * s.idx[0] + 3] = NAN; }, 1, ""},
        {"no troposphere anywhere", 5,
         [](States& s) {
             for (int i = 0; i < MAXSAT; ++i) s.trop[i] = NAN;
         },
         0, "SinglePointPositioning::solve : numStats<4(0)\n"},
        {"one troposphere missing: that satellite is dropped", 5, [](States& s) { s.trop[s.idx[1]] = NAN; },
         1, ""},
        {"two troposphere values missing", 5,
         [](States& s) {
             s.trop[s.idx[1]] = NAN;
             s.trop[s.idx[2]] = NAN;
         },
         0, "SinglePointPositioning::solve : numStats<4(3)\n"},
        {"a NaN ionosphere is no solution", 5, [](States& s) { s.iono[s.idx[1]] = NAN; }, 0, ""},
        {"a satellite without a position", 5, [](States& s) { s.table[3 + 4 * s.idx[4]] = NAN; }, 1, ""},
    };
    for (const Case& c : cases) {
        States s = makeStates(100.0);
        s.keep(c.keep);
        c.spoil(s);
        SinglePointPositioning spp(pnt::v1::SMODE_SINGLE);
        // Starts at -1, which is neither of the expected results, so a solve that never assigned
        // it would show.
        int result = -1;
        const auto out = corvane_test::capture([&] { result = s.solve(spp); });
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out.out, c.out) << c.what;
        if (c.result == 1) {
            EXPECT_LT(distance(spp.m_pos, kTruth), 1e-3) << c.what;
        } else {
            // The object is new for each case, so the previous values are the initial zeros.
            EXPECT_EQ(spp.m_pos[0], 0.0) << c.what << ": a failed solve keeps the previous values";
        }
    }
}

// Against a set reference: a 50 m pre-fit error stays in, 60 m is dropped (also under a receiver
// clock far above 50 m, and in the southern and western hemispheres' sense of any set reference);
// with four satellites the drop ends the solve.
TEST(LegacySinglePointPositioning, OutlierScreenAgainstTheReference) {
    struct Case {
        double error;  // m on one pseudorange
        double clock;  // m
        // 99 stands for all satellites: it is larger than the list, so the list is not cut.
        size_t keep;
        int result;
        // Not used by the failing case, which leaves the loop body before the distance check.
        double maxError;  // m to the truth
    };
    const Case cases[] = {
        {50.0, 0.0, 99, 1, 100.0},
        {60.0, 0.0, 99, 1, 1e-3},
        {60.0, 3.0e5, 99, 1, 1e-3},
        {60.0, 0.0, 4, 0, 0.0},
    };
    for (const Case& c : cases) {
        States s = makeStates(c.clock);
        // The third satellite carries the error, so it is still listed when only four are kept;
        // dropping it then leaves the 3 in the expected message.
        s.pr[s.idx[2]] += c.error;
        if (c.keep < s.idx.size()) s.keep(c.keep);
        SinglePointPositioning spp(pnt::v1::SMODE_SINGLE);
        spp.setReferencePosition(kTruth);
        int result = -1;
        const auto out = corvane_test::capture([&] { result = s.solve(spp); });
        ASSERT_EQ(result, c.result) << c.error << " " << c.keep;
        if (result == 0) {
            EXPECT_EQ(out.out, "SinglePointPositioning::solve : numStats<4 (3)( after removing outliers)\n");
            continue;
        }
        EXPECT_LT(distance(spp.m_pos, kTruth), c.maxError);
        if (c.error == 50.0) {
            // The lower bound proves that the faulty pseudorange really took part; without it, a
            // screen that dropped 50 m too would pass.
            EXPECT_GT(distance(spp.m_pos, kTruth), 1.0) << "50 m stays in";
        }
        EXPECT_EQ(spp.m_metric.m_samples, 1u);
    }
}

TEST(LegacySinglePointPositioning, StatisticsLineAtTheFiveHundredthScoredSolution) {
    States s = makeStates(10.0);
    SinglePointPositioning spp(pnt::v1::SMODE_SINGLE);
    spp.setReferencePosition(vec3_t<double>{kTruth[0], kTruth[1], kTruth[2]});
    // Runs one past 500 to show that the line is written once and that the sample count goes on to
    // 501 instead of restarting.
    for (int k = 1; k <= 501; ++k) {
        int result = 0;
        const auto out = corvane_test::capture([&] { result = s.solve(spp); });
        ASSERT_EQ(result, 1);
        if (k == 500) {
            // rfind with position 0 tests that the output starts with this text.
            EXPECT_EQ(out.out.rfind("MSE:: 500 samples, horizontal : ", 0), 0u) << out.out;
            EXPECT_NE(out.out.find(", height: "), std::string::npos);
        } else {
            EXPECT_EQ(out.out, "") << k;
        }
    }
    EXPECT_EQ(spp.m_metric.m_samples, 501u);
}

// The epoch form reads a NaN reference component as not set; the table form as set.
TEST(LegacySinglePointPositioning, ReferenceTestsOfTheTableAndEpochForms) {
    States s = makeStates(10.0);
    const double ref[3] = {NAN, 0.0, 0.0};
    SinglePointPositioning table(pnt::v1::SMODE_SINGLE);
    table.setReferencePosition(ref);
    corvane_test::capture([&] { return s.solve(table) == 1; });
    EXPECT_EQ(table.m_metric.m_samples, 1u);

    _gps_data epoch;
    epoch.week = 1562;
    epoch.tow = 515220.0;
    epoch.svnav.week = 1562;
    epoch.svnav.tow = 515220.0;
    // k + 1 < size skips the closing -1, which would otherwise be used as an array index.
    for (size_t k = 0; k + 1 < s.idx.size(); ++k) {
        const int i = s.idx[k];
        gnss_obs_sat_t& o = epoch.obs.next();
        // Both records of a satellite carry the same zero-based index; only prn is one-based.
        o.sat = i;
        o.prn = i + 1;
        o.freq[0].pr = s.pr[i];
        gnss_svnav_t& sv = epoch.svnav.next();
        sv.sat = i;
        sv.x = s.table[3 + 4 * i];
        sv.y = s.table[4 + 4 * i];
        sv.z = s.table[5 + 4 * i];
        sv.clk = s.table[6 + 4 * i];
        sv.trop = s.trop[i];
        sv.iono = s.iono[i];
    }
    SinglePointPositioning fromEpoch(pnt::v1::SMODE_SINGLE);
    fromEpoch.setReferencePosition(ref);
    const auto c = corvane_test::capture([&] { return fromEpoch.solve(&epoch) == 1; });
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(fromEpoch.m_metric.m_samples, 0u);
    EXPECT_LT(distance(fromEpoch.m_pos, kTruth), 1e-3);
}

// The ephemeris forms of both revisions on the OEMV recording give the same positions.
TEST(LegacySinglePointPositioning, EphemerisFormEqualsTheCurrentOne) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    // Both solvers live through all epochs, so they carry the same history into each solve, and
    // the comparison below is exact, without a tolerance.
    SinglePointPositioning legacy(pnt::v1::SMODE_IFREE);
    pnt::v2::SinglePointPositioning current(pnt::v2::SMODE_IF);
    for (const auto& e : epochs) {
        pnt::_gps_blob blob;
        blob.week = e.week;
        blob.tow = e.tow;
        blob.nsv = static_cast<int>(e.prn.size());
        for (size_t k = 0; k < e.prn.size(); ++k) {
            // The PRN list is filled by position and the pseudoranges by PRN - 1: PRN 14 in third
            // place goes to PRN_SV[2] and PRangeC1[13].
            blob.PRN_SV[k] = e.prn[k];
            blob.PRangeC1[e.prn[k] - 1] = e.C1[k];
            blob.PRangeP2[e.prn[k] - 1] = e.P2[k];
        }
        ASSERT_EQ(legacy.solve(blob, store), 1);
        ASSERT_TRUE(current.solve(blob, store));
        for (int j = 0; j < 3; ++j) EXPECT_EQ(legacy.m_pos[j], current.m_pos[j]);
        EXPECT_EQ(legacy.m_clock, current.m_clock);
        EXPECT_LT(distance(legacy.m_pos, e.ref.at("if_off").data()), 1.5) << e.tow;
    }
    const int few[4] = {2, 5, 7, -1};
    double C1[MAXSAT] = {}, P2[MAXSAT] = {};
    // The lambda yields false because solve does not return 1, which is what out.ok reports.
    const auto out = corvane_test::capture([&] {
        return legacy.solve(_grawtime{1562, 515220}, few, C1, P2, store) == 1;
    });
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.out, "SinglePointPositioning::solve : numStats<4 (3)\n");
}

TEST(LegacySinglePointPositioning, RemoveKeepsTheOrder) {
    double rows[5][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    const int drop[2] = {1, 3};
    // Drops rows 1 and 3 of five two-column rows, so rows 0, 2 and 4 move up to the first three
    // places. What remains behind them is not checked.
    pnt::v1::remove(&rows[0][0], 5, drop, 2, 2);
    EXPECT_EQ(rows[0][0], 0.0);
    EXPECT_EQ(rows[1][1], 2.0);
    EXPECT_EQ(rows[2][0], 4.0);
    int list[4] = {5, 6, 7, 8};
    const int first[1] = {0};
    pnt::v1::remove(list, 4, first, 1, 1);
    EXPECT_EQ(list[0], 6);
    EXPECT_EQ(list[2], 8);
    const int prns[6] = {3, 9, 0, 4, 5, -1};
    // With false the count stops at the 0 and gives 2; with true 0 counts as a valid index and
    // only the -1 ends the list, giving 5.
    EXPECT_EQ(SinglePointPositioning::numberOfSatellites(prns, false), 2);
    EXPECT_EQ(SinglePointPositioning::numberOfSatellites(prns, true), 5);
}

TEST(LegacySinglePointPositioningDeathTest, MissingSecondFrequency) {
    _gnss_ephemeris store;
    SinglePointPositioning spp(pnt::v1::SMODE_IFREE);
    const int ids[5] = {0, 1, 2, 3, -1};
    double C1[MAXSAT] = {};
    // Four satellites are listed, so a short list cannot be the reason for stopping. EXPECT_DEATH
    // runs the call in a child process and matches the text against its error output.
    EXPECT_DEATH(spp.solve(_grawtime{1562, 0}, ids, C1, nullptr, store), "pseudoRangeL2!=nullptr");
    // Only the last entry, 40, is out of range; the second pseudorange array is supplied so that
    // the index check is what stops the call.
    const int bad[5] = {0, 1, 2, 40, -1};
    SinglePointPositioning l1(pnt::v1::SMODE_SINGLE);
    EXPECT_DEATH(l1.solve(_grawtime{1562, 0}, bad, C1, C1, store), "idx>=0 && idx<MAXSAT");
    double table[3 + 4 * MAXSAT] = {};
    // The single-frequency table form ends the process when the solver was built for the
    // two-frequency mode.
    EXPECT_DEATH(spp.solve(ids, C1, table, C1, C1), "satnoL2!=nullptr && pseudoRangeL2!=nullptr");
}
