// The legacy PPP-RTK solver on hand-made epochs and records: the pairing of the queues with its
// record sort, code-only fallbacks and console lines (colours included), the newest-first solve's
// epoch distance, the linearisation position, the TRIVE conversion, the input operations, the
// estimation chain's refusals, the fresh start when the receiver's time starts anew, and inputs
// pushed from another thread while solves run.
#include "legacy/ppprtk_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/satellite_states.h"
#include "gnss/trive_grid_legacy.h"
#include "platform/clock.h"
#include "solver_test_inputs.h"

namespace pnt::v1 {
namespace {

using corvane_test::capture;
using corvane_test::Captured;
using corvane_test::contains;
using solver_test::B;
using solver_test::D;
using solver_test::ephemerisOf;
using solver_test::kNaN;
using solver_test::kNoSSR;
using solver_test::kRcv;
using solver_test::kWaiting;
using solver_test::R;
using solver_test::recordAt;

const double kZero[3] = {0, 0, 0};

// An epoch whose satellite states (six satellites, 20000 km up around the receiver at kRcv) let the
// code solution succeed; the receiver reports pos.
_gps_data epochAt(double tow, const double* pos = kRcv, bool withSatellites = true) {
    _gps_data d = solver_test::receiverEpoch(tow, pos);
    if (!withSatellites) return d;
    const double r = std::sqrt(kRcv[0] * kRcv[0] + kRcv[1] * kRcv[1] + kRcv[2] * kRcv[2]);
    const double up[3] = {kRcv[0] / r, kRcv[1] / r, kRcv[2] / r};
    const double h = std::hypot(kRcv[0], kRcv[1]);
    const double east[3] = {-kRcv[1] / h, kRcv[0] / h, 0};
    const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                             up[0] * east[1] - up[1] * east[0]};
    const double dirs[6][2] = {{0, 0}, {0.8, 0}, {-0.8, 0.1}, {0.1, 0.8}, {0, -0.8}, {0.5, 0.5}};
    d.svnav.week = 2155;
    d.svnav.tow = tow;
    for (int k = 0; k < 6; ++k) {
        double u[3], n = 0;
        for (int j = 0; j < 3; ++j) {
            u[j] = up[j] + dirs[k][0] * east[j] + dirs[k][1] * north[j];
            n += u[j] * u[j];
        }
        gnss_svnav_t& s = d.svnav.next();
        s.prn = k + 2;
        s.sat = k + 1;
        s.x = kRcv[0] + 2.0e7 * u[0] / std::sqrt(n);
        s.y = kRcv[1] + 2.0e7 * u[1] / std::sqrt(n);
        s.z = kRcv[2] + 2.0e7 * u[2] / std::sqrt(n);
        s.clk = 0;
        s.iono = 1.0;
        s.trop = 2.0;
        gnss_obs_sat_t& o = d.obs.next();
        o.sat = s.sat;
        o.prn = s.prn;
        o.freq[0].pr = 2.0e7 + 100.0 + 3.0;
        o.freq[1].pr = o.freq[0].pr + 1.0;
        o.freq[0].cp = o.freq[1].cp = 1e8;
    }
    return d;
}

// The code solution of the test epoch (what every fallback reports).
std::vector<double> codePosition() {
    SinglePointPositioning spp(SMODE_SINGLE);
    _gps_data d = epochAt(100);
    EXPECT_EQ(spp.solve(&d), 1);
    return {spp.m_pos[0], spp.m_pos[1], spp.m_pos[2]};
}

// The pairing's lines with the receiver time printed as a whole second.
std::string notMatched(int g, size_t nGps, unsigned s, size_t nRec) {
    return solver_test::notMatched(std::to_string(g), nGps, s, nRec);
}
std::string trySolve(int g, size_t nGps, unsigned s, size_t nRec) {
    return solver_test::attempt(std::to_string(g), nGps, s, nRec);
}
std::string candidate(int g, unsigned s) { return solver_test::candidate(std::to_string(g), s); }
const std::string kSppOnly = solver_test::kSppAttempt;
const std::string kNotSorted = "PPPRTKSolver::solve:: " + R + "trive data buffer not sorted" + D + "\n";
const std::string kNoEph = "ephemerides < 4; PPPRTK not processed\n";

struct QueueCase {
    const char* what;
    std::vector<double> epochs;     // receiver times of week queued
    std::vector<unsigned> records;  // record epochs queued, in this order
    int earlierCalls;               // calls before the one checked, each false with earlierOut
    std::string earlierOut;
    bool ok;  // a code-only position (status 1), else none (status 0)
    std::string out, err;
    size_t gpsLeft;
    std::vector<unsigned> recordsLeft;
    int tow;  // m_tow after the call (-1: not checked)
};

TEST(LegacyPPPRTKSolverTest, PairingOfTheQueues) {
    std::vector<double> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(200 + i);
    const std::vector<QueueCase> cases = {
        // 100.9 is second 100 (truncated): the chain runs, finds no ephemerides and falls back.
        {"equal seconds", {100.9}, {100}, 0, "", true, trySolve(100, 0, 100, 0), kNoEph, 0, {}, 100},
        {"equal record epochs count as ordered",
         {100},
         {100, 100},
         0,
         "",
         true,
         trySolve(100, 0, 100, 1),
         kNoEph,
         0,
         {100},
         100},
        {"10 and 5 s before the week end, then 3 s into the next week: in order",
         {604790.5},
         {604790, 604795, 3},
         0,
         "",
         true,
         trySolve(604790, 0, 604790, 2),
         kNoEph,
         0,
         {604795, 3},
         604790},
        {"3 s into the week queued before 10 s before its end: sorted",
         {604790},
         {3, 604790},
         0,
         "",
         true,
         kNotSorted + trySolve(604790, 0, 604790, 1),
         kNoEph,
         0,
         {3},
         604790},
        {"25 s into the next week is outside the window: sorted before the week end",
         {25.2},
         {604790, 25},
         0,
         "",
         true,
         kNotSorted + trySolve(25, 0, 25, 1),
         kNoEph,
         0,
         {604790},
         25},
        {"records stale: code-only",
         {100, 101},
         {90, 94},
         0,
         "",
         true,
         notMatched(100, 2, 90, 2) + kSppOnly,
         "",
         2,
         {},
         101},
        // More than the staleness ahead of the receiver's time: held, as if none had come.
        {"records ahead of the receiver: held",
         {100, 101},
         {110, 111},
         0,
         "",
         false,
         kNoSSR,
         "",
         2,
         {110, 111},
         -1},
        {"epochs behind: emptied, waiting",
         {100, 101},
         {103},
         0,
         "",
         false,
         notMatched(100, 2, 103, 1) + kWaiting,
         "",
         0,
         {103},
         -1},
        {"record 1 s older: the oldest epoch with the newest record after three waits",
         {100},
         {99},
         3,
         notMatched(100, 1, 99, 1) + kWaiting,
         true,
         notMatched(100, 1, 99, 1) + candidate(100, 99) + trySolve(100, 0, 99, 1),
         kNoEph,
         0,
         {99},
         100},
        {"record of the epoch further in the queue",
         {100},
         {98, 100},
         0,
         "",
         true,
         notMatched(100, 1, 98, 2) + trySolve(100, 0, 100, 0),
         kNoEph,
         0,
         {},
         100},
        {"epoch of the record further in the queue",
         {100, 101.5, 102},
         {101},
         0,
         "",
         true,
         notMatched(100, 3, 101, 1) + trySolve(101, 1, 101, 0),
         kNoEph,
         1,
         {},
         101},
        {"no record: three calls wait, the fourth gives a code position of the newest epoch",
         twelve,
         {},
         3,
         kNoSSR,
         true,
         kNoSSR,
         "",
         10,
         {},
         211},
    };
    const std::vector<double> code = codePosition();
    for (const QueueCase& c : cases) {
        PPPRTKSolver s;
        for (double t : c.epochs) {
            const _gps_data d = epochAt(t);
            s.addObservationData(&d);
        }
        for (unsigned e : c.records) {
            const _trive_data t = recordAt(e);
            s.addTriveData(&t);
        }
        for (int k = 0; k < c.earlierCalls; ++k) {
            const Captured r = capture([&] { return s.solveWithSync(); });
            EXPECT_FALSE(r.ok) << c.what << " call " << k + 1;
            EXPECT_EQ(r.out, c.earlierOut) << c.what << " call " << k + 1;
            EXPECT_EQ(s.gpsQueueSize(), c.epochs.size()) << c.what;
        }
        const Captured r = capture([&] { return s.solveWithSync(); });
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(s.m_status, c.ok ? LSOL_SINGLE : LSOL_NONE) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(s.gpsQueueSize(), c.gpsLeft) << c.what;
        ASSERT_EQ(s.triveQueueSize(), c.recordsLeft.size()) << c.what;
        EXPECT_EQ(s.m_ssrEpoch, -1) << c.what;
        if (c.tow >= 0) {
            EXPECT_EQ(s.m_tow, c.tow) << c.what;
        }
        if (c.ok) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(s.m_pos[i], code[static_cast<size_t>(i)]) << c.what;
        } else {
            EXPECT_TRUE(std::isnan(s.m_pos[0])) << c.what;
        }
    }
}

