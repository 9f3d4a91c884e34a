// The time keeper against streams of frames: steady, with single odd frames, with interleaved odd
// frames that never agree, and with real jumps (replay, a clock set forward, the week end).
#include "gnss/time_keeper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace {

using V = TimeKeeper::Verdict;

constexpr int kW = 2155;  // a GPS week of the 2020s

struct Frame {
    int week;    // 0: none
    double tow;  // s
    V expected;
};

struct StreamCase {
    const char* name;
    std::vector<Frame> frames;
};

const char* text(V v) {
    switch (v) {
        case V::advanced:
            return "advanced";
        case V::late:
            return "late";
        case V::delayed:
            return "delayed";
        case V::jumped:
            return "jumped";
        case V::repeated:
            return "repeated";
        case V::unconfirmed:
            return "unconfirmed";
        case V::unknown:
            return "unknown";
    }
    return "?";
}

TEST(TimeKeeper, StreamsOfFrames) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<StreamCase> cases = {
        {"steady", {{kW, 100, V::advanced}, {kW, 101, V::advanced}, {kW, 102, V::advanced}}},
        {"one frame 300 s ahead",
         {{kW, 100, V::advanced},
          {kW, 101, V::advanced},
          {kW, 401, V::unconfirmed},
          {kW, 102, V::advanced},
          {kW, 103, V::advanced}}},
        {"one frame 599 s ahead, then the next real epoch a second later",
         {{kW, 100, V::advanced}, {kW, 699, V::unconfirmed}, {kW, 101, V::advanced}}},
        {"one frame 300 s behind",
         {{kW, 1000, V::advanced}, {kW, 700, V::unconfirmed}, {kW, 1001, V::advanced}}},
        {"one frame a week on, one of week 9999",
         {{kW, 100, V::advanced},
          {kW + 1, 101, V::unconfirmed},
          {kW, 101, V::advanced},
          {9999, 102, V::unconfirmed},
          {kW, 102, V::advanced}}},
        {"repeats",
         {{kW, 100, V::advanced}, {kW, 100, V::repeated}, {kW, 100, V::repeated}, {kW, 101, V::advanced}}},
        {"the step bound is inclusive",
         {{kW, 100, V::advanced},
          {kW, 100 + TimeKeeper::kMaxStep, V::advanced},
          {kW, 100 + 2 * TimeKeeper::kMaxStep + 0.5, V::unconfirmed}}},
        {"alternating with a time 601 s on while the real time stands",
         {{kW, 100, V::advanced},
          {kW, 701, V::unconfirmed},
          {kW, 100, V::repeated},
          {kW, 701, V::unconfirmed},
          {kW, 100, V::repeated},
          {kW, 701, V::unconfirmed},
          {kW, 101, V::advanced}}},
        {"odd frames that follow on from each other, interleaved with the real ones, never agree",
         {{kW, 100, V::advanced},
          {kW, 5000, V::unconfirmed},
          {kW, 101, V::advanced},
          {kW, 5001, V::unconfirmed},
          {kW, 102, V::advanced},
          {kW, 5002, V::unconfirmed},
          {kW, 103, V::advanced}}},
        {"odd frames that follow on from each other, interleaved with repeats of the real time, never agree",
         {{kW, 100, V::advanced},
          {kW, 5000, V::unconfirmed},
          {kW, 100, V::repeated},
          {kW, 5001, V::unconfirmed},
          {kW, 100, V::repeated},
          {kW, 5002, V::unconfirmed},
          {kW, 101, V::advanced}}},
        {"a receiver restarted on an earlier hour",
         {{kW, 9000, V::advanced},
          {kW, 9001, V::advanced},
          {kW, 5400, V::unconfirmed},
          {kW, 5401, V::unconfirmed},
          {kW, 5402, V::jumped},
          {kW, 5403, V::advanced}}},
        {"a clock set forward a day",
         {{kW, 100, V::advanced},
          {kW, 86500, V::unconfirmed},
          {kW, 86501, V::unconfirmed},
          {kW, 86502, V::jumped}}},
        {"a replay that starts with a repeat of its first frame",
         {{kW, 9000, V::advanced},
          {kW, 5400, V::unconfirmed},
          {kW, 5400, V::unconfirmed},
          {kW, 5401, V::unconfirmed},
          {kW, 5402, V::jumped}}},
        {"the GPS week end",
         {{kW, 604798, V::advanced},
          {kW, 604799, V::advanced},
          {kW + 1, 0, V::advanced},
          {kW + 1, 1, V::advanced}}},
        {"frames without a week are placed by the time followed, across the week end as well",
         {{kW, 604798, V::advanced},
          {0, 604799, V::advanced},
          {0, 0, V::advanced},
          {kW + 1, 1, V::advanced},
          {0, 601, V::unconfirmed},
          {0, 2, V::advanced},
          {0, 2, V::repeated}}},
        {"a source without weeks keeps its own order",
         {{0, 604799, V::advanced}, {0, 0, V::advanced}, {0, 1, V::advanced}, {0, 1, V::repeated}}},
        {"the week becoming known is a jump the frames confirm",
         {{0, 100, V::advanced},
          {0, 101, V::advanced},
          {kW, 102, V::unconfirmed},
          {kW, 103, V::unconfirmed},
          {kW, 104, V::jumped},
          {0, 105, V::advanced}}},
        {"a first frame 200 weeks back: the real epochs take over after agreeing",
         {{kW - 200, 100, V::advanced},
          {kW, 100, V::unconfirmed},
          {kW, 101, V::unconfirmed},
          {kW, 102, V::jumped},
          {kW, 103, V::advanced}}},
        {"no usable seconds of week",
         {{kW, -1, V::unknown},
          {kW, 604800, V::unknown},
          {kW, nan, V::unknown},
          {kW, 100, V::advanced},
          {kW, nan, V::unknown},
          {kW, 101, V::advanced}}},
    };
    for (const auto& c : cases) {
        TimeKeeper keeper;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            const auto j = keeper.offer(f.week, f.tow);
            EXPECT_EQ(j.verdict, f.expected) << c.name << ", frame " << i << " (" << f.week << ", " << f.tow
                                             << "): " << text(j.verdict) << ", expected " << text(f.expected);
        }
    }
}

// With the host's clock: each frame arrives at a host time (ms) of the table; a step may be at most
// the host time elapsed since the frame that moved the time plus the margin, and frames agree on a
// jump only when they arrive spread over a second of host time.
struct TimedFrame {
    int64_t atMs;  // ms on the host clock when the frame arrives
    int week;      // 0: none
    double tow;    // s
    V expected;
};

