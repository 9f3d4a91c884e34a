// The PPP-RTK solver's solve steps on hand-made epochs and records: the pairing of the queues with
// every fallback and its console lines (colours included), the newest-first solve's epoch distance,
// the estimation chain's refusals, the position status of the estimator's solution, the fresh start
// when the receiver's time starts anew, and inputs pushed from another thread while solves run.
#include "ppprtk/ppprtk_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/captured_output.h"
#include "platform/clock.h"
#include "solver_test_inputs.h"

namespace pnt::v2 {
namespace {

using corvane_test::capture;
using corvane_test::Captured;
using corvane_test::contains;
using solver_test::B;
using solver_test::candidate;
using solver_test::D;
using solver_test::ephemerisOf;
using solver_test::kNaN;
using solver_test::kNoSSR;
using solver_test::kRcv;
using solver_test::kWaiting;
using solver_test::notMatched;
using solver_test::R;
using solver_test::receiverEpoch;
using solver_test::recordAt;

// The solver with its current epoch and record in reach of the tests.
struct TestSolver : PPPRTKSolver {
    using PPPRTKBase::m_curGps;
    using PPPRTKBase::m_curTrive;
    using PPPRTKBase::m_ephemeris;
};

// The attempt line, then the interpolator's warning about the hand-made record (no grid values).
const std::string kNoGrid = "GridBasedInterpolator::interpolate::WARNING: There are no valid grids\n";
std::string trySolve(const std::string& tow, size_t nGps, unsigned s, size_t nRec) {
    return solver_test::attempt(tow, nGps, s, nRec) + kNoGrid;
}
// The SPP-only line, then the code solution's refusal of an epoch without satellites.
const std::string kSppOnly = solver_test::kSppAttempt + "SinglePointPositioning::solve : numStats<4 (0)\n";
const std::string kNoEph = "ephemerides < 4; PPPRTK not processed : 0\n";

struct QueueCase {
    const char* what;
    std::vector<double> epochs;     // receiver times of week queued
    std::vector<unsigned> records;  // record epochs queued
    int earlierCalls;               // calls before the one checked, each false with earlierOut
    std::string earlierOut;
    bool ok;
    int status;
    std::string out, err;
    size_t gpsLeft, recordsLeft;
    int tow;  // m_tow after the call (-1: not checked)
};

TEST(PPPRTKSolverTest, PairingOfTheQueues) {
    std::vector<double> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(200 + i);
    const std::vector<QueueCase> cases = {
        {"equal seconds",
         {100.2},
         {100},
         0,
         "",
         true,
         SOL_SINGLE,
         trySolve("100.2", 0, 100, 0),
         kNoEph,
         0,
         0,
         100},
        // 604799.6 rounds to 604800; the record at 0 lies there on the solver's time line, the
        // search for an epoch of second 0 fails, and the two oldest go together.
        {"week end",
         {604799.6},
         {0},
         0,
         "",
         true,
         SOL_SINGLE,
         notMatched("604800", 1, 0, 1) + trySolve("604800", 0, 0, 0),
         kNoEph,
         0,
         0,
         604800},
        {"records stale: code-only, no satellites",
         {100, 101},
         {90, 94},
         0,
         "",
         false,
         SOL_NONE,
         notMatched("100", 2, 90, 2) + kSppOnly,
         "",
         2,
         0,
         101},
        // More than the staleness ahead of the receiver's time: held, as if none had come (the
        // epochs' staleness against records the receiver reached:
        // EpochsStaleOnceTheReceiverReachesTheRecords).
        {"records ahead of the receiver: held",
         {100, 101},
         {110, 111},
         0,
         "",
         false,
         SOL_NONE,
         kNoSSR,
         "",
         2,
         2,
         -1},
        {"epochs behind: emptied, waiting",
         {100, 101},
         {103},
         0,
         "",
         false,
         SOL_NONE,
         notMatched("100", 2, 103, 1) + kWaiting,
         "",
         0,
         1,
         -1},
        {"record 1 s older: candidate after three waits",
         {100},
         {99},
         3,
         notMatched("100", 1, 99, 1) + kWaiting,
         true,
         SOL_SINGLE,
         notMatched("100", 1, 99, 1) + candidate("100", 99) + trySolve("100", 0, 99, 1),
         kNoEph,
         0,
         1,
         100},
        {"record of the epoch further in the queue",
         {100},
         {98, 100},
         0,
         "",
         true,
         SOL_SINGLE,
         notMatched("100", 1, 98, 2) + trySolve("100", 0, 100, 0),
         kNoEph,
         0,
         0,
         100},
        {"epoch of the record further in the queue",
         {100, 101, 102},
         {101},
         0,
         "",
         true,
         SOL_SINGLE,
         notMatched("100", 3, 101, 1) + trySolve("101", 1, 101, 0),
         kNoEph,
         1,
         0,
         101},
        {"no record: three waits, then the receiver's position",
         twelve,
         {},
         3,
         kNoSSR,
         true,
         SOL_SINGLE,
         kNoSSR,
         "",
         10,
         0,
         211},
    };
    for (const QueueCase& c : cases) {
        TestSolver s;
        for (double t : c.epochs) {
            const _gps_data d = receiverEpoch(t);
            s.addObservationData(&d);
        }
        for (unsigned e : c.records) {
            const _trive_data t = recordAt(e);
            ASSERT_TRUE(s.addTriveData(&t, false)) << c.what;
        }
        for (int k = 0; k < c.earlierCalls; ++k) {
            const Captured r = capture([&] { return s.solveSync(); });
            EXPECT_FALSE(r.ok) << c.what << " call " << k + 1;
            EXPECT_EQ(r.out, c.earlierOut) << c.what << " call " << k + 1;
            EXPECT_EQ(s.gpsQueueSize(), c.epochs.size()) << c.what;
        }
        const Captured r = capture([&] { return s.solveSync(); });
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(s.m_status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(s.gpsQueueSize(), c.gpsLeft) << c.what;
        EXPECT_EQ(s.triveQueueSize(), c.recordsLeft) << c.what;
        EXPECT_EQ(s.m_ssrEpoch, -1) << c.what;  // no PPP-RTK solution without ephemerides
        if (c.tow >= 0) {
            EXPECT_EQ(s.m_tow, c.tow) << c.what;
        }
        if (c.ok) {
            for (int i = 0; i < 3; ++i) EXPECT_EQ(s.m_pos[i], kRcv[i]) << c.what;
        }
    }
}

TEST(PPPRTKSolverTest, EpochsBehindArePairedOnceTheWaitingRoundsAreSpent) {
    TestSolver s;
    const _trive_data r99 = recordAt(99);
    s.addTriveData(&r99, false);
    const _gps_data d100 = receiverEpoch(100);
    s.addObservationData(&d100);
    for (int k = 0; k < 2; ++k) {
        EXPECT_FALSE(capture([&] { return s.solveSync(); }).ok);  // waiting for the record of 100
    }
    EXPECT_EQ(s.pairing().m_pendingCounts, 2);
    capture([&] { return s.solveAsync(); });  // empties both queues; the count stays
    s.m_ssrWaitRounds = 2;
    const _gps_data d101 = receiverEpoch(101);  // the next epoch (a repeat of 100 is not queued)
    s.addObservationData(&d101);
    const _trive_data r103 = recordAt(103);
    ASSERT_TRUE(s.addTriveData(&r103, false));
    // Every epoch (101) before the oldest record (103), within the staleness, rounds spent.
    const Captured r = capture([&] { return s.solveSync(); });
    EXPECT_TRUE(r.ok) << r.out;
    // The record has no troposphere: the previous record's (99, from the newest-first solve) is
    // carried over and the record converted a second time.
    EXPECT_EQ(r.out,
              notMatched("101", 1, 103, 1) + candidate("101", 103) + trySolve("101", 0, 103, 1) + kNoGrid);
    EXPECT_EQ(s.pairing().m_pendingCounts, 0);
    EXPECT_EQ(s.triveQueueSize(), 1u);  // the record stays queued
}

TEST(PPPRTKSolverTest, NewestFirstSolveAndItsEpochDistance) {
    struct Row {
        unsigned record;
        std::string out, err;
    };
    const std::string noSSR = "PPPRTKSolver::solveAsync::" + R + " no SSR data" + D + "\n";
    const std::string exceed =
        "PPPRTKSolver::solveAsync::ERROR: Exceed the tolerable difference between GPS and SSR "
        "epochs: ";
    // A record more than the staleness (5 s) ahead of the epoch is not taken: held in the queue.
    const std::vector<Row> rows = {
        {105,
         "PPPRTKSolver::solveAsync::try to solve ==>   gps first tow: 100.9 (0)  ssr first epoch: 105 (0)\n" +
             kNoGrid,
         kNoEph},
        {80,
         "PPPRTKSolver::solveAsync::try to solve ==>   gps first tow: 100.9 (0)  ssr first epoch: 80 (0)\n" +
             kNoGrid,
         kNoEph},
        {106, noSSR, ""},
        {121, noSSR, ""},
        {79, noSSR, exceed + "GPS=100, SSR=79\n"},
    };
    for (const Row& row : rows) {
        TestSolver s;
        const _gps_data d = receiverEpoch(100.9);  // truncated to 100
        s.addObservationData(&d);
        const _trive_data t = recordAt(row.record);
        s.addTriveData(&t, false);
        const Captured r = capture([&] { return s.solveAsync(); });
        EXPECT_TRUE(r.ok) << row.record;
        EXPECT_EQ(s.m_status, SOL_SINGLE);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(s.m_tow, 101);
        EXPECT_EQ(s.triveQueueSize(), row.record > 105 ? 1u : 0u) << row.record;
    }
    TestSolver s;
    const Captured r = capture([&] { return s.solveAsync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
}

// Records more than the staleness ahead of the receiver's time are held; once its time, carried on by
// the host's clock while it is silent, comes within the staleness of them, the epochs queued before
// lie too far behind them: a code-only position of the newest, and the epochs dropped.
TEST(PPPRTKSolverTest, EpochsStaleOnceTheReceiverReachesTheRecords) {
    TestSolver s;
    platform::ManualClock host;
    s.setStepClock(&host);
    for (const double t : {100.0, 101.0}) {
        host.advance(1000);
        const _gps_data d = receiverEpoch(t);
        s.addObservationData(&d);
    }
    for (const unsigned e : {110u, 111u}) {
        const _trive_data t = recordAt(e);
        ASSERT_TRUE(s.addTriveData(&t, false));
    }
    Captured r = capture([&] { return s.solveSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, kNoSSR);
    EXPECT_EQ(s.gpsQueueSize(), 2u);
    host.advance(6000);  // the receiver's time carried on to 107
    r = capture([&] { return s.solveSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, notMatched("100", 2, 110, 2) + kSppOnly);
    EXPECT_EQ(s.gpsQueueSize(), 0u);
    EXPECT_EQ(s.triveQueueSize(), 2u);
    EXPECT_EQ(s.m_tow, 101);
}

// A record 15 or 29 s ahead among the real ones, one every 29 epochs, in the paired and the newest-first
// solves: no solution is stamped ahead of the newest receiver epoch, none uses a record more than the
// staleness (m_staleSSR) ahead of its epoch, and nearly every epoch still solves.
TEST(PPPRTKSolverTest, RecordsAheadAreHeldWithinTheStaleness) {
    for (const unsigned lead : {15u, 29u}) {
        for (const bool sync : {true, false}) {
            SCOPED_TRACE(std::string(sync ? "paired" : "newest first") + ", " + std::to_string(lead) +
                         " s ahead");
            TestSolver s;
            int solved = 0, ahead = 0, withRecord = 0;
            capture([&] {
                for (unsigned k = 0; k < 100; ++k) {
                    const _gps_data d = receiverEpoch(1000 + k);
                    s.addObservationData(&d);
                    const _trive_data real = recordAt(1000 + k);
                    s.addTriveData(&real, false);
                    if (k % 29 == 3) {
                        const _trive_data crafted = recordAt(1000 + k + lead);
                        s.addTriveData(&crafted, false);
                    }
                    if (!(sync ? s.solveSync() : s.solveAsync())) continue;
                    ++solved;
                    if (s.m_tow > static_cast<int>(1000 + k)) ++ahead;
                    const uint32_t used = s.currentTrive().epoch;
                    if (used == PPPRTKBase::kNoEpoch) continue;
                    ++withRecord;
                    if (used > static_cast<uint32_t>(s.m_tow) + s.m_staleSSR) ++ahead;
                }
                return true;
            });
            EXPECT_GE(solved, 90);
            EXPECT_GE(withRecord, 90);
            EXPECT_EQ(ahead, 0);
        }
    }
}

TEST(PPPRTKSolverTest, ReceiverPositionNeedsItsValidFlagInTheNewestFirstChain) {
    TestSolver s;
    _gps_data d = receiverEpoch(100);
    d.posValid = false;  // no position source for the approximate position
    s.addObservationData(&d);
    const _trive_data t = recordAt(100);
    s.addTriveData(&t, false);
    const Captured r = capture([&] { return s.solveAsync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.m_status, SOL_NONE);
    EXPECT_FALSE(s.m_approxPos.any());
}

TEST(PPPRTKSolverTest, NaNPositionOfACodeOnlyStatusOnlyClearsTheStatus) {
    TestSolver s;
    const double bad[3] = {kNaN, 4059000.0, 3817000.0};
    const _gps_data d = receiverEpoch(100, bad);
    s.addObservationData(&d);
    const _trive_data t = recordAt(100);
    s.addTriveData(&t, false);
    const Captured r = capture([&] { return s.solveSync(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(s.m_status, SOL_NONE);
    EXPECT_FALSE(contains(r.out, "all reset"));
    EXPECT_FALSE(s.m_approxPos.any());  // a NaN position is no approximate position
}

// When the receiver's time starts anew the solver says so in one line as it takes the epoch and
// leaves the estimation to the solve thread: the next solve starts afresh before it takes an epoch
// (the estimator restarts from the normal equations, the linearisation position comes from the epoch
// again). Without the last epoch (no restart) the same solve keeps what was built.
TEST(PPPRTKSolverTest, TimeStartedAnewStartsTheSolutionAfreshAtTheNextSolve) {
    const vec3_t<double> built{1000, 2000, 3000};
    for (const solver_test::RestartCase& c : solver_test::restartCases()) {
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (restart ? "" : ", without its last epoch"));
            platform::ManualClock host(0);
            TestSolver s;
            if (c.clock) s.setStepClock(&host);
            s.m_estimator.m_initialised = true;
            s.m_estimator.m_prevPivotPRN = 7;
            s.m_approxPos = built;
            const size_t n = restart ? c.epochs.size() : c.epochs.size() - 1;
            const double takenBack = solver_test::giveRestartCase(
                c, n, host, [&](const _trive_data& r) { s.addTriveData(&r, false); },
                [&](double tow) {
                    const _gps_data d = receiverEpoch(tow);
                    return s.addObservationData(&d);
                });
            // The delay rose for good: the live time followed it back, and still nothing started anew.
            if (!c.restarts && restart) {
                EXPECT_GT(takenBack, 2.5);
            }
            // The input side alone moved nothing of the estimation.
            EXPECT_TRUE(s.m_estimator.m_initialised);
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, 7);
            EXPECT_EQ(s.m_approxPos.x, built.x);
            const _trive_data t = recordAt(static_cast<unsigned>(c.epochs[n - 1].tow));
            capture([&] {
                s.addTriveData(&t, false);
                return s.solveSync();
            });
            const bool started = restart && c.restarts;
            EXPECT_EQ(s.m_estimator.m_initialised, !started);
            EXPECT_EQ(s.m_estimator.m_prevPivotPRN, started ? -1 : 7);
            const double approx[3] = {s.m_approxPos.x, s.m_approxPos.y, s.m_approxPos.z};
            const double want[3] = {built.x, built.y, built.z};
            for (int j = 0; j < 3; ++j) EXPECT_EQ(approx[j], started ? kRcv[j] : want[j]) << j;
        }
    }
}

TEST(PPPRTKSolverTest, EphemerisCountOfTheChain) {
    for (int n : {3, 4}) {
        TestSolver s;
        for (int prn = 1; prn <= n; ++prn) {
            const gnss_ephemeris_t e = ephemerisOf(prn, 10 + prn);
            ASSERT_TRUE(s.addEphemeris(&e));
        }
        const _gps_data d = receiverEpoch(324000);
        s.addObservationData(&d);
        const _trive_data t = recordAt(324000);
        s.addTriveData(&t, false);
        const Captured r = capture([&] { return s.solveSync(); });
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(s.m_status, SOL_SINGLE);
        if (n == 3) {
            EXPECT_EQ(r.err, "ephemerides < 4; PPPRTK not processed : 3\n");
        } else {
            // Four proceed into the estimation chain (which loads the day's calibrations, here none),
            // where the record's empty IODE stops them.
            EXPECT_EQ(r.err,
                      "PPPRTKBase::updateAPCV:: ERROR: ANTEX file not specified; no antenna calibration\n");
            EXPECT_TRUE(contains(r.out, "IODE matched SSR < 4 : 0. Not avaialble positition estimation\n"))
                << r.out;
            EXPECT_FALSE(s.m_sppValid);
        }
    }
}

// Blobs of one epoch (week 2155, 2021-04-28 18:00 GPS) with the SSR IODE of the given PRNs.
struct EpochBlobs {
    pnt::_gps_blob gps;
    pnt::_ssr_blob ssr;
    explicit EpochBlobs(const std::vector<int>& prns, double tow = 324000) {
        gps = PPPRTKBase::convert(receiverEpoch(tow), true, 0);
        gps.week = 2155;
        gps.tow = tow;
        for (int k = 0; k < MAXGPS; ++k) ssr.radial[k] = ssr.iode[k] = kNaN;
        for (int prn : prns) {
            ssr.radial[prn - 1] = 0.0;
            ssr.iode[prn - 1] = 10 + prn;
        }
    }
};

TEST(PPPRTKSolverTest, EstimationChainRefusals) {
    TestSolver s;
    const double approx[3] = {kRcv[0], kRcv[1], kRcv[2]};
    // Three PRNs in the store: refused before anything else, m_sppValid kept.
    for (int prn = 1; prn <= 3; ++prn) {
        const gnss_ephemeris_t e = ephemerisOf(prn, 10 + prn);
        s.addEphemeris(&e);
    }
    s.m_sppValid = true;
    EpochBlobs b3({1, 2, 3});
    Captured r = capture([&] { return s.process(approx, b3.gps, b3.ssr, s.m_ephemeris, nullptr); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "ephem db size < 4 : 3\n");
    EXPECT_TRUE(s.m_sppValid);

    // Four in the store, three of them with the SSR's IODE: the day line, then the IODE refusal.
    const gnss_ephemeris_t e4 = ephemerisOf(4, 99);  // IODE 99, the SSR says 14
    s.addEphemeris(&e4);
    EpochBlobs b4({1, 2, 3, 4});
    r = capture([&] { return s.process(approx, b4.gps, b4.ssr, s.m_ephemeris, nullptr); });
    EXPECT_FALSE(r.ok);
    // 2021-04-28 is MJD 59332.
    EXPECT_TRUE(contains(r.out, "PPPRTKSolver::process:: mjd changed: 0 -> 59332\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "IODE matched SSR < 4 : 3. Not avaialble positition estimation\n")) << r.out;
    EXPECT_FALSE(s.m_sppValid);

    // The same day again: no day line; the next day: one.
    s.m_sppValid = true;
    r = capture([&] { return s.process(approx, b4.gps, b4.ssr, s.m_ephemeris, nullptr); });
    EXPECT_FALSE(contains(r.out, "mjd changed")) << r.out;
    EpochBlobs next({1, 2, 3, 4}, 324000 + 86400);
    r = capture([&] { return s.process(approx, next.gps, next.ssr, s.m_ephemeris, nullptr); });
    EXPECT_TRUE(contains(r.out, "PPPRTKSolver::process:: mjd changed: 59332 -> 59333\n")) << r.out;

    // A table is never matched.
    ndarray<double> table;
    s.m_sppValid = true;
    r = capture([&] { return s.process(approx, b4.gps, b4.ssr, table, nullptr); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.out, "IODE matched SSR < 4 : 0. Not avaialble positition estimation\n")) << r.out;
    EXPECT_FALSE(s.m_sppValid);
}

TEST(PPPRTKSolverTest, StatusOfTheEstimatorSolution) {
    struct Row {
        int fixType;
        double ratio;
        int status;  // -1: unchanged
        bool fixed;  // the fixed solution (else the float state)
    };
    const std::vector<Row> rows = {
        {1, 3.0, SOL_FIXED, true},  {1, 3.0001, SOL_FIXED_RATIO, true},
        {1, kNaN, SOL_FIXED, true}, {2, 100.0, SOL_FIXED, true},
        {2, 1.0, SOL_FIXED, true},  {0, kNaN, SOL_FLOAT, false},
        {3, 10.0, -1, false},       {-1, 10.0, -1, false},
    };
    for (const Row& row : rows) {
        TestSolver s;
        PositionEstimator e;
        KalmanFilter kf;
        kf.m_state.reset(8, 1, false);
        for (int i = 0; i < 8; ++i) kf.m_state.m_array[i] = 100.0 * (i + 1);
        e.m_resultKF = &kf;
        e.m_fixedSolution.reset(1, 8, false);
        for (int i = 0; i < 8; ++i) e.m_fixedSolution.m_array[i] = 0.5 * (i + 1);
        e.m_fixType = row.fixType;
        e.m_ratio = row.ratio;
        s.m_estimatorSolution = &e;
        // position states placed after two other states
        s.m_zeroDifferencer.m_results.invariantStateIndex[0] = 2;
        s.m_zeroDifferencer.m_results.invariantStateIndex[1] = 3;
        s.m_zeroDifferencer.m_results.invariantStateIndex[2] = 4;
        s.m_approxPos = vec3_t<double>{1000.0, 2000.0, 3000.0};
        s.m_status = 77;
        s.m_pos[0] = s.m_pos[1] = s.m_pos[2] = -1.0;
        s.determineSolution();
        if (row.status < 0) {
            EXPECT_EQ(s.m_status, 77) << row.fixType;
            EXPECT_EQ(s.m_pos[0], -1.0);
            continue;
        }
        EXPECT_EQ(s.m_status, row.status) << row.fixType << " " << row.ratio;
        const double expected[3] = {row.fixed ? 1000.5 : 1300.0, row.fixed ? 2001.0 : 2400.0,
                                    row.fixed ? 3001.5 : 3500.0};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.m_pos[i], expected[i]) << row.fixType;
    }
}

TEST(PPPRTKSolverTest, GeometrySolverNamesTheTroposphereModelInForce) {
    TestSolver s;
    EXPECT_EQ(s.m_sppSolver.m_tropoModel, s.m_sppSolver.m_troposphere.m_model);
}

TEST(PPPRTKSolverDeathTest, FixedSolutionWithoutPosition) {
    TestSolver s;
    PositionEstimator e;
    e.m_fixType = 1;
    s.m_estimatorSolution = &e;
    EXPECT_DEATH(s.determineSolution(), "m_fixedSolution.m_size >= 3");
}

// Inputs pushed from a second thread while the first one solves (run under ThreadSanitizer too).
TEST(PPPRTKSolverTest, InputsPushedDuringSolves) {
    TestSolver s;
    // A jump of 5000 s every 50 epochs: the solve thread starts afresh while epochs keep coming.
    int restarts = 0;  // the feeder's own
    auto push = [&s, &restarts](int k) {
        const unsigned tow = 1000 + k + 5000 * (k / 50);
        const _gps_data d = receiverEpoch(tow);
        restarts += s.addObservationData(&d).restarted() ? 1 : 0;
        if (k % 2 == 0) {
            const _trive_data t = recordAt(tow);
            s.addTriveData(&t, false);
        }
    };
    // A refused or waiting call does not end the drain.
    auto solveOnce = [&s](int k) { return (k % 3 == 2 ? s.solveAsync() : s.solveSync()) ? 1 : 0; };
    const int solved = solver_test::solvesWhilePushing(s, push, solveOnce);
    EXPECT_EQ(restarts, 3);
    EXPECT_GT(solved, 0);
    EXPECT_LE(s.gpsQueueSize(), PPPRTKBase::kMaxQueuedEpochs);
}

}  // namespace
}  // namespace pnt::v2
