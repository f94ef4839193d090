#include "store/pending_changes.h"

#include "store/ledger_file.h"

#include <utility>

// Names A, A, B, A give 0, 0, 1, 2: a drug that comes back later is stored again, which costs a
// string but keeps the lookup to one comparison.
std::uint32_t PendingChanges::drugIndex(std::string_view drug) {
    // The changes of one drug come together: only the last name is looked at.
    if (drugs.empty() || drugs.back() != drug) {
        drugs.emplace_back(drug);
    }
    return static_cast<std::uint32_t>(drugs.size() - 1);
}

// The change itself is kept first, then its place in `changes`: memory
// running out between the two takes the change back, and never leaves a
// place that points at nothing.
template <class Kept, class Value>
void PendingChanges::keep(Kind kind, std::uint32_t drug, std::vector<Kept>& kept, Value&& value,
                          std::size_t entryCount) {
    kept.push_back(std::forward<Value>(value));
    try {
        changes.push_back(
            {.kind = kind, .drug = drug, .place = kept.size() - 1, .madeAt = changeTime()});
    } catch (...) {
        kept.pop_back();
        throw;
    }
    entries += entryCount;
}

std::time_t PendingChanges::changeTime() const {
    if (givenTime != 0) {
        return givenTime;
    }
    return clockEach ? ledgerNow() : 0;
}

void PendingChanges::appendFrom(PendingChanges&& other) {
    changes.reserve(changes.size() + other.changes.size());
    for (const Change& change : other.changes) {
        const auto place = [&](auto& mine, auto& theirs) {
            mine.push_back(std::move(theirs[change.place]));
            return mine.size() - 1;
        };
        Change moved = change;
        switch (change.kind) {
        case Kind::single:
            moved.place = place(singles, other.singles);
            break;
        case Kind::removedLots:
            moved.drug = drugIndex(other.drugs[change.drug]);
            moved.place = place(removals, other.removals);
            break;
        case Kind::sale:
            moved.drug = drugIndex(other.drugs[change.drug]);
            moved.place = place(sales, other.sales);
            break;
        }
        changes.push_back(moved);
    }
    entries += other.entries;
    texts += other.texts;
    other.clear();
}

void PendingChanges::record(LedgerEntry entry) {
    // The totals are the save's and the opened entry's own, never a change's.
    entry.sha256.reset();
    entry.totals.reset();
    const std::uint64_t size = entry.drug.value_or("").size() + entry.lot.value_or("").size() +
                               entry.detail.value_or("").size();
    keep(Kind::single, 0, singles, std::move(entry), 1);
    texts += size;
}

void PendingChanges::reserve(std::size_t count) {
    changes.reserve(changes.size() + count);
    singles.reserve(singles.size() + count);
}

void PendingChanges::recordAddDrug(std::string_view drug, std::string_view detail) {
    record(addDrugEntry(drug, detail));
}

void PendingChanges::recordAddLot(std::string_view drug, const Drug& lot, std::string_view detail) {
    record(addLotEntry(drug, lot, detail));
}

void PendingChanges::recordArrange(std::string_view drug, const Drug& lot, std::int64_t oldPlace,
                                   std::int64_t newPlace) {
    record(arrangeEntry(drug, lot, oldPlace, newPlace));
}

void PendingChanges::recordRemovedLots(std::string_view drug, std::vector<Drug> removed,
                                       std::string_view detail) {
    if (removed.empty()) {
        return;
    }
    const std::size_t count = removed.size();
    std::uint64_t size = count * (drug.size() + detail.size());
    for (const Drug& lot : removed) {
        size += lot.getId().size();
    }
    keep(Kind::removedLots, drugIndex(drug), removals,
         RemovedLots{std::move(removed), std::string(detail)}, count);
    texts += size;
}

