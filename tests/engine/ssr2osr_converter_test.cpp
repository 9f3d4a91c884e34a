// The live solve step of the SSR-to-OSR converter: timing references, week ends, the reference
// position and its reassignment, ephemeris checks, IODE matching, change of day, troposphere
// carry-over and the locked step with read-out.
#include "engine/ssr2osr_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "captured_output.h"
#include "numeric/ndarray.h"
#include "receiver_fixture.h"

namespace pnt::v2 {
namespace {

using corvane_test::capture;
using corvane_test::Captured;
using corvane_test::contains;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// 37 N, 127 E, 100 m; 37.05 N, 127.05 E (7 km away); 36.5 N, 128 E (GeographicLib CartConvert).
constexpr double kRef[3] = {-3069300.5391, 4073099.3864, 3817453.3419};
constexpr double kNear[3] = {-3070840.5867, 4067752.5606, 3821883.5069};
constexpr double kFar[3] = {-3160333.2695, 4045042.1232, 3772964.2890};

const std::string kNoSsr = "SSR2OSRConverter::solveWithApproxPosition::\x1b[31m no SSR data\x1b[39m\n";

class TestConverter : public SSR2OSRConverter {
  public:
    using SSR2OSRConverter::m_curGps;
    using SSR2OSRConverter::m_curTrive;
    using SSR2OSRConverter::m_ephemeris;
    using SSR2OSRConverter::m_mjd;

    // Calibrations as loaded for the day of the epoch, so that a step does not reload them.
    void setDay(int week, double tow) { m_mjd = std::floor(44244 + week * 7 + tow / 86400.0); }
};

class ConverterTest : public testing::Test {
  protected:
    fixture::Recording rec = fixture::loadRecording();
    TestConverter c;

    void SetUp() override { prepare(c); }

    static void prepare(TestConverter& t) { prepareConverter(t); }

  public:
    static void prepareConverter(TestConverter& t) {
        t.m_sppSolver.m_tropoModel = 1;  // no grid file needed
        t.m_sppSolver.init();
        t.m_sppSolver.m_time.rollover = 0;
        t.m_sppSolver.m_time.taiUtc = 37;
        t.m_sppSolver.m_time.ut1Utc = 0;
    }

  protected:
    // The recording's first ephemeris of each of the first n PRNs, moved to toe = toc = tow of the
    // week (that of the tests' epochs unless given: the store judges an ephemeris by the receiver's
    // time).
    std::vector<gnss_ephemeris_t> ephemerides(double tow, size_t n = 99, int week = 2300) {
        std::vector<gnss_ephemeris_t> out;
        for (const gnss_ephemeris_t& e : rec.ephemerides) {
            bool seen = false;
            for (const auto& o : out) seen = seen || o.PRN == e.PRN;
            if (seen || out.size() >= n) continue;
            gnss_ephemeris_t m = e;
            m.toe = m.toc = tow;
            m.week = week;
            out.push_back(m);
        }
        return out;
    }

    static void addEphemerides(TestConverter& t, const std::vector<gnss_ephemeris_t>& ephs) {
        for (const auto& e : ephs) ASSERT_TRUE(t.addEphemeris(&e));
    }
    void addEphemerides(const std::vector<gnss_ephemeris_t>& ephs) { addEphemerides(c, ephs); }

    // A TRIVE record with zero orbit and clock corrections for the given ephemerides, a planar
    // ionosphere and wet delay.
    static _trive_data record(uint32_t epoch, const std::vector<gnss_ephemeris_t>& ephs, double zwd0 = 0.1) {
        std::vector<fixture::SsrSat> sats;
        for (const auto& e : ephs) sats.push_back(fixture::SsrSat{e.PRN, e.IODE});
        return fixture::makeTrive(epoch, sats, 2.0, zwd0);
    }

