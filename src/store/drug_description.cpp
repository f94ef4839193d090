#include "store/drug_description.h"

#include "base/background_task.h"
#include "base/format_in_order.h"
#include "store/extract.h"
#include "store/lot_order.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <numeric>
#include <span>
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

namespace {

// The boxes a sale can take from `lots`: their positive counts.
std::int64_t boxesIn(std::span<const Drug> lots) {
    return std::transform_reduce(
        lots.begin(), lots.end(), std::int64_t{0}, std::plus{},
        [](const Drug& lot) { return std::max(std::int64_t{lot.getLotSize()}, std::int64_t{0}); });
}

// Where a sale of `boxes` from `lots` need start to walk lot by lot: the
// first lots it takes whole, skipped, and the boxes left for the rest. A
// long list is summed in pieces on several threads first, as reading a
// million lots' counts one after another waits on memory.
std::pair<std::size_t, std::int64_t> walkFrom(std::span<const Drug> lots, std::int64_t boxes) {
    constexpr std::size_t fewestLots = std::size_t{1} << 18;
    constexpr std::size_t pieceCount = 64;
    if (lots.size() < fewestLots || boxes <= 0) {
        return {0, boxes};
    }
    const auto piece = [&lots](std::size_t k) {
        const std::size_t first = lots.size() * k / pieceCount;
        return lots.subspan(first, lots.size() * (k + 1) / pieceCount - first);
    };
    const std::size_t parts = formattingThreads(3) + 1;
    const auto sumsOf = [&](std::size_t part) {
        std::vector<std::int64_t> sums;
        for (std::size_t k = pieceCount * part / parts; k < pieceCount * (part + 1) / parts; ++k) {
            sums.push_back(boxesIn(piece(k)));
        }
        return sums;
    };
    std::deque<BackgroundTask<std::vector<std::int64_t>>> others;
    for (std::size_t part = 1; part < parts; ++part) {
        others.emplace_back([&sumsOf, part] { return sumsOf(part); });
    }
    std::vector<std::int64_t> sums = sumsOf(0);
    for (BackgroundTask<std::vector<std::int64_t>>& other : others) {
        std::ranges::copy(other.result(), std::back_inserter(sums));
    }
    std::size_t start = 0;
    for (std::size_t k = 0; k < pieceCount && sums[k] < boxes; ++k) {
        boxes -= sums[k];
        start += piece(k).size();
    }
    return {start, boxes};
}

} // namespace

BoxesTaken Drug_description::takeBoxes(std::int32_t boxes) {
    BoxesTaken result;
    // The lots before `skipped` are taken whole.
    const auto [skipped, left] = walkFrom(lots, boxes);
    std::size_t reached = skipped;
    result.remaining = static_cast<std::int32_t>(left);
    // The boxes of the last lot reached after the sale (none kept by a lot
    // taken whole).
    std::int32_t lastLeft = 0;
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

void Drug_description::setLotSizes(std::span<const LotSize> sizes) {
    std::vector<bool> emptied(lots.size());
    for (const LotSize& size : sizes) {
        lots.at(size.lot).setLotSize(size.boxes);
        emptied[size.lot] = size.boxes <= 0;
    }
    std::size_t place = 0;
    std::erase_if(lots, [&](const Drug&) { return emptied[place++]; });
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
