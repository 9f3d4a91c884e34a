// The engine's input side: epoch order across the week end, the ephemeris store, the queues and
// their caps under concurrent producers, antenna calibrations by PRN and DCB biases by PRN.
#include "engine/ppprtk_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/captured_output.h"
#include "gnss/broadcast_orbit.h"

namespace {

using pnt::v2::PPPRTKBase;

// Exposes the protected state of the input side, as the derived converter sees it.
class InputSide : public PPPRTKBase {
  public:
    using PPPRTKBase::m_curGps;
    using PPPRTKBase::m_curTrive;
    using PPPRTKBase::m_ephemeris;
    using PPPRTKBase::m_gpsDCB;
    using PPPRTKBase::m_gpsQueue;
    using PPPRTKBase::m_mjd;
    using PPPRTKBase::m_mutex;
    using PPPRTKBase::m_rcvAPCV;
    using PPPRTKBase::m_satAPCV;
    using PPPRTKBase::m_triveQueue;
    using PPPRTKBase::takeReachedRecord;

    std::vector<unsigned> queuedEpochs() const {
        std::vector<unsigned> e;
        for (const auto& r : m_triveQueue) e.push_back(r.epoch);
        return e;
    }
};

std::string sharedData(const std::string& rel) {
    const std::string path = std::string(CORVANE_SHARED_DATA) + "/" + rel;
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing shared data file " << path;
    return path;
}

gnss_ephemeris_t ephemeris(int prn, int iode, int week, double toe) {
    gnss_ephemeris_t e;
    e.PRN = prn;
    e.sat = prn - 1;
    e.IODE = iode;
    e.week = week;
    e.toe = toe;
    return e;
}

// Stores issue 5 of PRNs 1..8 at the toe; true when every one was stored.
bool storeEight(PPPRTKBase& base, int week, double toe) {
    bool all = true;
    for (int prn = 1; prn <= 8; ++prn) {
        const gnss_ephemeris_t e = ephemeris(prn, 5, week, toe);
        all = base.addEphemeris(&e) && all;
    }
    return all;
}

_trive_data record(unsigned epoch) {
    _trive_data r;
    r.epoch = epoch;
    return r;
}

TEST(EpochOrder, WeekEndMarginOfFiftySeconds) {
    const struct {
        unsigned a, b, c;
        bool rollover;
        unsigned unwrapped;
    } cases[] = {
        {10, 604790, 50, true, 604810},  {10, 604749, 50, false, 10}, {60, 604790, 50, false, 60},
        {49, 604750, 50, true, 604849},  {50, 604799, 50, false, 50}, {0, 604799, 50, true, 604800},
        {604790, 10, 50, false, 604790}, {10, 604790, 0, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b) + " " + std::to_string(c.c));
        EXPECT_EQ(PPPRTKBase::isRolloverEpoch(c.a, c.b, c.c), c.rollover);
        EXPECT_EQ(PPPRTKBase::rolloverEpoch(c.a, c.b, c.c), c.unwrapped);
    }
}

TEST(EphemerisStore, KeyedOnPrnIodeAndToe) {
    InputSide base;
    const gnss_ephemeris_t first = ephemeris(5, 45, 2300, 7200);
    EXPECT_TRUE(base.addEphemeris(&first));
    EXPECT_FALSE(base.addEphemeris(&first)) << "same PRN, IODE and toe";
    const gnss_ephemeris_t other = ephemeris(6, 45, 2300, 7200);
    EXPECT_TRUE(base.addEphemeris(&other)) << "same IODE under another PRN";
    const gnss_ephemeris_t older = ephemeris(5, 45, 2300, 0);
    EXPECT_FALSE(base.addEphemeris(&older)) << "older issue with a stored IODE";
    ASSERT_EQ(base.m_ephemeris.eph[4].size(), 1u);
    EXPECT_EQ(base.m_ephemeris.eph[4][0].toe, 7200);

    // A later upload reusing IODE 45 replaces the stored one.
    const gnss_ephemeris_t reused = ephemeris(5, 45, 2300, 93600);
    EXPECT_TRUE(base.addEphemeris(&reused));
    ASSERT_EQ(base.m_ephemeris.eph[4].size(), 1u);
    EXPECT_EQ(base.m_ephemeris.eph[4][0].toe, 93600);

    for (int prn : {0, -1, 33, 40}) {
        const gnss_ephemeris_t bad = ephemeris(prn, 1, 2300, 7200);
        EXPECT_FALSE(base.addEphemeris(&bad)) << "PRN " << prn;
    }
    EXPECT_EQ(base.m_ephemeris.eph[0].size(), 0u) << "PRN above 32 must not land in PRN 1's list";
    // An ephemeris without a finite toe is refused and replaces nothing.
    for (double toe : {std::nan(""), HUGE_VAL}) {
        const gnss_ephemeris_t timeless = ephemeris(5, 45, 2300, toe);
        EXPECT_FALSE(base.addEphemeris(&timeless));
        ASSERT_EQ(base.m_ephemeris.eph[4].size(), 1u);
        EXPECT_EQ(base.m_ephemeris.eph[4][0].toe, 93600);
    }
    EXPECT_FALSE(base.addEphemeris(nullptr));
}

_gps_data receiverEpoch(int week, double tow) {
    _gps_data g;
    g.week = week;
    g.tow = tow;
    return g;
}

// Feeds the receiver epochs of the seconds before (week, tow) and that of (week, tow) itself, so
// that the receiver's time keeper confirms it (the epochs agree).
template <typename Base>
void receiverAt(Base& base, int week, double tow) {
    const double t = week * 604800.0 + tow;
    for (int k = TimeKeeper::kAgreeingFrames - 1; k >= 0; --k) {
        const double e = t - k;
        const _gps_data epoch =
            receiverEpoch(static_cast<int>(std::floor(e / 604800.0)), std::fmod(e, 604800.0));
        base.addObservationData(&epoch);
    }
}