    static void addRecord(TestConverter& t, const _trive_data& r) { ASSERT_TRUE(t.addTriveData(&r, false)); }
    void addRecord(const _trive_data& r) { addRecord(c, r); }
    static void addEpoch(TestConverter& t, int week, double tow, const double* pos) {
        const _gps_data d = fixture::emptyEpoch(week, tow, pos);
        t.addObservationData(&d);
    }
    void addEpoch(int week, double tow, const double* pos) { addEpoch(c, week, tow, pos); }
};

TEST_F(ConverterTest, ConstructionDefaults) {
    SSR2OSRConverter d;
    EXPECT_EQ(d.m_phaseRounding, 0);
    EXPECT_EQ(d.m_interpMode, '0');
    EXPECT_EQ(d.m_solveMode, SOLVE_APPROX_POSITION);
    EXPECT_TRUE(d.m_matchIODE);
    EXPECT_EQ(d.m_timingRef, 'g');
    EXPECT_EQ(d.m_ssrWaitRounds, 4);
    EXPECT_EQ(d.m_staleSSR, 5);
    EXPECT_EQ(d.m_maxGpsQueue, 10u);
    EXPECT_EQ(d.m_maxEpochDiff, 20);
    EXPECT_EQ(d.osr().stationId, 0);
    EXPECT_EQ(d.osr().nsv, 0);
    EXPECT_FALSE(d.m_approxPos.any());
    EXPECT_FALSE(d.m_refPos.any());
    EXPECT_EQ(d.m_cycleSlip.m_windowSize, 10);
    EXPECT_EQ(d.m_cycleSlip.m_a0, 0.0808748109393051);
    EXPECT_EQ(d.m_cycleSlip.m_a1, 0.0404374054696525);
    EXPECT_EQ(d.m_cycleSlip.m_buffers[31].m_size, 10);
    EXPECT_EQ(d.m_sppSolver.m_ifCoeffL1, 2.54572778016316);
    EXPECT_EQ(d.m_sppSolver.m_ifCoeffL2, -1.54572778016316);
    EXPECT_EQ(d.m_sppSolver.m_nlWavelength, 0.106953378142147);
    EXPECT_EQ(d.m_sppSolver.m_tropoModel, 2);
    EXPECT_EQ(d.currentTrive().epoch, 0xFFFFFFFFu);
    EXPECT_EQ(d.m_sppSolver.m_troposphere.m_model, 1);
    EXPECT_EQ(d.m_sppSolver.m_troposphere.m_path, "../cfgs/");
    EXPECT_EQ(d.m_sppSolver.m_time.mjd, 0);
    EXPECT_EQ(d.m_sppSolver.m_satCount, 0);
    EXPECT_EQ(d.m_sppSolver.m_results.nsv, 0);
    EXPECT_EQ(c.m_ephemeris.span, 432000);
    // the coefficient constants are those of the L1/L2 frequencies
    const double f1 = 1575.42e6, f2 = 1227.60e6;
    EXPECT_NEAR(d.m_sppSolver.m_ifCoeffL1, f1 * f1 / (f1 * f1 - f2 * f2), 1e-14);
    EXPECT_NEAR(d.m_sppSolver.m_nlWavelength, 299792458.0 / (f1 + f2), 1e-15);
    EXPECT_NEAR(d.m_cycleSlip.m_a0, 1.5 * (299792458.0 / f2 - 299792458.0 / f1), 1e-15);
}

TEST_F(ConverterTest, EmptyQueuesAreSilent) {
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    for (char timing : {'g', 's', 'h'}) {
        c.m_timingRef = timing;
        const Captured r = capture([&] { return c.solveWithApproxPosition(); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(ConverterTest, ReceiverTimingWithoutRecord) {
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addEpoch(2300, 1000, nullptr);
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, kNoSsr);
    EXPECT_EQ(r.err, "");
}

// Receiver timing: the record must lie within 20 s of the epoch, compared across the week end and
// as a signed difference; a record ahead of the epoch (by more than kRecordReach) is not taken at
// all but held in the queue until an epoch reaches it.
TEST_F(ConverterTest, ReceiverTimingTimeCheck) {
    struct Case {
        const char* name;
        double gpsTow;
        uint32_t ssrEpoch;
        bool proceeds;
        std::string err;
        std::string advance;
        bool held = false;  // the record stays queued
    };
    const std::string head =
        "SSR2OSRConverter::solveWithApproxPosition::ERROR: Exceed the tolerable difference between GPS and "
        "SSR "
        "epochs: ";
    const Case cases[] = {
        {"record 15 s ahead across the week end", 604790, 5, false, "", "", true},
        {"epoch 15 s ahead across the week end", 10, 604795, true, "", ""},
        {"record 0.4 s ahead", 1000.2, 1001, true, "", ""},
        {"record 0.6 s ahead", 1000, 1001, false, "", "", true},
        {"record 10 s ahead", 1000, 1010, false, "", "", true},
        {"record 20 s behind", 1020, 1000, true, "", ""},
        {"record 30 s ahead", 1000, 1030, false, "", "", true},
        {"record 30 s behind", 1030, 1000, false, head + "GPS=1030, SSR=1000\n", ""},
        {"record 21 s ahead across the week end", 604790, 11, false, "", "", true},
    };
    for (const Case& cs : cases) {
        TestConverter t;
        prepare(t);
        t.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
        const auto ephs = ephemerides(cs.gpsTow);
        addEphemerides(t, ephs);
        addRecord(t, record(cs.ssrEpoch, ephs));
        addEpoch(t, 2300, cs.gpsTow + 0.4, nullptr);
        t.setDay(2300, cs.gpsTow);
        const Captured r = capture([&] { return t.solveWithApproxPosition(); });
        EXPECT_EQ(r.ok, cs.proceeds) << cs.name << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, cs.err) << cs.name;
        if (cs.proceeds) {
            EXPECT_FALSE(contains(r.out, "no SSR data")) << cs.name;
            EXPECT_EQ(t.osr().tow, cs.gpsTow + 0.4) << cs.name;
        } else {
            EXPECT_EQ(r.out, cs.advance + kNoSsr) << cs.name;
            EXPECT_EQ(t.currentTrive().epoch, 0xFFFFFFFFu) << cs.name;
        }
        EXPECT_EQ(t.triveQueueSize(), cs.held ? 1u : 0u) << cs.name;
    }
}

// Record timing: the epoch takes the record's time, moving across the week end when needed (a record
// of the new week's first second taken at the old week's last epoch, within kRecordReach of it).
TEST_F(ConverterTest, RecordTimingTakesTheRecordTime) {
    struct Case {
        char timing;
        int week;
        double tow;
        uint32_t ssr;
        int expectedWeek;
    };
    const Case cases[] = {
        {'h', 2300, 3, 604795, 2299},
        {'h', 2300, 604799.6, 0, 2301},
        {'s', 2300, 1000.6, 1001, 2300},
        {'x', 2300, 604799.6, 0, 2301},  // any letter other than 'g' acts alike
    };
    for (const Case& cs : cases) {
        TestConverter t;
        prepare(t);
        t.m_timingRef = cs.timing;
        t.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
        const auto ephs = ephemerides(cs.ssr, 99, cs.expectedWeek);
        addEphemerides(t, ephs);
        addRecord(t, record(cs.ssr, ephs));
        addEpoch(t, cs.week, cs.tow, nullptr);
        const Captured r = capture([&] { return t.solveWithApproxPosition(); });
        ASSERT_TRUE(r.ok) << r.out << r.err;
        EXPECT_EQ(t.m_curGps.week, cs.expectedWeek);
        EXPECT_EQ(t.m_curGps.tow, cs.ssr);
        EXPECT_EQ(t.osr().week, cs.expectedWeek);
        EXPECT_EQ(t.osr().tow, cs.ssr);
    }
}

// An outage across the week end, of the corrections (receiver epochs go on) or of the receiver
// (records go on): the first step after it pairs the new week's epoch and record, without a time error
// and without an "advance" line. The receiver's epochs come every second before the outage, at most
// a minute apart while the corrections are out, and after a receiver outage the receiver's first
// epochs agree on its new time before it is believed (a receiver time is never moved by one epoch);
// meanwhile the records that lie far ahead of its last epoch are refused.
TEST_F(ConverterTest, OutageAcrossTheWeekEnd) {
    const double before = 604790;  // last step before the outage
    const auto at = [](double t) { return std::fmod(t, 604800.0); };
    const auto weekOf = [&](double t) { return t >= 604800.0 ? 2301 : 2300; };
    for (const bool recordsStop : {true, false}) {
        for (const double outage : {10.0, 60.0, 600.0, 7200.0}) {
            const std::string what = std::string(recordsStop ? "records" : "epochs") + " stop for " +
                                     std::to_string(outage) + " s";
            TestConverter t;
            prepare(t);
            t.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
            const auto oldEphs = ephemerides(before);
            addEphemerides(t, oldEphs);
            for (int k = TimeKeeper::kAgreeingFrames - 1; k > 0; --k)
                addEpoch(t, 2300, before - k + 0.4, nullptr);
            addRecord(t, record(static_cast<uint32_t>(before), oldEphs));
            addEpoch(t, 2300, before + 0.4, nullptr);
            t.setDay(2300, before);
            Captured r = capture([&] { return t.solveWithApproxPosition(); });
            ASSERT_TRUE(r.ok) << what << "\n" << r.out << r.err;

            // During the outage only the other stream arrives (a sample of it).
            const double after = at(before + outage);
            if (recordsStop) {
                for (double s = before + 60; s < before + outage; s += 60) {
                    addEpoch(t, weekOf(s), at(s) + 0.4, nullptr);
                    capture([&] { return t.solveWithApproxPosition(); });
                }
            } else {
                // Records far ahead of the receiver's last epoch are refused while it is out.
                for (int k = 1; k < 4; ++k) {
                    const double lead = outage * k / 4 - 0.4;
                    const _trive_data rec =
                        record(static_cast<uint32_t>(at(before + outage * k / 4)), oldEphs);
                    EXPECT_EQ(capture([&] { return t.addTriveData(&rec, false); }).ok,
                              lead <= PPPRTKBase::kRecordAhead)
                        << what << " at " << lead << " s ahead";
                }
                // The receiver back: the epochs of the seconds before the step's.
                for (int k = TimeKeeper::kAgreeingFrames - 1; k > 0; --k) {
                    const double s = before + outage - k;
                    addEpoch(t, weekOf(s), at(s) + 0.4, nullptr);
                }
            }
            std::vector<gnss_ephemeris_t> newEphs = ephemerides(after);
            for (auto& e : newEphs) e.week += 1;
            addEphemerides(t, newEphs);
            addEpoch(t, 2301, after + 0.4, nullptr);
            const _trive_data rec = record(static_cast<uint32_t>(after), newEphs);
            EXPECT_TRUE(t.addTriveData(&rec, false)) << what;
            t.setDay(2301, after);
            r = capture([&] { return t.solveWithApproxPosition(); });
            EXPECT_TRUE(r.ok) << what << "\n" << r.out << r.err;
            EXPECT_EQ(r.err, "") << what;
            EXPECT_FALSE(contains(r.out, "advance")) << what;
            EXPECT_EQ(t.currentTrive().epoch, static_cast<uint32_t>(after)) << what;
            EXPECT_EQ(t.osr().week, 2301) << what;
            EXPECT_EQ(t.osr().tow, after + 0.4) << what;
        }
    }
}

// The recording through the live step under a timing reference, with one step after each receiver
// epoch (after each record under 's'), as the service triggers them.
struct RecordingRun {
    int solved = 0;
    std::vector<size_t> solvedAt;  // epoch indices whose step solved
    std::vector<double> osrTimes;  // s, week x 604800 + seconds of week of each OSR solved
    int stampedAhead = 0;          // OSRs later than the newest receiver epoch given
    double mostAhead = -1e9;       // s, the furthest an OSR lay ahead of the newest receiver epoch given
    int currentAhead = 0;          // steps whose current record lay more than kRecordReach ahead of it
    bool craftedCurrent = false;   // a crafted record became the current one
    std::string err;
};
struct RecordingOdds {
    size_t setBackFrom = SIZE_MAX;  // from this epoch index on, epochs and records are set back ...
    double setBackBy = 0;  // ... by this many seconds (a receiver and caster restarted on an earlier time)
    size_t craftedAfter = SIZE_MAX;  // a crafted record after the record of this epoch index ...
    size_t craftedEvery = 0;         // ... and, when set, of every such index after it
    double craftedLead = 3000;       // s, how far a crafted record lies ahead of its epoch ...
    uint32_t craftedField = PPPRTKBase::kNoEpoch;  // ... unless it carries this epoch field as it is
    size_t silentFrom = SIZE_MAX;  // from this epoch index on the receiver is silent (records go on) ...
    size_t silentFor = 0;          // ... for so many epochs
    size_t heldFrom = SIZE_MAX;    // from this epoch index on the receiver's link holds its epochs ...
    size_t heldFor = 0;  // ... for so many epochs, then delivers them at once with the next (records go on)
    bool stepClock = false;  // the time keepers measure against a host clock moved with the epochs
};
RecordingRun runRecording(const fixture::Recording& rec, char timing, const RecordingOdds& odds) {
    RecordingRun r;
    TestConverter t;
    ConverterTest::prepareConverter(t);
    t.m_timingRef = timing;
    t.m_interpMode = '1';              // the recording lies outside the grid: one node
    t.m_sppSolver.m_time.taiUtc = 34;  // 2009
    t.m_rsPos = vec3_t<double>{rec.station[0], rec.station[1], rec.station[2]};
    platform::ManualClock host;
    if (odds.stepClock) t.setStepClock(&host);
    for (const auto& e : rec.ephemerides) t.addEphemeris(&e);
    std::vector<uint32_t> crafted;
    std::vector<_gps_data> heldBack;  // epochs the receiver's link holds
    double newest = -1;               // s, the newest receiver epoch given
    const auto step = [&](size_t k) {
        const Captured c = capture([&] { return t.solve(nullptr, nullptr); });
        r.err += c.err;
        const uint32_t current = t.currentTrive().epoch;
        if (std::find(crafted.begin(), crafted.end(), current) != crafted.end()) r.craftedCurrent = true;
        if (current != PPPRTKBase::kNoEpoch && newest >= 0) {
            double lead = current - std::fmod(newest, 604800.0);
            if (lead < -302400) lead += 604800;
            if (lead > PPPRTKBase::kRecordReach) ++r.currentAhead;
        }
        if (!c.ok) return;
        ++r.solved;
        r.solvedAt.push_back(k);
        const double osrTime = t.osr().week * 604800.0 + t.osr().tow;
        r.osrTimes.push_back(osrTime);
        r.mostAhead = std::max(r.mostAhead, osrTime - newest);
        if (osrTime > newest + 1e-6) ++r.stampedAhead;
    };
    for (size_t k = 0; k < rec.epochs.size(); ++k) {
        fixture::Epoch e = rec.epochs[k];
        if (k >= odds.setBackFrom) e.tow -= odds.setBackBy;
        if (k > 0) host.advance(std::llround(1000 * (rec.epochs[k].tow - rec.epochs[k - 1].tow)));
        const _trive_data real = fixture::zeroTrive(static_cast<uint32_t>(e.tow), rec.ephemerides);
        const bool isCrafted = k == odds.craftedAfter || (odds.craftedEvery > 0 && k > odds.craftedAfter &&
                                                          (k - odds.craftedAfter) % odds.craftedEvery == 0);
        const uint32_t craftedEpoch =
            odds.craftedField != PPPRTKBase::kNoEpoch
                ? odds.craftedField
                : static_cast<uint32_t>(std::fmod(std::floor(e.tow) + odds.craftedLead, 604800.0));
        if (isCrafted) crafted.push_back(craftedEpoch);
        const _trive_data ahead = fixture::zeroTrive(craftedEpoch, rec.ephemerides);
        const bool silent = k >= odds.silentFrom && k - odds.silentFrom < odds.silentFor;
        const bool held = k >= odds.heldFrom && k - odds.heldFrom < odds.heldFor;
        if (timing == TIMING_SSR_AT_GPS) e.tow += 0.4;  // the step takes the record's time
        const _gps_data gps = fixture::toGpsData(e, nullptr);
        if (held) heldBack.push_back(gps);
        // The held epochs come, all at once, just before the first epoch after them.
        const auto deliverHeld = [&]() {
            if (held || heldBack.empty()) return;
            for (const _gps_data& h : heldBack) {
                t.addObservationData(&h);
                newest = std::max(newest, h.week * 604800.0 + h.tow);
                if (timing != TIMING_SSR) step(k);
            }
            heldBack.clear();
        };
        const auto give = [&](const _trive_data& d) {
            r.err += capture([&] { return t.addTriveData(&d, false); }).err;
        };
        if (timing == TIMING_SSR) {
            deliverHeld();
            if (!silent && !held) {
                t.addObservationData(&gps);
                newest = e.week * 604800.0 + e.tow;
            }
            give(real);
            step(k);
            if (isCrafted) {
                give(ahead);
                step(k);
            }
        } else {
            give(real);
            if (isCrafted) give(ahead);
            if (silent || held) continue;  // the steps follow the receiver's epochs
            deliverHeld();
            t.addObservationData(&gps);
            newest = e.week * 604800.0 + e.tow;
            step(k);
        }
    }
    return r;
}

size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }
bool strictlyIncreasing(const std::vector<double>& v) {
    return std::adjacent_find(v.begin(), v.end(), [](double a, double b) { return !(b > a); }) == v.end();
}

// A record whose epoch field lies outside a week (604800, or the field's largest value 1048575) among
// the real ones of the recording, under each timing reference: refused in one line, never current,
// and the run solves as many epochs as without it.
TEST_F(ConverterTest, RecordOutsideTheWeekRefusedInEveryTiming) {
    for (const uint32_t field : {604800u, 1048575u}) {
        for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
            SCOPED_TRACE(std::string("timing ") + timing + ", epoch field " + std::to_string(field));
            RecordingOdds odd;
            odd.craftedAfter = 60;
            odd.craftedField = field;
            const RecordingRun clean = runRecording(rec, timing, RecordingOdds{});
            const RecordingRun crafted = runRecording(rec, timing, odd);
            EXPECT_GT(clean.solved, 150);
            EXPECT_EQ(crafted.solved, clean.solved);
            EXPECT_EQ(crafted.stampedAhead, 0);
            EXPECT_FALSE(crafted.craftedCurrent);
            EXPECT_EQ(lineCount(crafted.err), lineCount(clean.err) + 1) << crafted.err;
            EXPECT_TRUE(contains(crafted.err, "PPPRTKBase::addTriveData:: record " + std::to_string(field) +
                                                  " refused: its epoch lies outside a week\n"))
                << crafted.err;
        }
    }
}

// A record 29 s ahead (within kRecordAhead) among the real ones, once or every 29 epochs, under each
// timing reference: admitted without a line and held until the receiver reaches it, then used; it
// bars no real record. The OSR times increase strictly, none lies more than kRecordReach ahead of
// the newest receiver epoch, no current record lies ahead of it, and at least 90 % of the epochs
// still solve (one crafted record: at most two fewer).
TEST_F(ConverterTest, RecordAheadHeldUntilTheReceiverReachesIt) {
    for (const size_t every : {size_t{0}, size_t{29}}) {
        for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
            SCOPED_TRACE(std::string("timing ") + timing + ", every " + std::to_string(every));
            RecordingOdds odd;
            odd.craftedAfter = every == 0 ? 60 : 5;
            odd.craftedEvery = every;
            odd.craftedLead = 29;
            const RecordingRun clean = runRecording(rec, timing, RecordingOdds{});
            const RecordingRun crafted = runRecording(rec, timing, odd);
            if (every == 0) {
                EXPECT_GE(crafted.solved, clean.solved - 2);
            } else {
                EXPECT_GE(crafted.solved, 0.9 * clean.solved);
            }
            EXPECT_TRUE(crafted.craftedCurrent);
            EXPECT_EQ(crafted.currentAhead, 0);
            EXPECT_LE(crafted.mostAhead, PPPRTKBase::kRecordReach);
            EXPECT_TRUE(strictlyIncreasing(crafted.osrTimes));
            EXPECT_EQ(crafted.err, clean.err);
        }
    }
}

// The receiver silent for two minutes while the records go on, the time keepers measuring against
// the host's clock: the receiver's time carried on by it judges the records, so none is refused (no
// line about them), and under each timing reference an OSR comes within 3 epochs of the receiver's
// return, not ahead of it.
TEST_F(ConverterTest, ReceiverOutageWithRecordsFlowingRefusesNothing) {
    ASSERT_GT(rec.epochs.size(), 170u);
    constexpr size_t kFrom = 40, kFor = 120;
    for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
        SCOPED_TRACE(std::string("timing ") + timing);
        RecordingOdds odd;
        odd.silentFrom = kFrom;
        odd.silentFor = kFor;
        odd.stepClock = true;
        RecordingOdds steady;
        steady.stepClock = true;
        const RecordingRun r = runRecording(rec, timing, odd);
        EXPECT_EQ(r.err, runRecording(rec, timing, steady).err);
        EXPECT_FALSE(contains(r.err, "PPPRTKBase::addTriveData::")) << r.err;
        const auto back =
            std::find_if(r.solvedAt.begin(), r.solvedAt.end(), [&](size_t k) { return k >= kFrom + kFor; });
        ASSERT_NE(back, r.solvedAt.end());
        EXPECT_LE(*back, kFrom + kFor + 3);
        EXPECT_EQ(static_cast<size_t>(r.solvedAt.end() - back), rec.epochs.size() - *back);
        EXPECT_LE(r.mostAhead, PPPRTKBase::kRecordReach);
        // Record-timed steps on the records go on while the receiver is silent, their records
        // judged by its time carried on; the others wait for its epochs.
        if (timing != TIMING_SSR) {
            EXPECT_EQ(r.currentAhead, 0);
        }
    }
}

