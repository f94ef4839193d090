#include "console_capture.h"
#include "store/drug.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

const std::string lotPrompts = "Please enter id lot\n"
                               "Please enter the manufacture date, separated by yyyy/mm/dd\n"
                               "Please enter the expiration date, separated by yyyy/mm/dd\n"
                               "Please enter the lot size\n";

Drug lotOf(std::int32_t boxes) {
    Drug lot;
    lot.setLotSize(boxes);
    return lot;
}

TEST(DrugEntry, AsksTheFourPromptsAndTakesTheGivenDrugName) {
    const struct {
        std::string input;
        std::string id;
        std::string manufactureDate;
        std::string expirationDate;
        std::int32_t lotSize;
        std::string unread;
    } cases[] = {
        {"L-01\n2024/01/02\n2026/05/06\n12 boxes\nnext\n", "L-01", "2024/01/02", "2026/05/06", 12,
         "next\n"},
        {"\n  L 02  \nsoon\nnot a date\nabc\n", "L 02  ", "soon", "not a date", 0, ""},
        {"L3\r\n2024/01/02\n2026/05/06\n-4\n", "L3\r", "2024/01/02", "2026/05/06", -4, ""},
        // End of input at the lot size, then already at the manufacture date.
        {"L4\n2024\n2025\n", "L4", "2024", "2025", 0, ""},
        {"L5\n", "L5", "", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ConsoleCapture capture(c.input);
        const Drug lot("Aspirin 500");
        EXPECT_EQ(capture.output(), lotPrompts);
        EXPECT_EQ(lot.getName(), "Aspirin 500");
        EXPECT_EQ(lot.getId(), c.id);
        EXPECT_EQ(lot.getManufactureDate(), c.manufactureDate);
        EXPECT_EQ(lot.getExpirationDate(), c.expirationDate);
        EXPECT_EQ(lot.getLotSize(), c.lotSize);
        EXPECT_EQ(capture.unread(), c.unread);
    }
}

TEST(DrugBoxes, DecrementTakesTheRequestAndLeavesTheShortfall) {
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
        std::int32_t request = c.request;
        EXPECT_EQ(lot.decrementLotSize(request), c.met);
        EXPECT_EQ(lot.getLotSize(), c.lotAfter);
        EXPECT_EQ(request, c.requestAfter);
    }
}

TEST(DrugBoxes, IncrementAddsAndSaturates) {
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
    assigned = source;
    assigned.incrementLotSize(5);

    EXPECT_EQ(source.getLotSize(), 10);
    EXPECT_EQ(copied.getLotSize(), 6);
    EXPECT_EQ(assigned.getLotSize(), 15);
    EXPECT_EQ(assigned.getId(), "L1");
}

} // namespace
