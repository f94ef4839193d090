#pragma once

// The boxes some drugs held at the end of each day of a window, worked back
// from what the database file holds now through the ledger's changes: on a
// day D, what the file holds less every change made after D.

#include "store/ledger.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The local date an entry's time begins with (yyyy-mm-dd); none where it is
// no date.
std::optional<std::chrono::sys_days> ledgerDay(std::string_view time);

// One drug's boxes, one a day from the window's first day.
struct DrugHistory {
    std::string drug;
    std::vector<std::int64_t> boxes;
    friend bool operator==(const DrugHistory&, const DrugHistory&) = default;
};

// What a drug holds in the database file now, all its lots' boxes.
struct BoxesNow {
    std::string drug;
    std::int64_t boxes = 0;
};

class StockHistory {
public:
    // The days `first` to `last`, both included (last not before first).
    StockHistory(std::chrono::sys_days first, std::chrono::sys_days last);
    // Each ledger entry in turn: only a change of a drug's boxes made after
    // the window's first day counts (one after its last day too, when the
    // file is later than the window).
    void take(const LedgerRecord& record);
    // The history of each drug, from what the file holds of it now.
    std::vector<DrugHistory> of(std::span<const BoxesNow> drugs) const;

private:
    struct Change {
        std::int64_t day; // from the first day; the window's length for any later day
        std::int64_t boxes;
    };
    std::chrono::sys_days first;
    std::int64_t days;
    std::unordered_map<std::string, std::vector<Change>> changes;
};