// The receiver's link held for 20 s and for two minutes, then delivering what it held at once,
// while the records go on, the time keepers measuring against the host's clock: no held epoch is
// solved (all lie far behind the receiver's live time), the records queued meanwhile stay (no line
// about them), every epoch from the release on solves as it does without the hold, and no OSR time
// goes back.
TEST_F(ConverterTest, ReceiverBacklogIsNeitherSolvedNorCostsARecord) {
    ASSERT_GT(rec.epochs.size(), 170u);
    constexpr size_t kFrom = 30;
    for (const size_t hold : {size_t{20}, size_t{120}}) {
        for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
            SCOPED_TRACE(std::string("timing ") + timing + ", held " + std::to_string(hold) + " epochs");
            RecordingOdds odd;
            odd.heldFrom = kFrom;
            odd.heldFor = hold;
            odd.stepClock = true;
            RecordingOdds steady;
            steady.stepClock = true;
            const RecordingRun r = runRecording(rec, timing, odd);
            const RecordingRun base = runRecording(rec, timing, steady);
            EXPECT_FALSE(contains(r.err, "PPPRTKBase::addTriveData::")) << r.err;
            // Never back (record-timed steps during the hold solve the last epoch again: the
            // service sends no OSR time twice).
            EXPECT_TRUE(std::is_sorted(r.osrTimes.begin(), r.osrTimes.end()));
            // No OSR of a held epoch more than a second and a half behind the release.
            const double release = rec.epochs[kFrom + hold].tow;
            for (double t : r.osrTimes) {
                const double tow = std::fmod(t, 604800.0);
                EXPECT_FALSE(tow < release - 1.5 - 0.5 && tow >= rec.epochs[kFrom].tow - 0.5) << tow;
            }
            // The epochs solved from the release on (a step may solve more than once).
            const auto solvedFrom = [](const RecordingRun& run, size_t first) {
                std::set<size_t> at;
                for (size_t k : run.solvedAt)
                    if (k >= first) at.insert(k);
                return at;
            };
            EXPECT_EQ(solvedFrom(r, kFrom + hold), solvedFrom(base, kFrom + hold));
        }
    }
}

