#pragma once

// Lots for the tests of the sale and the lot operations: made from an id and
// a box count, and read back as (id, boxes) pairs, readable when a check fails.

#include "store/drug.h"
#include "store/drug_description.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Pairs = std::vector<std::pair<std::string, std::int32_t>>;

inline Pairs lotsOf(const std::vector<Drug>& lots) {
    Pairs pairs;
    for (const Drug& lot : lots) {
        pairs.emplace_back(lot.getId(), lot.getLotSize());
    }
    return pairs;
}

inline Drug makeLot(const std::string& id, std::int32_t boxes, const std::string& expires = "") {
    Drug lot;
    lot.setName("Aspirin");
    lot.setId(id);
    lot.setExpirationDate(expires);
    lot.setLotSize(boxes);
    return lot;
}

inline Drug_description describedWithLots(const Pairs& lots) {
    Drug_description description;
    for (const auto& [id, boxes] : lots) {
        description.addDrugLot(makeLot(id, boxes));
    }
    return description;
}
