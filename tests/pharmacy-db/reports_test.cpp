// lot, stock and the exports: their rows from a loaded catalogue and from
// the file.
#include "report_columns.h"
#include "reports.h"

#include "report_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace report_tests;

// The place counts from 1 over the drug's whole list of lots, not over the matches: the second X
// of A is its third lot, so its row says 3. Ids are compared exactly, so "x" and "X " find
// nothing.
TEST(LotsWithId, EveryLotOfTheIdWithItsPlaceAmongItsDrugsLots) {
    const Loaded file(
        {"",
         {drugWith("A", {{"X", "2026/01/01", 1}, {"Y", "2026/01/01", 2}, {"X", "2026/01/01", 3}}),
          drugWith("B", {{"X", "2026/01/01", 4}})}});
    const auto found = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const LotRow& row : lotsWithId(file.pharmacy, id)) {
            out.push_back(row.drug + " " + std::to_string(row.saleOrder) + " " +
                          std::to_string(row.boxes));
        }
        return out;
    };
    EXPECT_EQ(found("X"), (std::vector<std::string>{"A 1 1", "A 3 3", "B 1 4"}));
    EXPECT_EQ(found("Y"), (std::vector<std::string>{"A 2 2"}));
    EXPECT_TRUE(found("x").empty());
    EXPECT_TRUE(found("X ").empty());
}

TEST(LotsWithId, TheFilesPassGivesTheRowsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        // The empty id is a real id here, which some random lots have, and not a request for all
        // lots. "none" is in no random catalogue, so both ways must give no rows.
        for (const std::string_view id : {"L1", "", "L1 ", "none"}) {
            LotSearch search(id);
            // The rows are compared after the pass is over, when its blocks are gone, so each row
            // must own its texts.
            EXPECT_EQ(visitedFromFile(bytes, search).rows, lotsWithId(file.pharmacy, id));
        }
    }
}

constexpr std::chrono::year_month_day newYear2026{std::chrono::year{2026}, std::chrono::January,
                                                  std::chrono::day{1}};

std::vector<std::string> stockOf(const Catalogue& pharmacy,
                                 std::optional<std::string_view> name = std::nullopt,
                                 std::chrono::year_month_day today = newYear2026) {
    RowTexts<StockRow> rows(stockColumns());
    StockReport report(rows, today, name);
    visitCatalogue(pharmacy, report);
    return rows.rows;
}

TEST(StockOf, SumsTheBoxesIn64BitsAndFindsTheEarliestReadableDate) {
    const Loaded file({"",
                       {drugWith("A", {{"a1", "2026/01/01", INT32_MAX},
                                       {"a2", "2025/12/31x", INT32_MAX},
                                       {"a3", "2025/12/31", -1},
                                       {"a4", "2025/13/01", 0},
                                       {"a5", "2025/02/30", 0}}),
                        drug("C"), drugWith("D", {{"d1", "soon", 7}}),
                        drugWith("A", {{"a9", "2030/01/01", 1}})}});
    EXPECT_EQ(stockOf(file.pharmacy),
              (std::vector<std::string>{"A|5|4294967293|0|2025/12/31|Lab A|", "C|0|0|0||Lab C|",
                                        "D|1|7|0||Lab D|", "A|1|1|0|2030/01/01|Lab A|"}));
    EXPECT_EQ(stockOf(file.pharmacy, "A"),
              (std::vector<std::string>{"A|5|4294967293|0|2025/12/31|Lab A|"}));
    EXPECT_TRUE(stockOf(file.pharmacy, "a").empty());
}