// One TRIVE record 3000 s ahead among the real ones of the recording, under each timing reference:
// it is refused in one line and never becomes the current record, the run solves at most 5 epochs
// fewer than without it, and no OSR is stamped ahead of the newest receiver epoch given.
TEST_F(ConverterTest, RecordFarAheadAmongRealOnesInEveryTiming) {
    ASSERT_GT(rec.epochs.size(), 100u);
    RecordingOdds odd;
    odd.craftedAfter = 60;
    for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
        SCOPED_TRACE(std::string("timing ") + timing);
        const RecordingRun clean = runRecording(rec, timing, RecordingOdds{});
        const RecordingRun crafted = runRecording(rec, timing, odd);
        EXPECT_GT(clean.solved, 150);
        EXPECT_GE(crafted.solved, clean.solved - 5);
        EXPECT_EQ(clean.stampedAhead, 0);
        EXPECT_EQ(crafted.stampedAhead, 0);
        EXPECT_FALSE(crafted.craftedCurrent);
        const std::string refusal = "PPPRTKBase::addTriveData:: record " +
                                    std::to_string(static_cast<uint32_t>(rec.epochs[60].tow) + 3000) +
                                    " refused: ";
        EXPECT_TRUE(contains(crafted.err, refusal)) << crafted.err;
        EXPECT_EQ(std::count(crafted.err.begin(), crafted.err.end(), '\n') -
                      std::count(clean.err.begin(), clean.err.end(), '\n'),
                  1)
            << crafted.err;
    }
}

