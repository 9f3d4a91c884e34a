// The paired and asynchronous solve steps: pairing of epochs and records, waiting rounds, queue
// limits, the approximate position, IODE matching and cycle slips, on the real recording.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "captured_output.h"
#include "engine/ssr2osr_converter.h"
#include "receiver_fixture.h"

namespace pnt::v2 {
namespace {

using corvane_test::capture;
using corvane_test::Captured;
using corvane_test::contains;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kRed = "\x1b[31m", kBlue = "\x1b[34m", kDefault = "\x1b[39m";

class SolveModesTest : public testing::Test {
  protected:
    fixture::Recording rec = fixture::loadRecording();
    SSR2OSRConverter c;

    void SetUp() override {
        ASSERT_FALSE(rec.epochs.empty());
        c.m_sppSolver.m_tropoModel = 1;
        c.m_sppSolver.init();
        c.m_sppSolver.m_time.taiUtc = 34;  // 2009
        c.m_interpMode = '1';              // the recording lies outside the grid: one node
        c.m_rsPos = vec3_t<double>{rec.station[0], rec.station[1], rec.station[2]};
        for (const auto& e : rec.ephemerides) c.addEphemeris(&e);
    }

    // Recorded epoch i moved to the seconds of week tow.
    _gps_data epoch(size_t i, double tow) const {
        fixture::Epoch e = rec.epochs[i];
        e.tow = tow;
        return fixture::toGpsData(e, nullptr);
    }
    void addEpoch(size_t i, double tow) {
        const _gps_data d = epoch(i, tow);
        c.addObservationData(&d);
    }
    void addRecord(uint32_t epoch) {
        const _trive_data t = fixture::zeroTrive(epoch, rec.ephemerides);
        ASSERT_TRUE(c.addTriveData(&t, false));
    }

    Captured sync() {
        return capture([&] { return c.solveSync(); });
    }
    Captured async() {
        return capture([&] { return c.solveAsync(); });
    }
};

TEST_F(SolveModesTest, SyncPairsEpochAndRecordOfTheSameSecond) {
    const double t0 = rec.epochs[0].tow;
    addEpoch(0, t0 + 0.4);  // rounds to t0
    addRecord(static_cast<uint32_t>(t0));
    const Captured r = sync();
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "time not matched"));
    EXPECT_TRUE(contains(r.out, "SSR2OSRConverter::solve::try to solve ==>   gps first tow: "));
    EXPECT_EQ(c.osr().stationId, 4004);
    EXPECT_EQ(c.osr().tow, t0 + 0.4);
    EXPECT_EQ(c.osr().nsv, 9);
    EXPECT_EQ(c.gpsQueueSize(), 0u);
    EXPECT_EQ(c.triveQueueSize(), 0u);
}

TEST_F(SolveModesTest, SyncWithoutRecordsKeepsTheNewestEpochsAfterFourRounds) {
    for (int i = 0; i < 12; ++i) addEpoch(0, 1000 + i);
    const std::string noData = "SSR2OSRConverter::solve::" + kRed + " no SSR data" + kDefault + "\n";
    const size_t expected[] = {12, 12, 12, 10, 10, 10};
    for (size_t call = 0; call < 6; ++call) {
        if (call == 4) addEpoch(0, 2000);  // 11 again: cut back to 10
        const Captured r = sync();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, noData);
        EXPECT_EQ(c.gpsQueueSize(), expected[call]) << "call " << call + 1;
    }
}

