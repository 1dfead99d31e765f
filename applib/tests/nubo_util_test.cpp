/*
 * Checks that coalesce falls back to its second string and numberOfProcessors is positive.
 */
#include <gtest/gtest.h>

#include "applib/nubo_util.h"

TEST(NuboUtil, CoalesceTakesFirstNonEmpty) {
    EXPECT_EQ(Nubo::coalesce("a", "b"), "a");
    EXPECT_EQ(Nubo::coalesce("", "b"), "b");
    EXPECT_EQ(Nubo::coalesce("", ""), "");
    EXPECT_GE(Nubo::numberOfProcessors(), 1);
}