// The receiver and the caster restarted on an earlier time (a replay 5 min or 2 h back): under each
// timing reference an OSR comes again within 3 epochs of the restart, every epoch after it solves,
// and no OSR is stamped ahead of the newest receiver epoch given.
TEST_F(ConverterTest, ReceiverAndCorrectionsSetBackResumeWithinThreeEpochs) {
    ASSERT_GT(rec.epochs.size(), 100u);
    constexpr size_t kRestart = 90;
    for (const double back : {300.0, 7200.0}) {
        for (const char timing : {TIMING_GPS, TIMING_SSR, TIMING_SSR_AT_GPS}) {
            SCOPED_TRACE(std::string("timing ") + timing + ", set back " + std::to_string(back) + " s");
            RecordingOdds odd;
            odd.setBackFrom = kRestart;
            odd.setBackBy = back;
            const RecordingRun r = runRecording(rec, timing, odd);
            const auto first =
                std::find_if(r.solvedAt.begin(), r.solvedAt.end(), [&](size_t k) { return k >= kRestart; });
            ASSERT_NE(first, r.solvedAt.end());
            EXPECT_LE(*first, kRestart + 3);
            EXPECT_EQ(static_cast<size_t>(r.solvedAt.end() - first), rec.epochs.size() - *first);
            EXPECT_EQ(r.stampedAhead, 0);
        }
    }
}