// expired_boxes: the boxes of the lots that hold some and whose readable
// expiration date is before today, as the menu's sale passes them over.
TEST(StockOf, CountsTheExpiredBoxesOfTheLotsThatHoldThem) {
    const struct {
        const char* what;
        std::vector<std::tuple<std::string, std::string, int>> lots;
        std::string expected;
    } cases[] = {
        {"expired yesterday", {{"a", "2025/12/31", 5}}, "A|1|5|5|2025/12/31|Lab A|"},
        {"expires today", {{"a", "2026/01/01", 5}}, "A|1|5|0|2026/01/01|Lab A|"},
        {"expires later", {{"a", "2026/01/02", 5}}, "A|1|5|0|2026/01/02|Lab A|"},
        {"a date that is no date", {{"a", "2025/02/30", 5}}, "A|1|5|0||Lab A|"},
        {"a date in another form", {{"a", "31/12/2025", 5}}, "A|1|5|0||Lab A|"},
        {"an empty date", {{"a", "", 5}}, "A|1|5|0||Lab A|"},
        {"expired, no boxes", {{"a", "2025/12/31", 0}}, "A|1|0|0|2025/12/31|Lab A|"},
        {"expired, fewer than no boxes", {{"a", "2025/12/31", -3}}, "A|1|-3|0|2025/12/31|Lab A|"},
        {"expired lots among others",
         {{"a", "2030/01/01", 10}, {"b", "2024/06/30", 3}, {"c", "2025/12/31", 4}, {"d", "x", 2}},
         "A|4|19|7|2024/06/30|Lab A|"},
        {"64 bits",
         {{"a", "2025/01/01", INT32_MAX}, {"b", "2025/01/02", INT32_MAX}},
         "A|2|4294967294|4294967294|2025/01/01|Lab A|"},
    };
    for (const auto& c : cases) {
        const Loaded file({"", {drugWith("A", c.lots)}});
        EXPECT_EQ(stockOf(file.pharmacy), std::vector<std::string>{c.expected}) << c.what;
    }
    const Loaded file({"", {drugWith("A", {{"a", "2025/12/31", 5}})}});
    const year_month_day dayBefore{std::chrono::year{2025}, std::chrono::December,
                                   std::chrono::day{31}};
    EXPECT_EQ(stockOf(file.pharmacy, std::nullopt, dayBefore),
              std::vector<std::string>{"A|1|5|0|2025/12/31|Lab A|"});
}

// Dates are exported as they are stored, readable or not. A drug without lots has no row among the
// lots but does have one among the drugs, with 0 lots and 0 boxes. B's boxes add up to 2 x
// 2147483647 = 4294967294, beyond 32 signed bits.
TEST(Export, EveryLotAndEveryDrugInCatalogueOrder) {
    const Loaded file({"",
                       {drugWith("B", {{"b1", "x", INT32_MAX}, {"b2", "y", INT32_MAX}}), drug("A"),
                        drugWith("C", {{"c1", "z", -5}})}});
    RowTexts<ExportLotRow> lots(exportLotColumns());
    LotExport lotExport(lots);
    visitCatalogue(file.pharmacy, lotExport);
    EXPECT_EQ(lots.rows,
              (std::vector<std::string>{"B|b1|2024/01/01|x|2147483647|",
                                        "B|b2|2024/01/01|y|2147483647|", "C|c1|2024/01/01|z|-5|"}));
    RowTexts<ExportDrugRow> drugs(exportDrugColumns());
    DrugExport drugExport(drugs);
    visitCatalogue(file.pharmacy, drugExport);
    EXPECT_EQ(drugs.rows,
              (std::vector<std::string>{"B||||||Lab B|1 Street|0|2020/01/01||2|4294967294|",
                                        "A||||||Lab A|1 Street|0|2020/01/01||0|0|",
                                        "C||||||Lab C|1 Street|0|2020/01/01||1|-5|"}));
}

// stock and the exports make the same rows from the file, read in blocks that
// move all the time, as from the loaded catalogue; and the same table, read twice.
TEST(Reports, TheFilesPassGivesTheRowsOfTheLoadedCatalogue) {
    for (std::uint64_t seed = 0; seed < randomCatalogues; ++seed) {
        SCOPED_TRACE(seed);
        const layout::Catalogue catalogue = randomCatalogue(seed);
        const Loaded file(catalogue);
        const std::string bytes = layout::encode(catalogue);
        const auto same = [](const auto& both) { EXPECT_EQ(both.first, both.second); };
        const auto sameTable = [&](auto columns, auto make) {
            const std::string fromCatalogue = tableOf(
                columns, make, [&](auto& report) { visitCatalogue(file.pharmacy, report); });
            const std::string fromFile =
                tableOf(columns, make, [&](auto& report) { visitedFromFile(bytes, report); });
            EXPECT_EQ(fromCatalogue, fromFile);
        };
        for (const std::optional<std::string_view> name :
             {std::optional<std::string_view>(), std::optional<std::string_view>("B"),
              std::optional<std::string_view>("Céline")}) {
            const auto stock = [&](RowConsumer<StockRow>& rows) {
                return StockReport(rows, newYear2026, name);
            };
            same(bothWays(stockColumns(), stock, file, bytes));
            sameTable(stockColumns(), stock);
        }
        const auto lots = [](RowConsumer<ExportLotRow>& rows) { return LotExport(rows); };
        same(bothWays(exportLotColumns(), lots, file, bytes));
        sameTable(exportLotColumns(), lots);
        const auto drugs = [](RowConsumer<ExportDrugRow>& rows) { return DrugExport(rows); };
        same(bothWays(exportDrugColumns(), drugs, file, bytes));
        sameTable(exportDrugColumns(), drugs);
    }
}

} // namespace
