#include "store/catalogue.h"

#include "store/extract.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace {

// Holds what it is given until the process ends: its destructor destroys nothing.
union Unreleased {
    std::vector<std::vector<Drug_description>> catalogues;
    Unreleased() : catalogues() {}
    ~Unreleased() {}
};

} // namespace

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
    return extractIf(
        drugs, [drugName](const Drug_description& each) { return each.getName() == drugName; });
}

std::size_t Pharmacy::insertDescription(Drug_description description) {
    const std::string& newName = description.getName();
    const auto place =
        namesSorted ? std::ranges::upper_bound(drugs, newName, {}, &Drug_description::getName)
                    : std::ranges::find_if(drugs, [&newName](const Drug_description& existing) {
                          return existing.getName() > newName;
                      });
    const auto index = static_cast<std::size_t>(place - drugs.begin());
    drugs.insert(place, std::move(description));
    return index;
}

void Pharmacy::leaveCatalogueToExit() {
    static Unreleased kept;
    kept.catalogues.push_back(std::move(drugs));
    drugs.clear();
}
