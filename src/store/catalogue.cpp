#include "store/catalogue.h"

#include "base/kept_until_exit.h"
#include "store/extract.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <numeric>
#include <utility>

Pharmacy::~Pharmacy() {
    std::cout << "Closing application\n";
    std::cout.flush();
}

Drug_description* Pharmacy::findDescription(std::string_view drugName) {
    return const_cast<Drug_description*>(std::as_const(*this).findDescription(drugName));
}

const Drug_description* Pharmacy::findDescription(std::string_view drugName) const {
    const auto found = std::ranges::find(drugs, drugName, &Drug_description::getName);
    return found == drugs.end() ? nullptr : &*found;
}

std::vector<Drug_description> Pharmacy::removeDescriptions(std::string_view drugName) {
    std::vector<Drug_description> removed = extractIf(
        drugs, [drugName](const Drug_description& each) { return each.getName() == drugName; });
    for (const Drug_description& description : removed) {
        changes.recordRemovedDrug(description);
    }
    return removed;
}

std::size_t Pharmacy::addLot(Drug_description& description, Drug lot, LotPlace place) {
    changes.recordAddLot(description.getName(), lot);
    return description.addLot(std::move(lot), place);
}

std::vector<Drug> Pharmacy::removeLots(Drug_description& description, std::string_view lotId) {
    std::vector<Drug> removed = description.removeLots(lotId);
    changes.recordRemovedLots(description.getName(), removed);
    return removed;
}

BoxesTaken Pharmacy::takeBoxes(Drug_description& description, std::int32_t boxes) {
    BoxesTaken sale = description.takeBoxes(boxes);
    changes.recordSale(description.getName(), sale);
    return sale;
}

std::size_t Pharmacy::lotCount() const {
    return std::transform_reduce(
        drugs.begin(), drugs.end(), std::size_t{0}, std::plus{},
        [](const Drug_description& description) { return description.getLots().size(); });
}

std::size_t Pharmacy::insertDescription(Drug_description description) {
    const std::string& newName = description.getName();
    const auto place =
        namesSorted ? std::ranges::upper_bound(drugs, newName, {}, &Drug_description::getName)
                    : std::ranges::find_if(drugs, [&newName](const Drug_description& existing) {
                          return existing.getName() > newName;
                      });
    const auto index = static_cast<std::size_t>(place - drugs.begin());
    changes.recordAddDrug(newName);
    drugs.insert(place, std::move(description));
    return index;
}

void Pharmacy::leaveCatalogueToExit() {
    static KeptUntilExit<std::vector<std::vector<Drug_description>>> kept;
    kept.value.push_back(std::move(drugs));
    drugs.clear();
}