void PendingChanges::recordRemovedDrug(const Drug_description& removed) {
    // Its lots copied: the description removed is its remover's.
    recordRemovedLots(removed.getName(), removed.getLots());
    // The lots go first, so a replay empties the drug before removing it.
    record(removeDrugEntry(removed.getName(), removed.getLots().size()));
}

void PendingChanges::recordSale(std::string_view drug, const BoxesTaken& sale) {
    if (sale.reachedCount() == 0 && sale.shortfall() == 0) {
        return;
    }
    const std::size_t count = sale.reachedCount() + (sale.shortfall() > 0 ? 1 : 0);
    std::uint64_t size = count * (drug.size() + 16); // "emptied", "short N"
    for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
        size += sale.taking(k).id.size();
    }
    keep(Kind::sale, drugIndex(drug), sales, sale, count);
    texts += size;
}

void PendingChanges::forEach(const std::function<void(const LedgerEntry&)>& each) const {
    // A change's time, formatted once for the changes of one second.
    std::time_t formattedAt = 0;
    std::string formatted;
    const auto timeOf = [&](const Change& change) -> std::optional<std::string> {
        if (change.madeAt == 0) {
            return std::nullopt;
        }
        if (change.madeAt != formattedAt) {
            formatted = ledgerTime(change.madeAt);
            formattedAt = change.madeAt;
        }
        return formatted;
    };
    for (const Change& change : changes) {
        const auto drug = [&] { return std::string_view(drugs[change.drug]); };
        const auto timed = [&](LedgerEntry entry) {
            entry.time = timeOf(change);
            each(entry);
        };
        switch (change.kind) {
        case Kind::single:
            if (change.madeAt == 0) {
                each(singles[change.place]); // no copy of a receipt's many entries
            } else {
                timed(singles[change.place]);
            }
            break;
        case Kind::removedLots:
            for (const Drug& lot : removals[change.place].lots) {
                timed(removeLotEntry(drug(), lot.getId(), lot.getLotSize(),
                                     removals[change.place].detail));
            }
            break;
        case Kind::sale: {
            const BoxesTaken& sale = sales[change.place];
            for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
                const LotTaking taking = sale.taking(k);
                // A lot of 0 or fewer boxes gives nothing: the sale only removed it.
                timed(taking.before <= 0 ? removeLotEntry(drug(), taking.id, taking.before)
                                         : saleEntry(drug(), {.lot = std::string(taking.id),
                                                              .before = taking.before,
                                                              .after = taking.left(),
                                                              .removed = taking.removed}));
            }
            if (sale.shortfall() > 0) {
                timed(shortfallEntry(drug(), sale.shortfall()));
            }
            break;
        }
        }
    }
}

CatalogueTotals PendingChanges::before(const CatalogueTotals& now) const {
    CatalogueTotals then = now;
    const auto undo = [&then](const CatalogueTotals& change) {
        then.descriptions -= change.descriptions;
        then.lots -= change.lots;
        then.boxes -= change.boxes;
    };
    for (const Change& change : changes) {
        switch (change.kind) {
        case Kind::single:
            undo(changeOf(singles[change.place]));
            break;
        case Kind::removedLots:
            for (const Drug& lot : removals[change.place].lots) {
                undo({.descriptions = 0, .lots = -1, .boxes = -std::int64_t{lot.getLotSize()}});
            }
            break;
        case Kind::sale: {
            const BoxesTaken& sale = sales[change.place];
            for (std::size_t k = 0; k < sale.reachedCount(); ++k) {
                const LotTaking taking = sale.taking(k);
                undo({.descriptions = 0,
                      .lots = taking.removed ? -1 : 0,
                      .boxes = std::int64_t{taking.left()} - taking.before});
            }
            break;
        }
        }
    }
    return then;
}

void PendingChanges::clear() {
    // Their storage goes too: a large sale's is of no use to the next changes.
    drugs = {};
    singles = {};
    removals = {};
    sales = {};
    changes = {};
    entries = 0;
    texts = 0;
}
