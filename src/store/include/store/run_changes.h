#pragma once

// The changes a menu run made since it last read or wrote the database file,
// in the order made, each kept so that it can be applied again to the file
// as another run left it (see merge.h). Apart from the ledger's pending
// entries: a change already in the file is never applied a second time.

#include "store/drug.h"
#include "store/drug_description.h"

#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

struct RunChange {
    enum class Kind : std::uint8_t { addDrug, removeDrug, addLot, removeLots, sale };

    Kind kind = Kind::addDrug;
    std::time_t madeAt = 0; // as the ledger's clock gives it
    std::string drug;
    // addDrug: the description as entered (no lots), and whether the
    // catalogue held its name already when it was added.
    std::optional<Drug_description> description{};
    bool nameWasHeld = false;
    // addLot: the lot.
    std::optional<Drug> lot{};
    // removeLots: the id, and how many lots it removed at the counter.
    std::string lotId{};
    // removeLots: lots removed; removeDrug: descriptions removed.
    std::size_t count = 0;
    // removeDrug: the ids of the lots the descriptions held then.
    std::vector<std::string> lotIds{};
    // sale: what it took from each lot it reached, and the day it took them
    // on: a merge replays it on that day, passing over the same expired lots.
    BoxesTaken sale{};
    std::chrono::year_month_day saleDay{};
};

class RunChanges {
public:
    // Whether changes are kept: only a menu run's saves merge.
    bool kept() const { return keeping; }
    void keep(bool on) { keeping = on; }

    void record(RunChange change) {
        if (keeping) {
            changes.push_back(std::move(change));
        }
    }
    const std::vector<RunChange>& all() const { return changes; }
    bool empty() const { return changes.empty(); }
    // After the file was read or written: none is pending any more.
    void clear() { changes = {}; }

private:
    bool keeping = false;
    std::vector<RunChange> changes;
};