// A record more than the staleness ahead of the receiver's time is held; once the receiver's time,
// carried on by the host's clock while it is silent, comes within the staleness of it, the epochs
// queued before lie too far behind it and are dropped.
TEST_F(SolveModesTest, SyncDropsEpochsTooOldForTheRecords) {
    platform::ManualClock host;
    c.setStepClock(&host);
    for (int t = 100; t <= 104; ++t) {
        host.advance(1000);
        addEpoch(0, t);
    }
    addRecord(110);
    const Captured held = sync();
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.out, "SSR2OSRConverter::solve::" + kRed + " no SSR data" + kDefault + "\n");
    EXPECT_EQ(c.gpsQueueSize(), 5u);
    host.advance(2000);  // the receiver silent: its time carried on to 106
    const Captured r = sync();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "SSR2OSRConverter::solve:: " + kRed + "time not matched" + kDefault +
                         "\n  gps first tow: " + kBlue + "100 (5)" + kDefault +
                         "  ssr first epoch: " + kBlue + "110 (1)" + kDefault +
                         "\nSSR2OSRConverter::solve:: no matched... waiting the matched SSR\n");
    EXPECT_EQ(c.gpsQueueSize(), 0u);
    EXPECT_EQ(c.triveQueueSize(), 1u);
}

// An epoch newer than every record (but within 5 s of the newest) waits three rounds, then pairs
// with the newest record.
TEST_F(SolveModesTest, SyncPairsWithTheNewestRecordAfterWaiting) {
    const double t0 = rec.epochs[0].tow;
    addEpoch(0, t0);
    addRecord(static_cast<uint32_t>(t0) - 5);
    addRecord(static_cast<uint32_t>(t0) - 2);
    for (int call = 1; call <= 3; ++call) {
        const Captured r = sync();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(contains(r.out, "SSR2OSRConverter::solve:: waiting the matched SSR\n")) << r.out;
        EXPECT_EQ(c.gpsQueueSize(), 1u);
    }
    const Captured r = sync();
    EXPECT_TRUE(r.ok) << r.out << r.err;
    const std::string pair = "SSR2OSRConverter::solve:: candidate blobs\n  gps tow: " + kBlue +
                             std::to_string(static_cast<int>(t0)) + kDefault + "  ssr epoch: " + kBlue +
                             std::to_string(static_cast<int>(t0) - 2) + kDefault + "\n";
    EXPECT_TRUE(contains(r.out, pair)) << r.out;
    EXPECT_EQ(c.gpsQueueSize(), 0u);
}

// The newest epoch paired with the oldest record when every epoch is slightly older than the
// records: the pair taken out of the queues is solved, not dropped.
TEST_F(SolveModesTest, SyncSolvesATakenPair) {
    const double t0 = rec.epochs[0].tow;
    addEpoch(0, t0);
    addEpoch(1, t0 + 1);
    addRecord(static_cast<uint32_t>(t0) + 3);
    const Captured r = sync();
    EXPECT_TRUE(r.ok) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "candidate blobs"));
    EXPECT_EQ(c.osr().tow, t0 + 1);
    EXPECT_EQ(c.gpsQueueSize(), 0u);
    EXPECT_EQ(c.triveQueueSize(), 0u);
}

TEST_F(SolveModesTest, SyncFindsTheMatchingEpochInTheQueue) {
    const double t0 = rec.epochs[0].tow;
    for (int i = 0; i < 4; ++i) addEpoch(static_cast<size_t>(i), t0 + i);
    addRecord(static_cast<uint32_t>(t0) + 2);
    const Captured r = sync();
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "time not matched"));
    EXPECT_FALSE(contains(r.out, "candidate blobs"));
    EXPECT_EQ(c.osr().tow, t0 + 2);
    EXPECT_EQ(c.gpsQueueSize(), 1u);  // the epochs before the match are gone, the pair taken
}

TEST_F(SolveModesTest, AsyncWithoutPositionSourceFails) {
    c.m_rsPos = vec3_t<double>{};
    const _gps_data d = epoch(0, rec.epochs[0].tow);  // no receiver position, no satellite states
    c.addObservationData(&d);
    addRecord(static_cast<uint32_t>(rec.epochs[0].tow));
    const Captured r = async();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(c.m_approxPos.any());
    EXPECT_EQ(c.osr().nsv, 0);
    EXPECT_EQ(c.osr().stationId, 0);
}

