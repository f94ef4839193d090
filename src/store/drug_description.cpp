#include "store/drug_description.h"

#include <algorithm>

void Drug_description::addDrugLot(Drug lot) {
    lots.push_back(std::move(lot));
}

void Drug_description::removeDrugLot(std::string lotId) {
    std::erase_if(lots, [&lotId](const Drug& lot) { return lot.getId() == lotId; });
}