// The record order after the sort, read back by paired solves of matching epochs.
TEST(LegacyPPPRTKSolverTest, SortedRecordsArePairedInOrder) {
    PPPRTKSolver s;
    for (unsigned e : {2u, 604795u, 604790u, 1u}) {
        const _trive_data t = recordAt(e);
        s.addTriveData(&t);
    }
    std::string out;
    for (double t : {604790.0, 604795.0, 1.0, 2.0}) {
        _gps_data d = epochAt(t);
        if (t < 302400) d.week += 1;  // the epochs go on into the next week
        s.addObservationData(&d);
        const Captured r = capture([&] { return s.solveWithSync(); });
        EXPECT_TRUE(r.ok) << t;
        out += r.out;
    }
    EXPECT_EQ(out, kNotSorted + trySolve(604790, 0, 604790, 3) + trySolve(604795, 0, 604795, 2) +
                       trySolve(1, 0, 1, 1) + trySolve(2, 0, 2, 0));
}

TEST(LegacyPPPRTKSolverTest, NewestFirstSolveAndItsEpochDistance) {
    struct Row {
        unsigned record;
        bool proceeds;  // within 10 s of second 100 (behind it) or 5 s (ahead of it)
        bool held;      // more than 5 s ahead of the epoch: not taken, left queued
    };
    const std::string noSSR = "PPPRTKSolver::solveWithoutSync::" + R + " no SSR data" + D + "\n";
    const std::vector<double> code = codePosition();
    for (const Row& row : std::vector<Row>{{105, true, false},
                                           {90, true, false},
                                           {106, false, true},
                                           {111, false, true},
                                           {89, false, false}}) {
        PPPRTKSolver s;
        s.m_estimator.m_prevPivotPRN = 7;
        s.m_estimator.m_initialised = true;
        const _gps_data d = epochAt(100.9);  // truncated to 100
        s.addObservationData(&d);
        const _trive_data t = recordAt(row.record);
        s.addTriveData(&t);
        const Captured r = capture([&] { return s.solveWithoutSync(); });
        EXPECT_TRUE(r.ok) << row.record;
        EXPECT_EQ(s.m_status, LSOL_SINGLE);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.m_pos[i], code[static_cast<size_t>(i)]);
        EXPECT_EQ(s.m_tow, 100);
        EXPECT_EQ(s.m_ssrEpoch, -1);
        EXPECT_EQ(s.gpsQueueSize(), 0u);
        EXPECT_EQ(s.triveQueueSize(), row.held ? 1u : 0u);
        if (row.proceeds) {
            EXPECT_EQ(r.out,
                      "PPPRTKSolver::solveWithoutSync::try to solve ==>   gps first tow: 100 (0)  ssr "
                      "first epoch: " +
                          std::to_string(row.record) + " (0)\n");
            EXPECT_EQ(r.err, kNoEph);
            EXPECT_EQ(s.currentTrive().epoch, row.record);
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, 7);
            EXPECT_TRUE(s.m_estimator.m_initialised);
        } else {
            EXPECT_EQ(r.out, noSSR) << row.record;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(s.currentTrive().epoch, pnt::v2::PPPRTKBase::kNoEpoch);
            // A record dropped for its distance restarts the estimator; a held one was never taken.
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, row.held ? 7 : -1);
            EXPECT_EQ(s.m_estimator.m_initialised, row.held);
        }
    }
    // Nothing queued: nothing to do.
    PPPRTKSolver s;
    const Captured r = capture([&] { return s.solveWithoutSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
    // A record across the week end within the window.
    PPPRTKSolver w;
    const _gps_data d = epochAt(3.5);
    w.addObservationData(&d);
    const _trive_data t = recordAt(604795);
    w.addTriveData(&t);
    const Captured rw = capture([&] { return w.solveWithoutSync(); });
    EXPECT_TRUE(contains(rw.out, "try to solve ==>   gps first tow: 3 (0)  ssr first epoch: 604795 (0)"))
        << rw.out;
}

// A record 8 or 29 s ahead among the real ones, one every 29 epochs, in the paired and the
// newest-first solves: no position is stamped ahead of the newest receiver epoch, none uses a record
// more than the staleness (5 s) ahead of its epoch, and nearly every epoch still gives one.
TEST(LegacyPPPRTKSolverTest, RecordsAheadAreHeldWithinTheStaleness) {
    for (const unsigned lead : {8u, 29u}) {
        for (const bool sync : {true, false}) {
            SCOPED_TRACE(std::string(sync ? "paired" : "newest first") + ", " + std::to_string(lead) +
                         " s ahead");
            PPPRTKSolver s;
            int solved = 0, ahead = 0, withRecord = 0;
            capture([&] {
                for (unsigned k = 0; k < 100; ++k) {
                    const _gps_data d = epochAt(1000 + k);
                    s.addObservationData(&d);
                    const _trive_data real = recordAt(1000 + k);
                    s.addTriveData(&real);
                    if (k % 29 == 3) {
                        const _trive_data crafted = recordAt(1000 + k + lead);
                        s.addTriveData(&crafted);
                    }
                    if (!(sync ? s.solveWithSync() : s.solveWithoutSync())) continue;
                    ++solved;
                    if (s.m_tow > static_cast<int>(1000 + k)) ++ahead;
                    const uint32_t used = s.currentTrive().epoch;
                    if (used == pnt::v2::PPPRTKBase::kNoEpoch) continue;
                    ++withRecord;
                    if (used > static_cast<uint32_t>(s.m_tow) + PPPRTKSolver::kStaleSeconds) ++ahead;
                }
                return true;
            });
            EXPECT_GE(solved, 90);
            EXPECT_GE(withRecord, 90);
            EXPECT_EQ(ahead, 0);
        }
    }
}

TEST(LegacyPPPRTKSolverTest, FailedFallbackGivesNoPosition) {
    PPPRTKSolver s;
    const _gps_data d = epochAt(100, kRcv, false);  // no satellites: the code solution fails
    s.addObservationData(&d);
    const _trive_data t = recordAt(100);
    s.addTriveData(&t);
    const Captured r = capture([&] { return s.solveWithSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.m_status, LSOL_NONE);
    EXPECT_TRUE(std::isnan(s.m_pos[0]));
    EXPECT_EQ(r.err, kNoEph);
    EXPECT_EQ(r.out, trySolve(100, 0, 100, 0) + "SinglePointPositioning::solve : numStats<4 (0)\n");
}

// The linearisation position: the receiver's reported position, else the code solution; the fixed
// site only while neither exists, and the first real one restarts the estimator.
TEST(LegacyPPPRTKSolverTest, ApproximatePosition) {
    const std::vector<double> code = codePosition();
    struct Row {
        const char* what;
        const double* reported;
        bool satellites;
        const double* expected;  // null: the code solution
        bool fixedSite;
    };
    const std::vector<Row> rows = {
        {"receiver position", kRcv, true, kRcv, false},
        {"zero receiver position: code solution", kZero, true, nullptr, false},
        {"neither: the fixed site", kZero, false, PPPRTKSolver::kFixedSite, true},
    };
    for (const Row& row : rows) {
        PPPRTKSolver s;
        const _gps_data d = epochAt(100, row.reported, row.satellites);
        s.addObservationData(&d);
        const _trive_data t = recordAt(100);
        s.addTriveData(&t);
        capture([&] { return s.solveWithSync(); });
        for (int i = 0; i < 3; ++i) {
            const double want = row.expected != nullptr ? row.expected[i] : code[static_cast<size_t>(i)];
            EXPECT_EQ(s.m_approxPos[i], want) << row.what;
        }
        EXPECT_EQ(s.m_approxIsFixedSite, row.fixedSite) << row.what;
    }

    // The fixed site gives way to the first real position, which restarts the estimator; a real
    // position stays.
    PPPRTKSolver s;
    const _gps_data none = epochAt(100, kZero, false);
    s.addObservationData(&none);
    _trive_data t = recordAt(100);
    s.addTriveData(&t);
    capture([&] { return s.solveWithSync(); });
    ASSERT_TRUE(s.m_approxIsFixedSite);
    s.m_estimator.m_prevPivotPRN = 5;
    s.m_estimator.m_initialised = true;
    const _gps_data real = epochAt(101);
    s.addObservationData(&real);
    t.epoch = 101;
    s.addTriveData(&t);
    capture([&] { return s.solveWithSync(); });
    EXPECT_FALSE(s.m_approxIsFixedSite);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.m_approxPos[i], kRcv[i]);
    EXPECT_EQ(s.m_estimator.m_prevPivotPRN, -1);
    EXPECT_FALSE(s.m_estimator.m_initialised);
    const double moved[3] = {kRcv[0] + 10, kRcv[1], kRcv[2]};
    const _gps_data other = epochAt(102, moved);
    s.addObservationData(&other);
    t.epoch = 102;
    s.addTriveData(&t);
    capture([&] { return s.solveWithSync(); });
    EXPECT_EQ(s.m_approxPos[0], kRcv[0]);

    // A position set by the caller is used as it is.
    PPPRTKSolver c;
    c.m_approxPos[0] = moved[0];
    c.m_approxPos[1] = moved[1];
    c.m_approxPos[2] = moved[2];
    const _gps_data d = epochAt(100);
    c.addObservationData(&d);
    t.epoch = 100;
    c.addTriveData(&t);
    capture([&] { return c.solveWithSync(); });
    EXPECT_EQ(c.m_approxPos[0], moved[0]);
}

// A TRIVE satellite with its corrections, biases and slant ionosphere (grid id, value) pairs.
trive_ssr_t& addSatellite(_trive_data& rec, int prn, const std::vector<std::pair<unsigned, double>>& stec) {
    trive_ssr_t& s = rec.ssr.next();
    s.PRN = prn;
    s.sat = prn - 1;
    s.iode = 40 + prn;
    s.radial = 0.1 * prn;
    s.along = 0.2 * prn;
    s.cross = 0.3 * prn;
    s.c0 = -0.4 * prn;
    s.nbias = 3;
    s.bias[0] = {0, 0, 0.05};
    s.bias[1] = {11, 0, -0.07};
    s.bias[2] = {5, 0, 9.0};  // not read
    s.nstec = static_cast<int>(stec.size());
    for (size_t j = 0; j < stec.size(); ++j) s.stecGrid[j] = {stec[j].first, stec[j].second};
    return s;
}

TEST(LegacyPPPRTKSolverTest, TriveConversion) {
    _trive_data rec = recordAt(500);
    for (int k = 0; k < TRIVE_MAXGRID; ++k) rec.trop[k] = {2.3, 0.1 + 0.01 * k};
    std::vector<std::pair<unsigned, double>> all;
    for (unsigned id = 1; id <= 32; ++id) all.push_back({id, 3.0 + 0.1 * id});
    addSatellite(rec, 5, all);
    addSatellite(rec, 33, all);  // no slot
    std::vector<std::pair<unsigned, double>> bad = all;
    bad[18] = {33, 9.0};  // node 19 left out
    bad[0] = {0, 9.0};    // node 1 left out
    addSatellite(rec, 7, bad);
    addSatellite(rec, 9, {});  // no slant ionosphere at all

    // At node 19 (37 N, 127 E) interpSSR gives that node's value.
    const double lat = 37.0, lon = 127.0;
    const Captured r = capture([&] {
        pnt::_ssr_blob b = PPPRTKSolver::convert(rec, lat, lon, '0');
        EXPECT_EQ(b.epoch, 0u);
        EXPECT_EQ(b.iode[4], 45);
        EXPECT_EQ(b.radial[4], 0.5);
        EXPECT_EQ(b.along[4], 1.0);
        EXPECT_DOUBLE_EQ(b.cross[4], 1.5);
        EXPECT_EQ(b.satclk[4], -2.0);
        EXPECT_EQ(b.phaseL1[4], meter2cycleL1(0.05));
        EXPECT_EQ(b.phaseL2[4], meter2cycleL2(-0.07));
        EXPECT_DOUBLE_EQ(b.iono[4], 3.0 + 0.1 * 19);
        EXPECT_DOUBLE_EQ(b.trop, 0.1 + 0.01 * 18);
        // Node 19 missing: the value where no node covers it, as interpSSR gives it.
        double g[TRIVE_MAXGRID];
        for (int k = 0; k < TRIVE_MAXGRID; ++k) g[k] = 3.0 + 0.1 * (k + 1);
        g[18] = g[0] = kNaN;
        const double expected = interpSSR(lat, lon, g, '0');
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(b.iono[6]));
        } else {
            EXPECT_EQ(b.iono[6], expected);
        }
        // Without slant values: an all-NaN grid, whatever the satellite before carried.
        EXPECT_TRUE(std::isnan(b.iono[8]));
        EXPECT_EQ(b.radial[8], 0.9);  // its orbit stays
        for (int k : {0, 31}) {
            EXPECT_TRUE(std::isnan(b.radial[k]));
            EXPECT_TRUE(std::isnan(b.iono[k]));
        }
        // Mode 'D': node 1.
        const pnt::_ssr_blob n1 = PPPRTKSolver::convert(rec, lat, lon, 'D');
        EXPECT_DOUBLE_EQ(n1.iono[4], 3.1);
        EXPECT_TRUE(std::isnan(n1.iono[6]));
        EXPECT_DOUBLE_EQ(n1.trop, 0.1);
        // The epoch word is the caller's.
        pnt::_ssr_blob kept;
        kept.epoch = 1234;
        PPPRTKSolver::convert(rec, lat, lon, kept, 'd');
        EXPECT_EQ(kept.epoch, 1234u);
    });
    const std::string once =
        "PPPRTKSolver::convert :: not valid PRN 33\n"
        "PPPRTKSolver::convert: invalid idx=0, id=0\n"
        "PPPRTKSolver::convert: invalid idx=18, id=33\n";
    EXPECT_EQ(r.err, once + once + once);
}

