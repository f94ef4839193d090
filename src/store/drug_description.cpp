#include "store/drug_description.h"

#include "store/extract.h"

#include <algorithm>
#include <functional>
#include <numeric>

std::int64_t Drug_description::boxCount() const {
    return std::transform_reduce(lots.begin(), lots.end(), std::int64_t{0}, std::plus{},
                                 [](const Drug& lot) { return std::int64_t{lot.getLotSize()}; });
}

void Drug_description::addDrugLot(Drug lot) {
    addLot(std::move(lot));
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
    BoxesTaken result{{}, boxes};
    auto reachedEnd = lots.begin();
    for (; result.remaining > 0 && reachedEnd != lots.end(); ++reachedEnd) {
        const std::int32_t before = reachedEnd->getLotSize();
        const std::int32_t asked = result.remaining;
        reachedEnd->decrementLotSize(result.remaining);
        result.takings.push_back({.lot = static_cast<std::size_t>(reachedEnd - lots.begin()),
                                  .id = reachedEnd->getId(),
                                  .before = before,
                                  .taken = std::clamp(asked, 0, std::max(before, 0)),
                                  .removed = reachedEnd->getLotSize() <= 0});
    }
    // One pass over the lots the sale reached; the lots behind them move once.
    const auto keptEnd = std::remove_if(lots.begin(), reachedEnd,
                                        [](const Drug& lot) { return lot.getLotSize() <= 0; });
    lots.erase(keptEnd, reachedEnd);
    return result;
}