// Ten days of two-hourly uploads, each with the receiver's epochs of its hour: each PRN keeps the
// kMaxEphemeridesPerPrn nearest the receiver's time (the newest), and a receiver a week on for good
// deletes nothing; the new week's ephemerides come in and push out the farthest, and the epoch's
// ephemeris is chosen by its time among them.
TEST(EphemerisStore, BoundedPerPrnAcrossWeeks) {
    InputSide base;
    int stored = 0;
    for (int hour = 0; hour < 240; hour += 2) {
        const double t = hour * 3600.0;
        const int week = 2300 + static_cast<int>(t / 604800.0);
        corvane_test::capture([&] { receiverAt(base, week, std::fmod(t, 604800.0)); });
        for (int prn = 1; prn <= 4; ++prn) {
            const gnss_ephemeris_t e = ephemeris(prn, hour % 256, week, std::fmod(t, 604800.0));
            stored += base.addEphemeris(&e) ? 1 : 0;
        }
    }
    EXPECT_EQ(stored, 4 * 120);
    const double now = 238 * 3600.0;
    EXPECT_EQ(base.receiverTime(), 2300 * 604800.0 + now);
    const auto span = [&](int prn) {
        const auto& list = base.m_ephemeris.eph[prn - 1];
        double lo = HUGE_VAL, hi = -HUGE_VAL;
        for (const auto& e : list) {
            const double t = (e.week - 2300) * 604800.0 + e.toe;
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        return std::make_pair(lo, hi);
    };
    for (int prn = 1; prn <= 4; ++prn) {
        EXPECT_EQ(base.m_ephemeris.eph[prn - 1].size(), PPPRTKBase::kMaxEphemeridesPerPrn);
        EXPECT_EQ(span(prn), std::make_pair(now - 2 * 3600.0 * 15, now)) << prn;  // hours 208..238
    }
    // Far older than the receiver time: refused, nothing changes.
    const gnss_ephemeris_t stale = ephemeris(9, 1, 2299, 0);
    EXPECT_FALSE(corvane_test::capture([&] { EXPECT_FALSE(base.addEphemeris(&stale)); }).err.empty());
    EXPECT_TRUE(base.m_ephemeris.eph[8].empty());
    // The receiver's time one week on: nothing goes, and nothing is said.
    EXPECT_EQ(corvane_test::capture([&] { receiverAt(base, 2303, 0); }).err, "");
    for (int prn = 1; prn <= 4; ++prn)
        EXPECT_EQ(base.m_ephemeris.eph[prn - 1].size(), PPPRTKBase::kMaxEphemeridesPerPrn);
    // The new week's issues come in and push out the entries farthest from the new time (the oldest).
    const gnss_ephemeris_t next = ephemeris(1, 200, 2303, 0);
    EXPECT_TRUE(base.addEphemeris(&next));
    EXPECT_EQ(base.m_ephemeris.eph[0].size(), PPPRTKBase::kMaxEphemeridesPerPrn);
    EXPECT_EQ(span(1), std::make_pair(now - 2 * 3600.0 * 14, 3 * 604800.0));
    EXPECT_EQ(findcloset(base.m_ephemeris, 2303, 60.0, 1)->week, 2303);
    // Before it, the last issue of the old week stays the one chosen at its time.
    EXPECT_EQ(findcloset(base.m_ephemeris, 2301, std::fmod(now, 604800.0) + 60, 1)->toe,
              std::fmod(now, 604800.0));
}

// The bound per PRN: over it, the entry farthest from the confirmed receiver time goes (the new one
// when it is that entry); without a confirmed time, the one of the oldest toe.
TEST(EphemerisStore, BoundPerPrnDropsTheFarthest) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    const size_t kMax = PPPRTKBase::kMaxEphemeridesPerPrn;
    {
        InputSide base;
        receiverAt(base, kWeek, kTow);
        // One a day and a half ahead (within reach), then issues every two hours before the receiver's time.
        const gnss_ephemeris_t ahead = ephemeris(3, 1, kWeek, kTow + PPPRTKBase::kEphemerisAhead);
        EXPECT_TRUE(base.addEphemeris(&ahead));
        for (size_t k = 1; k < kMax; ++k) {
            const gnss_ephemeris_t e =
                ephemeris(3, 10 + static_cast<int>(k), kWeek, kTow - 7200.0 * static_cast<double>(k));
            EXPECT_TRUE(base.addEphemeris(&e));
        }
        EXPECT_EQ(base.m_ephemeris.eph[2].size(), kMax);
        const gnss_ephemeris_t near = ephemeris(3, 99, kWeek, kTow + 7200);
        EXPECT_TRUE(base.addEphemeris(&near));
        ASSERT_EQ(base.m_ephemeris.eph[2].size(), kMax);
        for (const auto& e : base.m_ephemeris.eph[2]) EXPECT_NE(e.IODE, 1) << "the one farthest ahead goes";
        // A new one farther than every stored one is not kept.
        const gnss_ephemeris_t far = ephemeris(3, 98, kWeek, kTow - 7200.0 * static_cast<double>(kMax) - 60);
        EXPECT_FALSE(base.addEphemeris(&far));
        ASSERT_EQ(base.m_ephemeris.eph[2].size(), kMax);
        for (const auto& e : base.m_ephemeris.eph[2]) EXPECT_NE(e.IODE, 98);
        // Other PRNs are untouched by PRN 3's bound.
        EXPECT_TRUE(base.m_ephemeris.eph[3].empty());
    }
    {
        InputSide base;  // no receiver time: the oldest toe goes
        for (size_t k = 0; k <= kMax; ++k) {
            const gnss_ephemeris_t e =
                ephemeris(3, static_cast<int>(k), kWeek, 7200.0 * static_cast<double>(kMax - k));
            EXPECT_EQ(base.addEphemeris(&e), k < kMax) << k;  // the last, the oldest, is not kept
        }
        const gnss_ephemeris_t newest = ephemeris(3, 50, kWeek, 7200.0 * static_cast<double>(kMax + 1));
        EXPECT_TRUE(base.addEphemeris(&newest));
        ASSERT_EQ(base.m_ephemeris.eph[2].size(), kMax);
        for (const auto& e : base.m_ephemeris.eph[2]) EXPECT_GE(e.toe, 7200.0 * 2);
    }
}

// One ephemeris dated far from the receiver's time (a valid frame with a wrong week or toe) is refused
// with one line and leaves the real ones and the ones after it alone.
TEST(EphemerisStore, JudgedAgainstTheReceiverTime) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    const struct {
        const char* what;
        int week;
        double toe;
        bool stored;
        const char* line;  // part of the refusal line
    } cases[] = {
        {"week 50 ahead", kWeek + 50, kTow, false,
         "(IODE 7, week 2205, toe 325800 s) refused: 30240000 s ahead"},
        {"toe 1e12 s", kWeek, 1e12, false, "toe 1e+12 s) refused"},
        {"toe -1e12 s", kWeek, -1e12, false, "behind the receiver time (week 2155, 325800 s)"},
        {"week 0", 0, kTow, false, "behind"},
        {"two hours ahead", kWeek, kTow + 7200, true, ""},
        {"a day and a half ahead", kWeek, kTow + PPPRTKBase::kEphemerisAhead, true, ""},
        {"a day and a half and a second ahead", kWeek, kTow + PPPRTKBase::kEphemerisAhead + 1, false,
         "129601 s ahead"},
        {"five days behind", kWeek, kTow - PPPRTKBase::kEphemerisKeep, true, ""},
        {"five days and a second behind", kWeek, kTow - PPPRTKBase::kEphemerisKeep - 1, false,
         "432001 s behind"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InputSide base;
        receiverAt(base, kWeek, kTow);
        ASSERT_TRUE(storeEight(base, kWeek, kTow));
        const gnss_ephemeris_t odd = ephemeris(3, 7, c.week, c.toe);
        bool stored = false;
        const auto out = corvane_test::capture([&] { stored = base.addEphemeris(&odd); });
        EXPECT_EQ(stored, c.stored);
        if (c.stored) {
            EXPECT_EQ(out.err, "");
        } else {
            EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1) << out.err;
            EXPECT_TRUE(corvane_test::contains(out.err, "PPPRTKBase::addEphemeris:: ephemeris of PRN 3 "))
                << out.err;
            EXPECT_TRUE(corvane_test::contains(out.err, c.line)) << out.err;
        }
        // The real ones stay, and the next real issue is taken.
        for (int prn = 1; prn <= 8; ++prn) EXPECT_FALSE(base.m_ephemeris.eph[prn - 1].empty()) << prn;
        const gnss_ephemeris_t next = ephemeris(4, 6, kWeek, kTow + 7200);
        EXPECT_TRUE(base.addEphemeris(&next));
    }
}

// Across the week end the receiver's own time moving on keeps the next week's ephemerides plausible.
TEST(EphemerisStore, NextWeekAcrossTheWeekEnd) {
    InputSide base;
    receiverAt(base, 2155, 604790);
    const gnss_ephemeris_t next = ephemeris(3, 7, 2156, 7200);
    const gnss_ephemeris_t last = ephemeris(4, 8, 2155, 597600);
    EXPECT_TRUE(base.addEphemeris(&next));
    EXPECT_TRUE(base.addEphemeris(&last));
    const _gps_data start = receiverEpoch(2156, 10);
    EXPECT_EQ(corvane_test::capture([&] { base.addObservationData(&start); }).err, "");
    EXPECT_EQ(base.m_ephemeris.eph[2].size(), 1u);
    EXPECT_EQ(base.m_ephemeris.eph[3].size(), 1u);
}

