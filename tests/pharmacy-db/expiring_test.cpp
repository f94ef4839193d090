// expiring: the lots in their order, from a loaded catalogue and from the file.
#include "expiring.h"
#include "report_columns.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace report_tests;

// The listing's rows in its order, by the visitor over the loaded catalogue.
std::vector<std::string> expiringLots(const Catalogue& pharmacy, const ExpiringQuery& query) {
    ExpiringSearch search(query);
    visitCatalogue(pharmacy, search);
    struct Lines : RowConsumer<ExpiringRow> {
        void row(const ExpiringRow& r) override {
            lines.push_back(std::string(r.status) + " " +
                            (r.daysLeft ? std::to_string(*r.daysLeft) : "-") + " " +
                            std::string(r.lot) + " " + std::string(r.drug));
        }
        std::vector<std::string> lines;
    } rows;
    search.listing.handOn(rows);
    return rows.lines;
}

TEST(Expiring, SoonestFirstThenTheLotsWhoseDateCannotBeRead) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "2025/03/01", 5},
                                       {"a2", "2025/02/28", 1},
                                       {"a3", "2025/03/31", 2},
                                       {"a4", "2025/04/01", 2},
                                       {"a5", "2023/02/29", 3},
                                       {"a6", "2025/03/01", 0},
                                       {"a7", "", 0},
                                       {"a8", "2024/02/29", -4}}),
                        drugWith("B", {{"b1", "2025/03/01", 1},
                                       {"b2", "2025/2/3", 1},
                                       {"b3", "2025-02-03", 1},
                                       {"b4", "soon", 1}})}});
    const struct {
        ExpiringQuery query;
        std::vector<std::string> expected;
    } cases[] = {
        {{march1, 30, false},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 b1 B",
          "expiring 30 a3 A", "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B",
          "bad-date - b4 B"}},
        {{march1, 0, false},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 b1 B",
          "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
        {{march1, 31, true},
         {"expired -366 a8 A", "expired -1 a2 A", "expiring 0 a1 A", "expiring 0 a6 A",
          "expiring 0 b1 B", "expiring 30 a3 A", "expiring 31 a4 A", "bad-date - a5 A",
          "bad-date - a7 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
        {{2025y / March / 2, 0, false},
         {"expired -367 a8 A", "expired -2 a2 A", "expired -1 a1 A", "expired -1 b1 B",
          "bad-date - a5 A", "bad-date - b2 B", "bad-date - b3 B", "bad-date - b4 B"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expiringLots(file.pharmacy, c.query), c.expected)
            << "within " << c.query.withinDays << (c.query.includeEmptyLots ? " all" : "");
    }
}

TEST(Expiring, DatesCenturiesApartInDateOrderEqualDatesInCatalogueOrder) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "9000/01/01", 1},
                                       {"a2", "1000/01/01", 1},
                                       {"a3", "2025/03/01", 1},
                                       {"a4", "bad", 1}}),
                        drugWith("B", {{"b1", "1000/01/01", 1}, {"b2", "9000/01/01", 1}})}});
    EXPECT_EQ(expiringLots(file.pharmacy, {march1, 3'000'000, false}),
              (std::vector<std::string>{"expired -374433 a2 A", "expired -374433 b1 B",
                                        "expiring 0 a3 A", "expiring 2547507 a1 A",
                                        "expiring 2547507 b2 B", "bad-date - a4 A"}));
}

// The listing from the file, read in blocks that move all the time, is the
// loaded catalogue's; and so is every cut of it in blocks, handed on in turn.
TEST(Expiring, TheFilesPassGivesTheRowsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        for (const ExpiringQuery& query :
             {ExpiringQuery{march1, 30, false}, ExpiringQuery{march1, 4000, true}}) {
            ExpiringSearch fromFile(query);
            RowTexts<ExpiringRow> fileRows(expiringColumns());
            visitedFromFile(bytes, fromFile).listing.handOn(fileRows);
            ExpiringSearch fromCatalogue(query);
            visitCatalogue(file.pharmacy, fromCatalogue);
            RowTexts<ExpiringRow> catalogueRows(expiringColumns());
            fromCatalogue.listing.handOn(catalogueRows);
            EXPECT_EQ(fileRows.rows, catalogueRows.rows);
            // Cut in blocks (a page each, a few pages, one), handed on in turn.
            for (const std::size_t blockBytes : {std::size_t{1}, std::size_t{300}, SIZE_MAX}) {
                RowTexts<ExpiringRow> blockRows(expiringColumns());
                for (const auto& block : fromCatalogue.listing.blocks(blockBytes)) {
                    fromCatalogue.listing.handOn(block, blockRows);
                }
                EXPECT_EQ(blockRows.rows, catalogueRows.rows) << blockBytes;
            }
        }
    }
}

} // namespace
