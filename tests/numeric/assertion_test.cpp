// The project assertion stays active in every build type.
#include "numeric/assertion.h"

#include <gtest/gtest.h>

TEST(AssertionDeathTest, FiresInEveryBuild) {
    EXPECT_DEATH(GNSS_ASSERT(1 + 1 == 3, "arithmetic"), "1 \\+ 1 == 3 \\(arithmetic\\)");
}
