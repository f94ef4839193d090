// The report's chart: the boxes each drug held on each day, worked back from
// the file through the ledger's changes, and the SVG that draws them.
#include "stock_chart.h"
#include "stock_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

constexpr sys_days march1{2026y / March / 1};

// An entry of `drug` changing its boxes by `boxes` at `time`.
LedgerRecord change(std::string time, std::string operation, std::optional<std::string> drug,
                    std::optional<std::int64_t> boxes, std::optional<std::string> detail = {}) {
    LedgerRecord record;
    record.stamp = {std::move(time), "ana", "pharmacy", 1};
    record.entry = {.operation = std::move(operation),
                    .drug = std::move(drug),
                    .lot = "L1",
                    .boxes = boxes,
                    .detail = std::move(detail)};
    return record;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(StockHistory, WorksBackFromTheFileThroughEachDaysChanges) {
    // The window is March 1 to 5; Aspirin holds 20 boxes in the file.
    const struct {
        const char* what;
        std::vector<LedgerRecord> ledger;
        std::vector<std::int64_t> boxes;
    } cases[] = {
        {"no change", {}, {20, 20, 20, 20, 20}},
        {"a sale on the third day",
         {change("2026-03-03T10:00:00+01:00", "sell", "Aspirin", -2)},
         {22, 22, 20, 20, 20}},
        {"a delivery then sales",
         {change("2026-03-02T09:00:00+01:00", "add-lot", "Aspirin", 10),
          change("2026-03-04T09:00:00+01:00", "sell", "Aspirin", -3),
          change("2026-03-04T18:00:00+01:00", "sell", "Aspirin", -1)},
         {14, 24, 24, 20, 20}},
        {"changes on the first day and before it are in its boxes already",
         {change("2026-02-20T09:00:00+01:00", "add-lot", "Aspirin", 50),
          change("2026-03-01T23:59:59+01:00", "sell", "Aspirin", -5)},
         {20, 20, 20, 20, 20}},
        {"changes after the last day are taken back from every day",
         {change("2026-03-05T12:00:00+01:00", "sell", "Aspirin", -1),
          change("2026-03-09T12:00:00+01:00", "sell", "Aspirin", -4)},
         {25, 25, 25, 25, 24}},
        {"a removal, a stock-take and a shortfall",
         {change("2026-03-02T09:00:00+01:00", "remove-lot", "Aspirin", -6, "expired"),
          change("2026-03-03T09:00:00+01:00", "count", "Aspirin", 3),
          change("2026-03-03T10:00:00+01:00", "sell", "Aspirin", 0, "short 4")},
         {23, 17, 20, 20, 20}},
        {"other drugs, entries of no drug and a time that is no date",
         {change("2026-03-02T09:00:00+01:00", "sell", "Aspirine", -7),
          change("2026-03-02T09:00:00+01:00", "save", std::nullopt, std::nullopt),
          change("2026/03/03 09:00", "sell", "Aspirin", -9)},
         {20, 20, 20, 20, 20}},
        {"the local date of the time, whatever its offset",
         {change("2026-03-02T23:30:00-05:00", "sell", "Aspirin", -1),
          change("2026-03-03T00:30:00+14:00", "sell", "Aspirin", -1)},
         {22, 21, 20, 20, 20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StockHistory history(march1, march1 + days(4));
        for (const LedgerRecord& record : c.ledger) {
            history.take(record);
        }
        const std::vector<BoxesNow> now{{"Aspirin", 20}};
        const std::vector<DrugHistory> made = history.of(now);
        ASSERT_EQ(made.size(), 1U);
        EXPECT_EQ(made[0].drug, "Aspirin");
        EXPECT_EQ(made[0].boxes, c.boxes);
    }
}

TEST(StockHistory, KeepsEachDrugApartInTheOrderAsked) {
    StockHistory history(march1, march1 + days(2));
    history.take(change("2026-03-02T09:00:00+01:00", "sell", "B", -1));
    history.take(change("2026-03-03T09:00:00+01:00", "sell", "A", -2));
    history.take(change("2026-03-02T09:00:00+01:00", "sell", "B", -1));
    const std::vector<BoxesNow> now{{"A", 0}, {"B", 5}, {"C", 1}};
    const std::vector<DrugHistory> expected{{"A", {2, 2, 0}}, {"B", {7, 5, 5}}, {"C", {1, 1, 1}}};
    EXPECT_EQ(history.of(now), expected);
}

TEST(StockChart, RoundTicksCoverTheValuesInAboutFiveSteps) {
    const struct {
        std::int64_t low, high;
        std::vector<std::int64_t> ticks;
    } cases[] = {
        {0, 0, {0, 1}},
        {0, 1, {0, 1}},
        {0, 7, {0, 2, 4, 6, 8}},
        {0, 10, {0, 2, 4, 6, 8, 10}},
        {0, 11, {0, 5, 10, 15}},
        {0, 100, {0, 20, 40, 60, 80, 100}},
        {-3, 12, {-5, 0, 5, 10, 15}},
        {-7, 0, {-8, -6, -4, -2, 0}},
        {0, 1234567, {0, 500000, 1000000, 1500000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.low) + " to " + std::to_string(c.high));
        EXPECT_EQ(roundTicks(c.low, c.high), c.ticks);
    }
}

TEST(StockChart, NamesTodayAndAtMostEightDays) {
    EXPECT_EQ(labelledDays(1), (std::vector<std::size_t>{0}));
    EXPECT_EQ(labelledDays(7), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(labelledDays(90), (std::vector<std::size_t>{5, 17, 29, 41, 53, 65, 77, 89}));
    for (std::size_t days = 1; days < 400; ++days) {
        const std::vector<std::size_t> labelled = labelledDays(days);
        EXPECT_LE(labelled.size(), 8U);
        EXPECT_EQ(labelled.back(), days - 1);
    }
}

TEST(StockChart, DrawsALinePerDrugWithItsNameAsText) {
    const std::vector<DrugHistory> drugs{
        {"<script>alert('x')</script>", {5, 4, 3}},
        {"Tom & \"Jerry\"", {0, 10, 2}},
        {"Aspirin", {1, 1, 1}},
    };
    const std::string svg = stockChartSvg(march1, drugs);
    EXPECT_EQ(occurrences(svg, "<polyline"), 3U);
    EXPECT_EQ(occurrences(svg, "<g class=\"legend\">"), 3U);
    EXPECT_EQ(svg.find("<script"), std::string::npos);
    EXPECT_EQ(occurrences(svg, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), 2U);
    EXPECT_EQ(occurrences(svg, "Tom &amp; &quot;Jerry&quot;"), 2U);
    for (const char* date : {">2026/03/01<", ">2026/03/02<", ">2026/03/03<"}) {
        EXPECT_NE(svg.find(date), std::string::npos) << date;
    }
    for (const char* tick : {">0<", ">2<", ">10<"}) {
        EXPECT_NE(svg.find(tick), std::string::npos) << tick;
    }
    EXPECT_EQ(stockChartSvg(march1, {}), "");
}

TEST(StockChart, KeepsEveryPointAndTextInsideItsBox) {
    // A long name, large and negative boxes, and a window of one day and of many.
    for (const std::size_t days : {std::size_t{1}, std::size_t{2}, std::size_t{90}}) {
        SCOPED_TRACE(days);
        std::vector<DrugHistory> drugs;
        for (int k = 0; k < 10; ++k) {
            std::vector<std::int64_t> boxes(days);
            for (std::size_t d = 0; d < days; ++d) {
                boxes[d] = (k == 0 ? 2'000'000 : 50) - static_cast<std::int64_t>(d) * k - 3;
            }
            drugs.push_back({k == 9 ? std::string(120, 'W') : "Drug " + std::to_string(k), boxes});
        }
        const std::string svg = stockChartSvg(march1, drugs);
        std::smatch box;
        ASSERT_TRUE(std::regex_search(svg, box, std::regex("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"")));
        const double width = std::stod(box[1]);
        const double height = std::stod(box[2]);
        EXPECT_GE(width, 120 * 0.72 * 12);
        const auto inside = [](double value, double bound, const std::string& where) {
            EXPECT_GE(value, 0) << where;
            EXPECT_LE(value, bound) << where;
        };
        std::size_t points = 0;
        const std::regex point("(-?[0-9.]+),(-?[0-9.]+)");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), point);
             it != std::sregex_iterator(); ++it, ++points) {
            inside(std::stod((*it)[1]), width, it->str());
            inside(std::stod((*it)[2]), height, it->str());
        }
        EXPECT_EQ(points, 10 * days);
        const std::regex attribute("\\b(x|x1|x2|cx|y|y1|y2|cy)=\"(-?[0-9.]+)\"");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), attribute);
             it != std::sregex_iterator(); ++it) {
            inside(std::stod((*it)[2]), (*it)[1].str()[0] == 'y' ? height : width, it->str());
        }
        // Each text's extent, at DejaVu Sans's 0.62 em a character (its
        // capitals' width), and its height of a line around the baseline.
        const std::regex text("<text[^>]* x=\"([0-9.]+)\" y=\"([0-9.]+)\"([^>]*)>([^<]*)</text>");
        std::size_t texts = 0;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text);
             it != std::sregex_iterator(); ++it, ++texts) {
            const double x = std::stod((*it)[1]);
            const double y = std::stod((*it)[2]);
            const std::string anchor = (*it)[3];
            const double extent = static_cast<double>((*it)[4].length()) * 0.62 * 12;
            const double start = anchor.find("\"end\"") != std::string::npos      ? x - extent
                                 : anchor.find("\"middle\"") != std::string::npos ? x - extent / 2
                                                                                  : x;
            inside(start, width, it->str());
            inside(start + extent, width, it->str());
            inside(y - 12, height, it->str());
            inside(y + 12, height, it->str());
        }
        EXPECT_GT(texts, 10U + 3U);
        EXPECT_EQ(occurrences(svg, "<polyline"), 10U);
    }
}