// Before a confirmed receiver time, whatever arrives is kept; the confirmation deletes nothing
// (the implausible entries are never chosen over plausible ones at the receiver's time), and only
// new ephemerides are judged by it.
TEST(EphemerisStore, ConfirmedReceiverTimeDeletesNothing) {
    InputSide base;
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    const gnss_ephemeris_t plausible[] = {ephemeris(1, 1, kWeek, kTow), ephemeris(2, 1, kWeek, kTow - 7200),
                                          ephemeris(3, 1, kWeek, kTow + 3600)};
    // Dated far from the time (another week, a damaged toe) under the same PRNs.
    const gnss_ephemeris_t implausible[] = {ephemeris(1, 2, kWeek + 50, kTow), ephemeris(2, 2, kWeek, 1e12),
                                            ephemeris(3, 2, kWeek - 1, kTow + 3600)};
    // The implausible ones first: a choice that kept the first of equals would take them.
    for (const auto& e : implausible) EXPECT_TRUE(base.addEphemeris(&e));
    for (const auto& e : plausible) EXPECT_TRUE(base.addEphemeris(&e));
    EXPECT_LT(base.receiverTime(), 0);
    // An epoch without a time sets none.
    const _gps_data timeless = receiverEpoch(0, kTow);
    base.addObservationData(&timeless);
    EXPECT_LT(base.receiverTime(), 0);

    std::string err;
    for (int k = TimeKeeper::kAgreeingFrames - 1; k >= 0; --k) {
        const _gps_data epoch = receiverEpoch(kWeek, kTow - k);
        err += corvane_test::capture([&] { base.addObservationData(&epoch); }).err;
    }
    EXPECT_EQ(base.receiverTime(), kWeek * 604800.0 + kTow);
    EXPECT_EQ(err, "");
    for (int prn = 1; prn <= 3; ++prn) {
        EXPECT_EQ(base.m_ephemeris.eph[prn - 1].size(), 2u) << prn;
        for (double dt : {-3600.0, 0.0, 3600.0}) {
            const gnss_ephemeris_t* chosen = findcloset(base.m_ephemeris, kWeek, kTow + dt, prn);
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->IODE, 1) << prn << " at " << dt;
        }
    }
    // New ones are judged by the confirmed time.
    const gnss_ephemeris_t late = ephemeris(4, 1, kWeek + 50, kTow);
    EXPECT_FALSE(corvane_test::capture([&] { EXPECT_FALSE(base.addEphemeris(&late)); }).err.empty());
}

// Odd receiver epochs leave the store whole: one epoch of week 9999, one a week on, a first epoch 200
// weeks back, epochs alternating with a time 601 s on, and (the frames alone judging) a burst of
// three 200,000 s back, which the real epochs after it take back. A real jump (a receiver set back
// an hour, a clock set a day forward, a receiver a week on for good) deletes no entry either: only
// the ephemerides that come after it are judged by the new time.
TEST(EphemerisStore, OddReceiverEpochsLeaveTheStoreWhole) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    constexpr double kNow = kWeek * 604800.0 + kTow;
    struct Epoch {
        int week;
        double tow;
    };
    // The real epochs of the three seconds up to kNow + s.
    const auto real = [](double s) {
        std::vector<Epoch> three;
        for (double t = kNow + s - 2; t <= kNow + s; t += 1)
            three.push_back({static_cast<int>(std::floor(t / 604800.0)), std::fmod(t, 604800.0)});
        return three;
    };
    const auto join = [](std::vector<std::vector<Epoch>> parts) {
        std::vector<Epoch> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    std::vector<Epoch> alternating = real(0);
    for (int k = 1; k <= 5; ++k) {
        alternating.push_back({kWeek, kTow + k + 601});
        alternating.push_back({kWeek, kTow + k});
    }
    const struct {
        const char* what;
        std::vector<Epoch> epochs;
        size_t kept;          // entries left of the 8
        double time;          // s, the confirmed receiver time at the end
        const char* dropped;  // part of the pruning line; none when empty
    } cases[] = {
        {"one epoch of week 9999", join({real(0), {{9999, kTow + 1}}, real(3)}), 8, kNow + 3, ""},
        {"one epoch a week on", join({real(0), {{kWeek + 1, kTow + 1}}, real(3)}), 8, kNow + 3, ""},
        {"one epoch 200 weeks back", join({real(0), {{kWeek - 200, kTow + 1}}, real(3)}), 8, kNow + 3, ""},
        {"a first epoch 200 weeks back", join({{{kWeek - 200, kTow}}, real(1)}), 8, kNow + 1, ""},
        {"a first epoch of week 9999", join({{{9999, kTow}}, real(1)}), 8, kNow + 1, ""},
        {"alternating with a time 601 s on", alternating, 8, kNow + 5, ""},
        {"a receiver set back an hour", join({real(0), real(-3600)}), 8, kNow - 3600, ""},
        {"a clock set a day forward", join({real(0), real(86400)}), 8, kNow + 86400, ""},
        {"a receiver a week on for good", join({real(0), real(604800)}), 8, kNow + 604800, ""},
        {"a burst of three 200,000 s back", join({real(0), real(-200000 + 1), real(3)}), 8, kNow + 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InputSide base;
        ASSERT_TRUE(storeEight(base, kWeek, kTow));
        std::string err;
        for (const Epoch& e : c.epochs) {
            const _gps_data epoch = receiverEpoch(e.week, e.tow);
            err += corvane_test::capture([&] { base.addObservationData(&epoch); }).err;
        }
        size_t kept = 0;
        for (const auto& list : base.m_ephemeris.eph) kept += list.size();
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(base.receiverTime(), c.time);
        EXPECT_EQ(err, c.dropped);
    }
}

// With the host's clock as the step clock (the service's), receiver epochs one a second of the host
// clock and odd frames among them at once (within a millisecond, between two real epochs): a frame
// 5 s or 15 s ahead, a burst of three stepping on from each other 200,000 s back or a week on, moves
// nothing, queues nothing and costs no real epoch; the store stays whole.
TEST(StepClock, OddFramesBetweenRealEpochsMoveNothing) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    constexpr double kNow = kWeek * 604800.0 + kTow;
    constexpr int kReal = 10;  // real epochs kNow + 1 .. kNow + 10, the odd frames before the 5th
    const struct {
        const char* what;
        std::vector<double> odd;  // s, times of the odd frames from kNow + 4 (the last real one before)
    } cases[] = {
        {"one frame 5 s ahead", {5}},
        {"one frame 15 s ahead", {15}},
        {"one frame 120 s ahead", {120}},
        {"one frame a second behind", {-1}},
        {"a burst of three 200,000 s back", {-200000, -199999, -199998}},
        {"a burst of three a week on", {604800, 604801, 604802}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InputSide base;
        platform::ManualClock host(5000);
        base.setStepClock(&host);
        ASSERT_TRUE(storeEight(base, kWeek, kTow));
        std::vector<double> queued;
        const auto offer = [&](double t) {
            const _gps_data epoch =
                receiverEpoch(static_cast<int>(std::floor(t / 604800.0)), std::fmod(t, 604800.0));
            const TimeKeeper::Judgement j = base.addObservationData(&epoch);
            if (j.moved()) queued.push_back(t);
            return j;
        };
        for (int k = 1; k <= kReal; ++k) {
            if (k == 5) {
                host.advance(500);
                for (double d : c.odd) {
                    EXPECT_FALSE(offer(kNow + 4 + d).moved()) << d;
                    host.advance(1);
                }
                host.advance(500 - static_cast<int64_t>(c.odd.size()));
            } else if (k > 1) {
                host.advance(1000);
            }
            EXPECT_TRUE(offer(kNow + k).moved()) << k;
        }
        std::vector<double> real;
        for (int k = 1; k <= kReal; ++k) real.push_back(kNow + k);
        EXPECT_EQ(queued, real);
        EXPECT_EQ(base.receiverTime(), kNow + kReal);
        EXPECT_EQ(base.gpsQueueSize(), static_cast<size_t>(kReal));
        size_t kept = 0;
        for (const auto& list : base.m_ephemeris.eph) kept += list.size();
        EXPECT_EQ(kept, 8u);
    }
}

// Epochs judged at the moment their bytes came: a reader held 2 s (a slow step, a blocked console)
// offers the epochs that came meanwhile late, and they are current as when judged at once; unstamped,
// the same epochs are judged by the moment of judging and are late.
TEST(StepClock, EpochsJudgedAtTheirArrivalStamps) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    for (const bool stamped : {true, false}) {
        SCOPED_TRACE(stamped ? "stamped" : "not stamped");
        InputSide base;
        platform::ManualClock host(5000);
        base.setStepClock(&host);
        int current = 0;
        for (int k = 0; k < 12; ++k) {
            _gps_data epoch = receiverEpoch(kWeek, kTow + k);
            const int64_t arrivalMs = 5000 + 1000 * k;
            if (stamped) epoch.arrivalMs = arrivalMs;
            // Epochs 5 and 6 wait for the reader until 7.1 s after the first.
            host.set(k == 5 || k == 6 ? 5000 + 7100 : std::max(host.nowMs(), arrivalMs));
            current += base.addObservationData(&epoch).moved();
        }
        EXPECT_EQ(current, stamped ? 12 : 11);
    }
}

