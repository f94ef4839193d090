#include "reorder.h"

#include "ledger_command.h"
#include "program_name.h"
#include "store/catalogue.h"
#include "store/dates.h"
#include "store/ledger_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using std::chrono::sys_days;

std::int64_t dayNumber(std::chrono::year_month_day date) {
    return sys_days{date}.time_since_epoch().count();
}

// The local date an entry's time begins with (yyyy-mm-dd), as a day number.
std::optional<std::int64_t> entryDay(std::string_view time) {
    if (time.size() < 10 || time[4] != '-' || time[7] != '-') {
        return std::nullopt;
    }
    std::array<char, 10> slashed{};
    std::ranges::copy(time.substr(0, 10), slashed.begin());
    slashed[4] = '/';
    slashed[7] = '/';
    std::chrono::year_month_day date{};
    if (!readDateInto(std::string_view(slashed.data(), slashed.size()), date)) {
        return std::nullopt;
    }
    return dayNumber(date);
}

std::int64_t fitting(Wide value) {
    if (value > std::numeric_limits<std::int64_t>::max() ||
        value < std::numeric_limits<std::int64_t>::min()) {
        throw std::overflow_error("a number too large for 64 bits");
    }
    return static_cast<std::int64_t>(value);
}

} // namespace

SalesTally::SalesTally(std::chrono::year_month_day today, std::int64_t history)
    : today(dayNumber(today)), history(std::max<std::int64_t>(history, 0)) {
    // S is today - history + 1 until the ledger's first entry (if any) comes
    // later: a history of 0 leaves no day.
    window.days = this->history;
    window.first = sys_days{std::chrono::days{this->today - (this->history - 1)}};
}

void SalesTally::take(const LedgerRecord& record) {
    if (!started) {
        started = true;
        if (const std::optional<std::int64_t> first = entryDay(record.stamp.time)) {
            window.ledgerFirstDay = sys_days{std::chrono::days{*first}};
            // S is the later of today - history + 1 and the first entry's day.
            if (history > 0 && today - *first < history - 1) {
                window.first = *window.ledgerFirstDay;
                window.days = today - *first + 1;
            }
        }
    }
    const LedgerEntry& entry = record.entry;
    if (entry.operation != "sell" || !entry.boxes || *entry.boxes >= 0 || !entry.drug ||
        window.days <= 0) {
        return;
    }
    const std::optional<std::int64_t> day = entryDay(record.stamp.time);
    const std::int64_t first = window.first.time_since_epoch().count();
    if (!day || *day < first || *day > today) {
        return;
    }
    const auto found = window.sold.find(std::string_view(*entry.drug));
    std::int64_t& sold = found != window.sold.end() ? found->second : window.sold[*entry.drug];
    sold = fitting(Wide{sold} - *entry.boxes);
}

std::optional<WindowSales> readWindowSales(const std::string& databasePath,
                                           std::chrono::year_month_day today, std::int64_t history,
                                           std::ostream& err) {
    const std::string ledger = ledgerFileName(databasePath);
    SalesTally tally(today, history);
    const std::optional<LedgerReading> reading =
        readLedgerFrom(ledger, [&tally](LedgerRecord&& record) { tally.take(record); });
    if (!reading) {
        sayLedgerUnreadable(ledger, err);
        return std::nullopt;
    }
    if (reading->brokenLine != 0) {
        err << programName << ": " << ledger << ": " << ledgerBreakDetail(*reading) << '\n';
    }
    return tally.sales();
}

StockOutlook outlookOf(std::span<const UsableLot> lots, const Fraction& perDay) {
    StockOutlook outlook;
    // The boxes the lots before the one at hand sell. A lot sells only once
    // those before it that have not expired are empty, so what it sells by
    // its expiration day d is what the days up to d sell, less what those
    // before it took (they sold it all by d, or it sells nothing): the
    // boxes of every day go to the first lot that can take them.
    Wide soldBefore = 0;
    for (const UsableLot& lot : lots) {
        outlook.usable += lot.boxes;
        Wide sells = 0;
        if (!lot.daysToExpiry) {
            sells = perDay.numerator() > 0 ? lot.boxes : 0;
        } else {
            const Wide demand = perDay.floorTimes(*lot.daysToExpiry) - soldBefore;
            sells = std::clamp<Wide>(demand, 0, lot.boxes);
            outlook.willExpire += lot.boxes - static_cast<std::int64_t>(sells);
        }
        soldBefore += sells;
    }
    return outlook;
}

