#pragma once

// pharmacy-db receive: one lot a row of a delivery's CSV, each placed among
// its drug's lots by expiration date (or at the end), all checked before any
// goes in.

#include "csv_import.h"
#include "reports.h"
#include "store/catalogue.h"
#include "store/codec.h"
#include "write_path.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

struct ReceiveOptions {
    bool append = false;      // every lot at the end of its drug's lots, as the menu adds one
    bool allowSameId = false; // an id another lot of the drug holds, or one repeated
    // A lot that has expired by this day is refused; none is without it
    // (--allow-expired).
    std::optional<std::chrono::year_month_day> refuseExpiredBy;
};

struct ReceivedLot {
    std::uint64_t line = 0;
    std::size_t description = 0; // its place in the catalogue
    std::size_t before = 0;      // the existing lot it goes before (their number: the end)
    std::int64_t saleOrder = 0;  // its place once every lot is in, 1 sold first
    Drug lot;
};

struct ReceivePlan {
    ImportChecks checks;
    std::vector<ReceivedLot> lots; // in file order; none when a check failed
    // The lots' places in `lots`, in order of description, then of place.
    std::vector<std::size_t> insertionOrder;
};

// What a row's cells say without the catalogue: the lot's expiration day,
// or the first reason after its drug's that the row cannot go in.
struct ReceiptRow {
    std::int64_t expires = 0;
    std::string_view problem;
};

// A delivery's rows read and checked as far as they can be without the
// catalogue, so that the CSV need not be kept while the file loads.
struct ReceiptRows {
    ImportChecks checks; // the header's columns, and the rows of the wrong shape
    // One a row of the right shape, in file order, its lot under the name
    // of the drug asked for; with what its cells say.
    std::vector<ReceivedLot> lots;
    std::vector<ReceiptRow> rows;
    std::optional<BadRow> syntaxError;
};
ReceiptRows readReceipt(const CsvTable& table, const ReceiveOptions& options);

// Where the rows of a delivery are cut for planning on several threads:
// `count` rows in order of description (`descriptionOf(k)` that of row k)
// cut in `parts` runs of about equal length, none cutting a description's
// rows (a run may be empty, where a description has many rows or there are
// fewer rows than runs). Returns where each run starts, then the end: parts
// + 1 places, from 0 to `count`, none before the one ahead of it.
template <class DescriptionOf>
std::vector<std::size_t> descriptionRuns(std::size_t count, std::size_t parts,
                                         DescriptionOf descriptionOf) {
    std::vector<std::size_t> starts;
    starts.reserve(parts + 1);
    for (std::size_t part = 0; part < parts; ++part) {
        std::size_t start = count * part / parts;
        while (start > 0 && start < count && descriptionOf(start) == descriptionOf(start - 1)) {
            ++start;
        }
        starts.push_back(start);
    }
    starts.push_back(count);
    return starts;
}

// The checks and places of every row against the catalogue.
ReceivePlan planReceipt(const Catalogue& pharmacy, ReceiptRows rows, const ReceiveOptions& options);
// The same for `table` (header first).
ReceivePlan planReceipt(const Catalogue& pharmacy, const CsvTable& table,
                        const ReceiveOptions& options);

// The lots as the lot command lists them, their drugs in `pharmacy`.
std::vector<LotRow> receiptRows(const Catalogue& pharmacy, const std::vector<ReceivedLot>& lots);

// The lots as the save adds them to the catalogue while it writes the file
// (see writeCatalogue): views of the plan's lots, valid while it lives.
std::vector<AddedLot> lotsToAdd(const ReceivePlan& plan);

// The whole command: the CSV read and checked against the database file,
// listed for a dry run, or put in and saved. Returns the exit status.
int runReceive(const WriteRun& run, const CsvInput& input, const ReceiveOptions& options,
               Catalogue& pharmacy, OutputBuffer& out, std::ostream& err);