TEST_F(ConverterTest, RecordTimingWithoutAnyEpochIsSilent) {
    c.m_timingRef = 's';
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    addRecord(record(1000, ephs));
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // a second record with the earlier epoch kept: a receiver epoch 1.3 s before it has not reached
    // it (held, silent); the next one has, and the step runs at 1001
    addRecord(record(1001, ephs));
    addEpoch(2300, 999.7, nullptr);
    const Captured held = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.out + held.err, "");
    EXPECT_EQ(c.triveQueueSize(), 1u);
    addEpoch(2300, 1000.6, nullptr);
    const Captured r2 = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_TRUE(r2.ok) << r2.out << r2.err;
    EXPECT_EQ(c.osr().tow, 1001);
}

TEST_F(ConverterTest, SuccessfulStepWritesTheHeader) {
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    addRecord(record(1000, ephs));
    addEpoch(2300, 1000, nullptr);
    c.setDay(2300, 1000);
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_EQ(
        r.out,
        "SSR2OSRConverter::solveWithApproxPosition::try to solve ==>   gps first tow: 1000 (0)  ssr first "
        "epoch: 1000 (0)\n");
    EXPECT_EQ(r.err, "");
    const gps_osr_t& o = c.osr();
    EXPECT_EQ(o.week, 2300);
    EXPECT_EQ(o.tow, 1000);
    EXPECT_EQ(o.stationId, 4004);
    EXPECT_EQ(o.x, kRef[0]);
    EXPECT_EQ(o.y, kRef[1]);
    EXPECT_EQ(o.z, kRef[2]);
    EXPECT_EQ(o.nsv, static_cast<int>(ephs.size()));
    for (int i = 0; i < o.nsv; ++i) EXPECT_FALSE(std::isnan(o.l1cp[o.prn[i] - 1]));
    // the record stays in use for the next epochs
    addEpoch(2300, 1001, nullptr);
    EXPECT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);
    EXPECT_EQ(c.osr().tow, 1001);
}

// The progress line prints the receiver time as a stream prints a double by default: six
// significant digits, ties to even, exponent form below 1e-4.
TEST_F(ConverterTest, ProgressLineTimeForms) {
    struct Case {
        double tow;         // s, receiver epoch
        uint32_t epoch;     // s, record epoch
        const char* shown;  // the time as the line shows it
    };
    const Case cases[] = {
        {1000.25, 1000, "1000.25"},
        {345600.5, 345600, "345600"},
        {123456.75, 123456, "123457"},
        {604799.5, 604799, "604800"},
        {0.5, 0, "0.5"},
        {0.0001, 0, "0.0001"},
        {1.25e-05, 0, "1.25e-05"},
    };
    for (const Case& cs : cases) {
        TestConverter t;
        prepare(t);
        t.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
        const auto ephs = ephemerides(cs.tow);
        addEphemerides(t, ephs);
        addRecord(t, record(cs.epoch, ephs));
        addEpoch(t, 2300, cs.tow, nullptr);
        t.setDay(2300, cs.tow);
        const Captured r = capture([&] { return t.solveWithApproxPosition(); });
        EXPECT_TRUE(r.ok) << r.out << r.err;
        EXPECT_EQ(
            r.out,
            std::string("SSR2OSRConverter::solveWithApproxPosition::try to solve ==>   gps first tow: ") +
                cs.shown + " (0)  ssr first epoch: " + std::to_string(cs.epoch) + " (0)\n");
    }
}

// The reference position: the last OSR's, else the fixed one, else the receiver's.
TEST_F(ConverterTest, ReferencePositionPrecedence) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    addRecord(record(1000, ephs));

    addEpoch(2300, 1000, nullptr);  // no position anywhere
    EXPECT_FALSE(capture([&] { return c.solveWithApproxPosition(); }).ok);

    _gps_data invalid = fixture::emptyEpoch(2300, 1001, kNear);
    invalid.posValid = false;
    c.addObservationData(&invalid);
    EXPECT_FALSE(capture([&] { return c.solveWithApproxPosition(); }).ok);

    addEpoch(2300, 1002, kNear);  // the receiver's position
    ASSERT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);
    EXPECT_EQ(c.osr().x, kNear[0]);

    c.m_osr.x = c.m_osr.y = c.m_osr.z = 0;  // no OSR yet: the fixed position wins over the receiver
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addEpoch(2300, 1003, kNear);
    ASSERT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);
    EXPECT_EQ(c.osr().x, kRef[0]);

    c.m_rsPos = vec3_t<double>{kNear[0], kNear[1], kNear[2]};  // the last OSR wins over both
    addEpoch(2300, 1004, kNear);
    ASSERT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);
    EXPECT_EQ(c.osr().x, kRef[0]);
    EXPECT_EQ(c.osr().y, kRef[1]);
    EXPECT_EQ(c.osr().z, kRef[2]);
}

TEST_F(ConverterTest, ReceiverFarAwayReassignsTheReference) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    addRecord(record(1000, ephs));
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    c.m_approxPos = vec3_t<double>{1, 2, 3};
    // Results and wind-up history of the old reference, for a PRN this epoch does not see, and
    // wind-up history for those it sees.
    int unseen = 1;
    for (bool seen = true; seen; ++unseen) {
        seen = false;
        for (const auto& e : ephs) seen = seen || e.PRN == unseen;
        if (!seen) break;
    }
    ASSERT_LE(unseen, 32);
    c.m_sppSolver.m_results.slantZHD[unseen - 1] = 2.5;
    for (double& w : c.m_sppSolver.m_results.windupState) w = 37.25;
    addEpoch(2300, 1000, kFar);  // about 90 km away
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_TRUE(std::isnan(c.m_sppSolver.m_results.slantZHD[unseen - 1])) << unseen;
    EXPECT_EQ(c.m_sppSolver.m_results.windupState[unseen - 1], 0.0) << unseen;
    for (const auto& e : ephs) {
        // wind-up restarted at the new reference: a first-epoch value
        const double w = c.m_sppSolver.m_results.windupState[e.PRN - 1];
        EXPECT_GT(w, -0.5) << e.PRN;
        EXPECT_LE(w, 0.5) << e.PRN;
    }
    EXPECT_TRUE(contains(r.out,
                         "SSR2OSRConverter::solveWithApproxPosition:: Located over 20 km away from RS\n"
                         "      ==> Reassign RS position\n"));
    EXPECT_EQ(c.osr().x, kFar[0]);
    EXPECT_EQ(c.osr().z, kFar[2]);
    EXPECT_EQ(c.osr().week, 2300);  // processed with the epoch's own week
    EXPECT_EQ(c.currentTrive().epoch, 0xFFFFFFFFu);
    EXPECT_EQ(c.m_curGps.week, 0);
    EXPECT_FALSE(c.m_approxPos.any());
    EXPECT_EQ(c.m_ephemeris.span, 432000);
    for (int f : c.m_cycleSlip.m_flags) EXPECT_EQ(f, -1);

    // the OSR now sits at the receiver: the next epoch there needs a record again
    addEpoch(2300, 1001, kFar);
    EXPECT_EQ(capture([&] { return c.solveWithApproxPosition(); }).out, kNoSsr);
}