TEST_F(SolveModesTest, AsyncTimeCheck) {
    addEpoch(0, 1000);
    Captured r = async();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "SSR2OSRConverter::solveAsync::" + kRed + " no SSR data" + kDefault + "\n");
    // The next receiver epoch (a repeat of 1000 would not be queued) and a record 24 s ahead of it:
    // the epoch has not reached the record, which stays queued.
    addRecord(1025);
    addEpoch(0, 1001);
    r = async();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "SSR2OSRConverter::solveAsync::" + kRed + " no SSR data" + kDefault + "\n");
    EXPECT_EQ(c.triveQueueSize(), 1u);
    // A record 21 s behind the next epoch is taken, and refused by the time check.
    addRecord(981);
    addEpoch(0, 1002);
    r = async();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(
        r.err,
        "SSR2OSRConverter::solveAsync::ERROR: Exceed the tolerable difference between GPS and SSR epochs: "
        "GPS=1002, SSR=981\n");
    EXPECT_EQ(r.out, "SSR2OSRConverter::solveAsync::" + kRed + " no SSR data" + kDefault + "\n");
    EXPECT_EQ(c.triveQueueSize(), 1u);
}

// Unlike the live step, the paired modes refuse an epoch whose SSR matches fewer than 4
// ephemerides.
TEST_F(SolveModesTest, AsyncRefusesFewMatchedEphemerides) {
    const double t0 = rec.epochs[0].tow;
    _trive_data t = fixture::zeroTrive(static_cast<uint32_t>(t0), rec.ephemerides);
    for (int i = 3; i < t.ssr.count; ++i) t.ssr.data[i].iode = (t.ssr.data[i].iode + 1) % 256;
    ASSERT_TRUE(c.addTriveData(&t, false));
    addEpoch(0, t0);
    const Captured r = async();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.out, "IODE matched SSR < 4 : 3. Not avaialble positition estimation\n")) << r.out;
}

// The first epoch has no phase history (every satellite flagged), later epochs none, and an
// epoch with two L2 phases jumping by one cycle reports both.
TEST_F(SolveModesTest, AsyncReportsCycleSlips) {
    for (size_t i = 0; i < 6; ++i) {
        _gps_data d = epoch(i, rec.epochs[i].tow);
        if (i == 5) {
            d.obs.data[1].freq[1].cp += 1.0;
            d.obs.data[4].freq[1].cp -= 1.0;
        }
        c.addObservationData(&d);
        addRecord(static_cast<uint32_t>(rec.epochs[i].tow));
        const Captured r = async();
        ASSERT_TRUE(r.ok) << r.out << r.err;
        if (i == 0) {
            EXPECT_TRUE(contains(r.out, "cycle slip:: 9\n"));
        } else if (i == 5) {
            EXPECT_TRUE(contains(r.out, "cycle slip:: 2\n"));
        } else {
            EXPECT_FALSE(contains(r.out, "cycle slip"));
        }
    }
}

TEST_F(SolveModesTest, TablesOfEphemeridesAreNeverMatched) {
    ndarray<double> table;
    pnt::_gps_blob gps = SSR2OSRConverter::convert(epoch(0, rec.epochs[0].tow), true, 0);
    pnt::_ssr_blob ssr = c.convert(
        fixture::zeroTrive(static_cast<uint32_t>(rec.epochs[0].tow), rec.ephemerides), 35.9, 138.4, '1');
    const double approx[3] = {rec.station[0], rec.station[1], rec.station[2]};
    CaptureStdout();
    EXPECT_FALSE(c.process(approx, gps, ssr, table, nullptr));
    EXPECT_TRUE(
        contains(GetCapturedStdout(), "IODE matched SSR < 4 : 0. Not avaialble positition estimation\n"));
}

}  // namespace
}  // namespace pnt::v2
