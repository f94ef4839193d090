/*
 * Gathers ledger changes in memory and replays them in the order they were recorded. Single
 * entries are kept whole; sold lots, removed lots and shortfalls are kept small, with an index
 * into the drug names, and become ledger entries again when forEach runs. What the changes do to
 * the catalogue's totals is summed along the way, so the totals before them can be worked out. The
 * indexes fit just the lists they were made with, so clear() empties all of it together.
 */
#include "store/pending_changes.h"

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

void PendingChanges::record(const LedgerEntry& entry) {
    // The index is the size before the push below, so the first entry gets 0; with the two lines
    // swapped it would point one past its entry.
    changes.push_back({.kind = Kind::single, .single = singles.size()});
    singles.push_back(entry);
    count(entry);
    // The totals are the save's and the opened entry's own, never a change's.
    singles.back().sha256.reset();
    singles.back().totals.reset();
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

void PendingChanges::recordRemovedLots(std::string_view drug, std::span<const Drug> removed) {
    if (removed.empty()) {
        return;
    }
    const std::uint32_t name = drugIndex(drug);
    changes.reserve(changes.size() + removed.size());
    for (const Drug& lot : removed) {
        changes.push_back({.kind = Kind::removedLot,
                           .drug = name,
                           .lot = {.lot = lot.getId(), .before = lot.getLotSize()}});
        // This entry is counted and dropped, so its drug and lot stay empty; forEach fills them
        // in.
        count(removeLotEntry({}, {}, lot.getLotSize()));
    }
}

void PendingChanges::recordRemovedDrug(const Drug_description& removed) {
    recordRemovedLots(removed.getName(), removed.getLots());
    // The lots go first, so a replay empties the drug before removing it.
    record(removeDrugEntry(removed.getName(), removed.getLots().size()));
}

void PendingChanges::recordSale(std::string_view drug, const BoxesTaken& sale) {
    if (sale.takings.empty() && sale.shortfall() == 0) {
        return;
    }
    const std::uint32_t name = drugIndex(drug);
    // One place more than the takings, for a shortfall.
    changes.reserve(changes.size() + sale.takings.size() + 1);
    for (const LotTaking& taking : sale.takings) {
        changes.push_back({.kind = Kind::sold,
                           .drug = name,
                           .lot = {.lot = taking.id,
                                   .before = taking.before,
                                   .after = taking.left(),
                                   .removed = taking.removed}});
        count(saleEntry({}, changes.back().lot));
    }
    // The number of missing boxes travels in `before`, where forEach reads it. It is not counted,
    // as no lot gave those boxes.
    if (sale.shortfall() > 0) {
        changes.push_back(
            {.kind = Kind::shortfall, .drug = name, .lot = {.before = sale.shortfall()}});
    }
}

void PendingChanges::forEach(const std::function<void(const LedgerEntry&)>& each) const {
    for (const Change& change : changes) {
        const auto drug = [&] { return std::string_view(drugs[change.drug]); };
        switch (change.kind) {
        case Kind::single:
            each(singles[change.single]);
            break;
        case Kind::removedLot:
            each(removeLotEntry(drug(), change.lot.lot, change.lot.before));
            break;
        case Kind::sold:
            each(saleEntry(drug(), change.lot));
            break;
        case Kind::shortfall:
            each(shortfallEntry(drug(), change.lot.before));
            break;
        }
    }
}

// `now` must already include the recorded changes: with 10 lots now and changed.lots at -2, there
// were 12.
CatalogueTotals PendingChanges::before(const CatalogueTotals& now) const {
    return {now.descriptions - changed.descriptions, now.lots - changed.lots,
            now.boxes - changed.boxes};
}

void PendingChanges::clear() {
    // Their storage goes too: a large sale's is of no use to the next changes.
    drugs = {};
    singles = {};
    changes = {};
    changed = {};
}

void PendingChanges::count(const LedgerEntry& entry) {
    const CatalogueTotals change = changeOf(entry);
    changed.descriptions += change.descriptions;
    changed.lots += change.lots;
    changed.boxes += change.boxes;
}
