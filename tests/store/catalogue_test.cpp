// The store's operations on the catalogue, on values: where a new
// description goes, which one a name finds, what a removal takes, and the
// catalogue left to the process's exit. The store prints nothing.
#include "store/catalogue.h"
#include "store/codec.h"
#include "store/ledger.h"

#include "console_capture.h"
#include "file_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace std::string_literals;

namespace {

// The day of the sales: before any lot of these tests expires.
constexpr std::chrono::year_month_day saleDay{std::chrono::year{2025}, std::chrono::March,
                                              std::chrono::day{10}};

// A description with a name, a form (used as a marker), and lots of one box.
layout::Description storedDescription(const std::string& name, const std::string& form,
                                      const std::vector<std::string>& lotIds = {}) {
    layout::Description description;
    description.name = name;
    description.form = form;
    description.autorisationNumber = 1;
    for (const std::string& id : lotIds) {
        description.lots.push_back(layout::lotOf(description, id, "m", "2030/01/01", 1));
    }
    return description;
}

std::string storedCatalogue(const std::vector<layout::Description>& descriptions) {
    return layout::encode(layout::Catalogue{"label", descriptions});
}

void load(Catalogue& pharmacy, const std::string& bytes) {
    ASSERT_EQ(readCatalogue(pharmacy, bytes), bytes.size());
}

// A description as the codec makes it: the store sets no name but by entry or load.
Drug_description described(const std::string& name, const std::string& form) {
    Catalogue read;
    load(read, storedCatalogue({storedDescription(name, form)}));
    return read.getCatalogue().front();
}

// "name/form" of every description, in catalogue order.
std::vector<std::string> namesAndForms(const Catalogue& pharmacy) {
    std::vector<std::string> result;
    for (const Drug_description& description : pharmacy.getCatalogue()) {
        result.push_back(description.getName() + "/" + description.getForm());
    }
    return result;
}

class CatalogueTest : public ::testing::Test {
protected:
    // The store prints nothing: what it has to say it returns.
    void TearDown() override { EXPECT_EQ(console.output(), ""); }
    ConsoleCapture console;
};

TEST_F(CatalogueTest, InsertionGoesAfterEveryNameLessOrEqual) {
    using Names = std::vector<std::pair<std::string, std::string>>; // name, form
    const struct {
        const char* what;
        Names loaded;
        Names added;
        std::vector<std::string> catalogue;
    } cases[] = {
        {"empty catalogue", {}, {{"B", "new"}}, {"B/new"}},
        {"equal names: after the existing ones",
         {{"A", "1"}, {"B", "1"}, {"B", "2"}, {"C", "1"}},
         {{"B", "new"}},
         {"A/1", "B/1", "B/2", "B/new", "C/1"}},
        {"before every name", {{"B", "1"}, {"C", "1"}}, {{"A", "new"}}, {"A/new", "B/1", "C/1"}},
        {"after every name", {{"B", "1"}, {"C", "1"}}, {{"D", "new"}}, {"B/1", "C/1", "D/new"}},
        {"a prefix first",
         {{"Ab", "1"}},
         {{"Abc", "new"}, {"A", "new"}},
         {"A/new", "Ab/1", "Abc/new"}},
        {"bytes as unsigned values",
         {{"a", "1"}, {"\x80", "1"}},
         {{"\xff", "new"}, {"Z", "new"}, {"\x7f", "new"}},
         {"Z/new", "a/1", "\x7f/new", "\x80/1", "\xff/new"}},
        {"a zero byte after the shorter name",
         {{"ab\0"s, "1"}},
         {{"ab", "new"}},
         {"ab/new", "ab\0/1"s}},
        // A loaded file may be out of name order: the new description goes
        // before the first name that is greater, as a walk from the front finds.
        {"out of order: before the first greater name",
         {{"C", "1"}, {"A", "1"}, {"B", "1"}},
         {{"B", "new"}},
         {"B/new", "C/1", "A/1", "B/1"}},
        {"out of order: equal name behind a greater one",
         {{"C", "1"}, {"A", "1"}},
         {{"A", "new"}, {"D", "new"}},
         {"A/new", "C/1", "A/1", "D/new"}},
        {"out of order: past the equal and lesser names",
         {{"A", "1"}, {"B", "1"}, {"A", "2"}, {"C", "1"}},
         {{"B", "new"}},
         {"A/1", "B/1", "A/2", "B/new", "C/1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Catalogue pharmacy;
        std::vector<layout::Description> descriptions;
        for (const auto& [name, form] : c.loaded) {
            descriptions.push_back(storedDescription(name, form));
        }
        load(pharmacy, storedCatalogue(descriptions));
        for (const auto& [name, form] : c.added) {
            const std::size_t place = pharmacy.insertDescription(described(name, form));
            EXPECT_EQ(pharmacy.getCatalogue().at(place).getForm(), form);
        }
        EXPECT_EQ(namesAndForms(pharmacy), c.catalogue);
        // All at once, as values: the same places.
        Catalogue batch;
        load(batch, storedCatalogue(descriptions));
        std::vector<Drug_description> added;
        for (const auto& [name, form] : c.added) {
            added.push_back(described(name, form));
        }
        batch.insertDescriptions(std::move(added));
        EXPECT_EQ(namesAndForms(batch), c.catalogue);
    }
}

// Lots inserted before the lot at each position, in one rebuild.
TEST_F(CatalogueTest, LotInsertionPutsEachBeforeTheLotAtItsPosition) {
    const struct {
        const char* what;
        std::vector<std::string> loaded;
        std::vector<std::pair<std::size_t, std::string>> placed;
        std::vector<std::string> lots;
    } cases[] = {
        {"no lots before", {}, {{0, "n1"}, {0, "n2"}}, {"n1", "n2"}},
        {"nothing placed", {"a", "b"}, {}, {"a", "b"}},
        {"front, middle and end",
         {"a", "b", "c"},
         {{0, "n1"}, {2, "n2"}, {2, "n3"}, {3, "n4"}},
         {"n1", "a", "b", "n2", "n3", "c", "n4"}},
        {"past the end is the end", {"a"}, {{1, "n1"}, {7, "n2"}}, {"a", "n1", "n2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Catalogue pharmacy;
        load(pharmacy,
             storedCatalogue({storedDescription("A", "1"), storedDescription("B", "1", c.loaded)}));
        std::vector<PlacedLot> placed;
        for (const auto& [position, id] : c.placed) {
            Drug lot;
            lot.setId(id);
            placed.push_back({position, lot});
        }
        pharmacy.insertLots(1, std::move(placed));
        std::vector<std::string> ids;
        for (const Drug& lot : pharmacy.getCatalogue()[1].getLots()) {
            ids.push_back(lot.getId());
        }
        EXPECT_EQ(ids, c.lots);
        EXPECT_TRUE(pharmacy.getCatalogue()[0].getLots().empty());
    }
}

TEST_F(CatalogueTest, FindTakesTheFirstOfExactlyThatName) {
    Catalogue pharmacy;
    load(pharmacy,
         storedCatalogue({storedDescription("Aspirin", "1"), storedDescription("Aspirin", "2"),
                          storedDescription("aspirin", "3"), storedDescription("B", "4")}));
    const struct {
        std::string name;
        const char* form; // of the description found; null for none
    } cases[] = {
        {"Aspirin", "1"},      {"aspirin", "3"}, {"B", "4"},
        {"Aspirin ", nullptr}, {"Asp", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Catalogue& reading = pharmacy;
        const Drug_description* found = reading.findDescription(c.name);
        ASSERT_EQ(found != nullptr, c.form != nullptr);
        if (found != nullptr) {
            EXPECT_EQ(found->getForm(), c.form);
            // The one a change reaches is that same description.
            EXPECT_EQ(pharmacy.findDescription(c.name), found);
        }
    }
}

TEST_F(CatalogueTest, RemovalTakesEveryDescriptionOfThatNameWithItsLots) {
    const struct {
        std::string name;
        std::vector<std::string> removed;
        std::vector<std::string> left;
    } cases[] = {
        {"A", {"A/1", "A/3"}, {"B/2", "C/4"}},
        {"B", {"B/2"}, {"A/1", "A/3", "C/4"}},
        {"a", {}, {"A/1", "B/2", "A/3", "C/4"}},
        {"C ", {}, {"A/1", "B/2", "A/3", "C/4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Catalogue pharmacy;
        // Out of name order, as a file may hold it.
        load(pharmacy, storedCatalogue(
                           {storedDescription("A", "1", {"a1", "a2"}), storedDescription("B", "2"),
                            storedDescription("A", "3", {"a3"}), storedDescription("C", "4")}));
        const std::vector<Drug_description> removed = pharmacy.removeDescriptions(c.name);
        std::vector<std::string> removedNames;
        std::size_t lots = 0;
        for (const Drug_description& description : removed) {
            removedNames.push_back(description.getName() + "/" + description.getForm());
            lots += description.getLots().size();
        }
        EXPECT_EQ(removedNames, c.removed);
        EXPECT_EQ(lots, c.name == "A" ? 3U : 0U);
        EXPECT_EQ(namesAndForms(pharmacy), c.left);
    }
}

// A correction replaces the fields of the one description it is given: its
// name and lots stay as they were, byte for byte in the file, another of
// the same name is untouched, and one edit-drug entry says what changed.
TEST_F(CatalogueTest, AnEditReplacesTheFieldsAndKeepsTheNameAndLots) {
    Catalogue pharmacy;
    load(pharmacy, storedCatalogue({storedDescription("A", "1", {"a1", "a2"}),
                                    storedDescription("A", "2", {"a3"})}));
    Catalogue untouched;
    load(untouched, storedCatalogue({storedDescription("A", "1", {"a1", "a2"})}));
    const std::vector<Drug> lotsBefore = pharmacy.getCatalogue().front().getLots();

    Drug_description::Fields fields;
    fields.name = "Z"; // ignored: the name stays
    fields.form = "tablet";
    fields.autorisationNumber = 7;
    pharmacy.editDescription(*pharmacy.findDescription("A"), fields, "form, authorisation");

    EXPECT_EQ(namesAndForms(pharmacy), (std::vector<std::string>{"A/tablet", "A/2"}));
    const Drug_description& edited = pharmacy.getCatalogue().front();
    EXPECT_EQ(edited.getAutorisationNumber(), 7);
    EXPECT_EQ(edited.getLots(), lotsBefore);
    EXPECT_EQ(pharmacy.getCatalogue().back().getLots().size(), 1U);
    std::vector<LedgerEntry> entries;
    pharmacy.pendingChanges().forEach(
        [&entries](const LedgerEntry& entry) { entries.push_back(entry); });
    EXPECT_EQ(
        entries,
        (std::vector<LedgerEntry>{
            {.operation = "edit-drug", .drug = "A", .boxes = 0, .detail = "form, authorisation"}}));
    EXPECT_EQ(pharmacy.pendingChanges().before(totalsOf(pharmacy)), totalsOf(pharmacy));
    // Not kept for a merge: a write command's edit is made under the save's lock.
    EXPECT_TRUE(pharmacy.runChanges().empty());
}

TEST_F(CatalogueTest, LotCountIsEveryDescriptionsLots) {
    Catalogue pharmacy;
    EXPECT_EQ(pharmacy.lotCount(), 0U);
    load(pharmacy,
         storedCatalogue({storedDescription("A", "1", {"a1", "a2"}), storedDescription("B", "2"),
                          storedDescription("C", "3", {"c1", "c2", "c3"})}));
    EXPECT_EQ(pharmacy.lotCount(), 5U);
}

// At the end of a run the catalogue is handed over whole, with the changes
// waiting, to be released by the process's exit; the catalogue then holds
// nothing.
TEST_F(CatalogueTest, LeftToExitTheCatalogueIsEmpty) {
    {
        Catalogue pharmacy;
        load(pharmacy, layout::encode(layout::twoDrugs()));
        pharmacy.takeBoxes(*pharmacy.findDescription("Aspirin"), 1, saleDay);
        ASSERT_FALSE(pharmacy.pendingChanges().empty());
        pharmacy.leaveCatalogueToExit();
        EXPECT_TRUE(pharmacy.getCatalogue().empty());
        EXPECT_EQ(pharmacy.findDescription("Aspirin"), nullptr);
        EXPECT_TRUE(pharmacy.pendingChanges().empty());
        EXPECT_EQ(pharmacy.pendingChanges().size(), 0U);
    }
}

} // namespace

TEST_F(CatalogueTest, CountSetsOneLotsBoxesAndRecordsTheCorrection) {
    const struct {
        const char* what;
        std::int32_t counted;
        std::int64_t correction;
    } cases[] = {{"more", 5, 4}, {"fewer", 0, -1}, {"as held", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Catalogue pharmacy;
        load(pharmacy, storedCatalogue({storedDescription("A", "1", {"x", "y"})}));
        Drug_description& drug = *pharmacy.findDescription("A");
        pharmacy.countLot(drug, 1, c.counted, "counted here");
        EXPECT_EQ(drug.getLots()[0].getLotSize(), 1);
        EXPECT_EQ(drug.getLots()[1].getLotSize(), c.counted);
        std::vector<LedgerEntry> entries;
        pharmacy.pendingChanges().forEach([&](const LedgerEntry& e) { entries.push_back(e); });
        const std::vector<LedgerEntry> expected{
            countEntry("A", "y", c.correction, c.counted, "counted here")};
        EXPECT_EQ(entries, expected);
        EXPECT_EQ(entries.front().operation, "count");
        // The save's opened totals undo the correction.
        EXPECT_EQ(pharmacy.pendingChanges().before({1, 2, 1 + c.counted}),
                  (CatalogueTotals{1, 2, 2}));
    }
}
