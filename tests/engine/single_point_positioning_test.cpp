// Code-only single-point positioning: real recordings against rnx2rtkp and the receiver's own
// position, DOPs against RTKLIB, and the messages and screening of the satellite-state forms.
#include "engine/single_point_positioning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/blobs.h"
#include "geometry_fixtures.h"
#include "rtklib_reference.h"

using namespace pnt::v2;

namespace {

constexpr double kC = 299792458.0;
const double kTruth[3] = {-3869297.0463, 3436571.3750, 3717369.8735};  // OEMV receiver (SBAS)

double distance(const double* a, const double* b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// Satellite states for the OEMV ephemerides seen from kTruth at 515220 s (RTKLIB orbits and
// clocks, rotated into the frame of reception) and the pseudoranges a receiver with the given
// clock offset would measure.
struct States {
    std::vector<int> idx;          // satellite indexes
    double table[3 + 4 * MAXSAT];  // count, week, tow, then x, y, z, clock per index
    double pr[MAXSAT], trop[MAXSAT], iono[MAXSAT];
};

States makeStates(double clock) {
    States s;
    std::fill(std::begin(s.table), std::end(s.table), NAN);
    std::fill(std::begin(s.pr), std::end(s.pr), NAN);
    std::fill(std::begin(s.trop), std::end(s.trop), NAN);
    std::fill(std::begin(s.iono), std::end(s.iono), NAN);
    const double t = 515220.0;
    for (const auto& eph : fixtures::loadEphemerides("oemv")) {
        const rtk_eph_t reph = toRtklib(eph);
        double tau = 0.075, rs[3], dts = 0, var = 0, e[3], r = 0;
        for (int it = 0; it < 10; ++it) {
            rtk_eph2pos(rtk_gpst2time(eph.week, t - tau), &reph, rs, &dts, &var);
            r = rtk_geodist(rs, kTruth, e);
            tau = r / kC;
        }
        const double th = kRtkEarthRate * tau;
        const int i = eph.PRN - 1;
        double* row = s.table + 3 + 4 * i;
        row[0] = std::cos(th) * rs[0] + std::sin(th) * rs[1];
        row[1] = -std::sin(th) * rs[0] + std::cos(th) * rs[1];
        row[2] = rs[2];
        row[3] = dts * kC;
        s.trop[i] = 2.5;
        s.iono[i] = 1.5;
        s.pr[i] = distance(row, kTruth) + clock - row[3] + s.trop[i] + s.iono[i];
        s.idx.push_back(i);
    }
    s.table[0] = static_cast<double>(s.idx.size());
    s.table[1] = 1562;
    s.table[2] = t;
    s.idx.push_back(-1);
    return s;
}

std::string solveCapture(SinglePointPositioning& spp, States& s, bool& ok) {
    testing::internal::CaptureStdout();
    ok = spp.solve(s.idx.data(), s.pr, s.table, s.trop, s.iono);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Ephemeris form on the OEMV recording (ionosphere-free, no troposphere) against rnx2rtkp with
// the same models, and against the receiver's own position; the DOPs against RTKLIB's.
TEST(SinglePointPositioning, OemvRecordingFromEphemerides) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    SinglePointPositioning spp(SMODE_IF);
    for (const auto& e : epochs) {
        _gps_data epoch;
        epoch.week = e.week;
        epoch.tow = e.tow;
        for (size_t k = 0; k < e.prn.size(); ++k) {
            gnss_obs_sat_t& slot = epoch.obs.next();
            slot.sat = e.prn[k] - 1;
            slot.prn = e.prn[k];
            slot.freq[0].pr = e.C1[k];
            slot.freq[1].pr = e.P2[k];
        }
        ASSERT_TRUE(spp.solve(epoch, store)) << e.tow;
        EXPECT_LT(distance(spp.m_pos, e.ref.at("if_off").data()), 1.5) << e.tow;
        EXPECT_LT(distance(spp.m_pos, e.ref.at("receiver").data()), 15.0) << e.tow;
        for (int j = 0; j < 3; ++j) EXPECT_EQ(spp.m_lastSolution[j], spp.m_pos[j]);
        EXPECT_EQ(spp.m_lastSolution[3], spp.m_clock);

        // DOPs of the same lines of sight
        double llh[3];
        rtk_ecef2pos(spp.m_pos, llh);
        std::vector<double> azel;
        for (int prn : e.prn) {
            const auto& list = store(prn);
            const rtk_eph_t reph = toRtklib(list[0]);
            double rs[3], dts = 0, var = 0, u[3], ae[2];
            rtk_eph2pos(rtk_gpst2time(e.week, e.tow - 0.075), &reph, rs, &dts, &var);
            rtk_geodist(rs, spp.m_pos, u);
            rtk_satazel(llh, u, ae);
            azel.push_back(ae[0]);
            azel.push_back(ae[1]);
        }
        double dop[4];
        rtk_dops(static_cast<int>(e.prn.size()), azel.data(), 0.0, dop);  // GDOP, PDOP, HDOP, VDOP
        EXPECT_NEAR(spp.m_dop[2], dop[0], 2e-3);
        EXPECT_NEAR(spp.m_dop[0], dop[1], 2e-3);
        EXPECT_NEAR(spp.m_dop[3], dop[2], 2e-3);
        EXPECT_NEAR(spp.m_dop[4], dop[3], 2e-3);
        EXPECT_NEAR(spp.m_dop[1] * spp.m_dop[1], dop[0] * dop[0] - dop[1] * dop[1], 1e-2);
        EXPECT_NEAR(spp.m_llh[0], llh[0] * 180 / M_PI, 1e-7);
    }
    // the first-frequency solution without ionosphere model lies within tens of metres
    SinglePointPositioning l1(SMODE_L1);
    const auto& e = epochs.front();
    double C1[MAXSAT], P2[MAXSAT];
    int ids[MAXSAT];
    std::fill(std::begin(C1), std::end(C1), NAN);
    for (size_t k = 0; k < e.prn.size(); ++k) {
        ids[k] = e.prn[k] - 1;
        C1[e.prn[k] - 1] = e.C1[k];
    }
    ids[e.prn.size()] = -1;
    ASSERT_TRUE(l1.solve(_grawtime{e.week, e.tow}, ids, C1, P2, store));
    EXPECT_LT(distance(l1.m_pos, e.ref.at("receiver").data()), 40.0);
}

// The blob form: the PRN list ends at nsv even when older entries follow.
TEST(SinglePointPositioning, BlobFormStopsAtItsSatelliteCount) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    _gnss_ephemeris store = fixtures::makeStore(fixtures::loadEphemerides("oemv"));
    const auto& e = epochs.front();
    pnt::_gps_blob blob;
    blob.week = e.week;
    blob.tow = e.tow;
    for (int p = 0; p < MAXGPS; ++p) blob.PRangeC1[p] = blob.PRangeP2[p] = NAN;
    for (size_t k = 0; k < e.prn.size(); ++k) {
        blob.PRN_SV[k] = e.prn[k];
        blob.PRangeC1[e.prn[k] - 1] = e.C1[k];
        blob.PRangeP2[e.prn[k] - 1] = e.P2[k];
    }
    // the last satellite is a stale entry of an older epoch, its pseudoranges 1 km off
    blob.nsv = static_cast<int>(e.prn.size()) - 1;
    blob.PRangeC1[e.prn.back() - 1] += 1000.0;
    blob.PRangeP2[e.prn.back() - 1] += 1000.0;
    SinglePointPositioning spp(SMODE_IF);
    ASSERT_TRUE(spp.solve(blob, store));
    EXPECT_LT(distance(spp.m_pos, e.ref.at("if_off").data()), 3.0);
}

TEST(SinglePointPositioning, SatelliteStatesFromTheGeocentre) {
    States s = makeStates(1234.5);
    SinglePointPositioning spp(SMODE_L1);
    bool ok = false;
    EXPECT_EQ(solveCapture(spp, s, ok), "");
    ASSERT_TRUE(ok);
    EXPECT_LT(distance(spp.m_pos, kTruth), 1e-3);
    EXPECT_NEAR(spp.m_clock, 1234.5, 1e-3);
    EXPECT_EQ(spp.m_metric.m_samples, 0u) << "no statistics without a reference";
}

// The messages of the satellite-state forms, in the order of their checks.
TEST(SinglePointPositioning, MessagesOfTheStateForms) {
    struct Case {
        const char* name;
        void (*edit)(States&);
        const char* message;
        bool ok;
    };
    const Case cases[] = {
        {"three satellites", [](States& s) { s.idx[3] = -1; },
         "SinglePointPositioning::solve : numStats<4 (3)\n", false},
        {"five, two without clock",
         [](States& s) {
             s.idx[5] = -1;
             s.table[3 + 4 * s.idx[0] + 3] = NAN;
             s.table[3 + 4 * s.idx[1] + 3] = NAN;
         },
         "SinglePointPositioning::solve : numStats<4 (5)(after applying clock..)\n", false},
        {"five, one without clock",
         [](States& s) {
             s.idx[5] = -1;
             s.table[3 + 4 * s.idx[0] + 3] = NAN;
         },
         "", true},
        {"four, one without ionosphere",
         [](States& s) {
             s.idx[4] = -1;
             s.iono[s.idx[2]] = NAN;
         },
         "SinglePointPositioning::solve : numStats<4(3)\n", false},
        {"four, one without position",
         [](States& s) {
             s.idx[4] = -1;
             s.table[3 + 4 * s.idx[1] + 1] = NAN;
         },
         "SinglePointPositioning::solve : numStats<4(3)\n", false},
        {"none with ionosphere",
         [](States& s) {
             for (double& v : s.iono) v = NAN;
         },
         "SinglePointPositioning::solve : numStats<4(0)\n", false},
    };
    for (const Case& c : cases) {
        States s = makeStates(100.0);
        c.edit(s);
        SinglePointPositioning spp(SMODE_L1);
        bool ok = !c.ok;
        EXPECT_EQ(solveCapture(spp, s, ok), c.message) << c.name;
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(spp.m_pos[0], 0.0) << "a failed solve leaves the stored solution";
        }
    }
}

