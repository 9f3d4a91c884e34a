#include "gnss/gnssdef.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Records, FullListThrowsAndKeepsCount) {
    _gnss_obs obs;
    obs.count = 31;
    EXPECT_EQ(&obs.next(), &obs.data[31]);
    EXPECT_EQ(obs.count, 32);
    try {
        obs.next();
        FAIL() << "33rd slot accepted";
    } catch (const char* s) {
        EXPECT_STREQ(s, "full");
    }
    EXPECT_EQ(obs.count, 32);
}
