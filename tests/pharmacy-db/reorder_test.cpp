// reorder's numbers, each worked by hand in the table: the window's sales
// from ledger entries, the stock that will still sell from lots, and the
// order. The lots' outlook is checked against the menu's own sale, run
// day after day.
#include "fraction.h"
#include "reorder.h"
#include "store/catalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// Today in the table: the 90 days of the default window are 2026/01/01 to 2026/03/31.
constexpr year_month_day today = 2026y / March / 31;

// A ledger entry on a day (yyyy-mm-dd), in the morning, local time.
LedgerRecord entryOn(const std::string& day, LedgerEntry entry) {
    return {.prev = "", .stamp = {day + "T10:00:00+01:00", "ana", "pharmacy", 1}, .entry = entry};
}
LedgerRecord opened(const std::string& day) {
    return entryOn(day, {.operation = "opened", .boxes = 0});
}
LedgerRecord sold(const std::string& day, std::int64_t boxes, const std::string& drug = "D") {
    return entryOn(day, {.operation = "sell", .drug = drug, .lot = "L", .boxes = -boxes});
}
LedgerRecord shortOf(const std::string& day, std::int64_t boxes) {
    return entryOn(
        day,
        {.operation = "sell", .drug = "D", .boxes = 0, .detail = "short " + std::to_string(boxes)});
}
LedgerRecord changed(const std::string& day, const std::string& operation, std::int64_t boxes) {
    return entryOn(day, {.operation = operation, .drug = "D", .lot = "L", .boxes = boxes});
}

struct Lot {
    std::int32_t boxes;
    std::string expiration;
};

// The expected row; no days_left when it is empty.
struct Expected {
    std::int64_t sold;
    std::string perDay;
    std::int64_t usable;
    std::int64_t willExpire;
    std::optional<std::string> daysLeft;
    std::int64_t order;
};

struct Case {
    std::string name;
    std::vector<LedgerRecord> ledger;
    std::vector<Lot> lots; // of D, in the order the file holds them
    ReorderOptions options;
    std::optional<Expected> row; // none: D is not listed
};

ReorderOptions defaults(bool all = false) {
    return {.today = today, .history = 90, .lead = 7, .cover = 30, .all = all};
}

// Ten boxes on each of nine days from the window's first: 90 boxes, 1.00 a day.
std::vector<LedgerRecord> ninetyBoxes() {
    std::vector<LedgerRecord> ledger{opened("2025-10-01")};
    for (const char* day : {"2026-01-01", "2026-01-11", "2026-01-21", "2026-01-31", "2026-02-10",
                            "2026-02-20", "2026-03-02", "2026-03-12", "2026-03-22"}) {
        ledger.push_back(sold(day, 10));
    }
    return ledger;
}

// The rows of a catalogue of D alone, its lots these.
std::vector<ReorderRow> rowsOf(const std::vector<Lot>& lots, const WindowSales& sales,
                               const ReorderOptions& options) {
    std::vector<Drug> drugLots;
    for (const Lot& lot : lots) {
        drugLots.emplace_back("D", "L", "2025/01/01", lot.expiration, lot.boxes);
    }
    std::vector<Drug_description> descriptions;
    descriptions.emplace_back(Drug_description::Fields{.name = "D"}, std::move(drugLots));
    Catalogue pharmacy;
    pharmacy.assignLoaded("shop", std::move(descriptions));
    return reorderRows(pharmacy, sales, options);
}

WindowSales salesOf(const std::vector<LedgerRecord>& ledger, const ReorderOptions& options) {
    SalesTally tally(options.today, options.history);
    for (const LedgerRecord& record : ledger) {
        tally.take(record);
    }
    return tally.sales();
}

