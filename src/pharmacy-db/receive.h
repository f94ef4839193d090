#pragma once

// pharmacy-db receive: one lot a row of a delivery's CSV, each placed among
// its drug's lots by expiration date (or at the end), all checked before any
// goes in.

#include "csv_import.h"
#include "reports.h"
#include "store/catalogue.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

struct ReceiveOptions {
    bool append = false;      // every lot at the end of its drug's lots, as the menu adds one
    bool allowSameId = false; // an id another lot of the drug holds, or one repeated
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
};

// The checks and places of every row of `table` (header first) against the catalogue.
ReceivePlan planReceipt(const Pharmacy& pharmacy, const CsvTable& table,
                        const ReceiveOptions& options);

// The lots as the lot command lists them, their drugs in `pharmacy`.
std::vector<LotRow> receiptRows(const Pharmacy& pharmacy, const std::vector<ReceivedLot>& lots);

// Puts every lot at its place.
void applyReceipt(Pharmacy& pharmacy, std::vector<ReceivedLot> lots);

// The whole command: the CSV read and checked against the database file,
// listed for a dry run, or put in and saved. Returns the exit status.
int runReceive(const WriteRun& run, const ReceiveOptions& options, Pharmacy& pharmacy,
               OutputBuffer& out, std::ostream& err);
