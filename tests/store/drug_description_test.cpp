// The store's operations on the lots of one drug, on values: what each
// changes and what it says it changed.
#include "lot_fixtures.h"
#include "store/drug_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The ends of the box count's range, used below to show that a sale does not overflow and that a
// total needs more than 32 bits.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// The day of the sales; the lots of these tests without a date never expire.
constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                              std::chrono::day{10}};

// One lot a sale reached, as (place, id, before, taken, removed, left).
struct Taking {
    // The place the lot had before the sale. It does not shift as earlier lots are removed: in a
    // sale of 25 from A 10 and B 20, B is still lot 1 although A has gone.
    std::size_t lot;
    std::string id;
    std::int32_t before;
    std::int32_t taken;
    bool removed;
    // Not always before minus taken: a removed lot of -4 boxes gives 0 and is reported with 0
    // left, not -4.
    std::int32_t left;
    // Memberwise equality lets EXPECT_EQ compare whole vectors of takings, order included; the
    // operator below makes a mismatch readable in the failure output.
    friend bool operator==(const Taking&, const Taking&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Taking& t) {
        return out << "{lot " << t.lot << " " << t.id << ": " << t.before << " -" << t.taken
                   << (t.removed ? " removed" : " kept") << ", left " << t.left << "}";
    }
};

std::vector<Taking> takingsOf(const BoxesTaken& sale) {
    std::vector<Taking> takings;
    for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
        const LotTaking t = sale.taking(k);
        takings.push_back({t.lot, std::string(t.id), t.before, t.taken, t.removed, t.left()});
    }
    return takings;
}