TEST(LegacyPPPRTKSolverTest, InputOperations) {
    PPPRTKSolver s;
    // Records whatever their epoch, duplicates included; 32 kept.
    for (unsigned e : {7u, 7u, 3u}) {
        const _trive_data t = recordAt(e);
        s.addTriveData(&t);
    }
    EXPECT_EQ(s.triveQueueSize(), 3u);
    for (unsigned e = 0; e < 40; ++e) {
        const _trive_data t = recordAt(100 + e);
        s.addTriveData(&t);
    }
    EXPECT_EQ(s.triveQueueSize(), pnt::v2::PPPRTKBase::kMaxQueuedRecords);
    s.addTriveData(nullptr);
    // Receiver epochs near the ephemerides' toe: the store judges an ephemeris by the receiver's time.
    for (int k = 0; k < 70; ++k) {
        const _gps_data d = epochAt(324000 + k, kRcv, false);
        s.addObservationData(&d);
    }
    EXPECT_EQ(s.gpsQueueSize(), pnt::v2::PPPRTKBase::kMaxQueuedEpochs);
    // Ephemerides of PRN 1..32 only.
    for (int prn : {0, 33, -1, 1, 32}) {
        const gnss_ephemeris_t e = ephemerisOf(prn, 3);
        s.addEphemeris(&e);
    }
    int lists = 0;
    for (const auto& l : s.ephemeris().eph) lists += l.empty() ? 0 : 1;
    EXPECT_EQ(lists, 2);
    EXPECT_EQ(s.ephemeris().eph[0].size(), 1u);
    EXPECT_EQ(s.ephemeris().eph[31].size(), 1u);
}

