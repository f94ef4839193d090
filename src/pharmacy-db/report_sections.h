#pragma once

// The sections of report --html, each a <section> whose id names it: the
// heading, the lots that expired or expire soon, the drugs without lots, the
// chart, and the tables that the command fills from the reports it shares
// with the listings.

#include "expiring.h"
#include "html.h"
#include "output.h"
#include "reorder.h"
#include "stock_history.h"
#include "store/codec.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A section: its id, its heading (a text) and what it holds (markup).
std::string reportSection(std::string_view id, std::string_view title, std::string_view content);

// The columns of `columns` but those named in `left`.
template <class Row>
std::vector<Column<Row>> columnsWithout(std::span<const Column<Row>> columns,
                                        std::initializer_list<std::string_view> left) {
    std::vector<Column<Row>> kept;
    std::ranges::copy_if(columns, std::back_inserter(kept), [&](const Column<Row>& column) {
        return std::ranges::find(left, column.name) == left.end();
    });
    return kept;
}

struct ReportHeading {
    std::string databaseFile;
    std::optional<std::string> fileSha256; // none where the file could not be read again
    std::string ledgerHead;
    std::chrono::year_month_day today;
    std::chrono::sys_days windowFirst;
};
std::string headingSection(const ReportHeading& heading);

// The lots of expiring's listing (within 90 days) that hold boxes, each in
// its section: expired, then expiring in 0-30, 31-60 and 61-90 days. A lot
// whose date cannot be read is left to the file's check.
class ExpirySections : public RowConsumer<ExpiringRow> {
public:
    ExpirySections();
    void row(const ExpiringRow& lot) override;
    std::string html() const;

    static constexpr std::int64_t daysAhead = 90;

private:
    std::vector<Column<ExpiringRow>> columns;
    std::array<HtmlRows<ExpiringRow>, 4> sections;
};

// The descriptions that have no lot, in catalogue order, with the boxes
// their name sold in the window: those never stocked apart from those sold out.
struct DrugWithoutLots {
    std::string_view drug;
    std::string_view form;
    std::string_view laboratory;
    std::int64_t sold = 0;
};
class DrugsWithoutLots : public CatalogueVisitor {
public:
    explicit DrugsWithoutLots(const WindowSales& sales);
    // Told by the count of lots the description announces.
    void description(const DescriptionView& drug) override;
    std::string html() const;

private:
    const WindowSales& sales;
    HtmlRows<DrugWithoutLots> rows;
};

// The chart's section: the drugs' histories from `first`, or a line saying
// that nothing sold.
std::string chartSection(std::chrono::sys_days first, std::span<const DrugHistory> drugs);
