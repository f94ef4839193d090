// A counter's changes applied again to the file as another run left it: each
// kind of change against each kind of change another run saved meanwhile
// (sold out, removed, added twice, arranged, received), on values.
#include "store/merge.h"

#include "console_capture.h"
#include "store/ledger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The day of the counter's sales, and a date expired by then.
constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                              std::chrono::day{10}};
const std::string expired = "2025/01/01";

struct ShelfLot {
    std::string id;
    std::int32_t boxes = 0;
    std::string expires = "2099/01/01";
};

struct Shelf {
    std::string drug;
    std::vector<ShelfLot> lots;
};

Drug_description describe(const Shelf& shelf) {
    std::vector<Drug> lots;
    for (const auto& [id, boxes, expires] : shelf.lots) {
        lots.emplace_back(shelf.drug, id, "2024/01/01", expires, boxes);
    }
    return Drug_description(Drug_description::Fields{.name = shelf.drug, .form = "tablet"},
                            std::move(lots));
}

void fill(Catalogue& pharmacy, const std::vector<Shelf>& shelves) {
    std::vector<Drug_description> descriptions;
    for (const Shelf& shelf : shelves) {
        descriptions.push_back(describe(shelf));
    }
    pharmacy.assignLoaded("label", std::move(descriptions));
}

// "A[a1:10 a2:20] B[]": the catalogue's names and lots, in order.
std::string shape(const Catalogue& pharmacy) {
    std::string text;
    for (const Drug_description& description : pharmacy.getCatalogue()) {
        text += (text.empty() ? "" : " ") + description.getName() + "[";
        bool first = true;
        for (const Drug& lot : description.getLots()) {
            text += (first ? "" : " ") + lot.getId() + ":" + std::to_string(lot.getLotSize());
            first = false;
        }
        text += "]";
    }
    return text;
}

const std::vector<Shelf> opening{{"A", {{"a1", 10}, {"a2", 20}}}, {"B", {{"b1", 5}}}};

using Change = std::function<void(Catalogue&)>;

const Change none = [](Catalogue&) {};
Change sell(std::string drug, std::int32_t boxes) {
    return [=](Catalogue& p) { p.takeBoxes(*p.findDescription(drug), boxes, saleDay); };
}
Change addLot(std::string drug, std::string id, std::int32_t boxes) {
    return [=](Catalogue& p) {
        p.addLot(*p.findDescription(drug), Drug(drug, id, "2024/01/01", "2099/01/01", boxes));
    };
}
Change receiveFirst(std::string drug, std::string id, std::int32_t boxes) {
    return [=](Catalogue& p) {
        p.addLot(*p.findDescription(drug), Drug(drug, id, "2024/01/01", "2098/01/01", boxes),
                 LotPlace::byExpirationDate);
    };
}
// A lot expired on the counter's day, received before the lots that expire later.
Change receiveExpired(std::string drug, std::string id, std::int32_t boxes) {
    return [=](Catalogue& p) {
        p.addLot(*p.findDescription(drug), Drug(drug, id, "2024/01/01", expired, boxes),
                 LotPlace::byExpirationDate);
    };
}
Change removeLots(std::string drug, std::string id) {
    return [=](Catalogue& p) { p.removeLots(*p.findDescription(drug), id); };
}
Change removeDrug(std::string drug) {
    return [=](Catalogue& p) { p.removeDescriptions(drug); };
}
Change addDrug(std::string drug) {
    return [=](Catalogue& p) { p.insertDescription(describe({drug, {}})); };
}
Change both(Change first, Change second) {
    return [=](Catalogue& p) {
        first(p);
        second(p);
    };
}
const Change arrangeA = [](Catalogue& p) {
    std::vector<Drug_description> drugs = p.takeCatalogue().second;
    std::vector<Drug> lots = drugs.front().getLots();
    std::swap(lots.front(), lots.back());
    drugs.front() = Drug_description(Drug_description::Fields{.name = "A", .form = "tablet"}, lots);
    p.assignLoaded("label", std::move(drugs));
};