// Under record timing the reassigned step leaves no usable receiver epoch: a new record alone
// waits silently for a new epoch, which is then solved at the receiver's position.
TEST_F(ConverterTest, RecordTimingAfterReassignmentWaitsForANewEpoch) {
    c.m_timingRef = 's';
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addRecord(record(1000, ephs));
    addEpoch(2300, 1000, kFar);
    Captured r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "Reassign RS position"));
    EXPECT_EQ(c.osr().week, 2300);
    EXPECT_EQ(c.osr().x, kFar[0]);

    addRecord(record(1001, ephs));
    r = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");

    addRecord(record(1002, ephs));
    addEpoch(2300, 1002, kFar);
    r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    EXPECT_FALSE(contains(r.out, "Reassign"));
    EXPECT_EQ(c.osr().tow, 1002);
    EXPECT_EQ(c.osr().x, kFar[0]);
}

TEST_F(ConverterTest, ReassignmentOnlyBeyondTwentyKilometres) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    addRecord(record(1000, ephs));
    const double rcv[3] = {kRef[0] + 20000.0, kRef[1], kRef[2]};
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addEpoch(2300, 1000, rcv);
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(contains(r.out, "Reassign"));
    EXPECT_EQ(c.osr().x, kRef[0]);

    const double beyond[3] = {kRef[0] + 20000.001, kRef[1], kRef[2]};
    addEpoch(2300, 1001, beyond);
    EXPECT_TRUE(contains(capture([&] { return c.solveWithApproxPosition(); }).out, "Reassign RS position"));
}

TEST_F(ConverterTest, FewerThanFourEphemerides) {
    const auto ephs = ephemerides(1000, 3);
    addEphemerides(ephs);
    addRecord(record(1000, ephemerides(1000)));
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addEpoch(2300, 1000, nullptr);
    const Captured r = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "SSR2OSRConverter::solveWithApproxPosition:: ephemerides < 4; not processed : 3\n");
}

TEST_F(ConverterTest, PerEpochComputationChecksStoreAndIode) {
    const double time[2] = {2300, 1000};
    pnt::_ssr_blob ssr = c.convert(record(1000, ephemerides(1000)), 37.0, 127.0, '0');
    _gnss_ephemeris three = fixture::makeStore(ephemerides(1000, 3));
    Captured r = capture([&] { return c.process(kRef, time, ssr, three); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "SSR2OSRConverter::process:: ephem db size < 4 : 3\n");

    _gnss_ephemeris all = fixture::makeStore(ephemerides(1000));
    for (double& v : ssr.iode) v = kAbsent;
    r = capture([&] { return c.process(kRef, time, ssr, all); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "SSR2OSRConverter::process:: IODE is empty\n");

    // a table of ephemerides is never matched: the whole table is used, and it yields no satellite
    ssr = c.convert(record(1000, ephemerides(1000)), 37.0, 127.0, '0');
    ndarray<double> table;
    c.setDay(2300, 1000);
    for (int i = 0; i < 2; ++i) {
        r = capture([&] { return c.process(kRef, time, ssr, table); });
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out,
                  i == 0 ? "SSR2OSRConverter::process:: IODE matched SSR < 4 : 0. Use full Ephems\n" : "");
    }
}

// IODE matching: with fewer than 4 matching PRNs the whole store is used and the fallback is
// reported once per change of the matched count; with 4 or more only the matching ephemerides.
TEST_F(ConverterTest, IodeMatching) {
    const auto ephs = ephemerides(1000, 6);
    ASSERT_EQ(ephs.size(), 6u);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    const std::string fallback3 = "SSR2OSRConverter::process:: IODE matched SSR < 4 : 3. Use full Ephems\n";
    const std::string fallback2 = "SSR2OSRConverter::process:: IODE matched SSR < 4 : 2. Use full Ephems\n";

    auto step = [&](uint32_t epoch, int mismatched) {
        std::vector<fixture::SsrSat> sats;
        for (size_t i = 0; i < ephs.size(); ++i) {
            const int iode = static_cast<int>(i) < mismatched ? (ephs[i].IODE + 1) % 256 : ephs[i].IODE;
            sats.push_back(fixture::SsrSat{ephs[i].PRN, iode});
        }
        const _trive_data t = fixture::makeTrive(epoch, sats, 2.0, 0.1);
        c.addTriveData(&t, false);
        addEpoch(2300, epoch, nullptr);
        return capture([&] { return c.solveWithApproxPosition(); });
    };

    Captured r = step(1000, 3);  // 3 match
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(contains(r.out, fallback3));
    EXPECT_EQ(c.osr().nsv, 6);  // whole store
    r = step(1001, 3);
    EXPECT_FALSE(contains(r.out, "IODE matched"));  // no change: no line
    EXPECT_EQ(c.osr().nsv, 6);
    r = step(1002, 4);
    EXPECT_TRUE(contains(r.out, fallback2));
    r = step(1003, 2);  // 4 match: only their ephemerides
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(contains(r.out, "IODE matched"));
    EXPECT_EQ(c.osr().nsv, 4);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(std::isnan(c.osr().l1pr[ephs[i].PRN - 1]));
    r = step(1004, 3);
    EXPECT_TRUE(contains(r.out, fallback3));  // back to the fallback: reported again

    c.m_matchIODE = false;  // no matching: the whole store, no line
    r = step(1005, 6);
    EXPECT_FALSE(contains(r.out, "IODE matched"));
    EXPECT_EQ(c.osr().nsv, 6);
}

TEST_F(ConverterTest, ChangeOfDayReloadsTheCalibrations) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    // week 2300, 1000 s: MJD 44244 + 2300 * 7 = 60344 (GPS time)
    const std::string antex = std::string(CORVANE_SHARED_DATA) + "/antex/rtklib_gnssant_ext.atx";
    CaptureStdout();
    ASSERT_TRUE(c.configure(antex, 60343, ""));
    GetCapturedStdout();
    addRecord(record(1000, ephs));
    addEpoch(2300, 1000, nullptr);
    Captured r = capture([&] { return c.solveWithApproxPosition(); });
    ASSERT_TRUE(r.ok) << r.out << r.err;
    const std::string changed =
        "SSR2OSRConverter::process:: mjd changed: 60343 -> 60344\nPPPRTKBase::updateAPCV::";
    EXPECT_TRUE(contains(r.out, changed)) << r.out;
    EXPECT_EQ(c.m_mjd, 60344);
    addEpoch(2300, 1001, nullptr);
    r = capture([&] { return c.solveWithApproxPosition(); });
    EXPECT_FALSE(contains(r.out, "mjd changed"));
}