// A real restart (a receiver set back a day, or on a week) with the host's clock: its epochs, one a
// second of the host's clock, are agreed on once they span kAgreeSpanMs, and the queue starts anew
// from the restart; no ephemeris is deleted.
TEST(StepClock, RealRestartAgreedOverHostTime) {
    constexpr int kWeek = 2155;
    constexpr double kTow = 325800;
    constexpr double kNow = kWeek * 604800.0 + kTow;
    for (double jump : {-86400.0, 604800.0}) {
        SCOPED_TRACE(jump);
        InputSide base;
        platform::ManualClock host(5000);
        base.setStepClock(&host);
        ASSERT_TRUE(storeEight(base, kWeek, kTow));
        const auto offer = [&](double t) {
            host.advance(1000);
            const _gps_data epoch =
                receiverEpoch(static_cast<int>(std::floor(t / 604800.0)), std::fmod(t, 604800.0));
            return base.addObservationData(&epoch).verdict;
        };
        for (int k = 0; k < 3; ++k) offer(kNow + k);
        EXPECT_EQ(base.receiverTime(), kNow + 2);
        EXPECT_EQ(offer(kNow + jump), TimeKeeper::Verdict::unconfirmed);
        EXPECT_EQ(offer(kNow + jump + 1), TimeKeeper::Verdict::unconfirmed);
        EXPECT_EQ(offer(kNow + jump + 2), TimeKeeper::Verdict::jumped);
        EXPECT_EQ(base.receiverTime(), kNow + jump + 2);
        EXPECT_EQ(base.gpsQueueSize(), 1u);
        EXPECT_EQ(offer(kNow + jump + 3), TimeKeeper::Verdict::advanced);
        size_t kept = 0;
        for (const auto& list : base.m_ephemeris.eph) kept += list.size();
        EXPECT_EQ(kept, 8u);
        // Ephemerides of the new time are taken, those of the old judged against it.
        const double t = kNow + jump;
        const gnss_ephemeris_t e =
            ephemeris(1, 6, static_cast<int>(std::floor(t / 604800.0)), std::fmod(t, 604800.0));
        EXPECT_TRUE(base.addEphemeris(&e));
    }
}

// Refusal lines say at most kRefusalLines lines per minute of the host's clock, however fast the
// receiver's time moves (the peer sets it): 2,000 crafted ephemerides and 2,000 records an hour
// ahead, among receiver epochs that each move the time a minute on, say four lines of each kind; a
// minute of the host's clock later the next line counts the ones not said.
TEST(RefusalLines, FourAMinuteOfTheHostsClock) {
    InputSide base;
    platform::ManualClock host(1000);
    base.setClock(host);
    constexpr int kWeek = 2155;
    double t = kWeek * 604800.0 + 600000;  // the floods run across the week end
    receiverAt(base, kWeek, 600000);
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const auto flood = [&](int n) {
        return corvane_test::capture([&] {
            for (int k = 0; k < n; ++k) {
                t += 60;
                const int week = static_cast<int>(std::floor(t / 604800.0));
                const _gps_data epoch = receiverEpoch(week, std::fmod(t, 604800.0));
                EXPECT_TRUE(base.addObservationData(&epoch).moved());
                const gnss_ephemeris_t bad = ephemeris(1 + k % 32, k % 256, week + 50, 0);
                EXPECT_FALSE(base.addEphemeris(&bad));
                const _trive_data ahead = record(static_cast<unsigned>(std::fmod(t + 3600, 604800.0)));
                EXPECT_FALSE(base.addTriveData(&ahead, false));
            }
        });
    };
    auto out = flood(2000);
    EXPECT_EQ(count(out.err, "PPPRTKBase::addEphemeris::"), static_cast<size_t>(PPPRTKBase::kRefusalLines));
    EXPECT_EQ(count(out.err, "PPPRTKBase::addTriveData::"), static_cast<size_t>(PPPRTKBase::kRefusalLines));
    EXPECT_EQ(count(out.err, "\n"), 2u * PPPRTKBase::kRefusalLines);
    host.advance(PPPRTKBase::kRefusalWindowMs - 1);  // the same minute
    EXPECT_EQ(flood(10).err, "");
    host.advance(1);  // the next one
    out = flood(1);
    EXPECT_EQ(count(out.err, "\n"), 2u) << out.err;
    EXPECT_EQ(count(out.err, "; 2006 more refused before it\n"), 2u) << out.err;
    EXPECT_TRUE(corvane_test::contains(out.err, "PPPRTKBase::addTriveData:: record ")) << out.err;
    EXPECT_TRUE(corvane_test::contains(out.err, " refused: 3600 s ahead of the receiver time (week "))
        << out.err;
}

TEST(TriveQueue, AscendingOrderAcrossTheWeekEnd) {
    const struct {
        std::vector<unsigned> arrivals;
        std::vector<unsigned> queued;
    } cases[] = {
        {{100, 300, 200}, {100, 200, 300}},
        {{604790, 10, 604770}, {604770, 604790, 10}},
        {{5, 604795, 604760, 40}, {604760, 604795, 5, 40}},
        {{100, 100, 50}, {50, 100}},
    };
    for (const auto& c : cases) {
        InputSide base;
        for (unsigned e : c.arrivals) {
            const _trive_data r = record(e);
            base.addTriveData(&r, false);
        }
        EXPECT_EQ(base.queuedEpochs(), c.queued);
        EXPECT_EQ(base.triveQueueSize(), c.queued.size());
    }
}

TEST(TriveQueue, NewerThanCurrentAndOldest) {
    InputSide base;
    base.m_curTrive.epoch = 604790;
    const _trive_data nextWeek = record(10), earlier = record(604700), same = record(604790);
    EXPECT_TRUE(base.addTriveData(&nextWeek, false));
    EXPECT_FALSE(base.addTriveData(&earlier, false));
    EXPECT_FALSE(base.addTriveData(&same, false));
    EXPECT_FALSE(base.addTriveData(&nextWeek, false)) << "already queued";

    InputSide flagged;
    const _trive_data r200 = record(200), r150 = record(150), r300 = record(300);
    EXPECT_TRUE(flagged.addTriveData(&r200, true));
    EXPECT_FALSE(flagged.addTriveData(&r150, true));
    EXPECT_TRUE(flagged.addTriveData(&r300, true));
    EXPECT_TRUE(flagged.addTriveData(&r150, false));
    EXPECT_EQ(flagged.queuedEpochs(), (std::vector<unsigned>{150, 200, 300}));
    EXPECT_FALSE(flagged.addTriveData(nullptr, false));
}

