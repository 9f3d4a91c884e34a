// Tests of the injectable clocks and the millisecond ticks.
#include "platform/clock.h"

#include <gtest/gtest.h>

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