// Lead 7 + cover 30 = 37 days to cover unless said; "far" lots expire
// 2027/12/31, 640 days on, later than anything sells out.
const std::vector<Case> cases = {
    // 90 boxes / 90 days = 1.00; 20 usable, none expire; 20 / 1 = 20 days;
    // ceil(1 × 37 - 20) = 17.
    {"steady sales",
     ninetyBoxes(),
     {{20, "2027/12/31"}},
     defaults(),
     Expected{90, "1.00", 20, 0, "20.00", 17}},
    // Nothing sold: no row; with --all, 0 a day, and its 10 boxes all expire
    // unsold; no days_left; order ceil(0 - 0) = 0.
    {"no sales", {opened("2025-10-01")}, {{10, "2027/01/01"}}, defaults(), std::nullopt},
    {"no sales, --all",
     {opened("2025-10-01")},
     {{10, "2027/01/01"}},
     defaults(true),
     Expected{0, "0.00", 10, 10, std::nullopt, 0}},
    // First entry on 2026/03/02: the window is 2026/03/02 to 2026/03/31, 30
    // days; 15 / 30 = 0.50; 5 / 0.5 = 10 days; ceil(0.5 × 37 - 5) = ceil(13.5) = 14.
    {"ledger younger than the window",
     {opened("2026-03-02"), sold("2026-03-02", 5), sold("2026-03-20", 10)},
     {{5, "2027/12/31"}},
     defaults(),
     Expected{15, "0.50", 5, 0, "10.00", 14}},
    // 2025/12/31 is before S, 2026/04/01 after today: only 9 boxes count;
    // 9 / 90 = 0.10; no stock: 0 days; ceil(0.1 × 37) = ceil(3.7) = 4.
    {"a sale on the window's first day",
     {opened("2025-10-01"), sold("2025-12-31", 100), sold("2026-01-01", 9), sold("2026-04-01", 50)},
     {},
     defaults(),
     Expected{9, "0.10", 0, 0, "0.00", 4}},
    // 45 / 90 = 0.50, its last lot emptied: ceil(0.5 × 37) = ceil(18.5) = 19.
    {"sold out",
     {opened("2025-10-01"), sold("2026-02-01", 40), sold("2026-03-30", 5)},
     {},
     defaults(),
     Expected{45, "0.50", 0, 0, "0.00", 19}},
    // 1.00 a day, 50 boxes expiring 2026/04/10, 10 days on: 10 sell, 40
    // expire; 10 days; ceil(37 - 10) = 27.
    {"a lot that expires before it sells",
     ninetyBoxes(),
     {{50, "2026/04/10"}},
     defaults(),
     Expected{90, "1.00", 50, 40, "10.00", 27}},
    // 30 boxes to 2027/01/01 (276 days) are sold first; the 20 behind them
    // expire on 2026/04/20 (20 days), when floor(1 × 20) = 20 < 30 have sold:
    // all 20 expire. 30 last 30 days; ceil(37 - 30) = 7.
    {"a long-dated lot in front of a short-dated one",
     ninetyBoxes(),
     {{30, "2027/01/01"}, {20, "2026/04/20"}},
     defaults(),
     Expected{90, "1.00", 50, 20, "30.00", 7}},
    // The same lots the other way round: 20 sell by day 20, then the 30: none
    // expire; 50 last 50 days, nothing to order (listed with --all).
    {"a short-dated lot in front of a long-dated one",
     ninetyBoxes(),
     {{20, "2026/04/20"}, {30, "2027/01/01"}},
     defaults(true),
     Expected{90, "1.00", 50, 0, "50.00", 0}},
    // The front lot expired yesterday: the sale passes over it, its 40 boxes
    // are not usable. 10 usable; ceil(37 - 10) = 27.
    {"an expired lot at the front",
     ninetyBoxes(),
     {{40, "2026/03/30"}, {10, "2026/12/31"}},
     defaults(),
     Expected{90, "1.00", 10, 0, "10.00", 27}},
    // A lot of today is usable but sells on no day after today: its 5
    // expire; the 10 behind it last 10 days; ceil(37 - 10) = 27.
    {"a lot expiring today",
     ninetyBoxes(),
     {{5, "2026/03/31"}, {10, "2027/12/31"}},
     defaults(),
     Expected{90, "1.00", 15, 5, "10.00", 27}},
    // 0 and -3 boxes are not usable; "soon" and 2026/02/30 cannot be read and
    // never expire: 7 + 4 = 11 usable; 45 / 90 = 0.50; 11 / 0.5 = 22 days;
    // ceil(18.5 - 11) = ceil(7.5) = 8.
    {"lots of 0 or fewer boxes and unreadable dates",
     {opened("2025-10-01"), sold("2026-02-01", 45)},
     {{0, "2027/12/31"}, {-3, "2027/12/31"}, {7, "soon"}, {4, "2026/02/30"}},
     defaults(),
     Expected{45, "0.50", 11, 0, "22.00", 8}},
    // A shortfall sells nothing: 30 / 90 = 1/3, shown 0.33; ceil(37 / 3) = ceil(12.33) = 13.
    {"a shortfall",
     {opened("2025-10-01"), sold("2026-02-01", 30), shortOf("2026-02-01", 20)},
     {},
     defaults(),
     Expected{30, "0.33", 0, 0, "0.00", 13}},
    // A delivery (+100), a removal (-5) and a stock-take's correction (-2)
    // are no sales: 18 / 90 = 0.20; 100 / 0.2 = 500 days; ceil(7.4 - 100) < 0: 0.
    {"a delivery in the window",
     {opened("2025-10-01"), changed("2026-01-05", "add-lot", 100), sold("2026-02-01", 18),
      changed("2026-02-02", "remove-lot", -5), changed("2026-02-03", "count", -2)},
     {{100, "2027/12/31"}},
     defaults(true),
     Expected{18, "0.20", 100, 0, "500.00", 0}},
    {"nothing to order is not listed",
     {opened("2025-10-01"), sold("2026-02-01", 18)},
     {{100, "2027/12/31"}},
     defaults(),
     std::nullopt},
    // 58 / 90 a day over 15 + 30 = 45 days: exactly 58 × 45 / 90 = 29 (as
    // doubles, 58.0 / 90 × 45 is 29.000000000000004, which rounds up to 30).
    // 0.6444 shown 0.64.
    {"58 sold in 90 days, --lead 15 --cover 30",
     {opened("2025-10-01"), sold("2026-01-15", 50), sold("2026-03-01", 8)},
     {},
     {.today = today, .history = 90, .lead = 15, .cover = 30},
     Expected{58, "0.64", 0, 0, "0.00", 29}},
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class ReorderCases : public testing::TestWithParam<Case> {};

TEST_P(ReorderCases, EachNumberAsWorkedByHand) {
    const Case& c = GetParam();
    const WindowSales sales = salesOf(c.ledger, c.options);
    const std::vector<ReorderRow> rows = rowsOf(c.lots, sales, c.options);
    if (!c.row) {
        EXPECT_TRUE(rows.empty());
        return;
    }
    ASSERT_EQ(rows.size(), 1u);
    const ReorderRow& row = rows[0];
    EXPECT_EQ(row.drug, "D");
    EXPECT_EQ(row.sold, c.row->sold);
    EXPECT_EQ(row.perDay.twoDecimals(), c.row->perDay);
    EXPECT_EQ(row.usableBoxes, c.row->usable);
    EXPECT_EQ(row.willExpire, c.row->willExpire);
    EXPECT_EQ(row.daysLeft ? std::optional(row.daysLeft->twoDecimals()) : std::nullopt,
              c.row->daysLeft);
    EXPECT_EQ(row.order, c.row->order);
}

INSTANTIATE_TEST_SUITE_P(Ledgers, ReorderCases, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (const char c : info.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

TEST(ReorderWindow, StartsAtTheLaterOfTheHistoryAndTheLedgersFirstDay) {
    // 90 days back from 2026/03/31 is 2026/01/01.
    const WindowSales older = salesOf({opened("2025-10-01")}, defaults());
    EXPECT_EQ(older.first, sys_days{2026y / January / 1});
    EXPECT_EQ(older.days, 90);
    const WindowSales younger = salesOf({opened("2026-03-02")}, defaults());
    EXPECT_EQ(younger.first, sys_days{2026y / March / 2});
    EXPECT_EQ(younger.days, 30);
    // A ledger begun today: a window of one day.
    EXPECT_EQ(salesOf({opened("2026-03-31"), sold("2026-03-31", 3)}, defaults()).days, 1);
    // No day: --history 0, or a today before the first entry.
    EXPECT_EQ(salesOf({opened("2025-10-01")}, {.today = today, .history = 0}).days, 0);
    EXPECT_LE(salesOf({opened("2026-04-01")}, defaults()).days, 0);
    // An empty ledger bounds nothing; a history longer than the calendar does not overflow.
    EXPECT_EQ(salesOf({}, defaults()).days, 90);
    const std::int64_t longest = std::numeric_limits<std::int64_t>::max();
    const WindowSales all = salesOf({opened("2025-10-01"), sold("2025-10-01", 4)},
                                    {.today = today, .history = longest});
    EXPECT_EQ(all.first, sys_days{2025y / October / 1});
    EXPECT_EQ(all.days, 182);
    EXPECT_EQ(all.soldOf("D"), 4);
}

TEST(ReorderWindow, SalesAreKeptByDrugName) {
    const WindowSales sales = salesOf({opened("2025-10-01"), sold("2026-01-02", 3, "A"),
                                       sold("2026-01-03", 4, "B"), sold("2026-01-04", 5, "A")},
                                      defaults());
    EXPECT_EQ(sales.soldOf("A"), 8);
    EXPECT_EQ(sales.soldOf("B"), 4);
    EXPECT_EQ(sales.soldOf("C"), 0);
    EXPECT_EQ(sales.sold.size(), 2u);
}

TEST(ReorderRows, SoonestFirstThoseWithoutDaysLastTiesByNameFirstDescriptionSells) {
    // 1.00 a day for B and C, 0.50 for A; E never sold.
    std::vector<LedgerRecord> ledger{opened("2025-10-01"), sold("2026-02-01", 90, "C"),
                                     sold("2026-02-01", 90, "B"), sold("2026-02-01", 45, "A")};
    const auto description = [](const std::string& name, std::int32_t boxes) {
        return Drug_description(Drug_description::Fields{.name = name},
                                {Drug(name, "L", "2025/01/01", "2027/12/31", boxes)});
    };
    std::vector<Drug_description> descriptions;
    descriptions.push_back(description("A", 10)); // 10 / 0.5 = 20 days
    descriptions.push_back(description("B", 20)); // 20 days
    descriptions.push_back(description("B", 0));  // a second B: its name's sales are the first's
    descriptions.push_back(description("C", 5));  // 5 days
    descriptions.push_back(description("E", 0));  // no sales: last, without days
    Catalogue pharmacy;
    pharmacy.assignLoaded("shop", std::move(descriptions));
    const std::vector<ReorderRow> rows =
        reorderRows(pharmacy, salesOf(ledger, defaults(true)), defaults(true));
    std::vector<std::string> order;
    for (const ReorderRow& row : rows) {
        order.push_back(row.drug + ":" + std::to_string(row.sold) + ":" +
                        (row.daysLeft ? row.daysLeft->twoDecimals() : "-"));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"C:90:5.00", "A:45:20.00", "B:90:20.00", "B:0:-",
                                               "E:0:-"}));
}

// The menu's sale, day after day: on day k after today it sells
// floor(rate × k) - floor(rate × (k - 1)) boxes, as takeBoxes takes them on
// that day; what the dated lots still hold once the last has expired is what
// expired.
std::int64_t expiredBySelling(const std::vector<Drug>& lots, std::int64_t boxesSold,
                              std::int64_t windowDays) {
    const Fraction rate(boxesSold, windowDays);
    Drug_description description(Drug_description::Fields{.name = "D"}, lots);
    const ExpiredBefore expiredToday(today);
    std::int64_t lastDay = 0;
    for (const Drug& lot : lots) {
        if (const auto date = readDate(lot.getExpirationDate())) {
            lastDay = std::max(lastDay, daysFrom(today, *date));
        }
    }
    for (std::int64_t k = 1; k <= lastDay; ++k) {
        const auto boxes = static_cast<std::int32_t>(rate.floorTimes(k) - rate.floorTimes(k - 1));
        description.takeBoxes(boxes, year_month_day{sys_days{today} + days{k}});
    }
    std::int64_t left = 0;
    for (const Drug& lot : description.getLots()) {
        if (lot.getLotSize() > 0 && readDate(lot.getExpirationDate()) &&
            !expiredToday(lot.getExpirationDate())) {
            left += lot.getLotSize();
        }
    }
    return left;
}

TEST(ReorderOutlook, WhatExpiresIsWhatTheMenusSaleLeavesDayAfterDay) {
    std::mt19937_64 bits(20260331);
    const auto below = [&](std::uint64_t bound) {
        return static_cast<std::int64_t>(bits() % bound);
    };
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Lot> lots;
        std::vector<Drug> drugs;
        for (std::int64_t k = below(6); k >= 0; --k) {
            const std::int64_t offset = below(70) - 5; // from 5 days ago to 64 days on
            const std::string date = below(8) == 0 ? "unreadable" : [&] {
                const year_month_day day{sys_days{today} + days{offset}};
                char text[16];
                std::snprintf(text, sizeof text, "%04d/%02u/%02u", static_cast<int>(day.year()),
                              static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
                return std::string(text);
            }();
            const auto boxes = static_cast<std::int32_t>(below(40) - 3);
            lots.push_back({boxes, date});
            drugs.emplace_back("D", "L", "2025/01/01", date, boxes);
        }
        const std::int64_t boxesSold = below(300);
        std::vector<LedgerRecord> ledger{opened("2025-10-01")};
        if (boxesSold > 0) {
            ledger.push_back(sold("2026-02-01", boxesSold));
        }
        const std::vector<ReorderRow> rows =
            rowsOf(lots, salesOf(ledger, defaults(true)), defaults(true));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].willExpire, expiredBySelling(drugs, boxesSold, 90))
            << "trial " << trial << ", " << boxesSold << " sold";
    }
}