TEST(TimeKeeper, StepsMeasuredAgainstTheHostClock) {
    const std::vector<std::pair<const char*, std::vector<TimedFrame>>> cases = {
        {"a receiver at 1 Hz in real time",
         {{0, kW, 100, V::advanced}, {1000, kW, 101, V::advanced}, {2010, kW, 102, V::advanced}}},
        {"one frame 5 s ahead just after a real epoch moves nothing and costs no epoch",
         {{0, kW, 100, V::advanced},
          {1000, kW, 101, V::advanced},
          {1100, kW, 106, V::unconfirmed},
          {2000, kW, 102, V::advanced},
          {3000, kW, 103, V::advanced},
          {4000, kW, 104, V::advanced},
          {5000, kW, 105, V::advanced},
          {6000, kW, 106, V::advanced}}},
        {"one frame 15 s ahead, and one 1.6 s ahead right after an epoch",
         {{0, kW, 100, V::advanced},
          {500, kW, 115, V::unconfirmed},
          {1000, kW, 101, V::advanced},
          {1001, kW, 102.6, V::unconfirmed},
          {2000, kW, 102, V::advanced}}},
        {"three frames in a burst, 200,000 s back, stepping on from each other",
         {{0, kW, 300000, V::advanced},
          {1000, kW, 300001, V::advanced},
          {1500, kW, 100000, V::unconfirmed},
          {1500, kW, 100001, V::unconfirmed},
          {1501, kW, 100002, V::unconfirmed},
          {2000, kW, 300002, V::advanced},
          {3000, kW, 300003, V::advanced}}},
        {"three frames in a burst with the next week",
         {{0, kW, 300000, V::advanced},
          {1500, kW + 1, 300001, V::unconfirmed},
          {1500, kW + 1, 300002, V::unconfirmed},
          {1500, kW + 1, 300003, V::unconfirmed},
          {1500, kW + 1, 300004, V::unconfirmed},
          {2000, kW, 300002, V::advanced}}},
        {"a return after a 10-minute outage is followed at once",
         {{0, kW, 100, V::advanced}, {1000, kW, 101, V::advanced}, {601000, kW, 701, V::advanced}}},
        {"a backlog of consecutive epochs delivered at once: followed, late but its newest",
         {{0, kW, 100, V::advanced},
          {30000, kW, 101, V::late},
          {30000, kW, 102, V::late},
          {30001, kW, 103, V::late},
          {30001, kW, 104, V::late},
          {30001, kW, 129, V::advanced},
          {30002, kW, 130, V::advanced},
          {31000, kW, 131, V::advanced}}},
        {"a backlog with a missing epoch (a serial overrun)",
         {{0, kW, 100, V::advanced},
          {1000, kW, 101, V::advanced},
          {7000, kW, 102, V::late},
          {7000, kW, 103, V::late},
          {7000, kW, 105, V::late},
          {7000, kW, 106, V::advanced},
          {7000, kW, 107, V::advanced},
          {8000, kW, 108, V::advanced}}},
        {"a 5-s receiver's epoch delivered 1.5 s late, then one on time",
         {{0, kW, 100, V::advanced},
          {6500, kW, 105, V::advanced},
          {10000, kW, 110, V::advanced},
          {15000, kW, 115, V::advanced}}},
        {"a 15-s receiver's two epochs delivered together after a stall",
         {{0, kW, 100, V::advanced},
          {15000, kW, 115, V::advanced},
          {45300, kW, 130, V::late},
          {45300, kW, 145, V::advanced},
          {60000, kW, 160, V::advanced}}},
        {"a host suspended a minute (its clock counts the suspend), the link's backlog after it",
         {{0, kW, 100, V::advanced},
          {1000, kW, 101, V::advanced},
          {61000, kW, 102, V::late},
          {61000, kW, 103, V::late},
          {61001, kW, 160, V::advanced},
          {61002, kW, 161, V::advanced},
          {62000, kW, 162, V::advanced}}},
        {"frames each within the margin of the last are followed however quickly they come",
         {{0, kW, 100, V::advanced},
          {1, kW, 101.5, V::advanced},
          {2, kW, 103, V::advanced},
          {3, kW, 104.6, V::unconfirmed}}},
        {"a replay ten times faster than real time",
         {{0, kW, 100, V::advanced}, {100, kW, 101, V::advanced}, {200, kW, 102, V::advanced}}},
        {"a receiver restarted on an earlier hour, in real time: believed on its third epoch",
         {{0, kW, 9000, V::advanced},
          {1000, kW, 9001, V::advanced},
          {2000, kW, 5400, V::unconfirmed},
          {3000, kW, 5401, V::unconfirmed},
          {4000, kW, 5402, V::jumped},
          {5000, kW, 5403, V::advanced}}},
        {"the same restart replayed ten times faster: believed once a second of host time passed",
         {{0, kW, 9000, V::advanced},
          {100, kW, 9001, V::advanced},
          {200, kW, 5400, V::unconfirmed},
          {300, kW, 5401, V::unconfirmed},
          {400, kW, 5402, V::unconfirmed},
          {1100, kW, 5403, V::unconfirmed},
          {1200, kW, 5404, V::jumped},
          {1300, kW, 5405, V::advanced}}},
        {"a clock set forward a day, the frames agreeing in real time",
         {{0, kW, 100, V::advanced},
          {1000, kW, 86501, V::unconfirmed},
          {2000, kW, 86502, V::unconfirmed},
          {3000, kW, 86503, V::jumped}}},
        {"a jump whose frames step on faster than the host time passes never agrees",
         {{0, kW, 100, V::advanced},
          {1000, kW, 5000, V::unconfirmed},
          {1100, kW, 5010, V::unconfirmed},
          {1200, kW, 5020, V::unconfirmed},
          {2200, kW, 5030, V::unconfirmed},
          {3200, kW, 5040, V::unconfirmed}}},
    };
    for (const auto& [name, frames] : cases) {
        platform::ManualClock clock(5000);
        TimeKeeper keeper;
        keeper.setClock(&clock);
        for (size_t i = 0; i < frames.size(); ++i) {
            const TimedFrame& f = frames[i];
            clock.set(5000 + f.atMs);
            const auto j = keeper.offer(f.week, f.tow);
            EXPECT_EQ(j.verdict, f.expected)
                << name << ", frame " << i << " (" << f.week << ", " << f.tow << " at " << f.atMs
                << " ms): " << text(j.verdict) << ", expected " << text(f.expected);
        }
    }
}

// A link whose delay rises from 0.3 s to 3.3 s for good: its epochs are late until every epoch of the
// link's window came behind the live time; from then on the live time
// follows them and each is current again.
TEST(TimeKeeper, LiveTimeFollowsALinkDelayThatRoseForGood) {
    platform::ManualClock clock(0);
    TimeKeeper keeper;
    keeper.setClock(&clock);
    const auto arrival = [](int k) { return int64_t{1000} * k + (k < 10 ? 300 : 3300); };
    std::vector<V> verdicts;
    for (int k = 0; k < 30; ++k) {
        clock.set(arrival(k));
        const auto j = keeper.offer(kW, 100 + k);
        verdicts.push_back(j.verdict);
        if (k >= 10 && j.verdict == V::advanced && verdicts[k - 1] == V::late) {
            EXPECT_NEAR(j.lag, 3.0, 1e-9) << "the epoch the live time went back to";
        }
    }
    int firstCurrent = -1;
    for (int k = 10; k < 30 && firstCurrent < 0; ++k)
        if (verdicts[k] == V::advanced) firstCurrent = k;
    for (int k = 0; k < 10; ++k) EXPECT_EQ(verdicts[k], V::advanced) << k;
    for (int k = 10; k < firstCurrent; ++k) EXPECT_EQ(verdicts[k], V::late) << k;
    // The first epoch after which the window (the last kWindowMs of the host's clock) holds only
    // epochs of the rise: epoch 13, 7 s after the last one on time.
    EXPECT_EQ(firstCurrent, 13);
    for (int k = firstCurrent; k < 30; ++k) EXPECT_EQ(verdicts[k], V::advanced) << k;
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 129);

    // A delay beyond kWitnessBound is never taken for the live time: its epochs stay late.
    TimeKeeper far;
    far.setClock(&clock);
    for (int k = 0; k < 60; ++k) {
        clock.set(int64_t{1000} * k + (k < 10 ? 300 : 12300));
        const auto j = far.offer(kW, 100 + k);
        EXPECT_EQ(j.verdict, k < 10 ? V::advanced : (k < 11 ? V::late : V::delayed)) << k;
    }
}

// With a witness: the time of the correction records now, which the receiver's link cannot move. Each
// frame arrives at a host time with the witness's seconds of week then (negative: no witness).
struct WitnessedFrame {
    int64_t atMs;    // ms on the host clock when the frame arrives
    double tow;      // s, the frame's seconds of week (week kW)
    double witness;  // s, the witness's seconds of week at that moment; negative: none
    V expected;
};

constexpr double kNoWitness = std::numeric_limits<double>::quiet_NaN();

// Frames at 1 Hz from host time fromMs, tows from `from`, the witness `witnessLag` s behind each
// (ahead when negative; kNoWitness: none).
std::vector<WitnessedFrame> steadyFrames(int64_t fromMs, double from, int n, double witnessLag, V expected) {
    std::vector<WitnessedFrame> frames;
    for (int k = 0; k < n; ++k)
        frames.push_back(
            {fromMs + 1000 * k, from + k, std::isnan(witnessLag) ? -1 : from + k - witnessLag, expected});
    return frames;
}

