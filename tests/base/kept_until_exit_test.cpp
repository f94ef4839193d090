/*
 * Counts destructor calls to show that KeptUntilExit leaves its value undestroyed.
 */
#include "base/kept_until_exit.h"

#include <gtest/gtest.h>

namespace {

int destroyed = 0;

struct Counted {
    int value = 5;
    ~Counted() { ++destroyed; }
};

TEST(KeptUntilExit, HoldsAValueWhoseDestructorNeverRuns) {
    destroyed = 0;
    {
        KeptUntilExit<Counted> kept;
        EXPECT_EQ(kept.value.value, 5);
        kept.value.value = 6;
        EXPECT_EQ(kept.value.value, 6);
    }
    // The holder's scope has ended; a destructor run would make this 1.
    EXPECT_EQ(destroyed, 0);
}

} // namespace