// Records judged against the receiver's time: one lying more than kRecordAhead ahead of the confirmed
// receiver time (without one, of the records' agreed time, else of the receiver's first epoch) is
// refused in one line and never queued, a queued one is dropped once the time it is judged by
// comes; a current record that far ahead bars no record, while a current record within reach
// still bars the ones not after it.
TEST(TriveQueue, RecordsFarAheadOfTheReceiverTime) {
    constexpr int kW = 2155;
    struct Step {
        char what;  // 'e' receiver epoch (week, t), 'r' record of epoch t, 'c' t taken as the current record
        double t;   // s
        bool queued;    // a record: expected to be queued
        int week = kW;  // a receiver epoch's week
    };
    const std::string head = "PPPRTKBase::addTriveData:: record ";
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<unsigned> queue;
        std::string err;
    } cases[] = {
        {"ahead of the confirmed receiver time",
         {{'e', 1000, false},
          {'e', 1001, false},
          {'e', 1002, false},
          {'r', 4002, false},
          {'r', 1002, true},
          {'r', 1032, true},
          {'r', 1033, false}},
         {1002, 1032},
         head + "4002 refused: 3000 s ahead of the receiver time (week 2155, 1002 s)\n" + head +
             "1033 refused: 31 s ahead of the receiver time (week 2155, 1002 s)\n"},
        {"across the week end",
         {{'e', 604797, false},
          {'e', 604798, false},
          {'e', 604799, false},
          {'r', 5, true},
          {'r', 3005, false}},
         {5},
         head + "3005 refused: 3006 s ahead of the receiver time (week 2155, 604799 s)\n"},
        {"no receiver time yet: the records' agreed time",
         {{'r', 1000, true}, {'r', 1001, true}, {'r', 1002, true}, {'r', 4002, false}, {'r', 1003, true}},
         {1000, 1001, 1002, 1003},
         head + "4002 refused: 3000 s ahead of the correction time (1002 s)\n"},
        {"a first record far ahead, dropped at the receiver's first epoch",
         {{'r', 4000, true}, {'e', 1000, false}, {'r', 1000, true}},
         {1000},
         head + "4000 dropped from the queue: 3000 s ahead of the receiver time (week 2155, 1000 s)\n"},
        {"a current record far ahead bars nothing",
         {{'c', 4000, false}, {'e', 1000, false}, {'e', 1001, false}, {'e', 1002, false}, {'r', 1001, true}},
         {1001},
         ""},
        {"a receiver set back five minutes: barred until its epochs agree",
         {{'e', 1300, false},
          {'e', 1301, false},
          {'e', 1302, false},
          {'c', 1302, false},
          {'e', 1000, false},
          {'r', 1000, false},
          {'e', 1001, false},
          {'r', 1001, false},
          {'e', 1002, false},
          {'r', 1002, true}},
         {1002},
         ""},
        {"an odd record among real ones bars none of them",
         {{'e', 1000, false},
          {'e', 1001, false},
          {'e', 1002, false},
          {'r', 1002, true},
          {'c', 1002, false},
          {'r', 4003, false},
          {'r', 1003, true},
          {'c', 1003, false},
          {'e', 1003, false},
          {'r', 1004, true}},
         {1004},
         head + "4003 refused: 3001 s ahead of the receiver time (week 2155, 1002 s)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InputSide base;
        platform::ManualClock host;
        base.setClock(host);
        std::string err;
        for (const Step& st : c.steps) {
            if (st.what == 'e') {
                const _gps_data epoch = receiverEpoch(st.week, st.t);
                err += corvane_test::capture([&] { base.addObservationData(&epoch); }).err;
            } else if (st.what == 'r') {
                const _trive_data r = record(static_cast<unsigned>(st.t));
                const auto said = corvane_test::capture([&] { return base.addTriveData(&r, false); });
                EXPECT_EQ(said.ok, st.queued) << st.t;
                err += said.err;
            } else {
                std::lock_guard<std::recursive_mutex> lock(base.m_mutex);
                base.m_curTrive.epoch = static_cast<unsigned>(st.t);
                base.m_triveQueue.clear();
            }
        }
        EXPECT_EQ(base.queuedEpochs(), c.queue);
        EXPECT_EQ(err, c.err);
    }
}

// A record whose epoch is no second of a week is refused in one line each, whether or not a time
// judges the records yet, and moves nothing.
TEST(TriveQueue, RecordsOutsideAWeekRefusedWithOneLine) {
    for (const bool receiver : {false, true}) {
        for (const uint32_t epoch : {604800u, 1048575u, 0xFFFFFFFEu, PPPRTKBase::kNoEpoch}) {
            SCOPED_TRACE(std::to_string(epoch) + (receiver ? " with a receiver time" : " with no time yet"));
            InputSide base;
            platform::ManualClock host;
            base.setClock(host);
            if (receiver) receiverAt(base, 2155, 1000);
            const _trive_data odd = record(epoch);
            const auto said = corvane_test::capture([&] { return base.addTriveData(&odd, false); });
            EXPECT_FALSE(said.ok);
            EXPECT_EQ(said.err, "PPPRTKBase::addTriveData:: record " + std::to_string(epoch) +
                                    " refused: its epoch lies outside a week\n");
            EXPECT_EQ(base.triveQueueSize(), 0u);
            EXPECT_LT(base.correctionTime(), 0);
            // The real records that follow are judged as if it had never come.
            const _trive_data real = record(1000);
            EXPECT_TRUE(base.addTriveData(&real, true));
        }
    }
}

// A record ahead of the receiver (within kRecordAhead) is queued but held: it bars no record that
// the receiver has reached (neither as the oldest queued one nor by its epoch), the hand-over takes
// the newest reached and keeps it, and once the receiver reaches its epoch, a record of that epoch
// sent then takes its place.
TEST(TriveQueue, RecordsAheadAreHeldAndBarNoReachedOne) {
    InputSide base;
    receiverAt(base, 2155, 1001);
    const _trive_data ahead = record(1029), real1001 = record(1001), old = record(1000);
    EXPECT_TRUE(base.addTriveData(&ahead, true));
    EXPECT_TRUE(base.addTriveData(&real1001, true)) << "a held record is no oldest to be newer than";
    EXPECT_FALSE(base.addTriveData(&old, true)) << "a reached one is";
    EXPECT_FALSE(base.addTriveData(&ahead, false)) << "already queued";
    EXPECT_EQ(base.queuedEpochs(), (std::vector<unsigned>{1001, 1029}));

    _trive_data taken;
    {
        std::lock_guard<std::recursive_mutex> lock(base.m_mutex);
        ASSERT_TRUE(base.takeReachedRecord(base.m_curTrive, -1, PPPRTKBase::kRecordReach));
        EXPECT_FALSE(base.takeReachedRecord(taken, -1, PPPRTKBase::kRecordReach)) << "1029 is held";
        // A receiver epoch given: judged by it.
        EXPECT_FALSE(base.takeReachedRecord(taken, 1027.9, PPPRTKBase::kRecordReach));
    }
    EXPECT_EQ(base.currentTrive().epoch, 1001u);
    EXPECT_EQ(base.queuedEpochs(), (std::vector<unsigned>{1029}));
    EXPECT_FALSE(base.addTriveData(&old, false)) << "the current record bars it";

    // The receiver reaches 1029: the record of 1029 sent now replaces the one queued ahead, once.
    const _gps_data epoch = receiverEpoch(2155, 1029);
    base.addObservationData(&epoch);
    _trive_data sent = record(1029);
    sent.iod = 7;
    EXPECT_TRUE(base.addTriveData(&sent, false));
    _trive_data again = record(1029);
    again.iod = 9;
    EXPECT_FALSE(base.addTriveData(&again, false));
    ASSERT_EQ(base.queuedEpochs(), (std::vector<unsigned>{1029}));
    EXPECT_EQ(base.m_triveQueue.front().iod, 7u);
    {
        std::lock_guard<std::recursive_mutex> lock(base.m_mutex);
        ASSERT_TRUE(base.takeReachedRecord(taken, 1029, PPPRTKBase::kRecordReach));
    }
    EXPECT_EQ(taken.epoch, 1029u);
    EXPECT_EQ(base.triveQueueSize(), 0u);
}