ReorderRow reorderRowOf(std::string_view drug, std::int64_t sold, std::span<const UsableLot> lots,
                        const WindowSales& sales, const ReorderOptions& options) {
    ReorderRow row{.drug = std::string(drug), .sold = sold, .perDay = sales.perDay(sold)};
    const StockOutlook outlook = outlookOf(lots, row.perDay);
    row.usableBoxes = outlook.usable;
    row.willExpire = outlook.willExpire;
    const std::int64_t lasting = outlook.usable - outlook.willExpire;
    if (sold > 0) {
        row.daysLeft = Fraction(Wide{lasting} * sales.days, sold);
    }
    // ceil((sold × (lead + cover) - lasting × days) / days): below 2^127 in magnitude.
    const Wide needed =
        Wide{sold} * (Wide{options.lead} + options.cover) - Wide{lasting} * sales.days;
    const Wide order = -floorDivide(-needed, sales.days);
    row.order = order > 0 ? fitting(order) : 0;
    return row;
}

ReorderReport::ReorderReport(const WindowSales& sales, const ReorderOptions& options)
    : sales(sales), options(options), expired(options.today) {}

void ReorderReport::description(const DescriptionView& drug) {
    name.assign(drug.name);
    lots.clear();
}

void ReorderReport::lot(const LotView& lot) {
    // The lots the sale takes from today, in the order it takes them: front
    // to back, as Drug_description::takeBoxes walks them.
    if (!saleTakesFrom(lot.lotSize, lot.expirationDate, expired)) {
        return;
    }
    std::chrono::year_month_day date{};
    std::optional<std::int64_t> days;
    if (readDateInto(lot.expirationDate, date)) {
        days = daysFrom(options.today, date);
    }
    lots.push_back({lot.lotSize, days});
}

void ReorderReport::descriptionEnded() {
    std::int64_t sold = 0;
    const auto found = sales.sold.find(std::string_view(name));
    if (found != sales.sold.end() && soldClaimed.insert(found->first).second) {
        sold = found->second;
    }
    if (!options.all && sold == 0) {
        return;
    }
    ReorderRow row = reorderRowOf(name, sold, lots, sales, options);
    if (options.all || row.order > 0) {
        rows.push_back(std::move(row));
    }
}

std::vector<ReorderRow> ReorderReport::sortedRows() && {
    std::ranges::stable_sort(rows, [](const ReorderRow& a, const ReorderRow& b) {
        if (a.daysLeft.has_value() != b.daysLeft.has_value()) {
            return a.daysLeft.has_value();
        }
        if (a.daysLeft && *a.daysLeft != *b.daysLeft) {
            return *a.daysLeft < *b.daysLeft;
        }
        return a.drug < b.drug;
    });
    return std::move(rows);
}

std::vector<ReorderRow> reorderRows(const Catalogue& pharmacy, const WindowSales& sales,
                                    const ReorderOptions& options) {
    ReorderReport report(sales, options);
    visitCatalogue(pharmacy, report);
    return std::move(report).sortedRows();
}

std::span<const Column<ReorderRow>> reorderColumns() {
    static constexpr std::array<Column<ReorderRow>, 7> columns{{
        {"drug", [](const ReorderRow& r) -> Cell { return std::string_view(r.drug); }},
        {"sold", [](const ReorderRow& r) -> Cell { return r.sold; }},
        {"per_day", [](const ReorderRow& r) -> Cell { return &r.perDay; }},
        {"usable_boxes", [](const ReorderRow& r) -> Cell { return r.usableBoxes; }},
        {"will_expire", [](const ReorderRow& r) -> Cell { return r.willExpire; }},
        {"days_left",
         [](const ReorderRow& r) -> Cell { return r.daysLeft ? Cell(&*r.daysLeft) : Cell(); }},
        {"order", [](const ReorderRow& r) -> Cell { return r.order; }},
    }};
    return columns;
}
