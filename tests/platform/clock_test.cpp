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