// With the host's clock as the keepers' step clock, the receiver's time is carried on while it is
// silent: two minutes of records, one a second, are all taken, and the refusal of one far ahead
// names the carried time. Without it, the receiver's last epoch judges them.
TEST(TriveQueue, ReceiverTimeCarriedOnByTheHostClockJudgesTheRecords) {
    for (const bool stepClock : {true, false}) {
        SCOPED_TRACE(stepClock ? "step clock" : "frames alone");
        InputSide base;
        platform::ManualClock host;
        base.setClock(host);
        if (stepClock) base.setStepClock(&host);
        receiverAt(base, 2155, 1000);
        std::string err;
        int queued = 0;
        for (unsigned e = 1001; e <= 1120; ++e) {
            host.advance(1000);
            const _trive_data r = record(e);
            const auto said = corvane_test::capture([&] { return base.addTriveData(&r, false); });
            queued += said.ok ? 1 : 0;
            err += said.err;
        }
        EXPECT_EQ(queued, stepClock ? 120 : 30);
        EXPECT_EQ(base.triveQueueSize(), stepClock ? PPPRTKBase::kMaxQueuedRecords : 30u);
        if (stepClock) {
            EXPECT_EQ(err, "");
            EXPECT_EQ(base.recordLead(1120), 0);
            const _trive_data far = record(1151);
            EXPECT_EQ(corvane_test::capture([&] { return base.addTriveData(&far, false); }).err,
                      "PPPRTKBase::addTriveData:: record 1151 refused: 31 s ahead of the receiver time (week "
                      "2155, 1120 s)\n");
        } else {
            EXPECT_TRUE(corvane_test::contains(err,
                                               "record 1031 refused: 31 s ahead of the receiver time (week "
                                               "2155, 1000 s)\n"))
                << err;
            EXPECT_EQ(base.recordLead(1120), 120);
        }
    }
}

// Epochs order circularly: ahead by less than half a week is after, whatever the gap across the
// week end (an outage of the corrections over Sunday midnight); the 50 s examples keep their order.
TEST(EpochOrder, HalfWeekRuleAcrossTheWeekEnd) {
    const struct {
        unsigned a, b;
        int64_t alignedA, alignedB;
    } cases[] = {
        {10, 604790, 604810, 604790},      // the 50 s margin
        {600, 604199, 605400, 604199},     // 20 min across the week end
        {7190, 604790, 611990, 604790},    // 2 h across it
        {302389, 604790, 907189, 604790},  // 302399 s ahead across the week end
        {302390, 604790, 302390, 604790},  // half a week apart: not after, the plain order
        {1000, 1030, 1000, 1030},          // same week
        {604790, 10, 604790, 604810},
        {0xFFFFFFFFu, 10, 0xFFFFFFFFu, 604810},  // no epoch: the 50 s margin rule, as before
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PPPRTKBase::alignedEpoch(c.a, c.b), c.alignedA) << c.a << " " << c.b;
        EXPECT_EQ(PPPRTKBase::alignedEpoch(c.b, c.a), c.alignedB) << c.a << " " << c.b;
    }
}

TEST(TriveQueue, NewWeekAcceptedAfterAnOutageOverTheWeekEnd) {
    for (const unsigned outage : {10u, 60u, 600u, 7200u}) {
        const unsigned last = 604790;  // last record before the outage
        const unsigned first = (last + outage) % 604800;
        InputSide base;
        base.m_curTrive.epoch = last;
        const _trive_data r1 = record(first), r2 = record(first + 1), late = record(last - 5);
        EXPECT_TRUE(base.addTriveData(&r2, true)) << outage;
        EXPECT_TRUE(base.addTriveData(&r1, false)) << outage;  // out of order, still queued in order
        EXPECT_FALSE(base.addTriveData(&late, false)) << outage << ": late record of the old week";
        EXPECT_EQ(base.queuedEpochs(), (std::vector<unsigned>{first, first + 1})) << outage;

        // Queued before the current record moves on: the old week's records stay in front.
        InputSide queued;
        for (const unsigned e : {first + 1, last - 1, first, last}) {
            const _trive_data r = record(e);
            EXPECT_TRUE(queued.addTriveData(&r, false)) << outage << " " << e;
        }
        EXPECT_EQ(queued.queuedEpochs(), (std::vector<unsigned>{last - 1, last, first, first + 1})) << outage;
        const _trive_data old = record(last - 2);
        EXPECT_FALSE(queued.addTriveData(&old, true)) << outage;
    }
}

TEST(Queues, CappedToTheNewestEntries) {
    InputSide base;
    // An epoch and a record every 5 s.
    for (int k = 0; k < 1000; ++k) {
        _gps_data epoch;
        epoch.week = 2300;
        epoch.tow = 5 * k;
        base.addObservationData(&epoch);
        const _trive_data r = record(static_cast<unsigned>(5 * k));
        EXPECT_TRUE(base.addTriveData(&r, false));
    }
    ASSERT_EQ(base.gpsQueueSize(), PPPRTKBase::kMaxQueuedEpochs);
    EXPECT_EQ(base.m_gpsQueue.back().tow, 4995);
    EXPECT_EQ(base.m_gpsQueue.front().tow, 5 * (1000 - static_cast<double>(PPPRTKBase::kMaxQueuedEpochs)));
    ASSERT_EQ(base.triveQueueSize(), PPPRTKBase::kMaxQueuedRecords);
    EXPECT_EQ(base.m_triveQueue.back().epoch, 4995u);
    EXPECT_EQ(base.m_triveQueue.front().epoch, 5 * (1000 - PPPRTKBase::kMaxQueuedRecords));
    // Older than every record of the full queue: dropped at once, so not reported as queued; one
    // between the queued ones pushes out the oldest.
    const auto oldest = base.queuedEpochs();
    const _trive_data tooOld = record(7), between = record(4991);
    EXPECT_FALSE(base.addTriveData(&tooOld, false));
    EXPECT_EQ(base.queuedEpochs(), oldest);
    EXPECT_TRUE(base.addTriveData(&between, false));
    ASSERT_EQ(base.triveQueueSize(), PPPRTKBase::kMaxQueuedRecords);
    EXPECT_EQ(base.m_triveQueue.front().epoch, oldest[1]);
    EXPECT_EQ(base.m_triveQueue[PPPRTKBase::kMaxQueuedRecords - 2].epoch, 4991u);
    base.addObservationData(nullptr);
    EXPECT_EQ(base.gpsQueueSize(), PPPRTKBase::kMaxQueuedEpochs);
}

// Three input threads feed the queues and the store while a fourth takes the newest entries
// under the lock, as the solve step does.
// An epoch sent without its week (week 0) is queued in the week its neighbours give it, across
// the week end too; before any epoch with a week it stays without one.
TEST(Queues, AnEpochWithoutItsWeekIsQueuedInTheWeekPlaced) {
    InputSide in;
    const struct {
        int week;
        double tow;
        int queuedWeek;  // -1: not queued
    } epochs[] = {
        {0, 604790, 0},        // no week known yet: kept as sent
        {2155, 604797, -1},    // the week becoming known is a jump its next epochs confirm
        {2155, 604798, -1},    //
        {2155, 604799, 2155},  // agreed
        {0, 0, 2156},          // placed across the week end
        {0, 1, 2156},          //
        {2156, 2, 2156},       //
    };
    for (const auto& e : epochs) {
        _gps_data d;
        d.week = e.week;
        d.obs.week = e.week;
        d.tow = e.tow;
        const size_t before = in.m_gpsQueue.size();
        in.addObservationData(&d);
        if (e.queuedWeek < 0) {
            EXPECT_EQ(in.m_gpsQueue.size(), before) << e.week << " " << e.tow;
            continue;
        }
        ASSERT_FALSE(in.m_gpsQueue.empty());
        EXPECT_EQ(in.m_gpsQueue.back().week, e.queuedWeek) << e.week << " " << e.tow;
        EXPECT_EQ(in.m_gpsQueue.back().obs.week, e.queuedWeek) << e.week << " " << e.tow;
        EXPECT_EQ(in.m_gpsQueue.back().tow, e.tow);
    }
}