// A record whose wet delay cannot be interpolated takes the previous record's troposphere; without
// a previous record the wet delay is 0.
TEST_F(ConverterTest, TroposphereCarryOver) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    const _trive_data first = record(1000, ephs, 0.1);
    addRecord(first);
    addEpoch(2300, 1000, nullptr);
    ASSERT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);

    const _trive_data dry = record(1001, ephs, 0.0);  // every node's wet delay 0: none to interpolate
    addRecord(dry);
    addEpoch(2300, 1001, nullptr);
    ASSERT_TRUE(capture([&] { return c.solveWithApproxPosition(); }).ok);
    for (int g = 0; g < TRIVE_MAXGRID; ++g) EXPECT_EQ(c.currentTrive().trop[g].zwd, first.trop[g].zwd);
    const gps_osr_t carried = c.osr();

    TestConverter fresh;  // the same record with no earlier one
    prepare(fresh);
    addEphemerides(fresh, ephs);
    fresh.m_rsPos = c.m_rsPos;
    addRecord(fresh, dry);
    addEpoch(fresh, 2300, 1001, nullptr);
    ASSERT_TRUE(capture([&] { return fresh.solveWithApproxPosition(); }).ok);
    // the carried wet delay at 37 N 127 E is the plane 0.1 + 0.001 * 37 + 0.002 * 127
    const int k = ephs[0].PRN - 1;
    const double mfw = c.m_sppSolver.m_results.mfw[k];
    EXPECT_NEAR(carried.l1pr[k] - fresh.osr().l1pr[k], (0.1 + 0.037 + 0.254) * mfw, 1e-4);

    // A previous record whose wet delay is absent too: nothing to carry, the delay counts as 0, as for a
    // record with no earlier one.
    const _trive_data dry2 = record(1002, ephs, 0.0);
    addRecord(fresh, dry2);
    addEpoch(fresh, 2300, 1002, nullptr);
    ASSERT_TRUE(capture([&] { return fresh.solveWithApproxPosition(); }).ok);
    for (int g = 0; g < TRIVE_MAXGRID; ++g) EXPECT_EQ(fresh.currentTrive().trop[g].zwd, 0.0);
    TestConverter alone;
    prepare(alone);
    addEphemerides(alone, ephs);
    alone.m_rsPos = c.m_rsPos;
    addRecord(alone, dry2);
    addEpoch(alone, 2300, 1002, nullptr);
    ASSERT_TRUE(capture([&] { return alone.solveWithApproxPosition(); }).ok);
    EXPECT_EQ(fresh.osr().l1pr[k], alone.osr().l1pr[k]);
    EXPECT_EQ(fresh.osr().l2cp[k], alone.osr().l2cp[k]);
}

TEST_F(ConverterTest, LockedStepCopiesOsrAndRecord) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    addRecord(record(1000, ephs));
    addEpoch(2300, 1000, nullptr);
    gps_osr_t osr;
    _trive_data trive;
    trive.reset();
    CaptureStdout();
    ASSERT_TRUE(c.solve(&osr, &trive));
    GetCapturedStdout();
    EXPECT_EQ(osr.tow, 1000);
    EXPECT_EQ(osr.nsv, c.osr().nsv);
    EXPECT_EQ(trive.epoch, 1000u);
    CaptureStdout();
    EXPECT_FALSE(c.solve(&osr, &trive));  // nothing queued
    GetCapturedStdout();
}

// Two threads step the converter while a third feeds it: every successful step reads out an OSR
// and a record of the same epoch.
TEST_F(ConverterTest, ConcurrentStepsReadConsistentResults) {
    const auto ephs = ephemerides(1000);
    addEphemerides(ephs);
    c.m_rsPos = vec3_t<double>{kRef[0], kRef[1], kRef[2]};
    c.m_timingRef = 's';
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0}, solved{0};
    CaptureStdout();
    CaptureStderr();
    auto stepper = [&] {
        while (!done) {
            gps_osr_t osr;
            _trive_data trive;
            if (c.solve(&osr, &trive)) {
                ++solved;
                if (osr.tow != trive.epoch) ++mismatches;
            }
        }
    };
    std::thread a(stepper), b(stepper);
    for (uint32_t t = 1000; t < 1030; ++t) {
        addEpoch(2300, t, nullptr);
        const _trive_data r = record(t, ephs);
        c.addTriveData(&r, false);
        while (c.triveQueueSize() > 0) std::this_thread::yield();  // one of the steppers takes it
    }
    done = true;
    a.join();
    b.join();
    GetCapturedStdout();
    GetCapturedStderr();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(solved, 30);
}

}  // namespace
}  // namespace pnt::v2
