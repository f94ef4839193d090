#pragma once

// pharmacy-db reorder: how many boxes of each description to order, from
// the boxes its sales took in a window of days (the ledger's sell entries)
// and the stock that will still be usable (the file's lots). Every rate and
// day count is an exact fraction. The command's run and options, which
// reorder_command.cpp defines, are declared with the others in command_table.h.

#include "fraction.h"
#include "output.h"
#include "store/codec.h"
#include "store/dates.h"
#include "store/ledger.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class Catalogue;

struct ReorderOptions {
    std::chrono::year_month_day today{};
    std::int64_t history = 90; // days back from today, today included
    std::int64_t lead = 7;     // days until an order arrives
    std::int64_t cover = 30;   // days an order is to last once it has arrived
    bool all = false;          // every description, not only those to order
};

// The boxes that the sales of each drug name took in the window: the days
// from `first` (S) to today, both included, S being the later of today -
// history + 1 and the local date of the ledger's first entry.
struct WindowSales {
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    using SoldByName = std::unordered_map<std::string, std::int64_t, NameHash, std::equal_to<>>;

    std::chrono::sys_days first{};
    // today - S + 1; 0 or fewer when the window has no day (--history 0,
    // a today before the ledger's first entry).
    std::int64_t days = 0;
    // The ledger's first entry's local date, when it has an entry.
    std::optional<std::chrono::sys_days> ledgerFirstDay;
    // Only the names whose sales took more than 0 boxes.
    SoldByName sold;

    std::int64_t soldOf(std::string_view name) const {
        const auto found = sold.find(name);
        return found == sold.end() ? 0 : found->second;
    }
    // Boxes a day over the window (days > 0).
    Fraction perDay(std::int64_t boxes) const { return Fraction(boxes, days); }
};

// The window's sales tallied from a ledger's entries, given in the ledger's
// order from its first line: a sell entry dated in the window (the local
// date its time begins with) adds the boxes it took (its boxes below 0); a
// shortfall (boxes 0) is demand that was not met and adds nothing.
class SalesTally {
public:
    SalesTally(std::chrono::year_month_day today, std::int64_t history);
    void take(const LedgerRecord& record);
    const WindowSales& sales() const { return window; }

private:
    std::int64_t today;   // days since the epoch
    std::int64_t history; // at least 0
    bool started = false;
    WindowSales window;
};

// The window's sales from the ledger beside `databasePath`, read in blocks
// up to its first broken line, which `err` names as the ledger command does
// ("pharmacy-db: LEDGER: line N, after line M: REASON"); nothing, with the
// reason on `err`, where there is no ledger or it cannot be read.
std::optional<WindowSales> readWindowSales(const std::string& databasePath,
                                           std::chrono::year_month_day today, std::int64_t history,
                                           std::ostream& err);

// A lot the sale can still take from: more than 0 boxes, and an expiration
// date of today or later, or one that cannot be read (it never expires).
struct UsableLot {
    std::int32_t boxes = 0;
    std::optional<std::int64_t> daysToExpiry; // from today; none: never expires
};

// What a description's usable lots hold, and the part of it that will
// expire before it sells: the lots taken in the order the sale takes them,
// each selling on the days after today up to its expiration date, whole
// boxes only (by day k, floor(perDay × k) boxes are sold in all).
struct StockOutlook {
    std::int64_t usable = 0;
    std::int64_t willExpire = 0;
};
StockOutlook outlookOf(std::span<const UsableLot> lots, const Fraction& perDay);

struct ReorderRow {
    std::string drug;
    std::int64_t sold = 0;
    Fraction perDay;
    std::int64_t usableBoxes = 0;
    std::int64_t willExpire = 0;
    std::optional<Fraction> daysLeft{}; // none when nothing sells
    std::int64_t order = 0;
};

// One description's row: days_left = (usable - will_expire) / per_day,
// order = ceil(per_day × (lead + cover) - (usable - will_expire)), never
// below 0. `sales.days` is more than 0.
ReorderRow reorderRowOf(std::string_view drug, std::int64_t sold, std::span<const UsableLot> lots,
                        const WindowSales& sales, const ReorderOptions& options);

// The rows of reorder, made as a pass over the file's records (or a loaded
// catalogue's) hands on its descriptions and lots: each description that
// sold in the window and has something to order, every one with `all`.
// A name's sales are those of the first description of that name, as the
// menu sells the first it finds.
class ReorderReport : public CatalogueVisitor {
public:
    ReorderReport(const WindowSales& sales, const ReorderOptions& options);
    void description(const DescriptionView& drug) override;
    void lot(const LotView& lot) override;
    void descriptionEnded() override;

    // The rows by days_left, the soonest first, those without last, ties by
    // name, then in catalogue order.
    std::vector<ReorderRow> sortedRows() &&;

private:
    const WindowSales& sales;
    ReorderOptions options;
    ExpiredBefore expired;
    std::string name;
    std::vector<UsableLot> lots;
    std::unordered_set<std::string_view> soldClaimed; // names whose first description passed
    std::vector<ReorderRow> rows;
};

// The same rows from a loaded catalogue.
std::vector<ReorderRow> reorderRows(const Catalogue& pharmacy, const WindowSales& sales,
                                    const ReorderOptions& options);

std::span<const Column<ReorderRow>> reorderColumns();