TEST(TakeBoxes, TakesFromTheLotsFrontToBackAndTellsWhatWasTaken) {
    const struct {
        const char* label;
        Pairs lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::vector<Taking> takings;
        std::int32_t remaining;
        std::int32_t shortfall;
    } cases[] = {
        {"part of the first lot",
         {{"A", 10}, {"B", 20}},
         5,
         {{"A", 5}, {"B", 20}},
         {{0, "A", 10, 5, false, 5}},
         -5,
         0},
        {"the first lot exactly",
         {{"A", 10}, {"B", 20}},
         10,
         {{"B", 20}},
         {{0, "A", 10, 10, true, 0}},
         0,
         0},
        {"into the second lot",
         {{"A", 10}, {"B", 20}},
         25,
         {{"B", 5}},
         {{0, "A", 10, 10, true, 0}, {1, "B", 20, 15, false, 5}},
         -5,
         0},
        {"every box",
         {{"A", 10}, {"B", 20}},
         30,
         {},
         {{0, "A", 10, 10, true, 0}, {1, "B", 20, 20, true, 0}},
         0,
         0},
        {"more than there is",
         {{"A", 10}, {"B", 20}},
         40,
         {},
         {{0, "A", 10, 10, true, 0}, {1, "B", 20, 20, true, 0}},
         10,
         10},
        {"nothing asked", {{"A", 10}, {"B", 20}}, 0, {{"A", 10}, {"B", 20}}, {}, 0, 0},
        {"a negative number asked", {{"A", 10}}, -3, {{"A", 10}}, {}, -3, 0},
        {"no lots", {}, 5, {}, {}, 5, 5},
        {"an empty lot reached",
         {{"A", 0}, {"B", 5}, {"C", 0}},
         3,
         {{"B", 2}, {"C", 0}},
         {{0, "A", 0, 0, true, 0}, {1, "B", 5, 3, false, 2}},
         -2,
         0},
        // A lot of fewer than 0 boxes gives nothing and goes: what is still to
        // take stays as it was, and the lots after it lose no box unsold.
        {"a negative lot reached",
         {{"A", -4}, {"B", 10}},
         3,
         {{"B", 7}},
         {{0, "A", -4, 0, true, 0}, {1, "B", 10, 3, false, 7}},
         -7,
         0},
        {"lots of -5 then 10, a sale of 4",
         {{"A", -5}, {"B", 10}},
         4,
         {{"B", 6}},
         {{0, "A", -5, 0, true, 0}, {1, "B", 10, 4, false, 6}},
         -6,
         0},
        {"negative and empty lots between",
         {{"A", 2}, {"B", -5}, {"C", 0}, {"D", 3}},
         4,
         {{"D", 1}},
         {{0, "A", 2, 2, true, 0},
          {1, "B", -5, 0, true, 0},
          {2, "C", 0, 0, true, 0},
          {3, "D", 3, 2, false, 1}},
         -1,
         0},
        {"only negative and empty lots",
         {{"A", -5}, {"B", 0}},
         2,
         {},
         {{0, "A", -5, 0, true, 0}, {1, "B", 0, 0, true, 0}},
         2,
         2},
        {"a negative lot not reached",
         {{"A", 10}, {"B", -4}},
         5,
         {{"A", 5}, {"B", -4}},
         {{0, "A", 10, 5, false, 5}},
         -5,
         0},
        {"the lowest count gives nothing",
         {{"A", int32Min}, {"B", 5}},
         1,
         {{"B", 4}},
         {{0, "A", int32Min, 0, true, 0}, {1, "B", 5, 1, false, 4}},
         -4,
         0},
        {"saturated at the highest count",
         {{"A", int32Max}, {"B", int32Max}},
         int32Max,
         {{"B", int32Max}},
         {{0, "A", int32Max, int32Max, true, 0}},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description = describedWithLots(c.lots);
        const BoxesTaken sale = description.takeBoxes(c.asked, saleDay);
        EXPECT_EQ(lotsOf(description.getLots()), c.lotsAfter);
        EXPECT_EQ(takingsOf(sale), c.takings);
        EXPECT_EQ(sale.remaining, c.remaining);
        EXPECT_EQ(sale.shortfall(), c.shortfall);
    }
}

// A lot that has expired before the sale's day and holds boxes is passed
// over: it keeps its boxes and its place, the sale goes on to the next lot,
// and what it asked counts only what it could take. Any other lot the sale
// reaches gives as ever: one of 0 or fewer boxes is removed, expired or not;
// one whose date cannot be read, or that expires that day, is sold.
TEST(TakeBoxes, PassesOverTheExpiredLotsThatHoldBoxes) {
    using Dated = std::vector<std::tuple<std::string, std::string, std::int32_t>>;
    const struct {
        const char* label;
        Dated lots;
        std::int32_t asked;
        Pairs lotsAfter;
        std::vector<Taking> takings;
        std::vector<std::size_t> passedOver;
        std::int32_t remaining;
    } cases[] = {
        {"an expired lot in front",
         {{"X", "2025/03/09", 5}, {"A", "2025/03/10", 10}},
         4,
         {{"X", 5}, {"A", 6}},
         {{1, "A", 10, 4, false, 6}},
         {0},
         -6},
        {"an expired lot between, the sale goes on past it",
         {{"A", "2026/01/01", 3}, {"X", "2020/01/01", 5}, {"B", "2026/01/01", 10}},
         6,
         {{"X", 5}, {"B", 7}},
         {{0, "A", 3, 3, true, 0}, {2, "B", 10, 3, false, 7}},
         {1},
         -7},
        {"every lot expired: a shortfall of all that was asked",
         {{"X", "1999/12/31", 2}, {"Y", "2025/03/09", 1}},
         3,
         {{"X", 2}, {"Y", 1}},
         {},
         {0, 1},
         3},
        {"expired lots of 0 or fewer boxes are removed",
         {{"E", "2020/01/01", 0}, {"N", "2025/03/09", -2}, {"A", "2026/01/01", 5}},
         2,
         {{"A", 3}},
         {{0, "E", 0, 0, true, 0}, {1, "N", -2, 0, true, 0}, {2, "A", 5, 2, false, 3}},
         {},
         -3},
        {"dates that cannot be read are sold",
         {{"U1", "2025/3/1", 1},
          {"U2", "", 1},
          {"U3", "2025/02/30", 1},
          {"U4", "1999-01-01", 1},
          {"U5", "soon", 1}},
         4,
         {{"U5", 1}},
         {{0, "U1", 1, 1, true, 0},
          {1, "U2", 1, 1, true, 0},
          {2, "U3", 1, 1, true, 0},
          {3, "U4", 1, 1, true, 0}},
         {},
         0},
        {"a lot expiring that day is sold",
         {{"T", "2025/03/10", 2}},
         2,
         {},
         {{0, "T", 2, 2, true, 0}},
         {},
         0},
        {"an expired lot after the sale is served is not reached",
         {{"A", "2026/01/01", 5}, {"X", "2020/01/01", 5}},
         5,
         {{"X", 5}},
         {{0, "A", 5, 5, true, 0}},
         {},
         0},
        {"a shortfall reaches the expired lots at the end",
         {{"A", "2026/01/01", 2}, {"X", "2020/01/01", 5}},
         4,
         {{"X", 5}},
         {{0, "A", 2, 2, true, 0}},
         {1},
         2},
        {"lots passed over, removed, partly taken and not reached",
         {{"X1", "2025/01/01", 2},
          {"A", "2026/01/01", 3},
          {"X2", "2024/12/31", 4},
          {"E", "2026/01/01", 0},
          {"B", "2025/03/10", 6},
          {"X3", "2025/01/01", 1},
          {"C", "2026/01/01", 5}},
         8,
         {{"X1", 2}, {"X2", 4}, {"B", 1}, {"X3", 1}, {"C", 5}},
         {{1, "A", 3, 3, true, 0}, {3, "E", 0, 0, true, 0}, {4, "B", 6, 5, false, 1}},
         {0, 2},
         -1},
        {"nothing asked reaches no lot", {{"X", "2020/01/01", 5}}, 0, {{"X", 5}}, {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description;
        for (const auto& [id, expires, boxes] : c.lots) {
            description.addDrugLot(makeLot(id, boxes, expires));
        }
        const BoxesTaken sale = description.takeBoxes(c.asked, saleDay);
        EXPECT_EQ(lotsOf(description.getLots()), c.lotsAfter);
        EXPECT_EQ(takingsOf(sale), c.takings);
        EXPECT_EQ(sale.passedOver, c.passedOver);
        EXPECT_EQ(sale.remaining, c.remaining);
    }
}

// A list long enough to be read in pieces on several threads first: a sale
// from it comes out as one that walks lot after lot (the reference below),
// for requests that end inside a piece, at a piece's last lot, past every
// lot, with empty and negative lots on the way, and with expired lots
// nowhere, everywhere, or only far down the list.
TEST(TakeBoxes, ALongListSellsAsALotAfterLotWalk) {
    constexpr std::size_t count = 300000;
    std::vector<std::int32_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
        sizes.push_back(i % 5 == 0 ? 0 : i % 7 == 0 ? -3 : static_cast<std::int32_t>(1 + i % 3));
    }
    const struct {
        const char* label;
        bool (*expires)(std::size_t lot); // before the sale's day
    } patterns[] = {
        {"none expired", [](std::size_t) { return false; }},
        {"every third expired", [](std::size_t i) { return i % 3 == 0; }},
        {"expired far down only", [](std::size_t i) { return i > count * 40 / 64 && i % 2 == 0; }},
    };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern.label);
        const auto passed = [&](std::size_t i) { return sizes[i] > 0 && pattern.expires(i); };
        // The boxes that the first `lots` lots hold for sale.
        const auto boxesBefore = [&](std::size_t lots) {
            std::int64_t sum = 0;
            for (std::size_t i = 0; i < lots; ++i) {
                sum += passed(i) ? 0 : std::max(sizes[i], 0);
            }
            return static_cast<std::int32_t>(sum);
        };
        const std::int32_t total = boxesBefore(count);
        const std::int32_t requests[] = {1,
                                         boxesBefore(count / 64),
                                         boxesBefore(count / 64) + 1,
                                         boxesBefore(count * 17 / 64) - 1,
                                         boxesBefore(count / 2) + 2,
                                         boxesBefore(count * 63 / 64),
                                         total - 1,
                                         total,
                                         total + 5,
                                         std::numeric_limits<std::int32_t>::max()};
        for (const std::int32_t request : requests) {
            SCOPED_TRACE(request);
            std::int32_t remaining = request;
            std::size_t walked = 0;
            std::size_t reached = 0;
            std::int32_t lastLeft = 0;
            std::vector<std::size_t> passedOver;
            for (; remaining > 0 && walked < count; ++walked) {
                if (passed(walked)) {
                    passedOver.push_back(walked);
                    continue;
                }
                const std::int32_t taken = std::min(remaining, std::max(sizes[walked], 0));
                remaining -= taken;
                lastLeft = sizes[walked] - taken;
                ++reached;
            }
            const bool lastKept = lastLeft > 0;
            // The lots left, by their places before the sale.
            std::vector<std::size_t> left = passedOver;
            if (lastKept) {
                left.push_back(walked - 1);
            }
            for (std::size_t i = walked; i < count; ++i) {
                left.push_back(i);
            }
            std::vector<Drug> lots;
            for (std::size_t i = 0; i < count; ++i) {
                lots.push_back(makeLot(std::to_string(i), sizes[i],
                                       pattern.expires(i) ? "2025/03/09" : "2025/03/10"));
            }
            Drug_description description(Drug_description::Fields{}, std::move(lots));
            const BoxesTaken sale = description.takeBoxes(request, saleDay);
            EXPECT_EQ(sale.reachedCount(), reached);
            EXPECT_EQ(sale.passedOver, passedOver);
            EXPECT_EQ(sale.remaining, lastKept ? -lastLeft : remaining);
            std::vector<std::size_t> places;
            for (const Drug& lot : description.getLots()) {
                places.push_back(std::stoul(lot.getId()));
            }
            EXPECT_EQ(places, left);
            if (lastKept) {
                EXPECT_EQ(description.getLots()[passedOver.size()].getLotSize(), lastLeft);
                EXPECT_EQ(sale.taking(reached - 1).lot, walked - 1);
            }
        }
    }
}

