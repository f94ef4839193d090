#include "store/drug_description.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

Drug_description::Drug_description(Fields fields)
    : name(std::move(fields.name)), composition(std::move(fields.composition)),
      form(std::move(fields.form)), indications(std::move(fields.indications)),
      drugAdministration(std::move(fields.drugAdministration)),
      contraindication(std::move(fields.contraindication)),
      laboratory(std::move(fields.laboratory)), autorisationNumber(fields.autorisationNumber),
      firstAutorisation(std::move(fields.firstAutorisation)),
      renewAutorisation(std::move(fields.renewAutorisation)) {}

void Drug_description::addDrugLot(Drug lot) {
    lots.push_back(std::move(lot));
}

void Drug_description::insertLots(std::vector<PlacedLot> placed) {
    std::vector<Drug> merged;
    merged.reserve(lots.size() + placed.size());
    std::size_t next = 0; // the first lot not yet moved
    for (PlacedLot& insertion : placed) {
        const std::size_t until = std::min(insertion.position, lots.size());
        for (; next < until; ++next) {
            merged.push_back(std::move(lots[next]));
        }
        merged.push_back(std::move(insertion.lot));
    }
    std::move(lots.begin() + static_cast<std::ptrdiff_t>(next), lots.end(),
              std::back_inserter(merged));
    lots = std::move(merged);
}

void Drug_description::removeDrugLot(std::string lotId) {
    std::erase_if(lots, [&lotId](const Drug& lot) { return lot.getId() == lotId; });
}
