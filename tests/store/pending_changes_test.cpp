// The changes waiting for the save: each kind recorded, and memory that runs
// out as one is recorded, which leaves the changes before it as they were.
#include "store/ledger_file.h"
#include "store/pending_changes.h"

#include "failing_allocation.h"
#include "lot_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The day of the sales.
constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                              std::chrono::day{10}};

std::vector<LedgerEntry> entriesOf(const PendingChanges& changes) {
    std::vector<LedgerEntry> entries;
    changes.forEach([&entries](const LedgerEntry& entry) { entries.push_back(entry); });
    return entries;
}

// For k = 1, 2, ... the k-th allocation of recording one change fails: the
// changes are those before it, or those before it and it, every entry
// reachable, the count right.
TEST(PendingChanges, MemoryRunningOutAsAChangeIsRecordedLeavesTheOthersAsTheyWere) {
    Drug_description sold = describedWithLots({{"A", 2}, {"B", 3}});
    const BoxesTaken sale = sold.takeBoxes(4, saleDay);
    const struct {
        const char* what;
        std::function<void(PendingChanges&)> record;
    } cases[] = {
        {"an entry of its own",
         [](PendingChanges& changes) { changes.recordAddDrug("Aspirin", "from a CSV line"); }},
        {"lots removed",
         [](PendingChanges& changes) {
             changes.recordRemovedLots("Ibuprofen", {makeLot("L1", 1), makeLot("L2", 2)});
         }},
        {"lots removed with a reason",
         [](PendingChanges& changes) {
             changes.recordRemovedLots("Ibuprofen", {makeLot("L1", 1)}, "recall: batch 7");
         }},
        {"a sale", [&sale](PendingChanges& changes) { changes.recordSale("Paracetamol", sale); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PendingChanges alone;
        alone.recordAddDrug("Before");
        const std::vector<LedgerEntry> before = entriesOf(alone);
        c.record(alone);
        const std::vector<LedgerEntry> after = entriesOf(alone);
        for (std::size_t k = 1;; ++k) {
            SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
            PendingChanges changes;
            changes.recordAddDrug("Before");
            failing_allocation::failAt(k);
            bool thrown = false;
            try {
                c.record(changes);
            } catch (const std::bad_alloc&) {
                thrown = true;
            }
            const bool failedOne = failing_allocation::made() >= k;
            failing_allocation::failAt(0);
            const std::vector<LedgerEntry> entries = entriesOf(changes);
            EXPECT_EQ(changes.size(), entries.size());
            EXPECT_EQ(entries, thrown ? before : after);
            if (!failedOne) {
                break;
            }
        }
    }
}

} // namespace

namespace {

// Each change carries the time it was made, where one is given, whatever its
// kind; appended changes keep theirs; without one, the save's time is used.
TEST(PendingChanges, ChangesKeepTheTimeTheyWereMadeAt) {
    Drug_description sold = describedWithLots({{"A", 2}, {"B", 3}});
    const BoxesTaken sale = sold.takeBoxes(4, saleDay);
    PendingChanges earlier;
    earlier.stampAs(1'000'000'000);
    earlier.recordSale("Paracetamol", sale);
    earlier.recordRemovedLots("Ibuprofen", {makeLot("L1", 1)});
    PendingChanges later;
    later.recordAddDrug("Aspirin");
    later.stampAs(2'000'000'000);
    later.recordAddDrug("Codeine");
    earlier.appendFrom(std::move(later));
    EXPECT_TRUE(later.empty());
    std::vector<std::string> seen;
    for (const LedgerEntry& entry : entriesOf(earlier)) {
        seen.push_back(entry.operation + " " + entry.time.value_or("at the save"));
    }
    const std::string first = ledgerTime(1'000'000'000);
    EXPECT_EQ(seen, (std::vector<std::string>{"sell " + first, "sell " + first,
                                              "remove-lot " + first, "add-drug at the save",
                                              "add-drug " + ledgerTime(2'000'000'000)}));
    EXPECT_EQ(earlier.size(), 5U);
}

} // namespace

namespace {

// A lot of 0 or fewer boxes that a sale reaches gives nothing and goes: it is
// recorded as the removal it is, with its boxes, not as a sale of them.
TEST(PendingChanges, ALotOfNoBoxesASaleRemovesIsRecordedAsRemoved) {
    Drug_description sold = describedWithLots({{"minus", -5}, {"none", 0}, {"ten", 10}});
    PendingChanges changes;
    changes.recordSale("Aspirin", sold.takeBoxes(4, saleDay));
    std::vector<std::string> seen;
    for (const LedgerEntry& entry : entriesOf(changes)) {
        seen.push_back(entry.operation + " " + entry.lot.value_or("-") + " " +
                       std::to_string(entry.boxes.value_or(0)) + " " +
                       std::to_string(entry.left.value_or(-1)));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"remove-lot minus 5 0", "remove-lot none 0 0",
                                              "sell ten -4 6"}));
    EXPECT_EQ(changes.before({1, 1, 6}), (CatalogueTotals{1, 3, 5})); // -5 + 0 + 10
}

} // namespace

namespace {

// A sale passes over the expired lots that hold boxes: they give no entry,
// as nothing was taken from them; the lots it removed and took from give
// theirs as ever, and its shortfall counts only the boxes it could take.
TEST(PendingChanges, ASaleRecordsNothingOfTheExpiredLotsItPassedOver) {
    using Dated = std::vector<std::tuple<std::string, std::string, std::int32_t>>;
    const struct {
        const char* label;
        Dated lots;
        std::int32_t asked;
        std::vector<std::string> entries; // operation lot boxes left detail
    } cases[] = {
        {"expired, empty, unreadable, negative, today's, later",
         {{"old", "2025/01/01", 3},
          {"gone", "2024/01/01", 0},
          {"bad", "2025/13/01", 2},
          {"older", "2020/02/02", -1},
          {"today", "2025/03/10", 5},
          {"late", "2030/01/01", 9}},
         5,
         {"remove-lot gone 0 0 -", "sell bad -2 0 emptied", "remove-lot older 1 0 -",
          "sell today -3 2 -"}},
        {"every lot expired",
         {{"old", "2025/01/01", 3}, {"older", "2024/01/01", 11}},
         5,
         {"sell - 0 -1 short 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Drug_description sold;
        std::int64_t boxesBefore = 0;
        for (const auto& [id, expires, boxes] : c.lots) {
            sold.addDrugLot(makeLot(id, boxes, expires));
            boxesBefore += boxes;
        }
        PendingChanges changes;
        changes.recordSale("Aspirin", sold.takeBoxes(c.asked, saleDay));
        std::vector<std::string> seen;
        for (const LedgerEntry& entry : entriesOf(changes)) {
            seen.push_back(entry.operation + " " + entry.lot.value_or("-") + " " +
                           std::to_string(entry.boxes.value_or(0)) + " " +
                           std::to_string(entry.left.value_or(-1)) + " " +
                           entry.detail.value_or("-"));
        }
        EXPECT_EQ(seen, c.entries);
        EXPECT_EQ(changes.size(), c.entries.size());
        // The totals before the sale, from those after it.
        const CatalogueTotals after{1, static_cast<std::int64_t>(sold.getLots().size()),
                                    sold.boxCount()};
        EXPECT_EQ(changes.before(after),
                  (CatalogueTotals{1, static_cast<std::int64_t>(c.lots.size()), boxesBefore}));
    }
}

} // namespace

namespace {

// The reason a removal gives goes on the entry of every lot it removed, and
// stays with them when the changes are appended to another run's; a removal
// without one has no detail. Its bytes count toward the room the lines take.
TEST(PendingChanges, RemovedLotsCarryTheirDetailOnEveryEntry) {
    PendingChanges changes;
    changes.recordRemovedLots("Ibuprofen", {makeLot("L1", 1), makeLot("L1", 4)}, "recall: batch 7");
    changes.recordRemovedLots("Aspirin", {makeLot("A", 2)});
    EXPECT_EQ(changes.textBytes(), 2 * (9 + 2 + 15) + 7 + 1U);
    PendingChanges into;
    into.appendFrom(std::move(changes));
    std::vector<std::string> seen;
    for (const LedgerEntry& entry : entriesOf(into)) {
        seen.push_back(entry.operation + " " + entry.drug.value_or("-") + " " +
                       entry.lot.value_or("-") + " " + std::to_string(entry.boxes.value_or(0)) +
                       " " + entry.detail.value_or("(none)"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"remove-lot Ibuprofen L1 -1 recall: batch 7",
                                              "remove-lot Ibuprofen L1 -4 recall: batch 7",
                                              "remove-lot Aspirin A -2 (none)"}));
    EXPECT_EQ(into.before({1, 0, 0}), (CatalogueTotals{1, 3, 7}));
}

} // namespace
