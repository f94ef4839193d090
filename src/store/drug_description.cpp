#include "store/drug_description.h"

#include "store/extract.h"
#include "store/lot_order.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <numeric>
#include <utility>

Drug_description::Drug_description(Fields fields, std::vector<Drug> lots)
    : name(std::move(fields.name)), composition(std::move(fields.composition)),
      form(std::move(fields.form)), indications(std::move(fields.indications)),
      drugAdministration(std::move(fields.drugAdministration)),
      contraindication(std::move(fields.contraindication)),
      laboratory(std::move(fields.laboratory)), autorisationNumber(fields.autorisationNumber),
      firstAutorisation(std::move(fields.firstAutorisation)),
      renewAutorisation(std::move(fields.renewAutorisation)), lots(std::move(lots)) {}

std::int64_t Drug_description::boxCount() const {
    return std::transform_reduce(lots.begin(), lots.end(), std::int64_t{0}, std::plus{},
                                 [](const Drug& lot) { return std::int64_t{lot.getLotSize()}; });
}

void Drug_description::addDrugLot(Drug lot) {
    addLot(std::move(lot));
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
    removeLots(lotId);
}

std::size_t Drug_description::addLot(Drug lot, LotPlace place) {
    auto at = lots.end();
    if (place == LotPlace::byExpirationDate) {
        at = std::ranges::upper_bound(lots, lot.getExpirationDate(), {}, &Drug::getExpirationDate);
    }
    const auto index = static_cast<std::size_t>(at - lots.begin());
    lots.insert(at, std::move(lot));
    return index;
}

std::vector<Drug> Drug_description::removeLots(std::string_view lotId) {
    return extractIf(lots, [lotId](const Drug& lot) { return lot.getId() == lotId; });
}

BoxesTaken Drug_description::takeBoxes(std::int32_t boxes) {
    BoxesTaken result;
    result.remaining = boxes;
    std::size_t reached = 0;
    std::int32_t lastLeft = 0; // the boxes of the last lot reached after the sale
    for (; result.remaining > 0 && reached < lots.size(); ++reached) {
        const std::int32_t before = lots[reached].getLotSize();
        const std::int32_t taken = std::clamp(result.remaining, 0, std::max(before, 0));
        result.remaining -= taken;
        lastLeft = before - taken;
    }
    // Every lot before the last reached holds 0 or fewer boxes now: the sale
    // went on past it. They go as they were, in one move of the vector's
    // parts. What may fail to allocate comes first, so that a failure leaves
    // the lots as they were.
    const bool lastKept = reached > 0 && lastLeft > 0;
    if (lastKept) {
        result.partlyTaken = lots[reached - 1];
    }
    auto removed = std::make_shared<std::vector<Drug>>();
    *removed = extractFront(lots, reached - (lastKept ? 1 : 0));
    result.removedLots = std::move(removed);
    if (lastKept) {
        lots.front().setLotSize(lastLeft);
        result.remaining = -lastLeft;
    }
    return result;
}

std::vector<std::size_t> Drug_description::arrangeLots() {
    std::vector<std::size_t> order = expirationOrder(lots);
    std::vector<Drug> arranged;
    arranged.reserve(lots.size());
    std::ranges::transform(order, std::back_inserter(arranged),
                           [this](std::size_t place) { return std::move(lots[place]); });
    lots = std::move(arranged);
    return order;
}