TEST(ReorderFraction, ShowsTwoDecimalsHalvesRoundedUp) {
    const struct {
        std::int64_t numerator, denominator;
        const char* shown;
    } values[] = {
        {58, 90, "0.64"},   {1, 8, "0.13"},       {5, 8, "0.63"},   {1, 3, "0.33"},
        {2, 3, "0.67"},     {1, 200, "0.01"},     {1, 201, "0.00"}, {0, 7, "0.00"},
        {9, 8, "1.13"},     {1000, 1, "1000.00"}, {-1, 8, "-0.12"}, {-5, 8, "-0.62"},
        {199, 200, "1.00"},
    };
    for (const auto& value : values) {
        EXPECT_EQ(Fraction(value.numerator, value.denominator).twoDecimals(), value.shown)
            << value.numerator << "/" << value.denominator;
    }
}

TEST(ReorderFraction, ComparesAndRoundsExactlyBeyond64BitProducts) {
    const std::int64_t big = std::numeric_limits<std::int64_t>::max();
    EXPECT_LT(Fraction(big - 1, big), Fraction(big, big - 1));
    EXPECT_EQ(Fraction(big, big), Fraction(1));
    EXPECT_EQ(Fraction(6, -4), Fraction(-3, 2));
    EXPECT_EQ(Fraction(-3, 2).floor(), -2);
    EXPECT_EQ(Fraction(-3, 2).ceil(), -1);
    EXPECT_EQ(Fraction(7, 2).floorTimes(big), Wide{big} * 7 / 2);
    EXPECT_EQ(Fraction(big, 3).twoDecimals(), "3074457345618258602.33");
    EXPECT_THROW(Fraction(Wide{big} * 4, 3), std::overflow_error);
    EXPECT_THROW(Fraction(1, 0), std::domain_error);
}

} // namespace