// When the receiver's time starts anew the legacy solver says so in one line as it takes the epoch
// and leaves the estimation to the solve thread: the next solve starts afresh before it takes an
// epoch (the estimator restarts, the linearisation position comes from the epoch again). Without the
// last epoch (no restart) the same solve keeps what was built.
TEST(LegacyPPPRTKSolverTest, TimeStartedAnewStartsTheSolutionAfreshAtTheNextSolve) {
    const double built[3] = {1000, 2000, 3000};
    for (const solver_test::RestartCase& c : solver_test::restartCases()) {
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (restart ? "" : ", without its last epoch"));
            platform::ManualClock host(0);
            PPPRTKSolver s;
            if (c.clock) s.setStepClock(&host);
            s.m_estimator.m_initialised = true;
            s.m_estimator.m_prevPivotPRN = 7;
            for (int j = 0; j < 3; ++j) s.m_approxPos[j] = built[j];
            const size_t n = restart ? c.epochs.size() : c.epochs.size() - 1;
            const double takenBack = solver_test::giveRestartCase(
                c, n, host, [&](const _trive_data& r) { s.addTriveData(&r); },
                [&](double tow) {
                    const _gps_data d = epochAt(tow, kRcv, false);
                    return s.addObservationData(&d);
                });
            // The delay rose for good: the live time followed it back, and still nothing started anew.
            if (!c.restarts && restart) {
                EXPECT_GT(takenBack, 2.5);
            }
            // The input side alone moved nothing of the estimation.
            EXPECT_TRUE(s.m_estimator.m_initialised);
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, 7);
            const _trive_data t = recordAt(static_cast<unsigned>(c.epochs[n - 1].tow));
            capture([&] {
                s.addTriveData(&t);
                return s.solveWithSync();
            });
            const bool started = restart && c.restarts;
            EXPECT_EQ(s.m_estimator.m_initialised, !started);
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, started ? -1 : 7);
            for (int j = 0; j < 3; ++j) EXPECT_EQ(s.m_approxPos[j], started ? kRcv[j] : built[j]) << j;
        }
    }
}

