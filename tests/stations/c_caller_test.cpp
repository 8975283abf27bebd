// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

// C linkage makes this name match the definition compiled as C.
extern "C" int c_caller_models(void);

// The checks live in the C function, which returns nonzero when they hold.
TEST(CCaller, ReachesTheStationModel)
{
    EXPECT_TRUE(c_caller_models());
}