TEST(Queues, ConcurrentProducersAndOneConsumer) {
    InputSide base;
    constexpr int kEpochs = 400;
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::thread receiver([&] {
        for (int k = 0; k < kEpochs; ++k) {
            _gps_data epoch;
            epoch.week = 2300;
            epoch.tow = k;
            base.addObservationData(&epoch);
            const gnss_ephemeris_t e = ephemeris(1 + k % 32, k / 32, 2300, 7200.0 * (k / 32));
            base.addEphemeris(&e);
        }
    });
    std::thread caster([&] {
        for (int k = 0; k < kEpochs; ++k) {
            const _trive_data r = record(static_cast<unsigned>(2 * k));
            base.addTriveData(&r, false);
        }
    });
    std::thread device([&] {
        for (int k = 0; k < kEpochs; ++k) {
            const _trive_data r = record(static_cast<unsigned>(2 * k + 1));
            base.addTriveData(&r, true);
        }
    });
    std::thread solver([&] {
        while (!done) {
            std::lock_guard<std::recursive_mutex> lock(base.m_mutex);
            if (!base.m_gpsQueue.empty()) {
                base.m_curGps = base.m_gpsQueue.back();
                base.m_gpsQueue.clear();
                ++taken;
            }
            if (!base.m_triveQueue.empty()) {
                base.m_curTrive = base.m_triveQueue.back();
                base.m_triveQueue.clear();
            }
            EXPECT_LE(base.gpsQueueSize(), PPPRTKBase::kMaxQueuedEpochs);  // recursive lock
        }
    });
    receiver.join();
    caster.join();
    device.join();
    done = true;
    solver.join();
    EXPECT_LE(base.gpsQueueSize(), PPPRTKBase::kMaxQueuedEpochs);
    EXPECT_LE(base.triveQueueSize(), PPPRTKBase::kMaxQueuedRecords);
    const auto epochs = base.queuedEpochs();
    for (size_t k = 1; k < epochs.size(); ++k) EXPECT_LT(epochs[k - 1], epochs[k]);
    for (int prn = 1; prn <= 32; ++prn) EXPECT_FALSE(base.m_ephemeris.eph[prn - 1].empty());
}

// ---------------------------------------------------------------- calibrations and biases

TEST(Calibrations, ReceiverFoundAndSatellitesByPrn) {
    InputSide base;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // 2010-04-01: every GPS PRN of the IGS05 file has a valid block.
    const bool ok = base.configure(sharedData("antex/igs05.atx"), 55287, "TRM59800.00     NONE");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    EXPECT_NE(out.find("PPPRTKBase::updateAPCV:: rcv APCV loaded for mjd=55287\n"), std::string::npos) << out;
    EXPECT_NE(out.find("apc1 : 1 x 3 =\n"), std::string::npos) << out;
    EXPECT_NE(out.find("apc2 : 1 x 3 =\n"), std::string::npos) << out;
    EXPECT_NE(out.find("PPPRTKBase::updateAPCV:: sat APCV loaded for mjd=55287\n"), std::string::npos);
    EXPECT_EQ(out.find("no calibration valid"), std::string::npos) << out;
    ASSERT_TRUE(base.m_rcvAPCV);
    // Receiver offsets come as up, north, east: the up component is the largest.
    EXPECT_GT(std::fabs(base.m_rcvAPCV->apc1[0]), std::fabs(base.m_rcvAPCV->apc1[1]));
    EXPECT_EQ(base.m_satAPCV.size(), 32u);

    rinex::ANTEXReader reader;
    ASSERT_TRUE(reader.open(sharedData("antex/igs05.atx")));
    reader.load();
    for (int prn = 1; prn <= 32; ++prn) {
        char name[8];
        std::snprintf(name, sizeof(name), "GPS%02d", prn);
        apcv_t expected{};
        ASSERT_TRUE(reader.find(name, 55287, "", expected)) << name;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(base.m_satAPCV[prn - 1].apc1[c], expected.apc1[c]) << name;
        EXPECT_EQ(base.m_satAPCV[prn - 1].apv1[0][5], expected.apv1[0][5]) << name;
    }
}

TEST(Calibrations, MissingSatellitesKeepTheirSlotAndAreReported) {
    InputSide base;
    rinex::ANTEXReader reader;
    ASSERT_TRUE(reader.open(sharedData("antex/igs05.atx")));
    reader.load();
    // 1993-01-01: several PRNs had no satellite yet.
    const double mjd = 48988;
    std::vector<int> absent;
    for (int prn = 1; prn <= 32; ++prn) {
        char name[8];
        std::snprintf(name, sizeof(name), "GPS%02d", prn);
        apcv_t tmp{};
        if (!reader.find(name, mjd, "", tmp)) absent.push_back(prn);
    }
    ASSERT_FALSE(absent.empty()) << "the fixture must lack some PRNs at this date";
    ASSERT_LT(absent.size(), 32u);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(base.configure(sharedData("antex/igs05.atx"), mjd, ""));
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("PPPRTKBase::updateAPCV:: rcv antenna not specified \n"), std::string::npos) << out;
    EXPECT_FALSE(base.m_rcvAPCV);
    ASSERT_EQ(base.m_satAPCV.size(), 32u);
    std::ostringstream list;
    for (int prn : absent) list << ' ' << prn;
    EXPECT_NE(out.find("for GPS PRN" + list.str() + "\n"), std::string::npos) << out;
    for (int prn = 1; prn <= 32; ++prn) {
        char name[8];
        std::snprintf(name, sizeof(name), "GPS%02d", prn);
        apcv_t expected{};
        const bool found = reader.find(name, mjd, "", expected);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(base.m_satAPCV[prn - 1].apc1[c], found ? expected.apc1[c] : 0.0) << name;
            EXPECT_EQ(base.m_satAPCV[prn - 1].apc2[c], found ? expected.apc2[c] : 0.0) << name;
        }
        EXPECT_EQ(base.m_satAPCV[prn - 1].apv1[10][3], found ? expected.apv1[10][3] : 0.0) << name;
    }
}

TEST(Calibrations, UnknownAntennaMissingAndUnnamedFile) {
    InputSide base;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(base.configure(sharedData("antex/igs05.atx"), 55287, "NOSUCHANT       NONE"));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PPPRTKBase::updateAPCV:: Not found rcv antenna,  NOSUCHANT       NONE\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(base.m_rcvAPCV);
    EXPECT_EQ(base.m_satAPCV.size(), 32u);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(base.configure("/nonexistent/igs14.atx", 55287, "TRM59800.00     NONE"));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ANTEX file not found : /nonexistent/igs14.atx"), std::string::npos) << out;
    EXPECT_EQ(base.m_mjd, 55287);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(base.configure("", 55287, "TRM59800.00     NONE"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ANTEX file not specified"), std::string::npos) << err;
    EXPECT_FALSE(base.m_rcvAPCV);
    EXPECT_EQ(base.m_satAPCV.size(), 32u);
}

// GPS rows of a CODE DCB file: PRN -> value (ns), read here independently of the reader.
std::map<int, double> gpsRows(const std::string& path) {
    std::map<int, double> rows;
    std::ifstream in(path);
    std::string line;
    const std::regex gps(R"(^G\s*(\d+)\s+(-?\d+\.\d+)\s+(\d+\.\d+))");
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, gps)) rows[std::stoi(m[1])] = std::stod(m[2]);
    }
    return rows;
}

TEST(CodeBiases, RowsTakenByPrn) {
    const std::string path = sharedData("dcb/P1P22011.DCB");
    const auto rows = gpsRows(path);
    ASSERT_EQ(rows.size(), 32u);
    InputSide base;
    EXPECT_FALSE(base.m_gpsDCB);
    ASSERT_TRUE(base.configure(path));
    ASSERT_TRUE(base.m_gpsDCB);
    for (const auto& [prn, value] : rows) EXPECT_EQ(base.m_gpsDCB[prn - 1], value) << "PRN " << prn;
}