std::vector<WitnessedFrame> joined(std::initializer_list<std::vector<WitnessedFrame>> parts) {
    std::vector<WitnessedFrame> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(TimeKeeper, FramesJudgedAgainstAWitness) {
    constexpr double kRecords = 0.5;  // s, the correction records' own latency
    // The last frame (123.2) of a walk ahead of 13 frames, each within the margin of the one before.
    std::vector<WitnessedFrame> walk;
    for (int k = 1; k <= 13; ++k) walk.push_back({5100 + k, 105 + 1.4 * k, 105 - kRecords, V::advanced});
    const double walked = 105 + 1.4 * 13;
    const std::vector<std::pair<const char*, std::vector<WitnessedFrame>>> cases = {
        // Receiver and corrections away 20 s and back on a time 15 s earlier: the frames agree with
        // the witness, so the live time goes back to them once every frame of the window (here the
        // two since the silence) lay behind it, although they lie 15 s behind it.
        {"receiver and corrections back 15 s earlier",
         joined({steadyFrames(0, 100, 11, kRecords, V::advanced),
                 steadyFrames(30000, 115, 1, kRecords, V::late),
                 steadyFrames(31000, 116, 10, kRecords, V::advanced)})},
        // The same without corrections: a steady lag of 15 s is a delay of the link.
        {"the receiver back 15 s earlier, no witness",
         joined({steadyFrames(0, 100, 11, kNoWitness, V::advanced),
                 steadyFrames(30000, 115, 1, kNoWitness, V::late),
                 steadyFrames(31000, 116, 10, kNoWitness, V::delayed)})},
        // A walk ahead, then each real epoch followed by a repeat of the walk's last time: the repeats
        // disagree with the witness and no longer end the real epochs' jump back.
        {"a walk ahead with repeats", joined({steadyFrames(0, 100, 6, kRecords, V::advanced),
                                              walk,
                                              {{6000, 106, 106 - kRecords, V::unconfirmed},
                                               {6100, walked, 106.1 - kRecords, V::repeated},
                                               {7000, 107, 107 - kRecords, V::unconfirmed},
                                               {7100, walked, 107.1 - kRecords, V::repeated},
                                               {8000, 108, 108 - kRecords, V::jumped},
                                               {8100, walked, 108.1 - kRecords, V::unconfirmed},
                                               {9000, 109, 109 - kRecords, V::advanced}}})},
        // Without a witness the repeats keep the jump pending, as before.
        {"a walk ahead with repeats, no witness", joined({steadyFrames(0, 100, 6, kNoWitness, V::advanced),
                                                          walk,
                                                          {{6000, 106, -1, V::unconfirmed},
                                                           {6100, walked, -1, V::repeated},
                                                           {7000, 107, -1, V::unconfirmed},
                                                           {7100, walked, -1, V::repeated},
                                                           {8000, 108, -1, V::unconfirmed}}})},
        // A witness walked ahead (or a receiver link 15 s slower from the start): no receiver epoch
        // current while it lasts, current at once after it, the live time never moved by it.
        {"a witness 15 s ahead while it lasts",
         joined({steadyFrames(0, 100, 5, kRecords, V::advanced), steadyFrames(5000, 105, 6, -15, V::late),
                 steadyFrames(11000, 111, 3, -15, V::delayed),
                 steadyFrames(14000, 114, 3, kRecords, V::advanced)})},
        // The link held 20 s, its backlog delivered at once: late but its newest, the witness or not.
        {"a backlog after a 20 s hold", joined({steadyFrames(0, 100, 3, kRecords, V::advanced),
                                                {{22000, 103, 122 - kRecords, V::late},
                                                 {22000, 110, 122 - kRecords, V::late},
                                                 {22001, 119, 122 - kRecords, V::late},
                                                 {22001, 121, 122 - kRecords, V::advanced},
                                                 {22002, 122, 122 - kRecords, V::advanced},
                                                 {23000, 123, 123 - kRecords, V::advanced}}})},
        // A link whose delay rose by 8 s for good: followed once the window holds only its late frames
        // (the two after its 9-s silence), as without a witness.
        {"a delay that rose 8 s", joined({steadyFrames(0, 100, 5, kRecords, V::advanced),
                                          steadyFrames(13000, 105, 1, kRecords - 8, V::late),
                                          steadyFrames(14000, 106, 8, kRecords - 8, V::advanced)})},
        // A stale jump (a receiver set back 200 s while the corrections run) is agreed on, but no
        // epoch of it is current: the frames after it are delayed.
        {"a receiver set back 200 s, the corrections current",
         joined({steadyFrames(0, 1000, 3, kRecords, V::advanced),
                 {{3000, 803, 1003 - kRecords, V::unconfirmed},
                  {4000, 804, 1004 - kRecords, V::unconfirmed},
                  {5000, 805, 1005 - kRecords, V::jumped}},
                 steadyFrames(6000, 806, 6, kRecords - 200, V::late),
                 steadyFrames(12000, 812, 2, kRecords - 200, V::delayed)})},
    };
    for (const auto& [name, frames] : cases) {
        platform::ManualClock clock(5000);
        TimeKeeper keeper;
        keeper.setClock(&clock);
        for (size_t i = 0; i < frames.size(); ++i) {
            const WitnessedFrame& f = frames[i];
            clock.set(5000 + f.atMs);
            const double witness =
                f.witness < 0 ? -1 : std::fmod(f.witness + TimeKeeper::kWeek, TimeKeeper::kWeek);
            const auto j = keeper.offer(kW, f.tow, witness);
            EXPECT_EQ(j.verdict, f.expected)
                << name << ", frame " << i << " (" << f.tow << " at " << f.atMs << " ms, witness "
                << f.witness << "): " << text(j.verdict) << ", expected " << text(f.expected);
            if (j.moved()) {
                EXPECT_FALSE(j.stale()) << name << ", frame " << i;
            }
        }
    }
}

// The receiver's link delay rising in steps of 9 s, or slowly (the link carries 86 % of the data
// rate): with the corrections' time as witness, no frame is current that lies more than
// kWitnessBound behind it, however the delay grew; the first rise is followed, the later ones are a
// delay that sends nothing.
TEST(TimeKeeper, NoDelayAddsUpAgainstTheWitness) {
    struct Rise {
        const char* name;
        std::function<double(int)> arrivalS;  // s of the host clock at which epoch k arrives
    };
    const std::vector<Rise> rises = {
        {"9 s rises, 10 s apart",
         [](int k) { return k + 9.0 * (k < 20 ? 0 : std::min(4, (k - 20) / 10 + 1)); }},
        {"9 s rises, 25 s apart",
         [](int k) { return k + 9.0 * (k < 20 ? 0 : std::min(4, (k - 20) / 25 + 1)); }},
        {"86 % of the data rate", [](int k) { return k < 20 ? k : 20 + (k - 20) / 0.86; }},
        {"13 s for good", [](int k) { return k < 20 ? k : k + 13.0; }},
        // A link that passes 86 % of the data's byte rate, where every 30 s a burst of ephemerides
        // (eight epochs' worth of bytes) queues the epochs behind it: the lag goes up and down around
        // a floor that rises.
        {"86 % of the byte rate, ephemeris bursts",
         [](int k) {
             constexpr double kBurst = 8, kRate = 0.86 * (1 + kBurst / 30);  // bytes of an epoch per s
             double departs = 0;
             for (int i = 0; i <= k; ++i) {
                 const double bytes = 1 + (i % 30 == 0 ? kBurst : 0);
                 const double sent = i < 20 ? i : std::max(departs, static_cast<double>(i));
                 departs = i < 20 ? i : sent + bytes / kRate;
             }
             return departs;
         }},
    };
    constexpr double kRecords = 0.5;  // s, the records' own latency
    for (const auto& rise : rises) {
        platform::ManualClock clock(0);
        TimeKeeper keeper;
        keeper.setClock(&clock);
        int current = 0, delayed = 0, lateCurrent = 0;
        double firstStale = -1,
               firstDelayed = -1;  // s of the host: the first epoch 10 s old, the first said delayed
        for (int k = 0; k < 200; ++k) {
            const double at = rise.arrivalS(k);
            clock.set(static_cast<int64_t>(std::llround(at * 1000)));
            const double witness = 100 + at - kRecords;  // the records' time when the frame arrives
            const auto j = keeper.offer(kW, 100 + k, witness);
            if (firstStale < 0 && at - k > TimeKeeper::kWitnessBound) firstStale = at;
            if (firstDelayed < 0 && j.verdict == V::delayed) firstDelayed = at;
            if (j.moved()) {
                ++current;
                EXPECT_LE(witness - (100 + k), TimeKeeper::kWitnessBound + 0.01)
                    << rise.name << ", epoch " << k;
                if (k > 20 && witness - (100 + k) > 2) ++lateCurrent;
            }
            if (j.verdict == V::delayed) ++delayed;
        }
        EXPECT_GE(current, 20) << rise.name;
        EXPECT_GT(delayed, 0) << rise.name << ": the delay beyond the bound is said as one";
        if (firstStale >= 0) {
            EXPECT_LE(firstDelayed - firstStale, 20) << rise.name << ": a delay once the epochs are 10 s old";
        }
        if (std::string(rise.name).find("9 s") == 0) {
            EXPECT_GT(lateCurrent, 0) << rise.name << ": the first rise of 9 s is followed";
        }
    }
}

// A receiver sending every 5 s whose epochs come up to 1.4 s late, in any order of lateness: none is
// lost, with a witness or without.
TEST(TimeKeeper, AFiveSecondReceiverWithJitterLosesNoEpoch) {
    std::mt19937 rng(20261214);
    std::uniform_real_distribution<double> jitter(0, 1.4);
    for (const bool witnessed : {false, true}) {
        platform::ManualClock clock(0);
        TimeKeeper keeper;
        keeper.setClock(&clock);
        for (int k = 0; k < 300; ++k) {
            const double late = k % 2 == 0 ? 1.4 : jitter(rng);  // every other one as late as can be
            clock.set(static_cast<int64_t>(std::llround((5.0 * k + late) * 1000)));
            const double t = 100 + 5.0 * k;
            const auto j = keeper.offer(kW, t, witnessed ? t + late - 0.5 : -1);
            ASSERT_EQ(j.verdict, V::advanced)
                << (witnessed ? "witnessed, " : "") << "epoch " << k << ", " << late << " s late";
        }
    }
}

// The witness a keeper offers: its time followed carried on by the host clock, only once agreed, only
// with a clock, only at the host's pace (no burst, no replay faster than real time), only while no
// jump is pending and only about two frame intervals after its latest frame followed.
TEST(TimeKeeper, WitnessTimeIsTheTimeFollowedCarriedOn) {
    TimeKeeper noClock;
    for (int k = 0; k < 3; ++k) noClock.offerTow(100 + k);
    EXPECT_LT(noClock.witnessTime(), 0);

    platform::ManualClock clock(1000);
    TimeKeeper keeper;
    keeper.setClock(&clock);
    for (int k = 0; k <= 2; ++k) {
        clock.set(1000 + 1000 * k);
        keeper.offerTow(100 + k);
        if (k < 2) {
            EXPECT_LT(keeper.witnessTime(), 0) << "not agreed yet, " << k;
        }
    }
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 102);
    clock.advance(1500);
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 103.5);
    // Two intervals of 1 s and a half second of slack after the latest frame: no witness after that.
    clock.set(3000 + 2 * 1000 + TimeKeeper::kWitnessSlackMs);
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 104.5);
    clock.advance(1);
    EXPECT_LT(keeper.witnessTime(), 0) << "a silent source is no witness";
    // A late record (a backlog's first) moves the witness back to it: the time followed, not the live
    // time; the interval grew with the silence, so it stays a witness longer.
    clock.set(13000);
    keeper.offerTow(103);
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 103);
    // The rest of the backlog at once: faster than the host's pace, no witness from the record that
    // shows it on.
    keeper.offerTow(104);
    EXPECT_GT(keeper.witnessTime(), 0) << "one second ahead of the host's pace is delivery jitter";
    keeper.offerTow(105);
    EXPECT_LT(keeper.witnessTime(), 0) << "2 s in no time: a burst";
    keeper.offerTow(106);
    EXPECT_LT(keeper.witnessTime(), 0);
    for (int k = 1; k <= 5; ++k) {
        clock.set(13000 + 1000 * k);
        keeper.offerTow(106 + k);
        EXPECT_LT(keeper.witnessTime(), 0) << "the burst is still in the pace window, " << k;
    }
    clock.set(19001);
    keeper.offerTow(112);
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 112) << "the burst left the pace window";
    // A jump pending: the stream is not following its own time.
    clock.set(20000);
    keeper.offerTow(400);
    EXPECT_LT(keeper.witnessTime(), 0);
    clock.set(21000);
    keeper.offerTow(114);
    EXPECT_DOUBLE_EQ(keeper.witnessTime(), 114) << "the next real record ends the pending jump";

    // A replay ten times faster than real time is no witness; back at the host's pace, it is again
    // once the pace window has passed the replay.
    TimeKeeper replay;
    replay.setClock(&clock);
    const int64_t start = clock.nowMs();
    for (int k = 0; k <= 60; ++k) {
        clock.set(start + 100 * k);
        replay.offerTow(100 + k);
    }
    EXPECT_LT(replay.witnessTime(), 0);
    for (int k = 1; k <= 6; ++k) {
        clock.set(start + 6000 + 1000 * k);
        replay.offerTow(160 + k);
    }
    EXPECT_DOUBLE_EQ(replay.witnessTime(), 166);

    // The witness carries the moment its time last moved: never by its first frame, then an agreed jump.
    TimeKeeper moved;
    moved.setClock(&clock);
    const int64_t at = clock.nowMs();
    for (int k = 0; k < 3; ++k) {
        clock.set(at + 1000 * k);
        moved.offerTow(500 + k);
    }
    EXPECT_EQ(moved.witness().movedMs, TimeKeeper::kNeverMoved);
    for (int k = 0; k < 3; ++k) {
        clock.set(at + 3000 + 1000 * k);
        moved.offerTow(800 + k);
    }
    EXPECT_EQ(moved.witness().movedMs, at + 5000);
}