struct MergeCase {
    const char* name;
    Change counter; // at the counter, on the opening catalogue
    Change other;   // another run's, saved meanwhile
    std::string merged;
    std::vector<std::string> notices = {};
    std::vector<std::string> unmerged = {}; // lot ids
};

const MergeCase mergeCases[] = {
    {"a sale, nothing else", sell("A", 5), none, "A[a1:5 a2:20] B[b1:5]"},
    {"a sale whose lot was sold out",
     sell("A", 5),
     removeLots("A", "a1"),
     "A[a2:15] B[b1:5]",
     {"The sale of 5 boxes of \"A\" took from other lots than at the counter: \"a2\" (5 boxes)"}},
    {"a sale whose drug was removed",
     sell("A", 5),
     removeDrug("A"),
     "B[b1:5]",
     {"The sale of 5 boxes of \"A\" took none: another run removed the drug"}},
    {"a sale after its lots were arranged", sell("A", 5), arrangeA, "A[a2:20 a1:5] B[b1:5]"},
    {"a sale after a delivery came first", sell("A", 5), receiveFirst("A", "a9", 4),
     "A[a9:4 a1:5 a2:20] B[b1:5]"},
    {"a sale across two lots after a delivery came first", sell("A", 25),
     receiveFirst("A", "a9", 4), "A[a9:4 a2:5] B[b1:5]"},
    {"a sale after an expired lot came first", sell("A", 5), receiveExpired("A", "x", 4),
     "A[x:4 a1:5 a2:20] B[b1:5]"},
    {"a sale across two lots after an expired lot came first", sell("A", 25),
     receiveExpired("A", "x", 4), "A[x:4 a2:5] B[b1:5]"},
    {"a sale whose lot was sold out, the rest past an expired lot",
     sell("A", 5),
     both(removeLots("A", "a1"), receiveExpired("A", "x", 4)),
     "A[x:4 a2:15] B[b1:5]",
     {"The sale of 5 boxes of \"A\" took from other lots than at the counter: \"a2\" (5 boxes)"}},
    {"a sale whose lot was replaced by an expired one of its id",
     sell("A", 5),
     both(removeLots("A", "a1"), receiveExpired("A", "a1", 10)),
     "A[a1:10 a2:15] B[b1:5]",
     {"The sale of 5 boxes of \"A\" took from other lots than at the counter: \"a2\" (5 boxes)"}},
    {"a sale across two lots, one half sold elsewhere",
     sell("A", 15),
     sell("A", 28),
     "A[] B[b1:5]",
     {"The sale of 15 boxes of \"A\" took 2 boxes: another run sold or removed the rest"}},
    {"a lot added to a drug another run removed",
     addLot("A", "a3", 7),
     removeDrug("A"),
     "B[b1:5]",
     {"Lot \"a3\" of \"A\" was not added: another run removed the drug"},
     {"a3"}},
    {"a lot added after an arrangement", addLot("A", "a3", 7), arrangeA,
     "A[a2:20 a1:10 a3:7] B[b1:5]"},
    {"a removal by id of a lot sold out meanwhile",
     removeLots("A", "a1"),
     sell("A", 10),
     "A[a2:20] B[b1:5]",
     {"The removal of lot \"a1\" of \"A\" found none: another run removed it"}},
    {"a removal by id that takes a lot another run added",
     removeLots("A", "a1"),
     addLot("A", "a1", 3),
     "A[a2:20] B[b1:5]",
     {"The removal of lot \"a1\" of \"A\" also took 1 lot of that id that another run added"}},
    {"a removal by id that found nothing at the counter", removeLots("A", "zz"),
     addLot("A", "zz", 3), "A[a1:10 a2:20 zz:3] B[b1:5]"},
    {"a removal of a drug that another run received into",
     removeDrug("A"),
     receiveFirst("A", "a9", 4),
     "B[b1:5]",
     {"The removal of \"A\" also removed 1 lot that another run added"},
     {"a9"}},
    {"a removal of a drug another run removed",
     removeDrug("A"),
     removeDrug("A"),
     "B[b1:5]",
     {"The removal of \"A\" found none: another run removed it"}},
    {"a description another run added too",
     addDrug("C"),
     addDrug("C"),
     "A[a1:10 a2:20] B[b1:5] C[] C[]",
     {"\"C\" is added, but another run added a drug of that name too: the catalogue holds it "
      "twice"}},
    {"a description, nothing else", addDrug("C"), none, "A[a1:10 a2:20] B[b1:5] C[]"},
};

