#include "store/drug_description.h"

#include "store/lot_order.h"

#include <algorithm>
#include <iterator>

void Drug_description::addDrugLot(Drug lot) {
    lots.push_back(std::move(lot));
}

void Drug_description::removeDrugLot(std::string lotId) {
    std::erase_if(lots, [&lotId](const Drug& lot) { return lot.getId() == lotId; });
}

Sale Drug_description::takeBoxes(std::int32_t boxes) {
    Sale sale;
    auto reachedEnd = lots.begin();
    for (; boxes > 0 && reachedEnd != lots.end(); ++reachedEnd) {
        Drug& lot = *reachedEnd;
        const std::int32_t before = lot.getLotSize();
        const std::int32_t taken = std::clamp(boxes, 0, std::max(before, 0));
        lot.setLotSize(before - taken);
        boxes -= taken;
        sale.lots.push_back(
            {lot.getId(), lot.getExpirationDate(), before, taken, lot.getLotSize() <= 0});
    }
    sale.remaining =
        boxes > 0 || reachedEnd == lots.begin() ? boxes : -std::prev(reachedEnd)->getLotSize();
    // One pass over the lots the sale reached; the lots behind them move once.
    const auto keptEnd = std::remove_if(lots.begin(), reachedEnd,
                                        [](const Drug& lot) { return lot.getLotSize() <= 0; });
    lots.erase(keptEnd, reachedEnd);
    return sale;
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