// A backlog of two minutes delivered at five times real speed (a slow link catching up): its frames
// come faster than the host's time passes, so the live time never goes back to them; none is current
// until one lies within kLateBound of the live time (once the catching up of epochs that were far
// behind has lasted, it is said as a delay), and the live time never falls back.
TEST(TimeKeeper, ABacklogCatchingUpNeverPullsTheLiveTimeBack) {
    platform::ManualClock clock(0);
    TimeKeeper keeper;
    keeper.setClock(&clock);
    keeper.offer(kW, 100);
    clock.set(121000);  // the link held 120 s
    double carried = keeper.carriedTime();
    bool current = false;
    for (int i = 0; i < 400; ++i) {
        clock.set(121000 + 200 * i);
        const double live = keeper.carriedTime();
        ASSERT_GE(live, carried);
        carried = live;
        const auto j = keeper.offer(kW, 101 + i);
        const double lag = live - (kW * TimeKeeper::kWeek + 101 + i);
        if (lag > TimeKeeper::kLateBound) {
            ASSERT_TRUE(j.verdict == V::late || j.verdict == V::delayed) << i << ": " << text(j.verdict);
            ASSERT_FALSE(current) << "a late epoch after a current one, " << i;
        } else {
            ASSERT_EQ(j.verdict, V::advanced) << i;
            current = true;
        }
    }
    EXPECT_TRUE(current);
}

// Epochs a little behind the live time for the last 5 s before a stall (the link's delay grew by
// 0.1 s) and then the link held 20 s: the backlog, delivered at once, is late but its last epoch; the
// window (the last epoch before the stall and the backlog) lay behind the live time, so it follows
// the link's floor, 0.1 s back, and no further.
TEST(TimeKeeper, ABacklogAfterEpochsJustBehindTheLiveTimeStaysLate) {
    platform::ManualClock clock(0);
    TimeKeeper keeper;
    keeper.setClock(&clock);
    for (int k = 0; k < 10; ++k) {
        clock.set(int64_t{1000} * k + (k < 5 ? 200 : 300));
        EXPECT_EQ(keeper.offer(kW, 100 + k).verdict, V::advanced) << k;
    }
    clock.set(30300);  // epochs 110..129 held, handed on with epoch 130
    for (int k = 10; k <= 30; ++k) {
        const auto j = keeper.offer(kW, 100 + k);
        EXPECT_EQ(j.verdict, k < 29 ? V::late : V::advanced) << k;
    }
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 130);
}

// The time followed carried on by the host clock: the source's time now, during an outage as well.
TEST(TimeKeeper, CarriedTimeGoesOnWithTheHostClock) {
    platform::ManualClock clock(0);
    TimeKeeper keeper;
    EXPECT_LT(keeper.carriedTime(), 0);
    keeper.offer(kW, 100);
    clock.set(30000);
    EXPECT_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 100);  // no clock: the time followed
    keeper.setClock(&clock);
    keeper.reset();
    EXPECT_EQ(keeper.clock(), &clock);
    keeper.offer(kW, 100);
    clock.advance(2500);
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 102.5);
    keeper.offer(kW, 111);  // an odd frame: the carried time goes on from the real epoch
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 102.5);
    clock.advance(120000);
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 222.5);
    // The receiver back after its outage, half a second behind the time carried on: followed, but a
    // frame behind the live time never pulls it back.
    EXPECT_EQ(keeper.offer(kW, 222).verdict, V::advanced);
    EXPECT_DOUBLE_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 222.5);
    clock.advance(1000);
    EXPECT_EQ(keeper.offer(kW, 224).verdict, V::advanced);  // ahead of it: the live time moves on
    EXPECT_EQ(keeper.carriedTime(), kW * TimeKeeper::kWeek + 224);
}

// The confirmed time: reported only once frames agree on it and it has a week; never a single odd
// frame's time.
TEST(TimeKeeper, ConfirmedTimeNeedsAgreeingFramesAndAWeek) {
    TimeKeeper keeper;
    EXPECT_LT(keeper.confirmedTime(), 0);
    keeper.offer(kW - 200, 100);  // a first frame far from the truth
    EXPECT_LT(keeper.confirmedTime(), 0);
    keeper.offer(kW, 100);
    keeper.offer(kW, 101);
    EXPECT_LT(keeper.confirmedTime(), 0);
    keeper.offer(kW, 102);
    EXPECT_EQ(keeper.confirmedTime(), kW * TimeKeeper::kWeek + 102);
    keeper.offer(9999, 103);
    EXPECT_EQ(keeper.confirmedTime(), kW * TimeKeeper::kWeek + 102);
    keeper.offer(0, 103);
    EXPECT_EQ(keeper.confirmedTime(), kW * TimeKeeper::kWeek + 103);

    TimeKeeper noWeek;
    noWeek.offer(0, 10);
    noWeek.offer(0, 11);
    EXPECT_LT(noWeek.agreedTime(), 0);
    for (double tow = 12; tow < 20; tow += 1) noWeek.offer(0, tow);
    EXPECT_EQ(noWeek.time(), 19);
    EXPECT_FALSE(noWeek.weekKnown());
    EXPECT_LT(noWeek.confirmedTime(), 0);
    // Agreed on all the same: the time by which a source without weeks judges its own frames.
    EXPECT_EQ(noWeek.agreedTime(), 19);
    noWeek.offer(0, 3019);  // one odd frame moves nothing
    EXPECT_EQ(noWeek.agreedTime(), 19);

    TimeKeeper steady;
    for (int k = 0; k < 3; ++k) steady.offer(kW, 500 + k);
    EXPECT_EQ(steady.confirmedTime(), kW * TimeKeeper::kWeek + 502);
    steady.reset();
    EXPECT_LT(steady.time(), 0);
}

TEST(TimeKeeper, PlacesSecondsOfWeekNearTheTimeFollowed) {
    TimeKeeper keeper;
    EXPECT_LT(keeper.place(10), 0);
    keeper.offer(kW, 604790);
    EXPECT_EQ(keeper.place(5), (kW + 1) * TimeKeeper::kWeek + 5);
    EXPECT_EQ(keeper.place(604780), kW * TimeKeeper::kWeek + 604780);
    EXPECT_LT(keeper.place(604800), 0);
    keeper.reset();
    keeper.offer(kW, 3);
    EXPECT_EQ(keeper.place(604795), (kW - 1) * TimeKeeper::kWeek + 604795);
}