TEST(LegacyPPPRTKSolverTest, Matching) {
    PPPRTKSolver s;
    _gnss_ephemeris all, matched;
    all.eph[0] = {ephemerisOf(1, 10), ephemerisOf(1, 11)};
    all.eph[1] = {ephemerisOf(2, 20)};
    all.eph[2] = {ephemerisOf(3, 30)};
    matched.eph[5] = {ephemerisOf(6, 60)};  // emptied
    pnt::_ssr_blob ssr;
    for (int k = 0; k < MAXGPS; ++k) ssr.iode[k] = kNaN;
    ssr.iode[0] = 11;
    ssr.iode[1] = 21;  // no such issue
    s.match(ssr, all, matched);
    ASSERT_EQ(matched.eph[0].size(), 1u);
    EXPECT_EQ(matched.eph[0][0].IODE, 11);
    EXPECT_TRUE(matched.eph[1].empty());
    EXPECT_TRUE(matched.eph[2].empty());
    EXPECT_TRUE(matched.eph[5].empty());
    // The table form leaves its output as it was.
    ndarray<double> table(2, 3), out(1, 4);
    out.m_array[0] = 5.0;
    s.match(ssr, table, out);
    EXPECT_EQ(out.m_m, 1);
    EXPECT_EQ(out.m_n, 4);
    EXPECT_EQ(out.m_array[0], 5.0);
}