// Screening against a reference: 60 m off is removed, 50 m stays, and a common receiver clock
// offset does not make every satellite an outlier.
TEST(SinglePointPositioning, OutliersAgainstTheReference) {
    struct Case {
        double error;     // m added to one pseudorange
        double clock;     // m, receiver clock
        double maxError;  // m, allowed distance to the truth
    };
    for (const Case& c : {Case{60.0, 0.0, 1e-3}, Case{60.0, 3.0e5, 1e-3}, Case{49.9, 0.0, 100.0}}) {
        States s = makeStates(c.clock);
        s.pr[s.idx[2]] += c.error;
        SinglePointPositioning spp(SMODE_L1);
        spp.setReferencePosition(kTruth);
        bool ok = false;
        const std::string out = solveCapture(spp, s, ok);
        ASSERT_TRUE(ok) << out;
        EXPECT_LT(distance(spp.m_pos, kTruth), c.maxError) << c.error;
        if (c.error < 50) {
            EXPECT_GT(distance(spp.m_pos, kTruth), 1.0) << "a 49.9 m error stays in";
        }
        EXPECT_EQ(spp.m_metric.m_samples, 1u);
    }
    // too many outliers: errors of 0, 100, ..., 800 m leave only the median one
    States s = makeStates(0.0);
    for (size_t k = 0; k + 1 < s.idx.size(); ++k) s.pr[s.idx[k]] += 100.0 * k;
    SinglePointPositioning spp(SMODE_L1);
    spp.setReferencePosition(vec3_t<double>{kTruth[0], kTruth[1], kTruth[2]});
    bool ok = true;
    const std::string out = solveCapture(spp, s, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "SinglePointPositioning::solve : numStats<4 (1)( after removing outliers)\n");
}