// Random streams of a real 1 Hz receiver with odd frames mixed in, none of which agrees with the
// next: every real epoch moves the time, no odd frame does, and the time never goes back.
TEST(TimeKeeper, SingleOddFramesNeverCostARealEpoch) {
    std::mt19937 rng(20261213);
    // Odd frames lie more than a step from the real time, also around the week: no week placement
    // can bring them near it.
    std::uniform_real_distribution<double> away(TimeKeeper::kMaxStep + 1,
                                                TimeKeeper::kWeek - TimeKeeper::kMaxStep - 1);
    std::uniform_int_distribution<int> kind(0, 5);
    for (int run = 0; run < 50; ++run) {
        TimeKeeper keeper;
        double real = 300000;
        keeper.offer(kW, real);
        for (int n = 0; n < 500; ++n) {
            if (kind(rng) == 0) {
                // An odd frame: with the real week, without a week, or of week 9999.
                const double tow = std::fmod(real + away(rng), TimeKeeper::kWeek);
                const int k = kind(rng);
                const int week = k < 2 ? 0 : (k < 4 ? kW : 9999);
                const auto j = keeper.offer(week, tow);
                ASSERT_FALSE(j.moved()) << "run " << run << ", odd frame " << week << " " << tow;
            }
            real += 1;
            const double before = keeper.time();
            const auto j = keeper.offer(kW, real);
            ASSERT_EQ(j.verdict, V::advanced) << "run " << run << ", epoch " << n;
            ASSERT_GT(keeper.time(), before);
        }
    }
}

// Two keepers on one host clock, each the other's witness, as the service has them: the receiver's
// epochs (with a week) and the correction records (seconds of week only). Real time: host second s
// is seconds of week kT0 + s.
constexpr double kT0 = 325800;

struct LinkEvent {
    int64_t ms;   // host ms of the arrival
    bool record;  // a correction record, else a receiver epoch
    double tow;   // s, its seconds of week
};

struct EpochJudged {
    int64_t ms;
    double tow;
    TimeKeeper::Judgement j;
    double age() const { return static_cast<double>(ms) / 1000.0 - (tow - kT0); }
};

// Epochs k = first..last-1 each arriving at host arrivalS(k) s, records likewise.
void addStream(std::vector<LinkEvent>& events, bool record, int first, int last,
               const std::function<double(int)>& arrivalS, const std::function<double(int)>& tow) {
    for (int k = first; k < last; ++k) {
        const double at = arrivalS(k);
        if (!(at >= 0)) continue;  // not sent
        events.push_back({static_cast<int64_t>(std::llround(at * 1000)), record, tow(k)});
    }
}

// The records' judgements beside the receiver's, as the service judges them.
struct LinksJudged {
    std::vector<EpochJudged> epochs;
    std::vector<EpochJudged> records;
};

// When the reader gets to the frames: each stamped at its arrival, judged once the reader is free,
// the reader busy stepMs after each current receiver epoch (its solve step) and, from pauseAtMs on,
// pauseMs once (a console that blocked it).
struct Judging {
    int64_t stepMs = 0;
    int64_t pauseAtMs = -1;  // negative: no pause
    int64_t pauseMs = 0;
};

LinksJudged runBothLinks(std::vector<LinkEvent> events, const Judging& judging = {}) {
    std::stable_sort(events.begin(), events.end(),
                     [](const LinkEvent& a, const LinkEvent& b) { return a.ms < b.ms; });
    platform::ManualClock clock(0);
    TimeKeeper receiver, records;
    receiver.setClock(&clock);
    records.setClock(&clock);
    LinksJudged judged;
    int64_t freeMs = 0;  // host ms from which the reader judges the next frame
    bool paused = false;
    for (const LinkEvent& e : events) {
        if (!paused && judging.pauseAtMs >= 0 && e.ms >= judging.pauseAtMs) {
            paused = true;
            freeMs = std::max(freeMs, judging.pauseAtMs + judging.pauseMs);
        }
        const int64_t at = std::max(e.ms, freeMs);
        clock.set(at);
        const double tow = std::fmod(e.tow + TimeKeeper::kWeek, TimeKeeper::kWeek);
        if (e.record) {
            const TimeKeeper::Witness w = receiver.witnessAt(records.judgedAt(e.ms));
            judged.records.push_back({e.ms, e.tow, records.offerTow(tow, w, e.ms)});
        } else {
            const TimeKeeper::Witness w = records.witnessAt(receiver.judgedAt(e.ms));
            judged.epochs.push_back({e.ms, e.tow, receiver.offer(kW, tow, w, e.ms)});
            if (judged.epochs.back().j.moved()) freeMs = at + judging.stepMs;
        }
    }
    return judged;
}

// The receiver's judgements alone.
std::vector<EpochJudged> runLinks(std::vector<LinkEvent> events) {
    return runBothLinks(std::move(events)).epochs;
}

// The correction link misbehaving while the receiver's epochs keep their pace, and the receiver's
// link misbehaving while the records keep theirs: the stream that moved against the host's clock is
// the one in doubt, and no receiver epoch is current that lies more than the bound behind the time
// now.
TEST(TimeKeeper, TheWitnessHoldsBackOnlyAReceiverThatShowsADelay) {
    const auto onTime = [](int k) { return k + 0.1; };  // receiver epoch k at host k + 0.1 s
    const auto real = [](int k) { return kT0 + k; };
    const auto recordsAt = [](int k) { return k + 0.5; };
    struct Case {
        const char* name;
        std::vector<LinkEvent> events;
        int from, to;           // s of the host: the receiver epochs arriving in [from, to) are counted
        int maxNotCurrent;      // of them at most this many not current
        double maxAge;          // s, of them at most one current epoch older than this at its arrival
        int minNotCurrent = 0;  // of them at least this many not current
        double setBackS = 0;  // s: both sources restarted this much earlier (their new time is the time now)
    };
    std::vector<Case> cases;
    {
        // 12 genuine records at once at epoch 20 (11 of them early), then none.
        Case c{"12 records at once, then none", {}, 20, 40, 0, 1.0};
        addStream(c.events, false, 0, 60, onTime, real);
        addStream(
            c.events, true, 0, 32, [](int k) { return k < 20 ? k + 0.5 : 20.2; }, real);
        cases.push_back(c);
    }
    {
        // Each record sent once, in batches up to 19 s early.
        Case c{"records in batches up to 19 s early", {}, 0, 100, 0, 1.0};
        addStream(c.events, false, 0, 100, onTime, real);
        addStream(
            c.events, true, 0, 120, [](int k) { return 20.0 * (k / 20) + 0.2; }, real);
        cases.push_back(c);
    }
    {
        // Records stamped 15 s ahead for 30 s, then none.
        Case c{"records 15 s ahead for 30 s, then none", {}, 0, 80, 0, 1.0};
        addStream(c.events, false, 0, 80, onTime, real);
        addStream(c.events, true, 0, 50, recordsAt, [](int k) { return kT0 + k + (k >= 20 ? 15 : 0); });
        cases.push_back(c);
    }
    for (const double ahead : {15.0, 300.0}) {
        // The caster alone restarted on a time ahead (after a silence of 5 s), for 60 s.
        Case c{ahead > 100 ? "the caster restarted 300 s ahead" : "the caster restarted 15 s ahead",
               {},
               0,
               100,
               0,
               1.0};
        addStream(c.events, false, 0, 100, onTime, real);
        addStream(
            c.events, true, 0, 90, [](int k) { return k >= 20 && k < 25 ? -1 : k + 0.5; },
            [ahead](int k) { return kT0 + k + (k >= 25 ? ahead : 0); });
        cases.push_back(c);
    }
    {
        // Each real record followed by a copy an hour old, the receiver link's delay rising 9 s every
        // 10 s from epoch 20: none current more than the bound behind the time now.
        Case c{"hour-old copies, the receiver's delay rising 9 s every 10 s", {}, 0, 120, 120, 10.6};
        const auto rising = [](int k) {
            return k + 0.1 + 9.0 * (k < 20 ? 0 : std::min(6, (k - 20) / 10 + 1));
        };
        addStream(c.events, false, 0, 120, rising, real);
        addStream(c.events, true, 0, 200, recordsAt, real);
        addStream(
            c.events, true, 0, 200, [](int k) { return k + 0.6; }, [](int k) { return kT0 + k - 3600; });
        cases.push_back(c);
    }
    {
        // The same with the copies first: the records' time starts an hour back, the real records
        // agree with the receiver and take it over.
        Case c{"hour-old copies first, the receiver's delay rising", {}, 0, 120, 120, 10.6};
        const auto rising = [](int k) {
            return k + 0.1 + 9.0 * (k < 20 ? 0 : std::min(6, (k - 20) / 10 + 1));
        };
        addStream(c.events, false, 0, 120, rising, real);
        addStream(
            c.events, true, 0, 200, [](int k) { return k + 0.6; }, real);
        addStream(c.events, true, 0, 200, recordsAt, [](int k) { return kT0 + k - 3600; });
        cases.push_back(c);
    }
    {
        // Records always an hour old (a witness far behind the receiver): it never agrees with the
        // receiver, so the receiver's delays are judged by its own time and never add up.
        Case c{"records an hour old, the receiver's delay rising", {}, 0, 120, 120, 10.6};
        const auto rising = [](int k) {
            return k + 0.1 + 9.0 * (k < 20 ? 0 : std::min(6, (k - 20) / 10 + 1));
        };
        addStream(c.events, false, 0, 120, rising, real);
        addStream(c.events, true, 0, 200, recordsAt, [](int k) { return kT0 + k - 3600; });
        cases.push_back(c);
    }
    {
        // The receiver link's delay 9 s from epoch 20 (followed), 20 s from epoch 40, then at epoch 60
        // its backlog at once: the newest epochs only.
        Case c{"a backlog after a followed delay", {}, 80, 90, 50, 2.0};
        addStream(
            c.events, false, 0, 80,
            [](int k) {
                return k < 20 ? k + 0.1
                              : (k < 40 ? k + 9.1
                                        : (k < 60 ? std::max(k + 20.1, 80.0) : std::max(k + 0.1, 80.0)));
            },
            real);
        addStream(c.events, true, 0, 120, recordsAt, real);
        cases.push_back(c);
    }
    {
        // The receiver set back 200 s at epoch 20 while the records run: a stale jump, none current.
        Case c{"the receiver set back 200 s", {}, 20, 60, 40, 1.0, 40};
        addStream(c.events, false, 0, 60, onTime, [](int k) { return kT0 + k - (k >= 20 ? 200 : 0); });
        addStream(c.events, true, 0, 70, recordsAt, real);
        cases.push_back(c);
    }
    {
        // Receiver and caster restarted 5 min earlier at host 30 s (both away 3 s): current again
        // within 5 s.
        Case c{"receiver and caster restarted 5 min earlier", {}, 35, 70, 0, 1.0, 0, 300};
        const auto back = [](int k) { return kT0 + k - (k >= 30 ? 300 : 0); };
        addStream(
            c.events, false, 0, 70, [](int k) { return k >= 27 && k < 30 ? -1 : k + 0.1; }, back);
        addStream(
            c.events, true, 0, 70, [](int k) { return k >= 27 && k < 31 ? -1 : k + 0.5; }, back);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const std::vector<EpochJudged> judged = runLinks(c.events);
        int notCurrent = 0, old = 0;
        for (EpochJudged e : judged) {
            if (e.tow < kT0) e.tow += c.setBackS;  // a frame of the restarted time
            // Nowhere is an epoch current that lies more than the bound (and the delivery's jitter)
            // behind the time now.
            if (e.j.moved()) {
                EXPECT_LE(e.age(), TimeKeeper::kWitnessBound + 0.6)
                    << c.name << ", epoch " << e.tow << " at " << e.ms;
            }
            if (e.ms < c.from * 1000 || e.ms >= c.to * 1000) continue;
            if (!e.j.moved()) ++notCurrent;
            if (e.j.moved() && e.age() > c.maxAge) ++old;
        }
        EXPECT_LE(notCurrent, c.maxNotCurrent) << c.name;
        EXPECT_GE(notCurrent, c.minNotCurrent) << c.name;
        EXPECT_LE(old, 1) << c.name << ": current epochs older than " << c.maxAge << " s";
    }
}

}  // namespace