TEST(LegacyPPPRTKSolverTest, EstimationChainRefusals) {
    PPPRTKSolver s;
    const double approx[3] = {kRcv[0], kRcv[1], kRcv[2]};
    pnt::_gps_blob gps = PPPRTKSolver::convert(epochAt(324000), true, 0);
    pnt::_ssr_blob ssr;
    for (int k = 0; k < MAXGPS; ++k) ssr.iode[k] = kNaN;
    _gnss_ephemeris store;
    for (int prn = 1; prn <= 3; ++prn) store.eph[prn - 1] = {ephemerisOf(prn, 10 + prn)};
    Captured r = capture([&] { return s.process(approx, gps, ssr, store, nullptr); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "ephem db size < 4 : 3\n");

    // Four PRNs, none matched by the SSR's IODE: the whole store is used (and the broadcast
    // orbits of these empty ephemerides give no code solution).
    store.eph[3] = {ephemerisOf(4, 14)};
    ssr.iode[0] = 11;
    r = capture([&] { return s.process(approx, gps, ssr, store, nullptr); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.out, "matched IODE < 4 : 1. Use full Ephems\n")) << r.out;

    // A table is never matched.
    ndarray<double> table;
    r = capture([&] { return s.process(approx, gps, ssr, table, nullptr); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.out, "matched IODE < 4 : 0. Use full Ephems\n")) << r.out;
}

TEST(LegacyPPPRTKSolverTest, InitialValues) {
    PPPRTKSolver s;
    EXPECT_EQ(s.gpsQueueSize(), 0u);
    EXPECT_EQ(s.triveQueueSize(), 0u);
    for (double p : s.m_pos) EXPECT_TRUE(std::isnan(p));
    EXPECT_EQ(s.m_status, LSOL_NONE);
    EXPECT_EQ(s.m_ssrEpoch, -1);
    EXPECT_EQ(s.m_tow, 0);
    for (double p : s.m_approxPos) EXPECT_EQ(p, 0.0);
    EXPECT_FALSE(s.m_approxIsFixedSite);
    EXPECT_EQ(s.m_estimatorSolution, &s.m_estimator);
    EXPECT_EQ(s.m_estimator.m_prevPivotPRN, -1);
    EXPECT_FALSE(s.m_estimator.m_initialised);
    EXPECT_EQ(s.m_fallbackSPP.m_mode, SMODE_SINGLE);
    EXPECT_EQ(s.m_phaseRounding, 0);
    EXPECT_EQ(s.m_interpMode, '0');
    EXPECT_EQ(s.currentTrive().epoch, pnt::v2::PPPRTKBase::kNoEpoch);
    EXPECT_EQ(s.currentGps().week, 0);
    const pnt::v2::pairing_params_t& p = s.pairing().m_params;
    EXPECT_FALSE(p.rounding);
    EXPECT_EQ(p.weekEndWindow, 20u);
    EXPECT_EQ(p.staleSeconds, 5);
    EXPECT_EQ(p.waitRounds, 4);
    EXPECT_EQ(p.maxQueue, 10u);
}

// Inputs pushed from a second thread while the first one solves (run under ThreadSanitizer too).
TEST(LegacyPPPRTKSolverTest, InputsPushedDuringSolves) {
    PPPRTKSolver s;
    // A jump of 5000 s every 50 epochs: the solve thread starts afresh while epochs keep coming.
    int restarts = 0;  // the feeder's own
    auto push = [&s, &restarts](int k) {
        const unsigned tow = 1000 + k + 5000 * (k / 50);
        const _gps_data d = epochAt(tow, kRcv, k % 4 != 0);
        restarts += s.addObservationData(&d).restarted() ? 1 : 0;
        if (k % 2 == 0) {
            const _trive_data t = recordAt(tow);
            s.addTriveData(&t);
        }
    };
    auto solveOnce = [&s](int k) { return (k % 3 == 2 ? s.solveWithoutSync() : s.solveWithSync()) ? 1 : 0; };
    const int solved = solver_test::solvesWhilePushing(s, push, solveOnce);
    EXPECT_EQ(restarts, 3);
    EXPECT_GT(solved, 0);
    EXPECT_LE(s.gpsQueueSize(), pnt::v2::PPPRTKBase::kMaxQueuedEpochs);
}

}  // namespace
}  // namespace pnt::v1