TEST(Merge, EachChangeAgainstWhatAnotherRunSaved) {
    for (const MergeCase& c : mergeCases) {
        SCOPED_TRACE(c.name);
        Catalogue counter;
        fill(counter, opening);
        counter.runChanges().keep(true);
        c.counter(counter);
        Catalogue now;
        fill(now, opening);
        c.other(now);
        now.pendingChanges().clear();
        const MergeOutcome outcome = applyRunChanges(counter.runChanges(), now);
        EXPECT_EQ(shape(now), c.merged);
        EXPECT_EQ(outcome.notices, c.notices);
        std::vector<std::string> unmerged;
        for (const Drug& lot : outcome.unmerged) {
            unmerged.push_back(lot.getId());
            EXPECT_EQ(lot.getName(), "A");
        }
        EXPECT_EQ(unmerged, c.unmerged);
        EXPECT_EQ(outcome.naming.size(), c.unmerged.empty() ? 0U : 1U);
    }
}

// The merge's entries say what was applied: the boxes and lots of the file
// merged onto, each change at the time it was made at the counter, then a
// not-merged entry where it differed.
TEST(Merge, EntriesAreThoseOfTheMergedFileAtTheCountersTime) {
    ConsoleCapture quiet;
    Catalogue counter;
    fill(counter, opening);
    counter.runChanges().keep(true);
    counter.takeBoxes(*counter.findDescription("A"), 5, saleDay);
    ASSERT_EQ(counter.runChanges().all().size(), 1U);
    Catalogue now;
    fill(now, opening);
    now.removeLots(*now.findDescription("A"), "a1");
    now.pendingChanges().clear();
    applyRunChanges(counter.runChanges(), now);
    std::vector<LedgerEntry> entries;
    now.pendingChanges().forEach([&](const LedgerEntry& entry) { entries.push_back(entry); });
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].operation, "sell");
    EXPECT_EQ(entries[0].lot, "a2");
    EXPECT_EQ(entries[0].boxes, -5);
    EXPECT_EQ(entries[0].left, 15);
    EXPECT_TRUE(entries[0].time.has_value());
    EXPECT_EQ(entries[1].operation, "not-merged");
    EXPECT_EQ(entries[1].drug, "A");
    EXPECT_EQ(entries[1].boxes, 0);
    EXPECT_FALSE(entries[1].time.has_value()); // the save's own time
}

// A lot of 0 or fewer boxes that the counter's sale removed is removed again
// where it is still there; the sale then takes its boxes as the counter did.
TEST(Merge, ASaleRemovesTheEmptyLotItRemovedAtTheCounter) {
    ConsoleCapture quiet;
    const std::vector<Shelf> withEmpty{{"A", {{"e", 0}, {"a1", 10}}}};
    Catalogue counter;
    fill(counter, withEmpty);
    counter.runChanges().keep(true);
    counter.takeBoxes(*counter.findDescription("A"), 4, saleDay);
    ASSERT_EQ(shape(counter), "A[a1:6]");
    Catalogue now;
    fill(now, withEmpty);
    now.addLot(*now.findDescription("A"), Drug("A", "a5", "2024/01/01", "2099/01/01", 5));
    const MergeOutcome outcome = applyRunChanges(counter.runChanges(), now);
    EXPECT_EQ(shape(now), "A[a1:6 a5:5]");
    EXPECT_TRUE(outcome.notices.empty());
}