// Receiver epochs arriving in [fromS, toS) s of the host that are not current.
int notCurrentIn(const std::vector<EpochJudged>& judged, double fromS, double toS) {
    int n = 0;
    for (const EpochJudged& e : judged)
        if (e.ms >= fromS * 1000 && e.ms < toS * 1000 && !e.j.moved()) ++n;
    return n;
}

// A record the keeper marks as no current one for an OSR's time: of a backlog, or never current.
int recordsOfABacklog(const std::vector<EpochJudged>& judged) {
    return static_cast<int>(std::count_if(judged.begin(), judged.end(), [](const EpochJudged& e) {
        return e.j.followed() && (e.j.backlog || e.j.stale());
    }));
}

// The newest epoch of a burst is current: a link that hands its bytes on every 3 s (the newest epoch
// of each hand-on 1.3 s old, the oldest 3.3 s), with records on time or trailing by a caster's
// latency. Only the epoch more than the late bound behind the live time is late; no run of late
// epochs lasts, so nothing is said as a delay.
TEST(TimeKeeper, TheNewestEpochOfABurstIsCurrent) {
    const auto real = [](int k) { return kT0 + k; };
    const auto handedOn = [](int k) { return std::ceil((k + 1.0) / 3.0) * 3.0 + 0.3; };
    for (const double latency : {0.5, 1.5, 2.5}) {
        SCOPED_TRACE("records " + std::to_string(latency) + " s late");
        std::vector<LinkEvent> events;
        addStream(events, false, 0, 120, handedOn, real);
        addStream(
            events, true, 0, 125, [latency](int k) { return k + latency; }, real);
        const LinksJudged judged = runBothLinks(events);
        int newest = 0, current = 0;
        for (const EpochJudged& e : judged.epochs) {
            EXPECT_NE(e.j.verdict, TimeKeeper::Verdict::delayed) << "epoch " << e.tow - kT0;
            if (e.ms < 10000) continue;
            const bool isNewest = e.age() < 1.5;
            if (e.j.moved()) ++current;
            if (isNewest) {
                ++newest;
                EXPECT_TRUE(e.j.moved()) << "epoch " << e.tow - kT0 << " at " << e.ms;
            }
            // The oldest of each hand-on lies 2 s behind the live time: late.
            if (e.age() > 3.0) {
                EXPECT_FALSE(e.j.moved()) << "epoch " << e.tow - kT0;
            }
        }
        EXPECT_GE(newest, 35);
        EXPECT_GE(current, newest);
        EXPECT_EQ(recordsOfABacklog(judged.records), 0);
    }
}

// While neither stream has moved against the host's clock since the start, either may be the one in
// doubt: a receiver link 12 s late from its first frame is held once the records' time serves, and so
// is it when the records came first; a followed delay of the receiver is no lasting doubt (a caster
// restarted ahead after it costs no more than without it); a caster's latency is no backlog; and two
// lies against each other cost nothing once both ended.
TEST(TimeKeeper, WhoIsInDoubtFollowsTheStreamThatMoved) {
    const auto real = [](int k) { return kT0 + k; };
    const auto onTime = [](int k) { return k + 0.1; };
    const auto recordsAt = [](int k) { return k + 0.5; };

    // The receiver link 12 s late from its first frame, records from 25 s on (the caster reachable
    // late), or from the start with the receiver's first frame at 5 s: from the moment the records'
    // time serves, no current epoch is older than the bound, and the delay is said.
    for (const int recordsFrom : {25, 0}) {
        SCOPED_TRACE(recordsFrom > 0 ? "the receiver first" : "the records first");
        std::vector<LinkEvent> events;
        addStream(
            events, false, 0, 90, [](int k) { return k < 5 ? -1 : k + 12.1; }, real);
        addStream(events, true, recordsFrom, 110, recordsAt, real);
        const LinksJudged judged = runBothLinks(events);
        int delayed = 0;
        for (const EpochJudged& e : judged.epochs) {
            if (e.j.verdict == TimeKeeper::Verdict::delayed) {
                ++delayed;
                EXPECT_EQ(e.j.cause(), TimeKeeper::Judgement::Cause::witness);
                EXPECT_NEAR(e.j.distance(), 12.0, 0.6);
            }
            if (e.ms < (recordsFrom + 3) * 1000) continue;
            EXPECT_FALSE(e.j.moved() && e.age() > TimeKeeper::kWitnessBound + 0.5) << "epoch " << e.tow - kT0;
        }
        EXPECT_GT(delayed, 50);
    }
    // Records 15 s ahead from the very start: held alike whichever came first.
    {
        int held[2] = {0, 0};
        for (const int first : {0, 1}) {
            std::vector<LinkEvent> events;
            addStream(
                events, false, 0, 80, [first](int k) { return k < 3 * first ? -1 : k + 0.1; }, real);
            addStream(
                events, true, 0, 90, [first](int k) { return k < 3 * (1 - first) ? -1 : k + 0.5; },
                [](int k) { return kT0 + k + 15; });
            held[first] = notCurrentIn(runBothLinks(events).epochs, 10, 80);
        }
        EXPECT_EQ(held[0], held[1]);
    }

    // The receiver link 3 s slower from 20 s on (followed), then the caster restarted 15 s or 8 s
    // ahead for 60 s: no more epochs lost than without the caster's move, and nothing starts anew.
    const auto slower = [](int k) { return k < 20 ? k + 0.1 : k + 3.1; };
    std::vector<LinkEvent> plain;
    addStream(plain, false, 0, 140, slower, real);
    addStream(plain, true, 0, 140, recordsAt, real);
    const LinksJudged alone = runBothLinks(plain);
    const int lostAlone = notCurrentIn(alone.epochs, 0, 140);
    EXPECT_LE(lostAlone, 10);
    for (const double ahead : {15.0, 8.0}) {
        SCOPED_TRACE("the caster restarted " + std::to_string(ahead) + " s ahead");
        std::vector<LinkEvent> events;
        addStream(events, false, 0, 140, slower, real);
        addStream(
            events, true, 0, 140, [](int k) { return k >= 40 && k < 45 ? -1 : k + 0.5; },
            [ahead](int k) { return kT0 + k + (k >= 45 && k < 105 ? ahead : 0); });
        const LinksJudged judged = runBothLinks(events);
        EXPECT_LE(notCurrentIn(judged.epochs, 0, 140), lostAlone + 3);
        for (const EpochJudged& e : judged.epochs) EXPECT_FALSE(e.j.restarted()) << "epoch " << e.tow - kT0;
    }
    for (const EpochJudged& e : alone.epochs) EXPECT_FALSE(e.j.restarted()) << "epoch " << e.tow - kT0;

    // The receiver walked 15 s ahead at 30 s (13 frames in a burst, then its last time repeated after
    // each real epoch until 48 s) while the records' link hands them on 12 s late from the start, until
    // its backlog is handed on at once at 56 s: current again within 2 s of the later end, and no
    // delay said as the two times lying apart by less than the bound; the same when the records after
    // the hand-on come 2 s late for a few seconds (a loaded host).
    for (const double slow : {0.0, 2.0}) {
        SCOPED_TRACE("records after the hand-on " + std::to_string(slow) + " s late");
        std::vector<LinkEvent> events;
        addStream(events, false, 0, 90, onTime, real);
        for (int i = 1; i <= 13; ++i) events.push_back({30200 + 10 * i, false, kT0 + 30 + 1.15 * i});
        for (int k = 31; k < 48; ++k) events.push_back({k * 1000 + 150, false, kT0 + 30 + 13 * 1.15});
        addStream(
            events, true, 0, 100,
            [slow](int k) {
                if (k + 12.5 < 56) return k + 12.5;
                if (k + 0.5 < 56) return 56.0;
                return k + 0.5 + (k < 58 ? slow : 0);
            },
            real);
        const LinksJudged judged = runBothLinks(events);
        for (const EpochJudged& e : judged.epochs) {
            if (e.ms >= 58000 + 1000 * slow) {
                EXPECT_TRUE(e.j.moved()) << "epoch " << e.tow - kT0 << " at " << e.ms;
            }
            if (e.j.verdict == TimeKeeper::Verdict::delayed) {
                EXPECT_GT(e.j.distance(), e.j.bound()) << "epoch " << e.tow - kT0;
            }
        }
    }

    // The records 2.5 s late and jittering by up to 2.5 s: no more of them of a backlog than with the
    // jitter alone.
    int backlog[2] = {0, 0};
    for (const int late : {0, 1}) {
        uint32_t seed = 7;
        const auto jittered = [&seed, late](int k) {
            seed = seed * 1103515245u + 12345u;
            return k + 0.3 + 2.5 * late + 2.5 * static_cast<double>((seed >> 16) & 0x7fff) / 32767.0;
        };
        std::vector<LinkEvent> events;
        addStream(events, false, 0, 140, onTime, real);
        addStream(events, true, 0, 140, jittered, real);
        backlog[late] = recordsOfABacklog(runBothLinks(events).records);
    }
    EXPECT_LE(backlog[1], backlog[0] + 1);
}

