#include "store/catalogue.h"

#include "base/kept_until_exit.h"
#include "store/extract.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <system_error>
#include <thread>
#include <utility>

#include "base/signals_blocked.h"
#include "store/ledger_file.h"

Drug_description* Catalogue::findDescription(std::string_view drugName) {
    return const_cast<Drug_description*>(std::as_const(*this).findDescription(drugName));
}

const Drug_description* Catalogue::findDescription(std::string_view drugName) const {
    const auto found = std::ranges::find(drugs, drugName, &Drug_description::getName);
    return found == drugs.end() ? nullptr : &*found;
}

std::vector<Drug_description> Catalogue::removeDescriptions(std::string_view drugName) {
    std::vector<Drug_description> removed = extractIf(
        drugs, [drugName](const Drug_description& each) { return each.getName() == drugName; });
    for (const Drug_description& description : removed) {
        changes.recordRemovedDrug(description);
    }
    if (replayable.kept()) {
        RunChange change{.kind = RunChange::Kind::removeDrug,
                         .madeAt = ledgerNow(),
                         .drug = std::string(drugName),
                         .count = removed.size()};
        for (const Drug_description& description : removed) {
            std::ranges::transform(description.getLots(), std::back_inserter(change.lotIds),
                                   &Drug::getId);
        }
        replayable.record(std::move(change));
    }
    return removed;
}

std::size_t Catalogue::addLot(Drug_description& description, Drug lot, LotPlace place) {
    changes.recordAddLot(description.getName(), lot);
    if (replayable.kept()) {
        replayable.record({.kind = RunChange::Kind::addLot,
                           .madeAt = ledgerNow(),
                           .drug = description.getName(),
                           .lot = lot});
    }
    return description.addLot(std::move(lot), place);
}

std::size_t Catalogue::removeLots(Drug_description& description, std::string_view lotId,
                                  std::string_view detail) {
    std::vector<Drug> removed = description.removeLots(lotId);
    const std::size_t count = removed.size();
    changes.recordRemovedLots(description.getName(), std::move(removed), detail);
    // A removal that found nothing at the counter changed nothing: it takes
    // nothing another run adds meanwhile.
    if (replayable.kept() && count > 0) {
        replayable.record({.kind = RunChange::Kind::removeLots,
                           .madeAt = ledgerNow(),
                           .drug = description.getName(),
                           .lotId = std::string(lotId),
                           .count = count});
    }
    return count;
}

void Catalogue::countLot(Drug_description& description, std::size_t place, std::int32_t boxes,
                         std::string_view detail) {
    const Drug& lot = description.getLots().at(place);
    changes.record(countEntry(description.getName(), lot.getId(),
                              std::int64_t{boxes} - lot.getLotSize(), boxes, detail));
    description.setLotSize(place, boxes);
}

void Catalogue::editDescription(Drug_description& description, Drug_description::Fields fields,
                                std::string_view changedFields) {
    // The name stays: the catalogue's name order depends on it.
    fields.name = description.getName();
    changes.record(editDrugEntry(description.getName(), changedFields));
    description.replaceFields(std::move(fields));
}

BoxesTaken Catalogue::takeBoxes(Drug_description& description, std::int32_t boxes,
                                std::chrono::year_month_day today) {
    BoxesTaken sale = description.takeBoxes(boxes, today);
    changes.recordSale(description.getName(), sale);
    if (replayable.kept() && (sale.reachedCount() > 0 || sale.shortfall() > 0)) {
        replayable.record({.kind = RunChange::Kind::sale,
                           .madeAt = ledgerNow(),
                           .drug = description.getName(),
                           .sale = sale,
                           .saleDay = today});
    }
    return sale;
}

void freeInBackground(std::vector<Drug_description> descriptions) {
    try {
        const SignalsBlocked blocked;
        std::thread([freed = std::move(descriptions)]() mutable { freed = {}; }).detach();
    } catch (const std::system_error&) {
        // freed here, as the vector goes
    }
}

std::size_t Catalogue::lotCount() const {
    return std::transform_reduce(
        drugs.begin(), drugs.end(), std::size_t{0}, std::plus{},
        [](const Drug_description& description) { return description.getLots().size(); });
}

std::size_t Catalogue::insertDescription(Drug_description description) {
    return insertDescription(std::move(description), {});
}

std::size_t Catalogue::insertDescription(Drug_description description, std::string_view detail) {
    const std::string& newName = description.getName();
    const auto place =
        namesSorted ? std::ranges::upper_bound(drugs, newName, {}, &Drug_description::getName)
                    : std::ranges::find_if(drugs, [&newName](const Drug_description& existing) {
                          return existing.getName() > newName;
                      });
    const auto index = static_cast<std::size_t>(place - drugs.begin());
    changes.recordAddDrug(newName, detail);
    if (replayable.kept()) {
        replayable.record({.kind = RunChange::Kind::addDrug,
                           .madeAt = ledgerNow(),
                           .drug = newName,
                           .description = description,
                           .nameWasHeld = findDescription(newName) != nullptr});
    }
    drugs.insert(place, std::move(description));
    return index;
}

void Catalogue::insertDescriptions(std::vector<Drug_description> descriptions,
                                   std::span<const std::string> details) {
    if (!namesSorted) {
        for (std::size_t k = 0; k < descriptions.size(); ++k) {
            insertDescription(std::move(descriptions[k]),
                              k < details.size() ? std::string_view(details[k]) : "");
        }
        return;
    }
    // One after another, each goes after every name less than or equal to
    // its own, the new ones included: a stable merge, the catalogue's first.
    for (std::size_t k = 0; k < descriptions.size(); ++k) {
        changes.recordAddDrug(descriptions[k].getName(),
                              k < details.size() ? std::string_view(details[k]) : "");
    }
    std::ranges::stable_sort(descriptions, {}, &Drug_description::getName);
    std::vector<Drug_description> merged;
    merged.reserve(drugs.size() + descriptions.size());
    std::ranges::merge(std::make_move_iterator(drugs.begin()), std::make_move_iterator(drugs.end()),
                       std::make_move_iterator(descriptions.begin()),
                       std::make_move_iterator(descriptions.end()), std::back_inserter(merged), {},
                       &Drug_description::getName, &Drug_description::getName);
    drugs = std::move(merged);
}

void Catalogue::insertLots(std::size_t index, std::vector<PlacedLot> placed) {
    Drug_description& description = drugs.at(index);
    for (const PlacedLot& each : placed) {
        changes.recordAddLot(description.getName(), each.lot);
    }
    description.insertLots(std::move(placed));
}

void Catalogue::leaveCatalogueToExit() {
    static KeptUntilExit<std::vector<std::vector<Drug_description>>> kept;
    kept.value.push_back(std::move(drugs));
    drugs.clear();
    static KeptUntilExit<std::vector<PendingChanges>> keptChanges;
    keptChanges.value.push_back(std::move(changes));
    changes.clear();
}

std::vector<std::vector<std::size_t>> Catalogue::arrangeEveryDescription() {
    std::vector<std::vector<std::size_t>> orders;
    orders.reserve(drugs.size());
    std::ranges::transform(drugs, std::back_inserter(orders),
                           [](Drug_description& description) { return description.arrangeLots(); });
    return orders;
}