// A counter's sale that passed over expired lots reached lots that are not
// the first: merged onto the file as it left it, or with another expired lot
// put in front, it takes what it took at the counter and passes over the
// expired lots again; its entries are the counter's own, nothing for the
// lots passed over.
TEST(Merge, ASalePastExpiredLotsIsReplayedAsAtTheCounter) {
    ConsoleCapture quiet;
    const std::vector<Shelf> withExpired{
        {"A", {{"x", 3, expired}, {"a1", 10}, {"z", 2, expired}, {"a2", 20}}}};
    const struct {
        const char* name;
        Change other;
        std::string merged;
    } cases[] = {
        {"nothing else", none, "A[x:3 z:2 a2:18]"},
        {"an expired lot put in front",
         [](Catalogue& p) {
             p.insertLots(0, {{.position = 0, .lot = Drug("A", "y", "2024/01/01", expired, 7)}});
         },
         "A[y:7 x:3 z:2 a2:18]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue counter;
        fill(counter, withExpired);
        counter.runChanges().keep(true);
        counter.takeBoxes(*counter.findDescription("A"), 12, saleDay);
        ASSERT_EQ(shape(counter), "A[x:3 z:2 a2:18]");
        Catalogue now;
        fill(now, withExpired);
        c.other(now);
        now.pendingChanges().clear();
        const MergeOutcome outcome = applyRunChanges(counter.runChanges(), now);
        EXPECT_EQ(shape(now), c.merged);
        EXPECT_TRUE(outcome.notices.empty());
        std::vector<std::string> entries;
        now.pendingChanges().forEach([&](const LedgerEntry& entry) {
            entries.push_back(entry.operation + " " + entry.lot.value_or("-") + " " +
                              std::to_string(entry.boxes.value_or(0)) + " " +
                              std::to_string(entry.left.value_or(-1)));
        });
        EXPECT_EQ(entries, (std::vector<std::string>{"sell a1 -10 0", "sell a2 -2 18"}));
    }
}

// The merge replays a sale on the day it was made at the counter, whatever
// the day of the save: a lot that expired on that day is still sold, one
// expired before it is still passed over, whether the sale is replayed
// whole or from the counter's lots by id.
TEST(Merge, ASaleIsReplayedOnTheCountersDay) {
    ConsoleCapture quiet;
    const std::chrono::year_month_day longAgo{std::chrono::year{2000}, std::chrono::January,
                                              std::chrono::day{1}};
    const std::vector<Shelf> shelves{
        {"A", {{"x", 3, "1999/12/31"}, {"t", 10, "2000/01/01"}, {"a1", 20, "2000/01/02"}}}};
    const struct {
        const char* name;
        Change other;
        std::string merged;
        std::vector<std::string> notices;
    } cases[] = {
        {"nothing else", none, "A[x:3 t:6 a1:20]", {}},
        {"a lot added at the end", addLot("A", "a2", 1), "A[x:3 t:6 a1:20 a2:1]", {}},
        {"its lot partly sold elsewhere",
         [&longAgo](Catalogue& p) { p.takeBoxes(*p.findDescription("A"), 8, longAgo); },
         "A[x:3 a1:18]",
         {"The sale of 4 boxes of \"A\" took from other lots than at the counter: \"a1\" (2 "
          "boxes)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue counter;
        fill(counter, shelves);
        counter.runChanges().keep(true);
        counter.takeBoxes(*counter.findDescription("A"), 4, longAgo);
        ASSERT_EQ(shape(counter), "A[x:3 t:6 a1:20]");
        Catalogue now;
        fill(now, shelves);
        c.other(now);
        now.pendingChanges().clear();
        const MergeOutcome outcome = applyRunChanges(counter.runChanges(), now);
        EXPECT_EQ(shape(now), c.merged);
        EXPECT_EQ(outcome.notices, c.notices);
    }
}

} // namespace