namespace {

// A link judged by its own frames: a receiver that sends every 10 to 60 s whose link delay rises 3 s
// for good is current again from its second epoch after the rise (its window is its last two frames);
// a 50-Hz receiver likewise once 6 s of its frames lay behind the live time. With the records on time.
TEST(TimeKeeper, ASparseOrFastLinkWhoseDelayRoseIsFollowed) {
    const auto real = [](int k) { return kT0 + k; };
    const auto recordsAt = [](int k) { return k + 0.5; };
    struct Case {
        double every;      // s between the receiver's epochs
        double riseAt;     // s of the host
        int currentAfter;  // epochs after the rise before the first current one
    };
    for (const Case c :
         {Case{10, 60, 1}, Case{20, 60, 1}, Case{30, 60, 1}, Case{60, 120, 1}, Case{0.02, 60, 300}}) {
        SCOPED_TRACE("a receiver every " + std::to_string(c.every) + " s");
        std::vector<LinkEvent> events;
        const int n = static_cast<int>(std::lround(400 / c.every));
        for (int k = 0; k < n; ++k) {
            const double sent = k * c.every;
            events.push_back(
                {std::llround((sent + (sent >= c.riseAt ? 3.0 : 0.0)) * 1000), false, real(0) + sent});
        }
        addStream(events, true, 0, 400, recordsAt, real);
        const LinksJudged judged = runBothLinks(events);
        int after = 0, firstCurrent = -1;
        for (const EpochJudged& e : judged.epochs) {
            if (e.tow - kT0 < c.riseAt) continue;
            if (firstCurrent < 0 && e.j.moved()) firstCurrent = after;
            if (firstCurrent >= 0) {
                EXPECT_TRUE(e.j.moved()) << "epoch " << e.tow - kT0 << " at " << e.ms;
            }
            ++after;
        }
        EXPECT_GE(firstCurrent, 0);
        EXPECT_LE(firstCurrent, c.currentAfter + 5 * (c.every < 1)) << "epochs of the rise not current";
        // The rise is said as a delay, once.
        int said = 0;
        for (const EpochJudged& e : judged.epochs) said += e.j.delayFollowed() > TimeKeeper::kLateBound;
        EXPECT_EQ(said, 1);
    }
}

// A delay that grows slowly is a delay: said from 1.5 s on, whether it came in one step or in many;
// and without a witness that agrees, no epoch more than 10 s behind the most advanced time shown is
// current however slowly the delay grew (0.9 % of a second a second for 3,000 s, the records handed
// on in batches every 3 s or none at all).
TEST(TimeKeeper, ASlowlyGrowingDelayIsSaidAndNeverPassesTheStaleBound) {
    const auto real = [](int k) { return kT0 + k; };
    {
        // 0.1 s a second for 60 s, held 10 s, then back, with the records on time.
        std::vector<LinkEvent> events;
        const auto delay = [](int k) {
            const double t = k - 60.0;
            return t < 0 ? 0.0 : t < 60 ? 0.1 * t : t < 70 ? 6.0 : std::max(0.0, 6.0 - 0.1 * (t - 70));
        };
        addStream(
            events, false, 0, 250, [&](int k) { return k + 0.1 + delay(k); }, real);
        addStream(
            events, true, 0, 260, [](int k) { return k + 0.5; }, real);
        const LinksJudged judged = runBothLinks(events);
        double firstSaid = -1;
        for (const EpochJudged& e : judged.epochs) {
            if (firstSaid < 0 && e.j.delayFollowed() > TimeKeeper::kLateBound) firstSaid = e.age();
            // Nothing current more than the late bound beyond the link's own delay before it was said.
            if (firstSaid < 0 && e.j.moved()) {
                EXPECT_LE(e.age(), 0.1 + TimeKeeper::kLateBound + 0.5)
                    << "epoch " << e.tow - kT0 << ", unsaid";
            }
        }
        EXPECT_GT(firstSaid, 0) << "the growing delay was never said";
        EXPECT_LE(firstSaid, 0.1 + TimeKeeper::kLateBound + 1.0);
    }
    for (const bool batched : {true, false}) {
        SCOPED_TRACE(batched ? "records handed on every 3 s" : "no records");
        std::vector<LinkEvent> events;
        addStream(
            events, false, 0, 3000, [](int k) { return k * 1.009; }, real);
        if (batched)
            addStream(
                events, true, 0, 3000, [](int k) { return std::ceil((k + 0.5) / 3) * 3 + 0.3; }, real);
        int current = 0, oldCurrent = 0;
        for (const EpochJudged& e : runBothLinks(events).epochs) {
            current += e.j.moved();
            oldCurrent += e.j.moved() && e.age() > TimeKeeper::kWitnessBound + 0.2;
        }
        EXPECT_EQ(oldCurrent, 0);
        EXPECT_GE(current, 900);  // up to 10 s of delay: about 1,100 s
    }
}

// No walk from a link's first delivery: a receiver link that hands its epochs on in bursts every 3 s
// from its first hand-on, then one at a time, 3 s slower, with the records 0.5 to 4 s late, never
// starts anything anew.
TEST(TimeKeeper, ALinkBurstyFromItsFirstHandOnIsNoWalk) {
    const auto real = [](int k) { return kT0 + k; };
    for (const double recordsLate : {0.5, 1.5, 2.5, 3.4, 4.0}) {
        for (const double phase : {0.0, 0.4}) {
            SCOPED_TRACE("records " + std::to_string(recordsLate) + " s late, bursts at " +
                         std::to_string(phase));
            std::vector<LinkEvent> events;
            addStream(
                events, false, 0, 150,
                [phase](int k) { return k < 60 ? std::ceil((k + 0.01) / 3) * 3 + phase : k + 3.0 + phase; },
                real);
            addStream(
                events, true, 0, 160, [recordsLate](int k) { return k + recordsLate; }, real);
            for (const EpochJudged& e : runBothLinks(events).epochs) {
                EXPECT_FALSE(e.j.restarted()) << "epoch " << e.tow - kT0 << " at " << e.ms;
            }
        }
    }
}

// A receiver link 8 s slower than the caster's from its first byte that heals at once, handing on
// what it held: against the current records, of that hand-on only the epochs within the late bound
// of them (and the one at the link's floor) are current.
TEST(TimeKeeper, ALinkSlowFromItsFirstByteHandsOnOnlyItsNewestEpochsWhenItHeals) {
    const auto real = [](int k) { return kT0 + k; };
    std::vector<LinkEvent> events;
    // Epochs sent before 80 s come 8 s late; those after at once, none before one it follows.
    addStream(
        events, false, 0, 120, [](int k) { return k < 80 ? std::max(k + 8.0, 0.0) : std::max(k, 87) + 0.0; },
        real);
    addStream(
        events, true, 0, 130, [](int k) { return k + 0.5; }, real);
    int lateCurrent = 0;
    for (const EpochJudged& e : runBothLinks(events).epochs)
        if (e.ms >= 87000 && e.ms < 90000 && e.j.moved() && e.age() > 2) ++lateCurrent;
    EXPECT_LE(lateCurrent, 1);
}

// s of the host: the arrivals of frames sent every `every` s from 0, each `late` s late, through a link
// that holds what comes from holdAt s for holdS s and then hands it on one frame every paceS s (0: at
// once), the frames after it queued behind them until the link caught up.
std::vector<double> heldAndDrained(int n, double every, double late, double holdAt, double holdS,
                                   double paceS) {
    std::vector<double> at;
    double previous = -1;
    for (int k = 0; k < n; ++k) {
        double a = k * every + late;
        if (a >= holdAt && a < holdAt + holdS) a = holdAt + holdS;
        if (a >= holdAt && previous >= holdAt) a = std::max(a, previous + paceS);
        at.push_back(a);
        previous = a;
    }
    return at;
}

// The two keepers on a driven clock against a backlog at any pace, frames judged later than they came,
// and a slowly growing delay beside a caster's usual latency: no current epoch older than the bound of
// its case, and of the held records none gives an OSR its time but the newest one or two.
TEST(TimeKeeper, ABacklogAtAnyPaceHandsOnOnlyItsNewestFrames) {
    struct Case {
        std::string name;
        double every = 1;          // s between the receiver's epochs
        double holdS = 0;          // s the receiver's link is held from 30 s (0: never)
        double paceS = 0;          // s per frame the held frames are handed on at
        bool both = false;         // the correction link held and drained alike
        double riseS = 0;          // s the receiver's delay rises from 20 s until 60 s (0: none)
        double driftPerS = 0;      // s/s the receiver's delay grows by, from the start (0: none)
        double recordsLate = 0.5;  // s, the caster's usual latency
        Judging judging;
        double maxAge = 1.6;    // s, no current epoch older than this at its arrival ...
        int oldAllowed = 0;     // ... but this many
        double fromS = 0;       // s of the host, of those arriving from then on
        bool loseNone = false;  // every epoch current
    };
    const auto held = [](const std::string& name, double every, double hold, double pace, bool both) {
        Case c;
        c.name = name;
        c.every = every;
        c.holdS = hold;
        c.paceS = pace;
        c.both = both;
        return c;
    };
    std::vector<Case> cases;
    for (const double pace : {0.0, 0.02, 0.051, 0.13, 0.5})
        cases.push_back(
            held("1 Hz held 9.5 s, drained " + std::to_string(pace) + " s a frame", 1, 9.5, pace, false));
    cases.push_back(held("5 Hz held 9.5 s, drained 30 ms a frame", 0.2, 9.5, 0.03, false));
    cases.push_back(held("10 Hz held 9.5 s, drained 10 ms a frame", 0.1, 9.5, 0.01, false));
    for (const double hold : {30.0, 60.0})
        for (const double pace : {0.051, 0.13}) {
            Case c = held("both links held " + std::to_string(hold) + " s, drained " + std::to_string(pace) +
                              " s a frame",
                          1, hold, pace, true);
            c.maxAge = TimeKeeper::kWitnessBound;
            cases.push_back(c);
        }
    for (const double rise : {3.0, 9.0})
        for (const int64_t step : {20, 60, 150}) {
            // Frames stamped at arrival, each current epoch's step taking `step` ms: judged as when
            // judged at once, the hand-on's first frame (at the floor followed) the only old one.
            Case c = held("a followed delay of " + std::to_string(rise) + " s that falls, steps of " +
                              std::to_string(step) + " ms",
                          1, 0, 0, false);
            c.riseS = rise;
            c.judging.stepMs = step;
            c.oldAllowed = 1;
            c.fromS = 60;  // the delay followed is said, its epochs current; those it held are not
            cases.push_back(c);
        }
    {
        Case c = held("a steady link, the reader paused 2 s", 1, 0, 0, false);
        c.judging.pauseAtMs = 40000;
        c.judging.pauseMs = 2000;
        c.maxAge = 0.2;
        c.loseNone = true;  // each judged as it came
        cases.push_back(c);
    }
    for (const double late : {1.5, 2.5, 4.0}) {
        Case c = held("a delay growing 0.9 % a second, records " + std::to_string(late) + " s late", 1, 0, 0,
                      false);
        c.driftPerS = 0.009;
        c.recordsLate = late;
        c.maxAge = TimeKeeper::kWitnessBound + 0.2;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(std::lround((c.driftPerS > 0 ? 2000 : 160) / c.every));
        std::vector<double> rx = heldAndDrained(n, c.every, 0.1, 30, c.holdS, c.paceS);
        for (int k = 0; k < n; ++k) {
            const double sent = k * c.every;
            if (c.riseS > 0 && sent >= 20 && sent < 60) rx[k] += c.riseS;
            if (c.riseS > 0 && sent < 60 && rx[k] > 60.1)
                rx[k] = 60.1;  // held by the delay, handed on as it falls
            rx[k] += c.driftPerS * sent;
        }
        const int m = static_cast<int>(std::lround(n * c.every)) + 20;
        const std::vector<double> rec =
            heldAndDrained(m, 1, c.recordsLate, 30, c.both ? c.holdS : 0, c.paceS);
        std::vector<LinkEvent> events;
        addStream(
            events, false, 0, n, [&rx](int k) { return rx[k]; }, [&c](int k) { return kT0 + k * c.every; });
        addStream(
            events, true, 0, m, [&rec](int k) { return rec[k]; }, [](int k) { return kT0 + k; });
        const LinksJudged judged = runBothLinks(events, c.judging);
        int old = 0, current = 0;
        for (const EpochJudged& e : judged.epochs) {
            if (!e.j.moved()) {
                EXPECT_FALSE(c.loseNone) << "epoch " << e.tow - kT0 << " not current";
                continue;
            }
            ++current;
            if (e.ms >= c.fromS * 1000 && e.age() > c.maxAge) {
                ++old;
                EXPECT_LE(old, c.oldAllowed) << "epoch " << e.tow - kT0 << " current " << e.age() << " s old";
            }
        }
        EXPECT_GE(current, n / 2) << "the link is served";
        // Of the held records (sent while the correction link was held), only the newest one or two
        // give an OSR its time: the others are of a backlog, or far behind.
        if (c.both) {
            int timed = 0;
            for (const EpochJudged& r : judged.records) {
                const double sent = r.tow - kT0;
                const bool held = sent + c.recordsLate >= 30 && sent + c.recordsLate < 30 + c.holdS;
                const bool cameLate = r.j.stale() || r.j.backlog || r.j.lag > 3.0;
                if (held && r.j.followed() && !cameLate) ++timed;
            }
            EXPECT_LE(timed, 2);
        }
    }
}

// The follow line's figure: the delay the frames now carry behind the live time as it stood before the
// delay began, not the last step; a follow within the link's own jitter says no delay rose (a steady
// link jittering by 2 s: about forty follows in ten minutes, of which only a window's floor that rose
// beyond the late bound now and then is said). A delay growing on a link without jitter spreads the
// window's delays as a jitter would: it is said no later than its first current epoch more than the
// late bound late.
TEST(TimeKeeper, TheDelaySaidIsTheOneTheFramesCarry) {
    struct Case {
        const char* name;
        std::function<double(int)> arrival;  // s of the host of epoch k (in order)
        double minSaid, maxSaid;             // s, the largest figure said lies in [minSaid, maxSaid]
        int maxLines;                        // at most this many delays said
        bool currentUntilSaid = false;       // no current epoch more than the late bound late before a line
    };
    uint32_t seed = 11;
    const auto jitter = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return 2.0 * static_cast<double>((seed >> 16) & 0x7fff) / 32767.0;
    };
    double previous = 0;
    const std::vector<Case> cases = {
        {"a delay climbing in 1.2-s steps to 9.8 s",
         [](int k) { return k + 0.2 + (k < 60 ? 0.0 : 1.2 * std::min(8, (k - 60) / 10 + 1)); }, 9.0, 10.0, 8},
        {"a steady link jittering by 2 s", [&](int k) { return previous = std::max(previous, k + jitter()); },
         0, 2.0, 2},
        {"a delay growing 0.2 s a second for 60 s",
         [](int k) { return k + 0.1 + 0.2 * std::clamp(k - 60, 0, 60); }, 1.5, 12.5, 20, true},
        {"a delay growing 0.1 s a second for 120 s",
         [](int k) { return k + 0.1 + 0.1 * std::clamp(k - 60, 0, 120); }, 1.5, 12.5, 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        previous = 0;
        std::vector<LinkEvent> events;
        addStream(events, false, 0, 600, c.arrival, [](int k) { return kT0 + k; });
        addStream(
            events, true, 0, 620, [](int k) { return k + 0.5; }, [](int k) { return kT0 + k; });
        double said = 0;
        int lines = 0;
        for (const EpochJudged& e : runBothLinks(events).epochs) {
            if (c.currentUntilSaid && lines == 0 && e.j.verdict == TimeKeeper::Verdict::advanced &&
                !(e.j.delayFollowed() > TimeKeeper::kLateBound)) {
                EXPECT_LE(e.age(), 0.1 + TimeKeeper::kLateBound) << "unsaid epoch at " << e.ms << " ms";
            }
            if (!(e.j.delayFollowed() > TimeKeeper::kLateBound)) continue;
            said = std::max(said, e.j.delayFollowed());
            ++lines;
        }
        EXPECT_GE(said, c.minSaid);
        EXPECT_LE(said, c.maxSaid);
        EXPECT_LE(lines, c.maxLines);
    }
}

}  // namespace
