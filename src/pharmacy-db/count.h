#pragma once

// pharmacy-db count: a stock-take in two steps. The sheet lists every lot
// with the boxes the file holds and the ledger's head then (as_of); once
// the shelves are counted, each counted lot takes the boxes counted, less
// what the ledger's entries dated after the count took from it and plus
// what they brought, so that sales made while the count went on are kept.

#include "csv_import.h"
#include "output.h"
#include "store/catalogue.h"
#include "store/ledger.h"
#include "write_path.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One lot of the sheet.
struct CountSheetRow {
    std::string drug;
    std::string lot;
    std::string expiration;
    std::int64_t expected = 0;
    std::string asOf;
};
std::span<const Column<CountSheetRow>> countSheetColumns();

// A time of the ledger's ("2026-03-01T14:05:09+01:00") as seconds since
// the epoch; nothing when it is not one.
std::optional<std::time_t> ledgerTimeValue(std::string_view time);
// counted_at: "yyyy/mm/dd HH:MM", or "HH:MM" on `today`, local time.
std::optional<std::time_t> countedAtValue(std::string_view text, std::chrono::year_month_day today);

// One filled-in row of a sheet, its cells as read.
struct CountedRow {
    std::uint64_t line = 0;
    std::string drug;
    std::string lot;
    std::string counted;
    std::string countedAt;
    std::string asOf;
};
// The rows whose counted cell is filled in, with the header's and the
// rows' shape checked.
struct CountSheet {
    ImportChecks checks;
    std::vector<CountedRow> rows;
    std::optional<BadRow> syntaxError;
};
CountSheet readCountSheet(const CsvTable& table);

// What the ledger says of the sheet's as_of lines and of its lots.
class CountLedger {
public:
    CountLedger(std::set<std::string> asOfs, std::set<std::pair<std::string, std::string>> lots);
    // Each entry in order, from line 1.
    void take(const LedgerRecord& record);
    // At the end: `head`, the SHA-256 of the last line.
    void finish(const std::string& head);

    struct AsOf {
        std::uint64_t line = 0;          // 0: before the first line
        std::optional<std::string> time; // the line's
    };
    std::optional<AsOf> asOf(const std::string& sha256) const;
    struct LotEntry {
        std::uint64_t line = 0;
        std::optional<std::time_t> at;
        bool count = false;
        std::int64_t boxes = 0;
    };
    const std::vector<LotEntry>& entriesOf(const std::string& drug, const std::string& lot) const;

private:
    std::set<std::pair<std::string, std::string>> wantedLots;
    std::map<std::string, std::optional<AsOf>> asOfs;
    std::map<std::pair<std::string, std::string>, std::vector<LotEntry>> lots;
    std::uint64_t line = 0;
    std::optional<std::string> lastTime;
};

// One lot counted, as it goes in.
struct CountedLot {
    std::uint64_t line = 0;
    std::size_t description = 0;
    std::size_t place = 0; // among its description's lots
    std::int64_t expected = 0;
    std::int64_t counted = 0;
    std::int64_t taken = 0;
    std::int64_t brought = 0;
    std::int64_t boxes = 0; // the new count
    std::string time;       // when it was counted, as the ledger writes times
};
struct CountPlan {
    ImportChecks checks;
    std::vector<CountedLot> lots; // in sheet order; none when a row is bad
};
// `now`: the time said of a count from a sheet made before any ledger line.
CountPlan planCount(const Catalogue& pharmacy, CountSheet sheet, const CountLedger& ledger,
                    std::chrono::year_month_day today, std::time_t now);

// The detail of a lot's count entry.
std::string countDetail(const CountedLot& lot);

// count --sheet [NAME]: the sheet of every lot, or of the first drug named NAME.
int runCountSheet(const std::string& databasePath, const std::optional<std::string>& name,
                  OutputFormat format, bool byteOrderMark, OutputBuffer& out, std::ostream& err);
// count FILE: the sheet read and checked, listed for a dry run, or saved.
int runCount(const WriteRun& run, const CsvInput& input, std::chrono::year_month_day today,
             Catalogue& pharmacy, OutputBuffer& out, std::ostream& err);
