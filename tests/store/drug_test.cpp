/*
 * Checks how a lot's box count changes under decrement, increment and copying. Each table row
 * builds a fresh lot through lotOf and applies one call, so rows share no state and can be
 * reordered. Counts may go below zero, and results outside the 32-bit range stop at its bounds
 * instead of wrapping.
 */
#include "store/drug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

Drug lotOf(std::int32_t boxes) {
    Drug lot;
    lot.setLotSize(boxes);
    return lot;
}

TEST(DrugBoxes, DecrementTakesTheRequestAndLeavesTheShortfall) {
    // The lot ends at lot minus request and the request at request minus lot; met is true when the
    // request is not above the lot. A lot of 3 asked for 5 ends at -2, leaves 2 still wanted and
    // is not met.
    const struct {
        std::int32_t lot;
        std::int32_t request;
        std::int32_t lotAfter;
        std::int32_t requestAfter;
        bool met;
    } cases[] = {
        {10, 4, 6, -6, true},
        {10, 10, 0, 0, true},
        {3, 5, -2, 2, false},
        {-2, 3, -5, 5, false},
        {10, 0, 10, -10, true},
        // Both results saturate at the 32-bit bounds, each on its own.
        {int32Min, 1, int32Min, int32Max, false},
        {-1, int32Max, int32Min, int32Max, false},
        {int32Max, -1, int32Max, int32Min, true},
        {int32Max, int32Min, int32Max, int32Min, true},
        {0, int32Min, int32Max, int32Min, true},
        {int32Min, int32Max, int32Min, int32Max, false},
        {int32Max, int32Max, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lot " << c.lot << ", request " << c.request);
        Drug lot = lotOf(c.lot);
        // The call overwrites its argument, so it needs a copy that is not const.
        std::int32_t request = c.request;
        EXPECT_EQ(lot.decrementLotSize(request), c.met);
        EXPECT_EQ(lot.getLotSize(), c.lotAfter);
        EXPECT_EQ(request, c.requestAfter);
    }
}

TEST(DrugBoxes, IncrementAddsAndSaturates) {
    // Only the sum is clamped: int32Max plus int32Min fits and gives -1.
    const struct {
        std::int32_t lot;
        std::int32_t boxes;
        std::int32_t lotAfter;
    } cases[] = {
        {5, 3, 8},
        {5, -10, -5},
        {-5, 0, -5},
        {int32Max, 1, int32Max},
        {int32Max - 1, 1, int32Max},
        {int32Min, -1, int32Min},
        {-1, int32Min, int32Min},
        {int32Max, int32Min, -1},
        {int32Max, int32Max, int32Max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lot " << c.lot << ", boxes " << c.boxes);
        Drug lot = lotOf(c.lot);
        lot.incrementLotSize(c.boxes);
        EXPECT_EQ(lot.getLotSize(), c.lotAfter);
    }
}

TEST(DrugCopy, ACopyKeepsItsOwnBoxCount) {
    Drug source = lotOf(10);
    source.setId("L1");

    Drug copied(source);
    std::int32_t request = 4;
    copied.decrementLotSize(request);
    Drug assigned;
    // Assigning to an existing object runs operator=; initialising from source would run the copy
    // constructor again.
    assigned = source;
    assigned.incrementLotSize(5);

    EXPECT_EQ(source.getLotSize(), 10);
    EXPECT_EQ(copied.getLotSize(), 6);
    EXPECT_EQ(assigned.getLotSize(), 15);
    EXPECT_EQ(assigned.getId(), "L1");
}

} // namespace
