// Tests of the injectable clocks and the millisecond ticks.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    platform::ManualClock clk(1000);
    EXPECT_EQ(clk.nowMs(), 1000);
    clk.sleepMs(250);
    EXPECT_EQ(clk.nowMs(), 1250);
    clk.set(5);
    EXPECT_EQ(clk.nowMs(), 5);
}

TEST(Clock, SteadyClockAndTicksAdvance) {
    platform::SteadyClock clk;
    const int64_t t0 = clk.nowMs();
    const uint32_t k0 = platform::tickMs();
    clk.sleepMs(20);
    EXPECT_GE(clk.nowMs() - t0, 20);
    EXPECT_GE(static_cast<uint32_t>(platform::tickMs() - k0), 20u);
}

// A budget of four lines a minute: a flood is cut to four lines in each minute of the clock, however
// many arrive; the next line said learns how many were not.
TEST(LineBudget, FourLinesAMinuteOfTheClock) {
    platform::ManualClock clk(5000);
    platform::LineBudget budget(4, 60000);
    int said = 0;
    for (int k = 0; k < 8000; ++k) said += budget.allow(clk.nowMs()) ? 1 : 0;
    EXPECT_EQ(said, 4);
    clk.advance(59999);  // the same minute
    EXPECT_FALSE(budget.allow(clk.nowMs()));
    clk.advance(1);  // a new one
    EXPECT_TRUE(budget.allow(clk.nowMs()));
    EXPECT_EQ(budget.takeUnsaid(), 7997u);
    EXPECT_EQ(budget.takeUnsaid(), 0u);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(budget.allow(clk.nowMs()));
    EXPECT_FALSE(budget.allow(clk.nowMs()));
    // A clock set back opens a new window rather than silencing the lines until it catches up.
    clk.set(0);
    EXPECT_TRUE(budget.allow(clk.nowMs()));
    EXPECT_EQ(budget.takeUnsaid(), 1u);
}

// The delay lines of a link, driven as their owners drive them: an item (an epoch) every second, in
// a delay or current; a line due while a delay goes on is said, and every current item asks whether
// the end of the delays before is due. The table gives the delays as [begin, end) seconds; the checks:
// every delay is told (all its items counted in some line, and none twice), no delay of kLastedMs or
// more goes unsaid past kLastedMs after it began, and the lines stay within the case's bound.
namespace {

struct DelayRun {
    std::vector<int64_t> lineMs;     // ms of every line said
    uint64_t told = 0;               // items told by the lines
    uint64_t items = 0;              // items of the delays
    std::vector<int64_t> firstSaid;  // per delay, ms of its first line (or of an end line telling it); -1: never
};

DelayRun driveDelays(const std::vector<std::pair<int, int>>& delays, int runSeconds, int64_t startMs) {
    platform::DelayLines lines;
    DelayRun r;
    r.firstSaid.assign(delays.size(), -1);
    std::vector<size_t> untold;  // delays whose items are not all told yet
    for (int s = 0; s <= runSeconds; ++s) {
        const int64_t now = startMs + int64_t{s} * 1000;
        int in = -1;
        for (size_t k = 0; k < delays.size(); ++k)
            if (s >= delays[k].first && s < delays[k].second) in = static_cast<int>(k);
        const auto tell = [&](uint64_t n) {
            r.lineMs.push_back(now);
            r.told += n;
            for (size_t k : untold)
                if (r.firstSaid[k] < 0) r.firstSaid[k] = now;
            untold.clear();
        };
        if (in >= 0) {
            if (!lines.active()) untold.push_back(static_cast<size_t>(in));
            lines.count(now);
            ++r.items;
            if (lines.due(now)) tell(lines.say(now).items);
        } else {
            lines.end(now);
            if (lines.endDue(now)) {
                const platform::DelayLines::Ended e = lines.sayEnd(now);
                EXPECT_GE(e.items, e.untold);
                tell(e.untold);
            }
        }
    }
    return r;
}

}  // namespace

TEST(DelayLines, EveryDelayToldAtMostALineAMinuteLongOnesAtOnce) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> delays;
        int runSeconds;
        size_t maxLines;
    };
    // Delays of `length` s every `period` s, the first at `first` s, beginning before 600 s.
    const auto every = [](int first, int period, int length) {
        std::vector<std::pair<int, int>> delays;
        for (int b = first; b < 600; b += period) delays.push_back({b, b + length});
        return delays;
    };
    const std::vector<Case> cases = {
        // A delay beginning 10 s after a line and ending after 19 s: told, not held for a next delay
        // that never comes.
        {"19 s, 10 s after a line", {{0, 3}, {13, 32}}, 200, 4},
        // Delays of 2 s every 30 s for ten minutes: about one line a minute.
        {"2 s every 30 s", every(0, 30, 2), 600, 11},
        // Delays of 25 s every 30 s: each lasts long enough to be said on its own.
        {"25 s every 30 s", every(0, 30, 25), 600, 45},
        // One long delay: a line when it begins, one a minute while it lasts, its end at once.
        {"300 s", {{10, 310}}, 400, 7},
        // Short flickers every 7 s.
        {"1 s every 7 s", every(5, 7, 1), 600, 11},
    };
    for (const int64_t startMs : {int64_t{0}, int64_t{123456789}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(startMs));
            // Run on for a minute after the last delay: its end is due by then.
            const DelayRun r = driveDelays(c.delays, std::max(c.runSeconds, c.delays.back().second + 61), startMs);
            EXPECT_EQ(r.told, r.items) << "every item of every delay told once";
            EXPECT_LE(r.lineMs.size(), c.maxLines);
            for (size_t k = 0; k < c.delays.size(); ++k) {
                ASSERT_GE(r.firstSaid[k], 0) << "delay " << k << " never told";
                const int64_t began = startMs + int64_t{c.delays[k].first} * 1000;
                const int lasted = c.delays[k].second - c.delays[k].first;
                // Told within a minute of its end; a long one within kLastedMs of its beginning.
                EXPECT_LE(r.firstSaid[k], startMs + int64_t{c.delays[k].second} * 1000 + 60000) << "delay " << k;
                if (int64_t{lasted} * 1000 >= platform::DelayLines::kLastedMs) {
                    EXPECT_LE(r.firstSaid[k] - began, platform::DelayLines::kLastedMs) << "delay " << k;
                }
            }
        }
    }
}
