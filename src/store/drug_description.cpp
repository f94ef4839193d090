/*
 * Keeps a drug's lots in one vector whose order decides which are sold first: takeBoxes consumes
 * from the front. Lots arrive singly or merged in bulk, and arrangeLots sorts them by expiration.
 * Places returned or recorded are indexes, valid only until the lots next change.
 */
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

// Sums in 64 bits, since the 32-bit lot sizes together may exceed 32 bits.
std::int64_t Drug_description::boxCount() const {
    return std::transform_reduce(lots.begin(), lots.end(), std::int64_t{0}, std::plus{},
                                 [](const Drug& lot) { return std::int64_t{lot.getLotSize()}; });
}

void Drug_description::addDrugLot(Drug lot) {
    addLot(std::move(lot));
}

// Positions count the lots as they were before the call and must ascend; equal ones keep their
// given order. Inserting x and y at 1 into A, B gives A, x, y, B; a position past the end appends.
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
        // The binary search needs lots already in expiration order; a lot with an equal date goes
        // after those present.
        at = std::ranges::upper_bound(lots, lot.getExpirationDate(), {}, &Drug::getExpirationDate);
    }
    // Taken before the insertion, which may invalidate `at`.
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
        Drug& lot = *reachedEnd;
        const std::int32_t before = lot.getLotSize();
        // A lot with a negative size gives nothing; the inner max also keeps clamp's upper bound
        // from falling below 0.
        const std::int32_t taken = std::clamp(result.remaining, 0, std::max(before, 0));
        lot.setLotSize(before - taken);
        result.remaining -= taken;
        result.takings.push_back({.lot = static_cast<std::size_t>(reachedEnd - lots.begin()),
                                  .id = lot.getId(),
                                  .expirationDate = lot.getExpirationDate(),
                                  .before = before,
                                  .taken = taken,
                                  .removed = lot.getLotSize() <= 0});
    }
    // A covered sale returns minus what its last lot still holds: 7 boxes from lots of 5 and 8
    // take 5 and 2, and return -6. This must be read before remove_if moves the lots.
    if (result.remaining <= 0 && reachedEnd != lots.begin()) {
        result.remaining = -std::prev(reachedEnd)->getLotSize();
    }
    // One pass over the lots the sale reached; the lots behind them move once.
    const auto keptEnd = std::remove_if(lots.begin(), reachedEnd,
                                        [](const Drug& lot) { return lot.getLotSize() <= 0; });
    lots.erase(keptEnd, reachedEnd);
    return result;
}

std::vector<std::size_t> Drug_description::arrangeLots() {
    // order[i] is the former place of the lot now at i: {2, 0, 1} puts the third lot first. Each
    // place must appear once, as its lot is moved out.
    std::vector<std::size_t> order = expirationOrder(lots);
    std::vector<Drug> arranged;
    arranged.reserve(lots.size());
    std::ranges::transform(order, std::back_inserter(arranged),
                           [this](std::size_t place) { return std::move(lots[place]); });
    lots = std::move(arranged);
    return order;
}
