// The order of a drug's lots for its sales: first expired, first out.
#include "store/drug_description.h"
#include "store/lot_order.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// One lot of a test case, cut down to what the tests vary. Boxes left out of the braces are 1, so
// a row gives them only where they matter.
struct LotValues {
    std::string id;
    std::string expiration;
    std::int32_t boxes = 1;
};

// Keeps the lots in the order given, so a lot's position in a row is the index that the expected
// orders and slips refer to. The lots share one name and differ only in id, date and boxes.
std::vector<Drug> lotsOf(const std::vector<LotValues>& values) {
    std::vector<Drug> lots;
    for (const LotValues& wanted : values) {
        Drug lot;
        lot.setName("Aspirin");
        lot.setId(wanted.id);
        lot.setExpirationDate(wanted.expiration);
        lot.setLotSize(wanted.boxes);
        lots.push_back(lot);
    }
    return lots;
}

std::vector<std::string> idsOf(const std::vector<Drug>& lots) {
    std::vector<std::string> ids;
    for (const Drug& lot : lots) {
        ids.push_back(lot.getId());
    }
    return ids;
}

// An expected order lists positions in the input, not ranks. In "unreadable last, in their order"
// D (3) and B (1) come first by date, then A, C and E (0, 2, 4) as they stood: "2025/5/5" lacks
// its zeros and 2023 had no 29 February.
TEST(ExpirationOrder, ReadableDatesAscendingStableThenTheUnreadableInTheirOrder) {
    const struct {
        const char* label;
        std::vector<LotValues> lots;
        std::vector<std::size_t> order;
    } cases[] = {
        {"none", {}, {}},
        {"one", {{"A", "2025/01/01"}}, {0}},
        {"one unreadable", {{"A", "soon"}}, {0}},
        {"already in order",
         {{"A", "2025/01/01"}, {"B", "2025/01/02"}, {"C", "2026/01/01"}},
         {0, 1, 2}},
        {"reversed", {{"A", "2026/01/01"}, {"B", "2025/06/30"}, {"C", "2025/01/01"}}, {2, 1, 0}},
        {"equal dates keep their order",
         {{"A", "2025/05/05"}, {"B", "2024/01/01"}, {"C", "2025/05/05"}, {"D", "2025/05/05"}},
         {1, 0, 2, 3}},
        {"unreadable last, in their order",
         {{"A", ""},
          {"B", "2025/05/05"},
          {"C", "2025/5/5"},
          {"D", "2024/01/01"},
          {"E", "2023/02/29"}},
         {3, 1, 0, 2, 4}},
        {"only unreadable", {{"A", "x"}, {"B", ""}, {"C", "9999/99/99"}}, {0, 1, 2}},
        // Boxes play no part: a lot of none is placed by its date too.
        {"boxes do not count",
         {{"A", "2025/02/01", 5}, {"B", "2025/01/01", 0}, {"C", "2024/12/31", -3}},
         {2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(expirationOrder(lotsOf(c.lots)), c.order);
    }
}

TEST(ArrangeLots, PutsTheLotsInThatOrderAndChangesNothingElse) {
    Drug_description description;
    // Kept apart from the description as the reference for comparing whole lots after the move,
    // not just their ids.
    const std::vector<Drug> lots =
        lotsOf({{"A", "2026/01/01", 3}, {"B", "never"}, {"C", "2025/01/01", -2}});
    for (const Drug& lot : lots) {
        description.addDrugLot(lot);
    }
    // The result gives the positions before the call: C stood at 2, A at 0, and B, whose "never"
    // is no date, at 1.
    EXPECT_EQ(description.arrangeLots(), (std::vector<std::size_t>{2, 0, 1}));
    EXPECT_EQ(description.getLots(), (std::vector<Drug>{lots[2], lots[0], lots[1]}));
    // The lots are now in order, so a second call returns each position unchanged; {2, 0, 1} again
    // would mean that the first call had not stored its order.
    EXPECT_EQ(description.arrangeLots(), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(idsOf(description.getLots()), (std::vector<std::string>{"C", "A", "B"}));
}

// In a slip, `sooner` is the first lot with an earlier-expiring one behind it, and `earlier` is
// the earliest of those behind. With B in June, C in March, and D and E both on 1 February, the
// slip is {1, 3}: D wins the tie by coming first. Lots left out still count in the positions,
// hence {0, 3} in the last row.
TEST(SaleOrderSlip, NamesTheFirstLotSoldBeforeOneThatExpiresEarlier) {
    const struct {
        const char* label;
        std::vector<LotValues> lots;
        std::optional<std::pair<std::size_t, std::size_t>> slip; // sooner, earlier
    } cases[] = {
        {"none", {}, std::nullopt},
        {"one", {{"A", "2025/01/01"}}, std::nullopt},
        {"in order", {{"A", "2025/01/01"}, {"B", "2025/01/01"}, {"C", "2025/03/01"}}, std::nullopt},
        {"two swapped", {{"A", "2025/03/01"}, {"B", "2025/01/01"}}, std::pair{0, 1}},
        {"the earliest after the first slip",
         {{"A", "2024/01/01"},
          {"B", "2025/06/01"},
          {"C", "2025/03/01"},
          {"D", "2025/02/01"},
          {"E", "2025/02/01"}},
         std::pair{1, 3}},
        {"a later slip only",
         {{"A", "2024/01/01"}, {"B", "2025/01/01"}, {"C", "2026/02/01"}, {"D", "2026/01/01"}},
         std::pair{2, 3}},
        // Left out: lots without boxes, and dates that cannot be read.
        {"an empty lot expiring earlier",
         {{"A", "2025/03/01"}, {"B", "2025/01/01", 0}},
         std::nullopt},
        {"a negative lot expiring earlier",
         {{"A", "2025/03/01"}, {"B", "2025/01/01", -4}},
         std::nullopt},
        {"an empty lot sold first", {{"A", "2025/03/01", 0}, {"B", "2025/01/01"}}, std::nullopt},
        {"unreadable dates",
         {{"A", "later"}, {"B", "2025/03/01"}, {"C", "2025/02/30"}, {"D", "2025/04/01"}},
         std::nullopt},
        {"past what is left out",
         {{"A", "2025/05/01"}, {"B", "2025/01/01", 0}, {"C", "bad"}, {"D", "2025/04/01"}},
         std::pair{0, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<SaleOrderSlip> slip = saleOrderSlip(lotsOf(c.lots));
        // An assertion that ends the test, because the comparison below dereferences the expected
        // slip, which must not be empty there.
        ASSERT_EQ(slip.has_value(), c.slip.has_value());
        if (slip) {
            EXPECT_EQ(std::pair(slip->sooner, slip->earlier), *c.slip);
        }
    }
}

} // namespace