// Negative lots count in full here, unlike in a sale, where they give nothing: 10 - 4 + 0 = 6. The
// last two sums pass the 32-bit limits at either end, so adding in 32 bits would overflow.
TEST(BoxCount, SumsEveryLotIn64Bits) {
    EXPECT_EQ(Drug_description().boxCount(), 0);
    EXPECT_EQ(describedWithLots({{"A", 10}, {"B", -4}, {"C", 0}}).boxCount(), 6);
    EXPECT_EQ(describedWithLots({{"A", int32Max}, {"B", int32Max}}).boxCount(),
              2 * std::int64_t{int32Max});
    EXPECT_EQ(describedWithLots({{"A", int32Min}, {"B", -1}}).boxCount(),
              std::int64_t{int32Min} - 1);
}

// By date, the new lot goes before the first lot that expires strictly later, so lots with equal
// dates keep the order in which they were added. A 2025/01/01 lot added to two of that date and
// one of 2026/01/01 lands at index 2.
TEST(AddLot, GoesAtTheEndOrBeforeTheFirstLaterExpirationDate) {
    using Dated = std::vector<std::pair<std::string, std::string>>; // id, expiration
    const struct {
        const char* label;
        Dated lots;
        std::string expires;
        LotPlace place;
        // The index addLot should return, which is also where "new" stands in ids.
        std::size_t at;
        std::vector<std::string> ids;
    } cases[] = {
        {"no lots, by date", {}, "2025/01/01", LotPlace::byExpirationDate, 0, {"new"}},
        {"at the end, whatever the date",
         {{"A", "2026/01/01"}, {"B", "2027/01/01"}},
         "2025/01/01",
         LotPlace::atEnd,
         2,
         {"A", "B", "new"}},
        {"by date, between",
         {{"A", "2025/01/01"}, {"B", "2027/01/01"}},
         "2026/01/01",
         LotPlace::byExpirationDate,
         1,
         {"A", "new", "B"}},
        {"by date, after the equal dates",
         {{"A", "2025/01/01"}, {"B", "2025/01/01"}, {"C", "2026/01/01"}},
         "2025/01/01",
         LotPlace::byExpirationDate,
         2,
         {"A", "B", "new", "C"}},
        {"by date, first",
         {{"A", "2025/01/01"}},
         "2024/12/31",
         LotPlace::byExpirationDate,
         0,
         {"new", "A"}},
        {"by date, last",
         {{"A", "2025/01/01"}},
         "2025/01/02",
         LotPlace::byExpirationDate,
         1,
         {"A", "new"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description;
        for (const auto& [id, expires] : c.lots) {
            // Each row lists its lots in date order already, so this call builds the same list
            // whether it places them at the end or by date.
            description.addLot(makeLot(id, 1, expires));
        }
        EXPECT_EQ(description.addLot(makeLot("new", 1, c.expires), c.place), c.at);
        std::vector<std::string> ids;
        std::ranges::transform(description.getLots(), std::back_inserter(ids), &Drug::getId);
        EXPECT_EQ(ids, c.ids);
    }
}

// Ids match character for character, with no folding of case and no trimming of blanks. The
// side-by-side duplicates matter because a loop that steps on after erasing would skip the second
// of them.
TEST(LotRemoval, RemovesEveryLotOfExactlyThatId) {
    const Pairs mixedCase = {{"Lot1", 1}, {"lot1", 2}, {"Lot1 ", 3}, {"LOT1", 4}};
    const struct {
        const char* label;
        Pairs lots;
        std::string id;
        Pairs lotsAfter;
    } cases[] = {
        {"duplicates, side by side too",
         {{"X", 1}, {"Y", 2}, {"X", 3}, {"X", 4}, {"Z", 5}, {"X", 6}},
         "X",
         {{"Y", 2}, {"Z", 5}}},
        {"case and trailing blank differ",
         mixedCase,
         "Lot1",
         {{"lot1", 2}, {"Lot1 ", 3}, {"LOT1", 4}}},
        {"only the id with the blank", mixedCase, "Lot1 ", {{"Lot1", 1}, {"lot1", 2}, {"LOT1", 4}}},
        {"unknown id", {{"A", 1}, {"B", 2}}, "C", {{"A", 1}, {"B", 2}}},
        {"empty id", {{"", 1}, {"A", 2}}, "", {{"A", 2}}},
        {"the only lot", {{"A", 1}}, "A", {}},
        {"no lots", {}, "A", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description description = describedWithLots(c.lots);
        // Taken before the removal, since it serves both to work out which lots should go and to
        // rebuild the same lots for the second call.
        const Pairs before = lotsOf(description.getLots());
        Pairs removedExpected;
        // copy_if keeps the order, so removeLots must hand back the removed lots as they stood in
        // the list: for X, those of 1, 3, 4 and 6 boxes.
        std::ranges::copy_if(before, std::back_inserter(removedExpected),
                             [&](const auto& lot) { return lot.first == c.id; });
        EXPECT_EQ(lotsOf(description.removeLots(c.id)), removedExpected);
        EXPECT_EQ(lotsOf(description.getLots()), c.lotsAfter);
        // The menu's member, on a copy of what was there: the same lots go.
        Drug_description again = describedWithLots(before);
        again.removeDrugLot(c.id);
        EXPECT_EQ(lotsOf(again.getLots()), c.lotsAfter);
    }
}

// Adding a lot stores a copy of it. Setting the caller's lot to 7 leaves the stored 5 alone, and
// the 8 set after the last call never reaches the list.
TEST(LotAddition, KeepsDuplicateIdsAndPutsTheNewLotLast) {
    Drug_description description;
    Drug lot = makeLot("A", 5);
    description.addDrugLot(lot);
    description.addDrugLot(makeLot("B", 6));
    lot.setLotSize(7);
    description.addDrugLot(lot);
    lot.setLotSize(8);
    EXPECT_EQ(lotsOf(description.getLots()), (Pairs{{"A", 5}, {"B", 6}, {"A", 7}}));
}

// Changing a lot in the returned vector and adding another to it must both leave the description's
// own lots as they were.
TEST(Stock, IsACopyOfTheLots) {
    EXPECT_TRUE(Drug_description().getStock().empty());

    Drug_description description = describedWithLots({{"A", 10}, {"B", 20}});
    std::vector<Drug> stock = description.getStock();
    EXPECT_EQ(lotsOf(stock), lotsOf(description.getLots()));
    stock.front().incrementLotSize(1);
    stock.push_back(makeLot("C", 1));
    EXPECT_EQ(lotsOf(description.getLots()), (Pairs{{"A", 10}, {"B", 20}}));
}

TEST(DescriptionCopy, ACopyKeepsItsOwnLots) {
    const Pairs lots = {{"A", 10}, {"B", 20}};
    Drug_description source = describedWithLots(lots);
    Drug_description copied(source);
    Drug_description assigned;
    assigned = source;

    copied.takeBoxes(15, saleDay);
    assigned.removeLots("B");
    EXPECT_EQ(lotsOf(source.getLots()), lots);

    source.takeBoxes(30, saleDay);
    EXPECT_EQ(lotsOf(copied.getLots()), (Pairs{{"B", 15}}));
    EXPECT_EQ(lotsOf(assigned.getLots()), (Pairs{{"A", 10}}));
}

} // namespace