// Ionosphere-free from satellite states: the pseudorange of entry k combines the L1 list's entry k
// with the L2 list's; an L1 list that ends early is not read past its end, and the satellites
// beyond it have no combination.
TEST(SinglePointPositioning, IonosphereFreeListsOfDifferentLengths) {
    const States s = makeStates(200.0);
    const int n = static_cast<int>(s.idx.size()) - 1;
    ASSERT_GE(n, 6);
    // L1 and L2 pseudoranges whose combination is the L1 one of the states
    double pr1[MAXSAT], pr2[MAXSAT];
    for (int i = 0; i < MAXSAT; ++i) {
        pr1[i] = s.pr[i] + 3.0;
        pr2[i] = s.pr[i] + 3.0 * 1.6469444444444448;
    }
    std::vector<int> l2(s.idx.begin(), s.idx.end());
    std::vector<int> l1(n - 2);  // exactly as long as it needs to be: n - 3 entries and its end
    std::copy(s.idx.begin(), s.idx.begin() + n - 3, l1.begin());
    l1.back() = -1;
    States t = s;
    SinglePointPositioning spp(SMODE_IF);
    ASSERT_TRUE(spp.solve(l1.data(), pr1, t.table, t.trop, t.iono, l2.data(), pr2));
    EXPECT_LT(distance(spp.m_pos, kTruth), 1e-3);
    EXPECT_NEAR(spp.m_clock, 200.0, 1e-3);
}