TEST(CodeBiases, OutOfOrderAndMissingRows) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "engine_partial.dcb";
    {
        std::ofstream out(file);
        out << "CODE'S MONTHLY GNSS P1-P2 DCB SOLUTION, YEAR 2020, MONTH 11\n"
               "--------------------------------------------------------------------------------\n\n"
               "DIFFERENTIAL (P1-P2) CODE BIASES FOR SATELLITES AND RECEIVERS:\n\n"
               "PRN / STATION NAME        VALUE (NS)  RMS (NS)\n"
               "***   ****************    *****.***   *****.***\n"
               "G07                          -1.500      0.010\n"
               "G03                           2.250      0.011\n"
               "R01                           3.000      0.020\n"
               "G40                           9.000      0.030\n"
               "\n";
    }
    InputSide base;
    ASSERT_TRUE(base.configure(file.string()));
    EXPECT_EQ(base.m_gpsDCB[6], -1.5);
    EXPECT_EQ(base.m_gpsDCB[2], 2.25);
    EXPECT_TRUE(std::isnan(base.m_gpsDCB[0]));
    EXPECT_TRUE(std::isnan(base.m_gpsDCB[31]));
    std::filesystem::remove(file);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(base.configure(std::string("/nonexistent/P1P2.DCB")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(base.m_gpsDCB[6], -1.5) << "a failed load keeps the previous biases";
}

}  // namespace

// A calibration or bias file that is damaged when it is (re)loaded is reported in one line and the
// values in use stay, so a file replaced on disk while the service runs cannot end it.
TEST(InputFiles, DamagedFileKeepsTheValuesInUse) {
    InputSide base;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(base.configure(sharedData("antex/igs05.atx"), 55287, "TRM59800.00     NONE"));
    ASSERT_TRUE(base.configure(sharedData("dcb/P1P22011.DCB")));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(base.m_rcvAPCV);
    const apcv_t rcvBefore = *base.m_rcvAPCV;
    const double dcbBefore = base.m_gpsDCB[0];

    // The rules fixture with one grid value made unreadable.
    std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/tests/gnss/data/antex_lookup_rules.atx");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    std::string atx = text.str();
    const auto pos = atx.find("   NOAZI    1.00");
    ASSERT_NE(pos, std::string::npos);
    atx.replace(pos + 12, 4, "1.x0");
    const auto dir = std::filesystem::temp_directory_path();
    const std::string atxFile = (dir / "engine_damaged.atx").string();
    const std::string dcbFile = (dir / "engine_damaged.dcb").string();
    std::ofstream(atxFile) << atx;
    std::ofstream(dcbFile)
        << "CODE'S MONTHLY GNSS P1-P2 DCB SOLUTION, YEAR 2020, MONTH 11\n"
           "--------------------------------------------------------------------------------\n\n"
           "DIFFERENTIAL (P1-P2) CODE BIASES FOR SATELLITES AND RECEIVERS:\n\n"
           "PRN / STATION NAME        VALUE (NS)  RMS (NS)\n"
           "***   ****************    *****.***   *****.***\n"
           "G07                         -1.5x0      0.010\n"
           "\n";

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(base.configure(atxFile, 55288, "TRM59800.00     NONE"));
    EXPECT_FALSE(base.configure(dcbFile));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("PPPRTKBase::updateAPCV:: ERROR: "), std::string::npos) << err;
    EXPECT_NE(err.find("; calibrations kept\n"), std::string::npos) << err;
    EXPECT_NE(err.find("PPPRTKBase::configure:: ERROR: "), std::string::npos) << err;
    EXPECT_NE(err.find("; code biases kept\n"), std::string::npos) << err;

    ASSERT_TRUE(base.m_rcvAPCV);
    EXPECT_EQ(std::memcmp(&rcvBefore, base.m_rcvAPCV.get(), sizeof(apcv_t)), 0);
    EXPECT_EQ(base.m_satAPCV.size(), 32u);
    EXPECT_EQ(base.m_gpsDCB[0], dcbBefore);
    std::filesystem::remove(atxFile);
    std::filesystem::remove(dcbFile);
}

namespace {

// A record with n satellites filled as the decoder fills them (reset, then next() per satellite),
// and a quality block and troposphere that vary with the seed.
_trive_data qualityRecord(int n, int seed) {
    _trive_data r;
    r.reset();
    r.epoch = 1000u + static_cast<uint32_t>(seed);
    r.received = r.expected = 0x7f;
    for (int k = 0; k < n; ++k) {
        trive_ssr_t& s = r.ssr.next();
        s.PRN = k % 32 + 1;
        s.sat = s.PRN - 1;
        s.iode = seed + k;
        s.radial = 0.01 * k + seed;
        s.c0 = -0.5 * k;
        s.nbias = 1;
        s.bias[0] = {0, 0, 0.03 * seed};
        s.nstec = k % 5;
        for (int g = 0; g < s.nstec; ++g) s.stecGrid[g] = {static_cast<unsigned>(g + 1), 3.0 + g + seed};
    }
    for (int g = 0; g < TRIVE_MAXGRID; ++g) r.trop[g] = {2.3 + 0.001 * seed, 0.1 * g};
    r.nsat = n;
    r.satValues[n > 0 ? n - 1 : 0][1] = seed;
    r.sigSatValues[seed % TRIVE_MAXSIG][5][0] = -seed;
    r.sub7[3] = 0.25 * seed;
    return r;
}

bool sameEntry(const trive_ssr_t& a, const trive_ssr_t& b) {
    bool same = a.PRN == b.PRN && a.sat == b.sat && a.iode == b.iode && a.radial == b.radial &&
                a.along == b.along && a.cross == b.cross && a.iodc == b.iodc && a.c0 == b.c0 &&
                a.c1 == b.c1 && a.c2 == b.c2 && a.nbias == b.nbias && a.nstec == b.nstec;
    for (int k = 0; k < TRIVE_MAXBIAS; ++k)
        same = same && a.bias[k].sigId == b.bias[k].sigId && a.bias[k].code == b.bias[k].code &&
               a.bias[k].phase == b.bias[k].phase;
    for (int g = 0; g < TRIVE_MAXGRID; ++g)
        same =
            same && a.stecGrid[g].gridId == b.stecGrid[g].gridId && a.stecGrid[g].stec == b.stecGrid[g].stec;
    return same;
}

}  // namespace

// copyRecord leaves what an assignment leaves, over growing, shrinking and empty satellite tables.
TEST(TriveRecords, CopyOfTheEntriesInUseEqualsAnAssignment) {
    const int counts[] = {5, 40, 0, 64, 12, 12, 1, 63, 0};
    _trive_data copied, assigned;
    int seed = 1;
    for (int n : counts) {
        const _trive_data r = qualityRecord(n, seed++);
        pnt::v2::PPPRTKBase::copyRecord(r, copied);
        assigned = r;
        EXPECT_EQ(copied.ssr.count, assigned.ssr.count);
        constexpr size_t head = offsetof(_trive_data, ssr);
        constexpr size_t tail = offsetof(_trive_data, ssr) + sizeof(trive_ssr_list_t);
        EXPECT_EQ(std::memcmp(&copied, &assigned, head), 0) << n;
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&copied) + tail,
                              reinterpret_cast<const char*>(&assigned) + tail, sizeof(_trive_data) - tail),
                  0)
            << n;
        for (int k = 0; k < TRIVE_MAXSAT; ++k)
            EXPECT_TRUE(sameEntry(copied.ssr.data[k], assigned.ssr.data[k])) << n << " entry " << k;
        // and the next satellite handed out is a free entry
        if (n < TRIVE_MAXSAT) {
            EXPECT_TRUE(sameEntry(copied.ssr.next(), trive_ssr_t{})) << n;
        }
        copied.ssr.count = n;
    }
    pnt::v2::PPPRTKBase::copyRecord(copied, copied);  // onto itself: unchanged
    EXPECT_TRUE(sameEntry(copied.ssr.data[0], assigned.ssr.data[0]));
}
