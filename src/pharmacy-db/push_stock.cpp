#include "push_stock.h"

#include "copy_text.h"

#include <algorithm>
#include <vector>

void PushedStock::description(const DescriptionView& drug) {
    ++counted.descriptions;
    lotPlace = 0;
    std::vector<std::pair<std::string_view, std::int32_t>> components;
    std::ranges::transform(drug.composition, std::back_inserter(components),
                           [](const CompositionView& c) { return std::pair(c.name, c.quantity); });
    CopyRow(descriptions)
        .integer(counted.descriptions)
        .text(drug.name)
        .text(drug.form)
        .composition(components)
        .text(drug.indications)
        .textArray(drug.administration)
        .textArray(drug.contraindication)
        .text(drug.laboratoryName)
        .text(drug.laboratoryAddress)
        .integer(drug.autorisationNumber)
        .text(drug.firstAutorisation)
        .text(drug.renewAutorisation);
}

void PushedStock::lot(const LotView& lot) {
    ++counted.lots;
    counted.boxes += lot.lotSize;
    CopyRow(lots)
        .integer(counted.descriptions)
        .integer(++lotPlace)
        .text(lot.name)
        .text(lot.id)
        .text(lot.manufactureDate)
        .date(lot.manufactureDate)
        .text(lot.expirationDate)
        .date(lot.expirationDate)
        .integer(lot.lotSize);
}