TEST(SinglePointPositioning, StatisticsLineEveryFiveHundredSolutions) {
    States s = makeStates(10.0);
    SinglePointPositioning spp(SMODE_L1);
    spp.setReferencePosition(kTruth);
    std::string out;
    testing::internal::CaptureStdout();
    for (int k = 0; k < 500; ++k) ASSERT_TRUE(spp.solve(s.idx.data(), s.pr, s.table, s.trop, s.iono));
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("MSE:: 500 samples, horizontal : ", 0), 0u) << out;
    EXPECT_NE(out.find(", height: "), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

// The epoch form reads the satellite states, troposphere and ionosphere of the epoch's list.
TEST(SinglePointPositioning, EpochWithSatelliteStates) {
    const States s = makeStates(500.0);
    _gps_data epoch;
    epoch.svnav.week = 1562;
    epoch.svnav.tow = 515220.0;
    for (size_t k = 0; k + 1 < s.idx.size(); ++k) {
        const int i = s.idx[k];
        gnss_svnav_t& sv = epoch.svnav.next();
        sv.sat = i;
        sv.prn = i + 1;
        sv.x = s.table[3 + 4 * i];
        sv.y = s.table[4 + 4 * i];
        sv.z = s.table[5 + 4 * i];
        sv.clk = s.table[6 + 4 * i];
        sv.trop = s.trop[i];
        sv.iono = s.iono[i];
        gnss_obs_sat_t& slot = epoch.obs.next();
        slot.sat = i;
        slot.prn = i + 1;
        slot.freq[0].pr = s.pr[i];
    }
    gnss_obs_sat_t& stray = epoch.obs.next();  // an observation without a state row
    stray.sat = 40;
    stray.freq[0].pr = 2e7;
    SinglePointPositioning spp(SMODE_L1);
    ASSERT_TRUE(spp.solve(&epoch));
    EXPECT_LT(distance(spp.m_pos, kTruth), 1e-3);

    // ionosphere-free without L2 pseudoranges: nothing usable, never a NaN position
    SinglePointPositioning ifree(SMODE_IF);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ifree.solve(&epoch));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ifree.m_pos[0], 0.0);
}

TEST(SinglePointPositioning, EphemerisFormWithoutEnoughEphemerides) {
    const auto epochs = fixtures::loadSppEpochs("oemv");
    ASSERT_FALSE(epochs.empty());
    auto ephs = fixtures::loadEphemerides("oemv");
    ephs.resize(3);
    _gnss_ephemeris store = fixtures::makeStore(ephs);
    const auto& e = epochs.front();
    double C1[MAXSAT], P2[MAXSAT];
    int ids[MAXSAT];
    for (size_t k = 0; k < e.prn.size(); ++k) {
        ids[k] = e.prn[k] - 1;
        C1[e.prn[k] - 1] = e.C1[k];
        P2[e.prn[k] - 1] = e.P2[k];
    }
    ids[e.prn.size()] = -1;
    SinglePointPositioning spp(SMODE_IF);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(spp.solve(_grawtime{e.week, e.tow}, ids, C1, P2, store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SinglePointPositioning::solve : numSats<4 (3)\n");
    ids[3] = -1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(spp.solve(_grawtime{e.week, e.tow}, ids, C1, P2, store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SinglePointPositioning::solve : numStats<4 (3)\n");
    // too short a list is refused before its indexes are checked
    ids[0] = 40;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(spp.solve(_grawtime{e.week, e.tow}, ids, C1, P2, store));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SinglePointPositioning::solve : numStats<4 (3)\n");
}

TEST(SinglePointPositioningDeathTest, CallerErrors) {
    States s = makeStates(0.0);
    SinglePointPositioning spp(SMODE_IF);
    EXPECT_DEATH(spp.solve(s.idx.data(), s.pr, s.table, s.trop, s.iono),
                 "satnoL2!=nullptr && pseudoRangeL2!=nullptr");
    _gnss_ephemeris store;
    const int ids[] = {1, 2, 3, 40, -1};
    double C1[64] = {}, P2[64] = {};
    EXPECT_DEATH(spp.solve(_grawtime{1562, 0}, ids, C1, P2, store), "idx>=0 && idx<MAXSAT");
    EXPECT_DEATH(spp.solve(_grawtime{1562, 0}, ids, C1, nullptr, store), "pseudoRangeL2!=nullptr");
}

TEST(SinglePointPositioning, ListsAndRowRemoval) {
    const int a[] = {3, 0, 7, -1, 5};
    EXPECT_EQ(SinglePointPositioning::numberOfSatellites(a, true), 3);
    EXPECT_EQ(SinglePointPositioning::numberOfSatellites(a, false), 1);
    int full[MAXSAT + 1];
    for (int k = 0; k <= MAXSAT; ++k) full[k] = k + 1;
    EXPECT_EQ(SinglePointPositioning::numberOfSatellites(full, false), MAXSAT);

    double rows[5 * 4];
    for (int k = 0; k < 20; ++k) rows[k] = k;
    const int idx[] = {1, 3};
    EXPECT_EQ(SinglePointPositioning::remove(rows, 5, idx, 2, 4), 3u);
    const double expected[] = {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19};
    for (int k = 0; k < 12; ++k) EXPECT_EQ(rows[k], expected[k]);
    int ints[] = {10, 11, 12};
    const int first[] = {0};
    EXPECT_EQ(SinglePointPositioning::remove(ints, 3, first, 1, 1), 2u);
    EXPECT_EQ(ints[0], 11);
    EXPECT_EQ(ints[1], 12);
}
