// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

// The definition is compiled as C, so without C linkage this would not link.
extern "C" int c_caller_solves(void);

TEST(CCaller, ReachesTheSolvers)
{
    EXPECT_TRUE(c_caller_solves());
}
