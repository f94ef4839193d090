// The menu's sale: what it prints over the store's takeBoxes, and the
// number it leaves.
#include "console_capture.h"
#include "lot_fixtures.h"
#include "store/drug_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Sells `asked` boxes from a description holding `lots` and checks the lots
// left, the bytes printed and the caller's number afterwards.
void expectSale(const Pairs& lots, std::int32_t asked, const Pairs& lotsAfter,
                const std::string& output, std::int32_t boxesAfter) {
    // The description is built before the capture starts, so the output compared below comes from
    // the sale alone.
    Drug_description description = describedWithLots(lots);
    ConsoleCapture capture;
    // The sale writes its result back into the variable it is given, so it gets a copy.
    std::int32_t boxes = asked;
    description.sellDrug(boxes);
    EXPECT_EQ(lotsOf(description.getLots()), lotsAfter);
    EXPECT_EQ(capture.output(), output);
    EXPECT_EQ(boxes, boxesAfter);
}

// A lot emptied exactly is dropped rather than left at zero: asking 10 removes A and leaves B
// whole. Requests of zero or less change nothing and print nothing.
TEST(Sale, TakesBoxesFromTheLotsFrontToBack) {
    const struct {
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        // What the running subtraction leaves: positive is the unmet part, zero an exact fit,
        // negative what stays in the last lot used. Asking 25 gives 25 - 10 = 15, then 15 - 20 =
        // -5, and B keeps 5.
        std::int32_t boxesAfter;
    } cases[] = {
        {5, {{"A", 5}, {"B", 20}}, "", -5},
        {10, {{"B", 20}}, "", 0},
        {25, {{"B", 5}}, "", -5},
        {30, {}, "", 0},
        {40, {}, "Out of stock, remains : 10\n", 10},
        {0, {{"A", 10}, {"B", 20}}, "", 0},
        {-3, {{"A", 10}, {"B", 20}}, "", -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        expectSale({{"A", 10}, {"B", 20}}, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

// A negative lot counts as zero and is not subtracted as it stands. With A at -4 and 3 asked, 3
// are still wanted at B, so B keeps 7 and the number ends at -7; subtracting -4 would have asked B
// for 7 and left 3.
TEST(Sale, EmptyAndNegativeLotsGiveNothingAndAreRemovedOnlyWhenReached) {
    const struct {
        const char* label;
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        std::int32_t boxesAfter;
    } cases[] = {
        {"empty lot reached", {{"A", 0}, {"B", 5}, {"C", 0}}, 3, {{"B", 2}, {"C", 0}}, "", -2},
        {"empty lot not reached", {{"A", 5}, {"B", 0}}, 5, {{"B", 0}}, "", 0},
        {"negative lot reached", {{"A", -4}, {"B", 10}}, 3, {{"B", 7}}, "", -7},
        {"negative lot not reached", {{"A", 10}, {"B", -4}}, 5, {{"A", 5}, {"B", -4}}, "", -5},
        {"negative lot alone", {{"A", -4}}, 3, {}, "Out of stock, remains : 3\n", 3},
        {"negative lot, then what covers the sale", {{"A", -5}, {"B", 10}}, 4, {{"B", 6}}, "", -6},
        {"nothing asked", {{"A", 0}, {"B", -1}}, 0, {{"A", 0}, {"B", -1}}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        expectSale(c.lots, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

// With no lots at all the message comes even for 0 or -3, requests that print nothing when lots
// exist, and it has no remaining count.
TEST(Sale, WithoutLotsSaysOutOfStockAndKeepsTheNumber) {
    for (const std::int32_t asked : {5, 0, -3}) {
        SCOPED_TRACE(asked);
        Drug_description description;
        ConsoleCapture capture;
        std::int32_t boxes = asked;
        description.sellDrug(boxes);
        EXPECT_EQ(capture.output(), "Out of stock\n");
        EXPECT_EQ(boxes, asked);
        EXPECT_TRUE(description.getLots().empty());
    }
}

TEST(Sale, SellingTheWholeStockThenAgainSaysOutOfStock) {
    Drug_description description = describedWithLots({{"A", 10}, {"B", 20}});
    ConsoleCapture capture;
    std::int32_t boxes = 30;
    description.sellDrug(boxes);
    // The first sale left 0 here, so the number has to be set again before the second.
    boxes = 1;
    description.sellDrug(boxes);
    // The capture spans both sales, so this also shows that the first, an exact fit, printed
    // nothing.
    EXPECT_EQ(capture.output(), "Out of stock\n");
    EXPECT_EQ(boxes, 1);
}

// Subtracting int32Min from 1 would overflow, but such a lot gives nothing, so B alone serves the
// sale: 1 - 5 = -4. In the last case int32Max - 1 is still wanted after A, and B ends with 1.
TEST(Sale, ArithmeticSaturatesAtThe32BitBounds) {
    const struct {
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::string output;
        std::int32_t boxesAfter;
    } cases[] = {
        {{{"A", int32Min}, {"B", 5}}, 1, {{"B", 4}}, "", -4},
        {{{"A", int32Min}, {"B", int32Min}},
         int32Max,
         {},
         "Out of stock, remains : 2147483647\n",
         int32Max},
        {{{"A", int32Max}, {"B", int32Max}}, int32Max, {{"B", int32Max}}, "", 0},
        {{{"A", 1}, {"B", int32Max}}, int32Max, {{"B", 1}}, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "asked " << c.asked);
        expectSale(c.lots, c.asked, c.lotsAfter, c.output, c.boxesAfter);
    }
}

} // namespace
